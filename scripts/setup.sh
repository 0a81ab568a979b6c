#!/bin/sh
# Installs the Debian packages the build and the tests need, when missing.
# Nothing happens when all are present; otherwise apt-get runs, through sudo
# when not root.
set -e
PKGS="cmake ninja-build g++ make python3 libgtest-dev zlib1g-dev libmbedtls-dev \
libpng-dev libjpeg62-turbo-dev libgif-dev python3-toml python3-msgpack openssl dosfstools mtools pkg-config libyaml-dev \
python3-pil libsdl2-dev libnbd-bin gcc-arm-none-eabi libnewlib-arm-none-eabi \
libstdc++-arm-none-eabi-newlib qemu-system-arm"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "setup: missing packages:$missing (run as root or install sudo)" >&2
    exit 1
  fi
  SUDO="sudo"
fi
APT="$SUDO env DEBIAN_FRONTEND=noninteractive apt-get"
$APT update -qq || true
# shellcheck disable=SC2086
$APT install -y -qq --no-install-recommends $missing
