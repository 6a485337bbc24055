#!/usr/bin/env bash
# "get_data" end to end through the bridge against the simulator, over TCP
# loopback (beside libmodbus) and over a pseudo-terminal; then the silent case.
#   bash bench/get_data_bench.sh [BUILD_DIR] [rk|siemes] [TCP_ROUNDS] [PTY_ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target get_data_timing tarnplc-sim >/dev/null
"$build/bench/get_data_timing" "$build/sim/tarnplc-sim" "${2:-rk}" "${3:-300}" "${4:-25}"
