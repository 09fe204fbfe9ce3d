#!/bin/sh
# Installs every Debian package the build, the tests, the benchmarks and the Debian package
# (built, checked with lintian and hardening-check) need.
# Does nothing when all of them are present.
set -eu

PACKAGES="
  g++ cmake ninja-build make pkg-config
  protobuf-compiler libprotobuf-dev
  zlib1g-dev libisal-dev
  libx11-dev libxext-dev
  libdw-dev libelf-dev elfutils gdb
  libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev pngcheck
  libssl-dev openssl
  xvfb x11-xserver-utils x11-apps
  tigervnc-standalone-server
  scrot imagemagick
  clang libclang-rt-14-dev
  procps nftables
  default-jre-headless
  dpkg-dev file lintian devscripts help2man
  python3 python3-protobuf python3-pytest mypy python3-pyflakes
  python3-setuptools python3-wheel python3-pip python3-venv python3-cryptography python3-pytest-xdist
  clang-format clang-tidy
"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

[ -z "$missing" ] && exit 0

echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then
  SUDO=""
else
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
