#!/usr/bin/env bash
# The Debian package as an operator station meets it: built by
# scripts/package.sh from this build, clean under lintian and
# desktop-file-validate, installed with apt (which pulls its dependencies),
# the installed programs answering, the system service's unit valid and not
# enabled, its user and folder made, the program run as the unit runs it
# (telling its readiness to a stand-in service manager), the account
# commands run as root leaving the service's files its own, the menu entry's
# own command line run as the menu runs it, then purged without a trace.
# It installs into the system, so it needs root (as CI runs); skipped
# otherwise, and when a tarnplc package is installed already.
# usage: deb_test.sh BUILD_DIR
set -euo pipefail
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: installing the package needs root"
  exit 77
fi
if dpkg-query -W -f='${Status}' tarnplc 2>/dev/null | grep -q 'ok installed'; then
  echo "SKIP: a tarnplc package is installed on this machine already; not replacing it"
  exit 77
fi
# The menu starts the program on a desktop: a display it can see.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a "$0" "$@"
fi

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "$1")
tmp=$(mktemp -d)
sim_pid=
host_pid=
service_pid=
listener_pid=
installed=
cleanup() {
  exec 3>&-
  for pid in $host_pid $sim_pid $service_pid $listener_pid; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  # The stand-in browser, should it outlive the program that started it
  # (and only while that process id is still the stand-in's).
  browser_pid=$(sed -n 's/^pid //p' "$tmp/browser" 2>/dev/null || true)
  if [ -n "$browser_pid" ] && grep -qs "$tmp/bin/chromium" "/proc/$browser_pid/cmdline"; then
    kill -TERM "$browser_pid"
  fi
  if [ -n "$installed" ]; then
    DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -o DPkg::Lock::Timeout=300 tarnplc >/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# 1. Build it: tarnplc_<version>_<arch>.deb.
TARNPLC_BUILD_DIR=$build TARNPLC_PACKAGE_DIR=$tmp/packages bash "$root/scripts/package.sh" deb
version=$("$build/src/host/tarnplc" --version | awk '{print $2}')
deb=$tmp/packages/tarnplc_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb: $(ls "$tmp/packages")"

# 2. Debian's checks: lintian (no error, no warning) on the package.
lintian --fail-on error,warning "$deb" || fail "lintian"

# 3. Install with apt, which must find every dependency the binaries need.
installed=yes
DEBIAN_FRONTEND=noninteractive apt-get install -y -o DPkg::Lock::Timeout=300 "$deb" >"$tmp/apt.log" 2>&1 ||
  { cat "$tmp/apt.log" >&2; fail "apt-get install"; }
dpkg -L tarnplc >"$tmp/files"
for path in /usr/bin/tarnplc /usr/bin/tarnplc-sim /usr/share/applications/tarnplc.desktop \
  /usr/share/icons/hicolor/scalable/apps/tarnplc.svg /usr/share/icons/hicolor/48x48/apps/tarnplc.png \
  /usr/share/man/man1/tarnplc.1.gz /usr/share/man/man1/tarnplc-sim.1.gz \
  /usr/share/doc/tarnplc/copyright /usr/share/doc/tarnplc/README.md; do
  grep -qx "$path" "$tmp/files" || fail "the package lacks $path"
done
desktop-file-validate /usr/share/applications/tarnplc.desktop || fail "desktop-file-validate"
[ "$(/usr/bin/tarnplc --version)" = "tarnplc $version" ] || fail "tarnplc --version: $(/usr/bin/tarnplc --version)"
[ "$(/usr/bin/tarnplc-sim --version)" = "tarnplc-sim $version" ] || fail "tarnplc-sim --version"
# The manual pages name every option that --help does.
for program in tarnplc tarnplc-sim; do
  for option in $("/usr/bin/$program" --help | grep -o -- '^  --[a-z-]*'); do
    zcat "/usr/share/man/man1/$program.1.gz" | sed 's/\\-/-/g' | grep -q -- "$option" ||
      fail "$program.1 lacks $option"
  done
done

# 4. The system service: its unit valid and not enabled by installing; its
# user, in dialout for the serial ports; its folder for that user alone.
unit=/usr/lib/systemd/system/tarnplc.service
grep -qx "$unit" "$tmp/files" || fail "the package lacks $unit"
systemd-analyze verify "$unit" >"$tmp/verify" 2>&1 || fail "systemd-analyze verify: $(cat "$tmp/verify")"
[ ! -s "$tmp/verify" ] || fail "systemd-analyze verify: $(cat "$tmp/verify")"
enabled=$(systemctl is-enabled tarnplc.service 2>&1 || true)
[ "$enabled" = disabled ] || fail "the service is $enabled after installing"
unit_value() { sed -n "s/^$1=//p" "$unit"; }
user=$(unit_value User)
group=$(unit_value Group)
supplementary=$(unit_value SupplementaryGroups)
[ "$user $group $supplementary" = "tarnplc tarnplc dialout" ] || fail "the unit runs as $user:$group +$supplementary"
for member_of in tarnplc dialout; do
  id -nG tarnplc | tr ' ' '\n' | grep -qx "$member_of" || fail "tarnplc is not in $member_of: $(id tarnplc)"
done
[ "$(stat -c '%U %G %a' /var/lib/tarnplc)" = "tarnplc tarnplc 700" ] ||
  fail "/var/lib/tarnplc: $(stat -c '%U %G %a' /var/lib/tarnplc)"

# 5. An account added with sudo on the service's folder is the service's.
printf 'service-secret\n' | /usr/bin/tarnplc --workdir /var/lib/tarnplc --user add ada --role admin >"$tmp/user.out" 2>&1 ||
  fail "--user add: $(cat "$tmp/user.out")"
[ "$(stat -c %U:%G /var/lib/tarnplc/accounts)" = tarnplc:tarnplc ] ||
  fail "the accounts file is $(stat -c %U:%G /var/lib/tarnplc/accounts)'s"

# 6. The program as the unit runs it (on loopback only, as every test): its
# user, groups, folder and command line, a runtime folder as systemd makes
# it, and a stand-in service manager's socket, which takes no message until
# the program's page port listens: READY=1, from the program itself, must
# come after that. A clean stop on SIGTERM.
mkdir -m 0750 "$tmp/run"
chown "$user:$group" "$tmp/run"
chmod 0711 "$tmp"  # for the service's user to reach the two
python3 "$root/tests/package/notify_listener.py" "$tmp/notify" "$tmp/notified" "$tmp/service.pid" &
listener_pid=$!
for _ in $(seq 50); do
  [ -S "$tmp/notify" ] && break
  sleep 0.1
done
[ -S "$tmp/notify" ] || fail "the stand-in service manager has no socket"
read -r -a exec_start <<<"$(unit_value ExecStart)"
(
  cd /
  exec env -i PATH=/usr/bin:/bin HOME=/var/lib/tarnplc USER="$user" LOGNAME="$user" \
    RUNTIME_DIRECTORY="$tmp/run" STATE_DIRECTORY=/var/lib/tarnplc NOTIFY_SOCKET="$tmp/notify" \
    setpriv --reuid="$user" --regid="$group" --groups="$supplementary" --no-new-privs \
    "${exec_start[@]}" --loopback-only
) </dev/null >"$tmp/service.out" 2>&1 &
service_pid=$!
echo "$service_pid" >"$tmp/service.pid"
for _ in $(seq 300); do
  grep -q '^READY=1' "$tmp/notified" 2>/dev/null && break
  kill -0 "$service_pid" 2>/dev/null || fail "the service ended: $(cat "$tmp/service.out")"
  sleep 0.1
done
ready=$(grep -m1 '^READY=1' "$tmp/notified") ||
  fail "no READY=1; heard: $(cat "$tmp/notified"); said: $(cat "$tmp/service.out")"
[ "$ready" = "READY=1 pid=$service_pid" ] || fail "READY=1 not from the program ($service_pid): $ready"
port=$(sed -n 's|^open http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$tmp/service.out")
[ -n "$port" ] || fail "no open line: $(cat "$tmp/service.out")"
[ "$(head -n1 "$tmp/notified")" = "released listening=$port" ] ||
  fail "READY=1 before port $port listened: $(cat "$tmp/notified")"
kill -TERM "$service_pid"
wait "$service_pid" || fail "the service's exit status $? after SIGTERM: $(cat "$tmp/service.out")"
service_pid=
kill -TERM "$listener_pid"
wait "$listener_pid" 2>/dev/null || true
listener_pid=

# 7. The installed programs talk: tarnplc --stdio to tarnplc-sim over
# loopback Modbus TCP. The simulator reads its control channel from a fifo
# this script holds open.
mkfifo "$tmp/control"
/usr/bin/tarnplc-sim --family rk --tcp 127.0.0.1:0 <"$tmp/control" >"$tmp/sim.out" 2>&1 &
sim_pid=$!
exec 3>"$tmp/control"
for _ in $(seq 100); do
  grep -q '^ready tcp' "$tmp/sim.out" && break
  kill -0 "$sim_pid" 2>/dev/null || fail "the simulator ended: $(cat "$tmp/sim.out")"
  sleep 0.1
done
port=$(sed -n 's/^ready tcp 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$tmp/sim.out")
[ -n "$port" ] || fail "no ready line from the simulator: $(cat "$tmp/sim.out")"
mkdir "$tmp/stdio"
printf '%s\n' '{"cmd":"tcp_connect","protocol":"RK-PLC-网口","ip":"127.0.0.1"}' \
  '{"cmd":"get_data","protocol":"RK-PLC-网口","slave_id":1}' |
  (cd "$tmp/stdio" && timeout 30 /usr/bin/tarnplc --stdio --loopback-only --modbus-port "$port") >"$tmp/replies"
python3 - "$tmp/replies" <<'PY' || fail "stdio replies: $(cat "$tmp/replies")"
import json, sys
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
assert len(lines) == 2, lines
assert json.loads(lines[0]) == {"op": "tcp_connect", "res": "success"}, lines[0]
data = json.loads(lines[1])
# The simulator's cabinet at start: communications on, 1000 kWh metered.
assert (data["ret"], data["comm"], data["power"]) == ("data", 1, 1000), data
PY
kill -TERM "$sim_pid"
exec 3>&-
wait "$sim_pid" || fail "the simulator's exit status $?"
sim_pid=

# 8. The menu entry's own command line, with a stand-in browser first on PATH
# and a home folder of the test's own: "config" lands in the per-user
# folder, made for this user alone, and nothing beside the program or in the
# folder it was started from.
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/tarnplc.desktop)
[ -n "$exec_line" ] || fail "the desktop entry has no Exec line"
mkdir -p "$tmp/bin" "$tmp/home" "$tmp/cwd"
cp "$root/tests/package/chromium_standin.py" "$tmp/bin/chromium"
chmod +x "$tmp/bin/chromium"
# shellcheck disable=SC2086  # the Exec line splits into words as the menu splits it
(
  cd "$tmp/cwd"
  unset XDG_CONFIG_HOME
  export HOME=$tmp/home PATH=$tmp/bin:$PATH STANDIN_RECORD=$tmp/browser
  exec $exec_line
) >"$tmp/menu.out" 2>&1 &
host_pid=$!
config=$tmp/home/.config/tarnplc/config
for _ in $(seq 150); do
  [ -f "$config" ] && break
  kill -0 "$host_pid" 2>/dev/null || fail "the program ended: $(cat "$tmp/menu.out")"
  sleep 0.1
done
[ -f "$config" ] || fail "no $config; browser: $(cat "$tmp/browser" 2>/dev/null)"
grep -q '^reply {"reply":".*success.*read_menu' "$tmp/browser" || fail "the page's call: $(cat "$tmp/browser")"
grep -q '^--app=file://' "$tmp/browser" || fail "the browser was not opened on the page"
[ "$(stat -c %a "$tmp/home/.config/tarnplc")" = 700 ] || fail "the settings folder is not 0700"
[ -z "$(ls -A "$tmp/cwd")" ] || fail "written in the starting folder: $(ls -A "$tmp/cwd")"
kill -TERM "$host_pid"
wait "$host_pid" || fail "the program's exit status $? after SIGTERM"
host_pid=
browser_pid=$(sed -n 's/^pid //p' "$tmp/browser")
! kill -0 "$browser_pid" 2>/dev/null || fail "the stand-in browser outlived the program"

# 9. Purged, nothing of it is left: neither the service's folder nor its
# user and group.
DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -o DPkg::Lock::Timeout=300 tarnplc >>"$tmp/apt.log" 2>&1 ||
  { cat "$tmp/apt.log" >&2; fail "apt-get remove"; }
installed=
! dpkg-query -W -f='${Status}' tarnplc 2>/dev/null | grep -q 'ok installed' || fail "still installed"
while read -r path; do
  # Folders that other packages share (/usr/share/man/man1...) stay.
  if [ -e "$path" ] && { [ ! -d "$path" ] || [[ $path == *tarnplc* ]]; }; then
    fail "left after purging: $path"
  fi
done <"$tmp/files"
[ ! -e /var/lib/tarnplc ] || fail "/var/lib/tarnplc is left after purging"
! getent passwd tarnplc >/dev/null || fail "the user tarnplc is left after purging"
! getent group tarnplc >/dev/null || fail "the group tarnplc is left after purging"
echo "ok: tarnplc $version built, checked, installed, run and purged"
