#!/usr/bin/env bash
# Installs what building, running and testing need, from Debian's packages and
# the npm registry. Safe to run again: it only installs what is missing.
# Installing Debian packages needs root (sudo bash scripts/setup.sh); run as
# another user it names the packages that are missing and stops, and once
# they are all there it needs root no more.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config
  libcjson-dev libgtest-dev libgmock-dev libbenchmark-dev
  libmodbus-dev libcpp-httplib-dev libssl-dev libsqlite3-dev libcurl4-openssl-dev libsodium-dev libmosquitto-dev
  python3 python3-pymodbus python3-serial python3-serial-asyncio python3-aiosmtpd python3-jinja2 socat faketime openssl
  mosquitto python3-paho-mqtt
  clang libclang-rt-14-dev
  chromium fonts-wqy-microhei xvfb xauth x11-utils imagemagick xdotool
  nodejs
  help2man lintian desktop-file-utils librsvg2-bin nsis zip icoutils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -qE 'install ok (installed|triggers-(pending|awaited))'; then
    missing+=("$p")
  fi
done
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: installing Debian packages needs root; run  sudo bash scripts/setup.sh" >&2
    echo "setup: missing: ${missing[*]}" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [ -f package-lock.json ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund
  fi
fi
