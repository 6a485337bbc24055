#!/usr/bin/env bash
# A station's cost of publishing (bench/mqtt_station_bench.py): CPU and
# resident memory of tarnplc scanning eight simulated cabinets, with MQTT off
# and on. Prints, asserts nothing.
#   bash bench/mqtt_station_bench.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target tarnplc tarnplc-sim >/dev/null
/usr/bin/python3 bench/mqtt_station_bench.py "$build" "${2:-60}"
