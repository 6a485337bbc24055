#!/usr/bin/env bash
# Idle footprint of tarnplc-sim while a master polls it once a second, as the
# operator page does: CPU share of one core and resident memory, over TCP
# loopback and over its pseudo-terminal. Targets: under 1 % and under 10 MB.
# Usage: bench/sim_footprint.sh [BUILD_DIR] [SECONDS] [rk|siemes]
set -euo pipefail
build=${1:-build}
seconds=${2:-20}
family=${3:-rk}
cd "$(dirname "$0")/.."
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target tarnplc-sim sim_poll >/dev/null
sim="$build/sim/tarnplc-sim"
poll="$build/bench/sim_poll"

work=$(mktemp -d)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
kb() { awk -v k="$2" '$1 == k":" {print $2}' "/proc/$1/status"; }

measure() {  # link, then the simulator's link option and its value
  local link=$1
  mkfifo "$work/control"
  "$sim" --family "$family" "$2" "$3" --control-fifo "$work/control" >"$work/out" 2>"$work/err" &
  sim_pid=$!
  for _ in $(seq 50); do grep -q '^ready' "$work/out" && break; sleep 0.1; done
  local target
  if [ "$link" = tcp ]; then target=$(sed -n 's/^ready tcp //p' "$work/out"); else target=$3; fi
  [ -n "$target" ] || { echo "the simulator did not start: $(cat "$work/err")" >&2; exit 1; }

  local before after
  before=$(cpu_ticks "$sim_pid")
  "$poll" "$family" "$link" "$target" "$seconds"
  after=$(cpu_ticks "$sim_pid")
  local rss hwm
  rss=$(kb "$sim_pid" VmRSS)
  hwm=$(kb "$sim_pid" VmHWM)
  kill "$sim_pid"
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
  rm -f "$work/control"
  awk -v l="$link" -v f="$family" -v s="$seconds" -v t="$((after - before))" -v hz="$ticks" -v r="$rss" -v h="$hwm" 'BEGIN {
    printf "tarnplc-sim %s over %s, polled once a second for %d s: cpu %.2f %% of one core (target < 1 %%), resident %.1f MB, peak %.1f MB (target < 10 MB)\n",
      f, l, s, 100 * t / hz / s, r / 1024, h / 1024 }'
}

measure tcp --tcp 127.0.0.1:0
measure pty --pty "$work/plc"
