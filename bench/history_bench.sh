#!/usr/bin/env bash
# The history's figures: recording cost, trend queries, bytes per day, then
# the history page in chromium drawing a day of one-second polls and a year.
#   bash bench/history_bench.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target history_timing tarnplc >/dev/null
work=$(mktemp -d)
program=
cleanup() {
  if [ -n "$program" ]; then kill "$program" 2>/dev/null || true; wait "$program" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
"$build/bench/history_timing" "$work"
rm -f "$work/record.db"*
"$build/src/host/tarnplc" --no-browser --loopback-only --workdir "$work" >"$work/out" 2>&1 &
program=$!
for _ in $(seq 100); do grep -q '^open ' "$work/out" && break; sleep 0.1; done
node bench/history_draw.mjs "$(sed -n 's/^open //p' "$work/out")"
