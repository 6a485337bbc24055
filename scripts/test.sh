#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests, the
# integration tests against real peers, the browser tests, once more the
# unit tests built with AddressSanitizer and UndefinedBehaviorSanitizer, and
# then the Windows build, cross-built and run under Wine beside the Linux one.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh

jobs=$(nproc)
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNPLC_WERROR=$werror >/dev/null
cmake --build build -j"$jobs"
# The Windows programs first, so that the Windows installer's test finds them.
windows_start=$SECONDS
bash scripts/build-windows.sh
windows_built=$((SECONDS - windows_start))
(cd build && ctest --output-on-failure -j"$jobs" --timeout 600)

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTARNPLC_SANITIZE=ON -DTARNPLC_WERROR=$werror >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ctest --output-on-failure -j"$jobs" -L unit --timeout 600)

wine_start=$SECONDS
bash tests/windows/run_wine_tests.sh out/windows/build build
echo "windows: cross build ${windows_built} s, Wine tests $((SECONDS - wine_start)) s"

echo "all tests passed ($root)"
