#!/bin/sh
# Installs the Debian packages the build and the tests need, when missing.
set -e
PKGS="cmake ninja-build g++ make python3 libgtest-dev zlib1g-dev libmbedtls-dev \
libpng-dev libjpeg62-turbo-dev libgif-dev python3-toml dosfstools mtools"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq || true
$SUDO apt-get install -y -qq --no-install-recommends $missing
