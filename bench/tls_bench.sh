#!/usr/bin/env bash
# Builds tarnplc and tarnplc-sim in build/ and prints the remote page's
# figures: a call's round trip over HTTPS on a kept-alive connection beside
# plain HTTP and a new HTTPS connection per call, and the program's resident
# memory and CPU with TLS on. BENCH_POLL_SECONDS sets the length of the poll
# (default 30).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2 --target tarnplc tarnplc-sim
/usr/bin/python3 bench/tls_bench.py build/src/host/tarnplc build/sim/tarnplc-sim
