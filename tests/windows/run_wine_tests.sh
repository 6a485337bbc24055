#!/usr/bin/env bash
# Runs the cross-built unit tests (every *_test.exe of the Windows build)
# under Wine, in a fresh Wine prefix in a temporary folder, without a display.
# COM5 and COM12 of that prefix are the two ends of a socat pseudo-terminal
# pair, for the serial tests. The prefix, socat and the prefix's wineserver
# end with the run.
# What Wine 8 does with such a port: it opens (both name forms), takes the
# queue sizes, time-outs and baud rate, reads without waiting and carries
# bytes both ways; the pseudo-terminal keeps no parity, and Wine lets a second
# handle open a port that is already open (Windows refuses it).
#   bash tests/windows/run_wine_tests.sh [build folder, default out/windows/build]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-out/windows/build}")

tmp=$(mktemp -d /tmp/tarnplc-wine.XXXXXX)
export WINEPREFIX=$tmp/prefix
export WINEDEBUG=-all
export DISPLAY=
# No Mono or Gecko installers: the tests need neither.
export WINEDLLOVERRIDES="mscoree=;mshtml="
socat_pid=
cleanup() {
  if [ -n "$socat_pid" ]; then
    kill "$socat_pid" 2>/dev/null || true
    wait "$socat_pid" 2>/dev/null || true
  fi
  if [ -d "$WINEPREFIX" ]; then wineserver -k 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

start=$(date +%s.%N)
mkdir -p "$WINEPREFIX"
wineboot -i >"$tmp/wineboot.log" 2>&1
booted=$(date +%s.%N)

socat pty,link="$tmp/com5",raw,echo=0 pty,link="$tmp/com12",raw,echo=0 &
socat_pid=$!
for _ in $(seq 1 50); do
  [ -e "$tmp/com5" ] && [ -e "$tmp/com12" ] && break
  sleep 0.1
done
ln -sf "$tmp/com5" "$WINEPREFIX/dosdevices/com5"
ln -sf "$tmp/com12" "$WINEPREFIX/dosdevices/com12"
export TARNPLC_TEST_COM_PAIR='COM5 \\.\COM12'

passed=0
failed=0
while IFS= read -r exe; do
  echo "=== $(basename "$exe")"
  if wine "$exe"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $exe"
  fi
done < <(find "$build" -name '*_test.exe' -type f | sort)

end=$(date +%s.%N)
awk -v s="$start" -v b="$booted" -v e="$end" \
  'BEGIN { printf "wine: prefix made in %.1f s, tests ran in %.1f s\n", b - s, e - b }'
echo "wine: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
