#!/usr/bin/env bash
# Builds tarnplc and tarnplc-sim in build/ and prints the HTTP host's figures:
# "beep" round trip over HTTP, RSS idle and while polled once a second, CPU
# while polled. BENCH_POLL_SECONDS sets the length of the poll (default 30).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2 --target tarnplc tarnplc-sim
/usr/bin/python3 bench/host_bench.py build/src/host/tarnplc build/sim/tarnplc-sim
