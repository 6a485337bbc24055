#!/usr/bin/env bash
# The scan with eight cabinets (bench/watch_bench.py), on the paced serial
# line or behind one TCP address: for 0, 1, 3 pages on one cabinet and 2 on
# two, the line time used, each page's answer period, the longest gap
# between checks of a cabinet, alarm latency, and line time against the wire
# time of the bytes sent. Prints, asserts nothing.
#   bash bench/watch_bench.sh [BUILD_DIR] [rk|siemes] [serial|tcp] [SECONDS] [ALARMS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target tarnplc tarnplc-sim >/dev/null
/usr/bin/python3 bench/watch_bench.py "$build" "${2:-rk}" "${3:-serial}" "${4:-20}" "${5:-10}"
