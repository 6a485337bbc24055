#!/usr/bin/env bash
# CPU of an idle tarnplc: the page host with no browser and no page calling,
# so only its own threads (the beeper's among them) can wake it. Prints the
# share of one core, from the process's user and system time.
# Usage: bench/idle_cpu.sh [TARNPLC] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
tarnplc=${1:-build/src/host/tarnplc}
seconds=${2:-30}

work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$tarnplc" --workdir "$work" --loopback-only --no-browser >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 50); do grep -q '^open ' "$work/out" && break; sleep 0.1; done
grep -q '^open ' "$work/out" || { echo "tarnplc did not start: $(cat "$work/err")" >&2; exit 1; }
sleep 1  # past the start-up

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
wakeups() { awk '/^(non)?voluntary_ctxt_switches/ {n += $2} END {print n}' /proc/"$1"/task/*/status; }
before=$(cpu_ticks "$pid")
woke=$(wakeups "$pid")
sleep "$seconds"
after=$(cpu_ticks "$pid")
woke=$(( $(wakeups "$pid") - woke ))
awk -v t=$((after - before)) -v hz="$ticks" -v s="$seconds" -v w="$woke" \
  'BEGIN {printf "idle tarnplc: %.3f %% of a core, %.1f context switches a second (%d s)\n", 100 * t / hz / s, w / s, s}'
