#!/bin/sh
# Installs every Debian package the build, the tests and the example game need.
# Safe to run again: apt-get skips what is already installed.
set -eu
packages="build-essential cmake pkg-config git \
  liblua5.4-dev lua5.4 lua-inspect \
  libspng-dev libphysfs-dev libsdl2-dev \
  googletest libgtest-dev libgmock-dev libbenchmark-dev valgrind \
  python3 python3-cbor2 \
  clang libclang-rt-14-dev"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
