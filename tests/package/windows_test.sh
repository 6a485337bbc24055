#!/usr/bin/env bash
# The Windows packages under Wine, in a fresh prefix of the test's own: the
# installer installs silently under Program Files with the licences of the
# libraries linked in, the installed tarnplc.exe answers, the Start-menu
# shortcut runs it with --user-settings and the icon, "开机自动运行"
# (/AUTOSTART) starts it at the user's logon and is off unless asked for,
# the uninstaller is registered with Windows and removes silently what was
# installed; the portable zip's program, started in its own folder, keeps
# "config" there. Skipped until the Windows build is there
# (out/windows/tarnplc.exe, made by scripts/build-windows.sh).
# usage: windows_test.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "$1")
if [ ! -f "$root/out/windows/tarnplc.exe" ]; then
  echo "SKIP: no Windows build: out/windows/tarnplc.exe is missing (scripts/build-windows.sh makes it)"
  exit 77
fi

tmp=$(mktemp -d)
# Wine stays inside the test's folder: its own prefix and home, no menu
# entries for the desktop, no browser engine or .NET to fetch.
export WINEPREFIX=$tmp/prefix HOME=$tmp/home WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
mkdir -p "$HOME"
cleanup() {
  # Ends the processes of this prefix only, the test's own.
  wineserver -k 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# Runs a Windows program and waits for every process it started.
win() {
  wine "$@"
  wineserver -w
}

TARNPLC_BUILD_DIR=$build TARNPLC_PACKAGE_DIR=$tmp/packages bash "$root/scripts/package.sh" windows
version=$("$build/src/host/tarnplc" --version | awk '{print $2}')
setup=$tmp/packages/tarnplc-$version-setup.exe
zip=$tmp/packages/tarnplc-$version-windows.zip
[ -f "$setup" ] && [ -f "$zip" ] || fail "package.sh made $(ls "$tmp/packages")"

wineboot -i >/dev/null 2>&1
wineserver -w
drive=$WINEPREFIX/drive_c
program_dir=$drive/Program\ Files/tarnplc
shortcut="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/TARN-PLC全智能远程控制系统.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\tarnplc'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
# The installing user's start at logon: the Run key's "tarnplc" value, or
# nothing.
run_value() {
  wine reg query "$run_key" /v tarnplc 2>/dev/null | tr -d '\r' | sed -n 's/^ *tarnplc *REG_SZ *//p'
}

# 1. Silent install, with the start at logon.
win "$setup" /S /AUTOSTART || fail "the installer's exit status $?"
# The licence of every library linked in travels with the program.
linked="cjson libmodbus cpp-httplib curl openssl sqlite3 libsodium libmosquitto"
for file in tarnplc.exe tarnplc.ico README.md copyright.txt uninstall.exe $(printf 'licences/%s.txt ' $linked); do
  [ -f "$program_dir/$file" ] || fail "not installed: $file"
done
# libmosquitto, linked in, is ours to use under either of its two licences.
for licence in "Eclipse Public License - v 2.0" "Eclipse Distribution License - v 1.0"; do
  grep -qF "$licence" "$program_dir/licences/libmosquitto.txt" || fail "libmosquitto.txt lacks $licence"
done
answer=$(wine 'C:\Program Files\tarnplc\tarnplc.exe' --version | tr -d '\r')
[ "$answer" = "tarnplc $version" ] || fail "installed tarnplc.exe --version: $answer"

# 2. The Start-menu shortcut: target, arguments and icon.
[ -f "$shortcut" ] || fail "no Start-menu shortcut"
python3 "$root/tests/package/shell_link.py" "$shortcut" >"$tmp/link"
grep -qix 'target C:\\Program Files\\tarnplc\\tarnplc.exe' "$tmp/link" || fail "shortcut: $(cat "$tmp/link")"
grep -qx 'arguments --user-settings' "$tmp/link" || fail "shortcut: $(cat "$tmp/link")"
grep -qix 'icon C:\\Program Files\\tarnplc\\tarnplc.ico' "$tmp/link" || fail "shortcut: $(cat "$tmp/link")"

# 3. At logon: the installed program with the user's settings, no window.
[ "$(run_value)" = '"C:\Program Files\tarnplc\tarnplc.exe" --user-settings --no-browser' ] ||
  fail "the Run value: $(run_value)"

# 4. Registered with Windows, for "Apps and features" and silent removal.
wine reg export "$key" "$(winepath -w "$tmp/key.reg")" /y >/dev/null || fail "no uninstall key"
wineserver -w
python3 - "$tmp/key.reg" "$version" <<'PY' || fail "the uninstall key: $(iconv -f UTF-16 -t UTF-8 "$tmp/key.reg")"
import re
import sys
# A .reg file: "name"="text", with backslashes and quotes escaped.
text = open(sys.argv[1], encoding="utf-16").read()
values = {m[1]: re.sub(r"\\(.)", r"\1", m[2]) for m in re.finditer(r'^"(\w+)"="(.*)"$', text, re.M)}
uninstall = r'"C:\Program Files\tarnplc\uninstall.exe"'
want = {
    "DisplayName": "TARN-PLC全智能远程控制系统",
    "DisplayVersion": sys.argv[2],
    "UninstallString": uninstall,
    "QuietUninstallString": uninstall + " /S",
}
for name, value in want.items():
    assert values.get(name) == value, (name, values.get(name), value)
PY

# 5. The shortcut's program keeps "config" in the user's %APPDATA%\tarnplc.
appdata=$(wine cmd /c echo '%APPDATA%' | tr -d '\r')
appdata_unix=$(winepath -u "$appdata")
printf '{"cmd":"read_menu"}\n' | (cd "$tmp" && wine 'C:\Program Files\tarnplc\tarnplc.exe' --user-settings --stdio) >/dev/null
[ -f "$appdata_unix/tarnplc/config" ] || fail "no config in $appdata\\tarnplc"

# 6. Silent uninstall removes what was installed and the start at logon;
# the user's settings stay.
win 'C:\Program Files\tarnplc\uninstall.exe' /S || fail "the uninstaller's exit status $?"
[ ! -e "$program_dir" ] || fail "left after uninstalling: $(ls -A "$program_dir")"
[ ! -e "$shortcut" ] || fail "the shortcut is left after uninstalling"
! wine reg query "$key" >/dev/null 2>&1 || fail "the uninstall key is left"
[ -z "$(run_value)" ] || fail "the Run value is left: $(run_value)"
[ -f "$appdata_unix/tarnplc/config" ] || fail "uninstalling removed the user's settings"

# 7. Without /AUTOSTART nothing starts at logon.
win "$setup" /S || fail "the installer's exit status $?"
[ -z "$(run_value)" ] || fail "a Run value without /AUTOSTART: $(run_value)"
win 'C:\Program Files\tarnplc\uninstall.exe' /S || fail "the uninstaller's exit status $?"

# 8. The portable zip: started in its own folder, "config" lands beside it.
mkdir "$tmp/portable"
(cd "$tmp/portable" && unzip -q "$zip")
folder=$tmp/portable/tarnplc-$version
for file in tarnplc.exe README.md copyright.txt $(printf 'licences/%s.txt ' $linked); do
  [ -f "$folder/$file" ] || fail "the zip lacks $file"
done
printf '{"cmd":"read_menu"}\n' | (cd "$folder" && wine ./tarnplc.exe --stdio) >/dev/null
[ -f "$folder/config" ] || fail "the portable program wrote no config beside itself"
echo "ok: tarnplc $version installer and zip under Wine"
