#!/usr/bin/env bash
# Runs the Windows build under Wine, in a fresh Wine prefix in a temporary
# folder, without a display:
#   - the cross-built unit tests (every *_test.exe of the Windows build);
#     COM5 and COM12 of the prefix are the two ends of a socat
#     pseudo-terminal pair, for the serial tests;
#   - out/windows/tarnplc.exe and tarnplc-sim.exe beside the Linux build
#     (wine_integration_test.py, with a station publishing to Debian's
#     mosquitto), the HTTP host driven from Linux
#     (tests/host/host_integration_test.py) and its remote page over HTTPS
#     (tests/host/tls_integration_test.py), accounts, logins and roles
#     (tests/host/accounts_test.py), a test message to an SMTP server and
#     an HTTP receiver (tests/notify/wine_notify_test.py), and the operator page in the
#     Linux chromium opening a COM port from 10 on (wine_page_test.mjs);
#     these need the Linux build (LINUX_BUILD), and fail without it.
# The prefix, socat and the prefix's wineserver end with the run.
# What Wine 8 does with such a port: it opens (both name forms), takes the
# queue sizes, time-outs and baud rate, reads without waiting and carries
# bytes both ways, so the program polls and writes the simulator's
# pseudo-terminal as a COM port; the pseudo-terminal keeps no parity, and
# Wine lets a second handle open a port that is already open (Windows
# refuses it).
#   bash tests/windows/run_wine_tests.sh [WINDOWS_BUILD [LINUX_BUILD]]
# (default out/windows/build and build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-out/windows/build}")
linux_build=$(realpath "${2:-build}")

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

unit_end=$(date +%s.%N)

# Everything started here stops by itself; the prefix's wineserver goes in cleanup.
if [ -x "$linux_build/src/host/tarnplc" ] && [ -x "$linux_build/sim/tarnplc-sim" ]; then
  echo "=== wine_integration_test.py"
  # Debian's python3: the MQTT subscriber (paho) is a Debian package.
  if /usr/bin/python3 tests/windows/wine_integration_test.py "$linux_build" out/windows "$build"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: wine_integration_test.py"
  fi
  echo "=== host_integration_test.py under Wine"
  if python3 tests/host/host_integration_test.py --ctrl-c wine out/windows/tarnplc.exe; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: host_integration_test.py under Wine"
  fi
  echo "=== wine_notify_test.py"
  # Debian's python3: aiosmtpd is a Debian package.
  if /usr/bin/python3 tests/notify/wine_notify_test.py wine out/windows/tarnplc.exe; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: wine_notify_test.py"
  fi
  echo "=== accounts_test.py under Wine"
  if python3 tests/host/accounts_test.py --windows "$linux_build/sim/tarnplc-sim" wine out/windows/tarnplc.exe; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: accounts_test.py under Wine"
  fi
  echo "=== tls_integration_test.py under Wine"
  if python3 tests/host/tls_integration_test.py --ctrl-c wine out/windows/tarnplc.exe; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: tls_integration_test.py under Wine"
  fi
  echo "=== wine_page_test.mjs"
  if TARNPLC_BUILD="$linux_build" WINDOWS_OUT=out/windows node --test tests/windows/wine_page_test.mjs; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: wine_page_test.mjs"
  fi
else
  echo "wine: no Linux build in $linux_build: the Windows programs are not run beside it"
  failed=$((failed + 1))
fi

end=$(date +%s.%N)
awk -v s="$start" -v b="$booted" -v u="$unit_end" -v e="$end" \
  'BEGIN { printf "wine: prefix made in %.1f s, unit tests ran in %.1f s, programs in %.1f s; %.1f s in all\n", b - s, u - b, e - u, e - s }'
echo "wine: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
