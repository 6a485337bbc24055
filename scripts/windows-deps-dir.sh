#!/usr/bin/env bash
# Prints the folder that caches the Windows build's dependencies: their
# Debian source packages (src) and what is cross-built from them (prefix),
# each kept under a stamp that names its version. It lies outside the
# checkout so that a fresh clone (CI's too) builds them only once per machine:
# $TARNPLC_WINDOWS_DEPS if set, else $XDG_CACHE_HOME/tarnplc/windows-deps
# (~/.cache/tarnplc/windows-deps).
set -euo pipefail
echo "${TARNPLC_WINDOWS_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/tarnplc/windows-deps}"
