#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests, the
# integration tests against real peers, the browser tests, once more the
# unit tests built with AddressSanitizer and UndefinedBehaviorSanitizer, and
# then the Windows build, cross-built and run under Wine beside the Linux one.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# Each step's seconds, said at the end, to keep an eye on CI's time.
times=()
step_start=$SECONDS
took() {
  times+=("$1 $((SECONDS - step_start)) s")
  step_start=$SECONDS
}

bash scripts/setup.sh
took setup

jobs=$(nproc)
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNPLC_WERROR=$werror >/dev/null
cmake --build build -j"$jobs"
took "linux build"
# The Windows programs first, so that the Windows installer's test finds them.
bash scripts/build-windows.sh
took "windows cross build"
(cd build && ctest --output-on-failure -j"$jobs" --timeout 600)
took ctest

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTARNPLC_SANITIZE=ON -DTARNPLC_WERROR=$werror >/dev/null
cmake --build build-asan -j"$jobs" --target unit_tests
(cd build-asan && ctest --output-on-failure -j"$jobs" -L unit --timeout 600)
took "sanitizer unit tests"

bash tests/windows/run_wine_tests.sh out/windows/build build
took "wine tests"
printf 'took: %s\n' "${times[@]}"

echo "all tests passed ($root)"
