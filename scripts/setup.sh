#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12 (as root).
# Idempotent: when every package is present it touches nothing.
set -euo pipefail

packages=(
    cmake g++ make pkg-config
    qtbase5-dev qtbase5-dev-tools libqt5sql5-sqlite
    libqt5sql5-psql postgresql
    fonts-dejavu-core fontconfig
    sqlite3
    libedf-dev libpng-dev
    dbus python3 python3-dbus python3-gi python3-dbusmock lrzsz
    xvfb xauth
    desktop-file-utils appstream
    qttranslations5-l10n poppler-utils
)
if [ "${1:-}" = "--bench" ]; then
    packages+=(python3-matplotlib valgrind xvfb xauth)
fi
# The fuzz targets need clang and its libFuzzer runtime.
if [ "${1:-}" = "--fuzz" ]; then
    packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
