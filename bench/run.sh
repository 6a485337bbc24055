#!/usr/bin/env bash
# Builds the benchmarks in build/ and prints their figures.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=$(sed -n 's/^add_executable(\([a-z_]*_bench\) .*/\1/p' bench/CMakeLists.txt)
for t in $targets; do
  cmake --build build -j2 --target "$t"
  "build/bench/$t" --benchmark_min_time=0.5 "$@"
done
