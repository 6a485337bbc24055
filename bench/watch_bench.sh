#!/usr/bin/env bash
# The bus watch on the paced line with eight cabinets (bench/watch_bench.py):
# line time used per second, the shown cabinet's poll period, the longest gap
# between two checks of one cabinet, alarm latency, and line time against the
# wire time of the bytes sent. Prints, asserts nothing.
#   bash bench/watch_bench.sh [BUILD_DIR] [rk|siemes] [SECONDS] [ALARMS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target tarnplc tarnplc-sim >/dev/null
/usr/bin/python3 bench/watch_bench.py "$build" "${2:-rk}" "${3:-30}" "${4:-20}"
