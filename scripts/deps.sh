#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12 (run as root).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
packages=(
  build-essential cmake ninja-build pkg-config lld clang-14 libclang-rt-14-dev
  qt6-base-dev qt6-serialport-dev libqcustomplot-dev libpugixml-dev liblua5.4-dev libmodbus-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  socat python3-pymodbus python3-serial python3-serial-asyncio xvfb xauth fonts-dejavu-core fonts-nanum
  locales tzdata
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The tests run under a desktop locale with a decimal comma (scripts/test.sh): made once.
if ! locale -a 2>/dev/null | grep -qx 'de_DE.utf8'; then
  localedef -i de_DE -c -f UTF-8 -A /usr/share/locale/locale.alias de_DE.UTF-8
fi
