#!/usr/bin/env bash
# Builds the program for 64-bit Windows from this Linux machine: installs what
# is missing (scripts/setup-windows.sh, which also enables Debian's source
# index), cross-builds the dependencies from Debian's source packages into the
# dependency cache outside the checkout (scripts/windows-deps-dir.sh; once,
# kept until their versions change and shared by every clone), then the
# project into out/windows/build, and leaves out/windows/tarnplc.exe,
# out/windows/tarnplc-sim.exe and out/windows/licences.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=$root/out/windows
deps=$(bash scripts/windows-deps-dir.sh)
src=$deps/src
prefix=$deps/prefix
toolchain=$root/cmake/mingw-w64-x86_64.cmake
host=x86_64-w64-mingw32
jobs=$(nproc)

bash scripts/setup-windows.sh

# The one unpacked source tree of a fetched source package.
source_dir() {
  local dirs=("$src/$1"/*/)
  [ ${#dirs[@]} -eq 1 ] || { echo "build-windows: expected one source tree in $src/$1" >&2; exit 1; }
  echo "${dirs[0]%/}"
}

# Builds a dependency unless the prefix already holds this version of it.
# The stamp names the version that setup-windows.sh fetched.
build_dep() {
  local pkg=$1 step=$2 tree stamp
  tree=$(source_dir "$pkg")
  stamp=$prefix/.built-$(basename "$tree")
  [ -f "$stamp" ] && return 0
  echo "build-windows: cross-building $(basename "$tree")"
  SECONDS=0
  rm -rf "${deps:?}/build/$pkg"
  mkdir -p "$deps/build/$pkg" "$prefix"
  "$step" "$tree" "$deps/build/$pkg"
  touch "$stamp"
  echo "build-windows: $(basename "$tree") took $SECONDS s"
}

cmake_dep() {
  local tree=$1 build=$2
  shift 2
  cmake -S "$tree" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DTARNPLC_WIN32_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  cmake --build "$build" -j"$jobs" >/dev/null
  cmake --install "$build" >/dev/null
}

build_cjson() {
  # Symbols neither exported nor imported: the library is linked in whole.
  # Its own extra flags are warnings and a stack protector whose MinGW
  # run-time library the programs would then need at every link.
  cmake_dep "$1" "$2" -DENABLE_CJSON_TEST=OFF -DENABLE_CJSON_UTILS=OFF \
    -DENABLE_PUBLIC_SYMBOLS=OFF -DENABLE_HIDDEN_SYMBOLS=ON -DENABLE_LOCALES=ON \
    -DENABLE_CUSTOM_COMPILER_FLAGS=OFF
}

build_googletest() {
  cmake_dep "$1" "$2" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_force_shared_crt=OFF
}

# libmodbus comes with autotools (and its own Windows port): configured for
# the MinGW host, static only.
build_libmodbus() {
  local tree=$1 build=$2
  if [ ! -x "$tree/configure" ]; then (cd "$tree" && autoreconf -fi >/dev/null 2>&1); fi
  (cd "$build" && "$tree/configure" --host="$host" --prefix="$prefix" \
    --enable-static --disable-shared --disable-tests --without-documentation >/dev/null &&
    make -j"$jobs" >/dev/null && make install >/dev/null)
}

# cpp-httplib is one header; Windows sockets come from ws2_32. Its TLS
# (CPPHTTPLIB_OPENSSL_SUPPORT) is switched on by the project's CMake, which
# links OpenSSL beside it.
build_cpp_httplib() {
  local tree=$1 version
  version=$(sed -n 's/^#define CPPHTTPLIB_VERSION "\(.*\)"$/\1/p' "$tree/httplib.h")
  install -D -m 644 "$tree/httplib.h" "$prefix/include/httplib.h"
  mkdir -p "$prefix/lib/pkgconfig"
  cat >"$prefix/lib/pkgconfig/cpp-httplib.pc" <<EOF
prefix=$prefix
includedir=\${prefix}/include

Name: cpp-httplib
Description: A C++ HTTP/HTTPS server and client library
Version: $version
Libs: -lws2_32
Cflags: -I\${includedir}
EOF
}

# OpenSSL, static, its two libraries only (no programs, tests, manuals or
# loadable modules: the build's longest step, kept short). The configuration
# file it reads at start is looked for in a folder only administrators may
# write (its default would be this machine's path, which on Windows names a
# folder any user may create).
build_openssl() {
  local tree=$1 build=$2
  (cd "$build" && CC=$host-gcc-posix AR=$host-ar RANLIB=$host-ranlib RC=$host-windres \
    perl "$tree/Configure" mingw64 no-shared no-tests no-module \
    --prefix="$prefix" --libdir=lib --openssldir="C:/Program Files/Common Files/SSL" >/dev/null &&
    make -j"$jobs" build_libs >/dev/null && make install_dev >/dev/null)
}

# SQLite's full source makes the amalgamation (sqlite3.c, sqlite3.h) with
# this machine's compiler and tclsh; that one file is all that is compiled
# for Windows, into a static library with a pkg-config file of its own.
build_sqlite3() {
  local tree=$1 build=$2 version
  (cd "$build" && "$tree/configure" --disable-tcl >/dev/null && make sqlite3.c >/dev/null)
  $host-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_MATH_FUNCTIONS \
    -c "$build/sqlite3.c" -o "$build/sqlite3.o"
  mkdir -p "$prefix/lib/pkgconfig"
  rm -f "$prefix/lib/libsqlite3.a"
  $host-ar rcs "$prefix/lib/libsqlite3.a" "$build/sqlite3.o"
  install -D -m 644 "$build/sqlite3.h" "$prefix/include/sqlite3.h"
  version=$(cat "$tree/VERSION")
  cat >"$prefix/lib/pkgconfig/sqlite3.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: SQLite
Description: SQL database engine
Version: $version
Libs: -L\${libdir} -lsqlite3
Cflags: -I\${includedir}
EOF
}

# libcurl for the notifications (SMTP and HTTP(S) only): static, over
# Windows' own TLS (Schannel, which also verifies against Windows' own
# certificate store), every other protocol and optional library left out so
# that it builds quickly and pulls in nothing else. Debian's tree comes with
# its GnuTLS and NSS renaming patches applied last; they are taken off a copy
# first, as Debian's own build does for its OpenSSL flavour.
build_curl() {
  local tree=$1 build=$2 patch
  cp -a "$tree" "$build/src"
  for patch in 99_nss.patch 90_gnutls.patch; do
    (cd "$build/src" && patch -R -p1 -s <debian/patches/$patch)
  done
  (cd "$build/src" && autoreconf -fi >/dev/null 2>&1)
  (cd "$build/src" && ./configure --host="$host" --prefix="$prefix" CC="$host-gcc-posix" \
    --enable-static --disable-shared --disable-dependency-tracking \
    --with-schannel --without-ca-bundle --without-ca-path \
    --enable-http --enable-smtp --disable-proxy \
    --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp \
    --disable-dict --disable-telnet --disable-tftp --disable-pop3 --disable-imap \
    --disable-smb --disable-gopher --disable-mqtt --disable-manual \
    --disable-ntlm-wb --disable-unix-sockets --disable-alt-svc --disable-hsts \
    --without-zlib --without-brotli --without-zstd --without-libidn2 --without-libpsl \
    --without-librtmp --without-libssh2 --without-libssh --without-wolfssh \
    --without-nghttp2 --without-ngtcp2 --without-nghttp3 --without-quiche \
    --without-libgsasl --without-winidn --without-msh3 >/dev/null &&
    make -C lib -j"$jobs" >/dev/null && make -C lib install >/dev/null &&
    make -C include install >/dev/null && make install-pkgconfigDATA >/dev/null)
}

# libsodium (password hashing) comes with autotools, without its configure
# script yet: static only, and only the
# library's common core (--enable-minimal keeps argon2id and its random
# numbers), which halves the build. No stack protector: its MinGW run-time
# library would then be needed at every link.
build_libsodium() {
  local tree=$1 build=$2
  if [ ! -x "$tree/configure" ]; then (cd "$tree" && autoreconf -fi >/dev/null 2>&1); fi
  (cd "$build" && "$tree/configure" --host="$host" --prefix="$prefix" \
    --enable-static --disable-shared --enable-minimal --disable-ssp \
    --disable-dependency-tracking >/dev/null &&
    make -j"$jobs" >/dev/null && make install >/dev/null)
}

# libmosquitto, the MQTT client library, static, over the OpenSSL above and
# MinGW's POSIX threads (its own loop thread): only its C library is compiled
# (no broker, clients, apps, plugins, C++ wrapper or manuals). This version
# always adds a shared library too, so only the static one is built and
# installed by hand, with a pkg-config file for static linking:
# LIBMOSQUITTO_STATIC keeps the header from declaring its functions
# imported from a DLL, and the libraries it needs follow it, but for the
# threads, which the compiler adds to every static link itself (named here,
# CMake would pick their DLL's import library).
build_mosquitto() {
  local tree=$1 build=$2 version
  cmake -S "$tree" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DTARNPLC_WIN32_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DWITH_BROKER=OFF -DWITH_APPS=OFF -DWITH_CLIENTS=OFF -DWITH_PLUGINS=OFF \
    -DDOCUMENTATION=OFF -DWITH_LIB_CPP=OFF -DWITH_STATIC_LIBRARIES=ON \
    -DWITH_TLS=ON -DWITH_THREADING=ON -DWITH_CJSON=OFF -DWITH_SRV=OFF \
    -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON >/dev/null
  cmake --build "$build" --target libmosquitto_static -j"$jobs" >/dev/null
  install -D -m 644 "$build/lib/libmosquitto_static.a" "$prefix/lib/libmosquitto_static.a"
  install -D -m 644 -t "$prefix/include" "$tree/include/mosquitto.h" "$tree/include/mqtt_protocol.h"
  version=$(sed -n 's/^set (VERSION \(.*\))$/\1/p' "$tree/CMakeLists.txt")
  mkdir -p "$prefix/lib/pkgconfig"
  cat >"$prefix/lib/pkgconfig/libmosquitto.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: mosquitto
Description: mosquitto MQTT library (C bindings), static
Version: $version
Requires: libssl libcrypto
Libs: -L\${libdir} -lmosquitto_static -lws2_32
Cflags: -I\${includedir} -DLIBMOSQUITTO_STATIC
EOF
}

# The cache is shared by every checkout on this machine: one build of the
# dependencies at a time, the others wait for it and then find it done.
mkdir -p "$deps"
exec 9>"$deps/.lock"
flock 9
build_dep cjson build_cjson
build_dep googletest build_googletest
build_dep libmodbus build_libmodbus
build_dep cpp-httplib build_cpp_httplib
build_dep curl build_curl
build_dep openssl build_openssl
build_dep sqlite3 build_sqlite3
build_dep libsodium build_libsodium
build_dep mosquitto build_mosquitto
flock -u 9

# Release without debugging information: it halves the build, which CI runs
# every time, and an operator's PC has no use for it.
cmake -S . -B "$out/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTARNPLC_WIN32_PREFIX="$prefix" \
  -DCMAKE_BUILD_TYPE=Release -DTARNPLC_WERROR=ON >/dev/null
cmake --build "$out/build" -j"$jobs"

# The licences of the libraries linked into the programs, which every copy
# of them carries: Debian's record from each source, naming the holders and
# giving the licence texts. scripts/package.sh ships the folder with the
# programs.
rm -rf "$out/licences"
mkdir -p "$out/licences"
for pkg in cjson libmodbus cpp-httplib curl openssl sqlite3 libsodium mosquitto; do
  name=$pkg
  [ "$pkg" = mosquitto ] && name=libmosquitto
  install -m 644 "$(source_dir "$pkg")/debian/copyright" "$out/licences/$name.txt"
done

# The programs as they ship: without their symbol tables (the build folder
# keeps them).
for program in src/host/tarnplc sim/tarnplc-sim; do
  name=$(basename "$program").exe
  $host-strip -o "$out/$name" "$out/build/$program.exe"
  echo "build-windows: $out/$name"
done
