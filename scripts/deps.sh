#!/bin/sh
# Installs every Debian package the build and the tests need. Idempotent and
# quiet when everything is already present.
set -eu

PACKAGES="
  build-essential cmake ninja-build pkg-config ccache
  clang libclang-rt-14-dev lld
  libgtest-dev libgmock-dev libbenchmark-dev
  libspdlog-dev libfmt-dev libasio-dev
  libzstd-dev zstd zlib1g-dev libzip-dev zip gzip
  libpng-dev nlohmann-json3-dev
  binutils-z80 pasmo z80asm z80dasm
  sox
  dosfstools mtools fdisk
  libdsk-utils
  python3 python3-pil pngcheck apngdis ffmpeg
  socat netcat-openbsd jq iproute2
  liblua5.4-dev
  b3sum python3-crc32c
  libcurl4-openssl-dev ca-certificates openssl faketime
  libwxgtk3.2-dev libepoxy-dev xvfb openbox imagemagick
  libgl1-mesa-dri mesa-utils
  libx11-dev x11-utils xdotool wmctrl weston
  libgtk-3-dev libwayland-dev wayland-protocols libwayland-bin libevdev-dev
  libasound2-dev
  libsdl2-dev
  libimgui-dev fonts-dejavu-core
  strace
"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

[ -z "$missing" ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "deps: installing$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
