#!/usr/bin/env bash
# The site page's backend following 100 stations of 5 cabinets on a local
# broker (bench/site_bench.py): its RSS and CPU, and the latency from a
# change's publishing to the board a page polls. Prints, asserts nothing.
#   bash bench/site_bench.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target tarnplc >/dev/null
/usr/bin/python3 bench/site_bench.py "$build" "${2:-60}"
