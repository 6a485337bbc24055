#!/usr/bin/env bash
# Under a virtual X display: tarnplc opens the operator page in a chromium
# window titled as the dialog, and the history page in a second one on the
# page's request; closing the first window ends tarnplc, and SIGTERM
# ends tarnplc together with its window. Leaves a screenshot in $2.
# usage: window_test.sh TARNPLC SCREENSHOT.png
set -euo pipefail
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1366x768x24" "$0" "$@"
fi

tarnplc=$1
shot=$2
title='TARN-PLC全智能远程控制系统 V20200312'
tmp=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; cat "$tmp/err" >&2 2>/dev/null || true; exit 1; }

start() {
  # The window's profile goes under TMPDIR: it must be gone afterwards.
  TMPDIR=$tmp/profiles "$tarnplc" --workdir "$tmp" --loopback-only >"$tmp/out" 2>"$tmp/err" &
  pid=$!
}

window_id() {
  xwininfo -root -tree | grep -F "\"$title\"" | awk '{print $1}' | head -n1  || true
}

wait_window() {
  for _ in $(seq 300); do
    wid=$(window_id)
    [ -n "$wid" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "tarnplc ended before its window showed"
    sleep 0.1
  done
  xwininfo -root -tree | grep -i chrom >&2 || true
  fail "no window titled '$title'"
}

wait_exit() {
  for _ in $(seq 150); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid"; return $?; }
    sleep 0.1
  done
  fail "tarnplc still runs: $1"
}

mkdir -p "$tmp/profiles"

# 1. The window shows the page; closing it ends the program.
start
wait_window
grep -q '^open http://127.0.0.1:[0-9]*/?key=[0-9a-f]*$' "$tmp/out" || fail "no address line"
key=$(sed -n 's/^open .*key=//p' "$tmp/out")
# The page's first call ("read_menu") went through with the cookie: it
# created "config".
for _ in $(seq 100); do [ -f "$tmp/config" ] && break; sleep 0.1; done
[ -f "$tmp/config" ] || fail "the page's calls did not get through"
# The key is on no process's command line, where every local user could read it.
! grep -qs "$key" /proc/[0-9]*/cmdline || fail "the key shows in a command line"
# Let the page draw its pictures before the picture is taken.
sleep 3
import -window root "$shot"
colours=$(convert "$shot" -format '%k' info:)
[ "$colours" -gt 50 ] || fail "the screenshot looks empty ($colours colours)"
xwininfo -id "$wid" | grep -E 'Width|Height' | tr -s ' '

# The page's history link asks the program for a window: the history page
# opens as a second application window of the same browser and profile. Its
# title is the page's own (a tabbed window adds the browser's name), and only
# the window's cookie lets the page through.
port=$(sed -n 's|^open http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$tmp/out")
curl -s -o /dev/null -c "$tmp/jar" "http://127.0.0.1:$port/?key=$key"
status=$(curl -s -o /dev/null -w '%{http_code}' -b "$tmp/jar" -H 'X-Tarnplc-Call: 1' -d '' \
  "http://127.0.0.1:$port/window/history")
[ "$status" = 204 ] || fail "asking for the history window gave HTTP $status"
history_title='历史记录 - TARN-PLC全智能远程控制系统'
for _ in $(seq 150); do
  xwininfo -root -tree | grep -qF "\"$history_title\"" && break
  sleep 0.1
done
xwininfo -root -tree | grep -qF "\"$history_title\"" || fail "no application window titled '$history_title'"

xkill -id "$wid" >/dev/null
wait_exit "after its window was closed" || fail "exit status $? after the window closed"
pid=
[ -z "$(ls -A "$tmp/profiles")" ] || fail "the window's profile was left behind"

# 2. SIGTERM ends the program and takes the window with it.
start
wait_window
kill -TERM "$pid"
wait_exit "after SIGTERM" || fail "exit status $? after SIGTERM"
pid=
[ -z "$(window_id)" ] || fail "the window outlived the program"
[ -z "$(ls -A "$tmp/profiles")" ] || fail "the window's profile was left behind"
echo ok
