#!/usr/bin/env bash
# Installs what the Windows cross build needs and fetches the sources of its
# dependencies. Safe to run again: it only installs or fetches what is missing.
#
#   - the MinGW-w64 cross compiler for 64-bit Windows with POSIX threads (so
#     std::thread and std::mutex work), and Wine to run the tests here;
#   - the Debian source packages of cJSON, cpp-httplib, curl, GoogleTest,
#     libmodbus, SQLite, libsodium and mosquitto (for its client library),
#     at exactly the versions of the Linux build's -dev packages, and of
#     OpenSSL (the newest to be had), fetched by
#     apt-get source (apt checks them against Debian's signed indexes) into
#     the dependency cache's src folder (scripts/windows-deps-dir.sh: outside
#     the checkout, so that every clone and CI run shares one). Debian's
#     source index is enabled for that.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
src=$(bash scripts/windows-deps-dir.sh)/src

export DEBIAN_FRONTEND=noninteractive

# apt may be busy with another install for a while: wait for it, then go on.
apt_get() {
  local try
  for try in $(seq 1 30); do
    if apt-get -o DPkg::Lock::Timeout=60 "$@"; then return 0; fi
    [ "$try" -lt 30 ] || return 1
    echo "setup-windows: apt-get $1 failed, trying again in 10 s" >&2
    sleep 10
  done
}

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -qE 'install ok (installed|triggers-(pending|awaited))'
}

# The x86-64 compiler and its runtime headers only: the i686 and win32-thread
# compilers that the mingw-w64 metapackage adds are never used here.
# Debian's wine64 has no command of its own on the path: the wine package's
# "wine" runs it (there is no 32-bit Wine here), with wineboot and wineserver.
# Console programs need nothing more, also without a display.
# libmodbus's source has no configure script yet (autotools make it).
# SQLite's source makes its one-file amalgamation with tclsh; OpenSSL's
# Configure and generated sources need perl.
# The -dev packages say which dependency versions the Linux build uses.
packages=(
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  wine64 wine socat
  dpkg-dev cmake make pkg-config autoconf automake libtool tcl perl
  libcjson-dev libcpp-httplib-dev libcurl4-openssl-dev libgtest-dev libmodbus-dev libsqlite3-dev libsodium-dev libmosquitto-dev
)
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup-windows: installing ${missing[*]}"
  apt_get update
  apt_get install -y --no-install-recommends "${missing[@]}"
fi

# Debian's source index, for the same suites as the binary packages. Only the
# Debian archive's own entries are mirrored; other archives may have no sources.
has_debian_sources() {
  apt-get indextargets --format '$(IDENTIFIER) $(SITE)' 2>/dev/null |
    grep -q '^Sources .*debian'
}
if ! has_debian_sources; then
  list=/etc/apt/sources.list.d/tarnplc-deb-src
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # One stanza per blank-line separated paragraph; keep those of type deb
    # that point at the Debian archive, with their type changed to deb-src.
    awk 'BEGIN { RS = ""; FS = "\n" }
      $0 ~ /(^|\n)Types:[^\n]*(^|[ \t])deb([ \t\n]|$)/ && $0 ~ /URIs:[^\n]*debian/ &&
      $0 !~ /(^|\n)Enabled:[ \t]*no/ {
        out = ""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^#/) continue
          if ($i ~ /^Types:/) $i = "Types: deb-src"
          out = out $i "\n"
        }
        printf "%s\n", out
      }' "$f"
  done >"$list.sources"
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^[[:space:]]*deb[[:space:]]\(.*debian.*\)$/deb-src \1/p' /etc/apt/sources.list
  fi >"$list.list"
  [ -s "$list.sources" ] || rm -f "$list.sources"
  [ -s "$list.list" ] || rm -f "$list.list"
  echo "setup-windows: enabled Debian's source index"
  apt_get update
fi

# The source package and version behind each Linux -dev package. The cache
# is shared by every checkout: one fetch at a time.
mkdir -p "$src"
exec 9>"$src/../.lock"
flock 9
for dev in libcjson-dev libcpp-httplib-dev libcurl4-openssl-dev libgtest-dev libmodbus-dev libsqlite3-dev libsodium-dev libmosquitto-dev; do
  pkg_ver=$(dpkg-query -W -f='${source:Package}=${source:Version}' "$dev")
  pkg=${pkg_ver%%=*}
  stamp=$src/.$pkg_ver
  [ -f "$stamp" ] && continue
  echo "setup-windows: fetching the source package $pkg_ver"
  rm -rf "${src:?}/$pkg"
  mkdir -p "$src/$pkg"
  # A source index enabled by an earlier run that stopped before its update
  # is not downloaded yet: update once and try again.
  if ! (cd "$src/$pkg" && apt-get source --only-source "$pkg_ver"); then
    apt_get update
    (cd "$src/$pkg" && apt-get source --only-source "$pkg_ver")
  fi
  touch "$stamp"
done

# OpenSSL goes inside the Windows program, so its security fixes count more
# than matching the Linux build: the newest version in the source index whose
# files can be had (a mirror may list a new version before it carries it).
have_openssl=
for ver in $(apt-cache showsrc openssl | sed -n 's/^Version: //p' | sort -Vr); do
  if [ -f "$src/.openssl=$ver" ]; then have_openssl=$ver; break; fi
  # Its .dsc first, a few kB: a mirror without it cannot give the version,
  # and the source tarball (15 MB) is then not fetched in vain.
  dsc=$(apt-get source --print-uris --only-source "openssl=$ver" 2>/dev/null | grep -o "'[^']*\.dsc'" | tr -d "'")
  if [ -z "$dsc" ] || ! /usr/lib/apt/apt-helper download-file "$dsc" "$src/openssl.probe.dsc" >/dev/null 2>&1; then
    rm -f "$src/openssl.probe.dsc"
    echo "setup-windows: openssl=$ver is listed but cannot be had; trying an older one"
    continue
  fi
  rm -f "$src/openssl.probe.dsc"
  echo "setup-windows: fetching the source package openssl=$ver"
  rm -rf "${src:?}/openssl.new"
  mkdir -p "$src/openssl.new"
  if (cd "$src/openssl.new" && apt-get source --only-source "openssl=$ver"); then
    rm -rf "${src:?}/openssl" "$src"/.openssl=*
    mv "$src/openssl.new" "$src/openssl"
    touch "$src/.openssl=$ver"
    have_openssl=$ver
    break
  fi
  rm -rf "${src:?}/openssl.new"
done
[ -n "$have_openssl" ] || { echo "setup-windows: no source package of openssl could be fetched" >&2; exit 1; }
