#!/usr/bin/env bash
# The live status poll against a libmodbus slave: over TCP loopback, our
# master beside libmodbus's own; over a socat pseudo-terminal pair, our master
# against the floor of 17 x 25 ms. Prints the median time per poll.
#   bash bench/poll_bench.sh [BUILD_DIR] [TCP_ROUNDS] [RTU_ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tcp_rounds=${2:-300}
rtu_rounds=${3:-25}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target poll_timing modbus_test_slave >/dev/null
timing="$build/bench/poll_timing"
slave="$build/tests/modbus/modbus_test_slave"

dir=$(mktemp -d /tmp/pbXXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

# Two TCP slaves on free ports: each serves one connection at a time. They
# start in this shell (not a subshell), so that the trap stops them.
"$slave" tcp 0 >"$dir/slave1" &
pids+=($!)
"$slave" tcp 0 >"$dir/slave2" &
pids+=($!)
port() {
  for _ in $(seq 100); do
    if grep -q '^ready' "$dir/$1" 2>/dev/null; then break; fi
    sleep 0.05
  done
  sed -n 's/^ready //p' "$dir/$1"
}
"$timing" tcp "$(port slave1)" "$(port slave2)" "$tcp_rounds"

socat pty,raw,echo=0,link="$dir/m" pty,raw,echo=0,link="$dir/s" &
pids+=($!)
for _ in $(seq 100); do [ -e "$dir/m" ] && [ -e "$dir/s" ] && break; sleep 0.05; done
"$slave" rtu "$dir/s" 1 >/dev/null &
pids+=($!)
sleep 0.2
"$timing" rtu "$dir/m" 1 "$rtu_rounds"
