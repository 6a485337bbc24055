#!/usr/bin/env bash
# Builds the installable packages into out/packages/:
#   tarnplc_<version>_<arch>.deb     the Debian package (cpack)
#   tarnplc-<version>-setup.exe      the Windows installer (NSIS)
#   tarnplc-<version>-windows.zip    the portable Windows program, which keeps
#                                    "config" in the folder it is started from
# The Windows two are made from out/windows/tarnplc.exe, tarnplc-sim.exe and
# licences/ as scripts/build-windows.sh last left them; without them that part is skipped
# with a message. This script installs Debian packages (scripts/setup.sh) but
# never changes apt's sources: only scripts/setup-windows.sh, which the
# Windows build runs, enables Debian's source index.
# usage: package.sh [deb] [windows]      (both when none is named)
# TARNPLC_BUILD_DIR: the Linux build to package (default: build);
# TARNPLC_PACKAGE_DIR: where the packages go (default: out/packages).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(deb windows)
for part in "${parts[@]}"; do
  case $part in
    deb | windows) ;;
    *) echo "usage: $0 [deb] [windows]" >&2; exit 2 ;;
  esac
done
wants() { [[ " ${parts[*]} " == *" $1 "* ]]; }

bash scripts/setup.sh
build=$(realpath -m "${TARNPLC_BUILD_DIR:-build}")
out=$(realpath -m "${TARNPLC_PACKAGE_DIR:-out/packages}")
# The Linux build gives the version, the icons and the Debian package. A
# build folder made before keeps its own settings.
if [ -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" >/dev/null
else
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j"$(nproc)"
version=$("$build/src/host/tarnplc" --version | awk '{print $2}')
mkdir -p "$out"

if wants deb; then
  rm -rf "$build/cpack"
  (cd "$build" && cpack -G DEB -B "$build/cpack" >/dev/null)
  mv "$build"/cpack/tarnplc_"$version"_*.deb "$out/"
  rm -rf "$build/cpack"
  echo "package: $(ls "$out"/tarnplc_"$version"_*.deb)"
fi

windows_packages() {
  local win=$root/out/windows
  if [ ! -f "$win/tarnplc.exe" ]; then
    echo "package: no Windows build ($win/tarnplc.exe is missing): skipping the installer and the zip;"
    echo "package: make it with  bash scripts/build-windows.sh  (it also enables Debian's source index)"
    return 0
  fi
  if [ -n "$(find src sim -newer "$win/tarnplc.exe" -print -quit)" ]; then
    echo "package: $win/tarnplc.exe is older than the sources; bash scripts/build-windows.sh makes a current one"
  fi
  stage=$(mktemp -d)
  trap 'rm -rf "$stage"' EXIT
  mkdir "$stage/tarnplc-$version"
  local files=$stage/tarnplc-$version
  cp "$win/tarnplc.exe" "$files/"
  if [ -f "$win/tarnplc-sim.exe" ]; then
    cp "$win/tarnplc-sim.exe" "$files/"
  else
    echo "package: $win/tarnplc-sim.exe is missing: the Windows packages hold tarnplc.exe alone"
  fi
  cp README.md "$files/README.md"
  cp packaging/copyright "$files/copyright.txt"
  # The licences of libraries linked into the programs travel with them.
  if [ ! -d "$win/licences" ]; then
    echo "package: $win/licences is missing: bash scripts/build-windows.sh makes it" >&2
    exit 1
  fi
  cp -r "$win/licences" "$files/licences"

  # The portable zip: run from its own folder, the program keeps "config" there.
  rm -f "$out/tarnplc-$version-windows.zip"
  (cd "$stage" && zip -q -X -r "$out/tarnplc-$version-windows.zip" "tarnplc-$version")
  echo "package: $out/tarnplc-$version-windows.zip"

  # The installer, with the icon made from the menu icon's sizes.
  local icons=$build/packaging/icons
  icotool -c -o "$files/tarnplc.ico" "$icons"/16/tarnplc.png "$icons"/32/tarnplc.png \
    "$icons"/48/tarnplc.png "$icons"/64/tarnplc.png "$icons"/128/tarnplc.png \
    --raw="$icons"/256/tarnplc.png
  makensis -INPUTCHARSET UTF8 -V2 -DVERSION="$version" -DSTAGE="$files" \
    -DOUTFILE="$out/tarnplc-$version-setup.exe" packaging/windows/tarnplc.nsi
  echo "package: $out/tarnplc-$version-setup.exe"
}
if wants windows; then
  windows_packages
fi
