#!/bin/sh
# `make run`: with no arguments, the example Next program on the stand-in
# loader ROM with a scratch configuration and ROM folder inside the build
# folder. With a display it opens the desktop (a small FAT32 card made once
# in the build folder stands in the SD slot); without one it captures a
# screenshot, a video and the sound sources headless into one output folder
# whose three main files it names. With arguments, quorlan with those
# arguments.
set -eu

build=$1
shift
quorlan="$build/app/quorlan"
if [ $# -gt 0 ]; then
  exec "$quorlan" "$@"
fi

run="$build/run"

has_display() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then return 0; fi
  [ -n "${WAYLAND_DISPLAY:-}" ] || return 1
  case "$WAYLAND_DISPLAY" in
    /*) socket=$WAYLAND_DISPLAY ;;
    *) socket="${XDG_RUNTIME_DIR:-/nonexistent}/$WAYLAND_DISPLAY" ;;
  esac
  [ -S "$socket" ]
}

if has_display; then
  card="$run/card.img"
  if [ ! -f "$card" ]; then
    truncate -s 64M "$card.new"
    echo 'start=2048, type=c' | sfdisk -q "$card.new"
    mkfs.fat -F 32 -s 1 --offset 2048 "$card.new" 64512 >/dev/null
    mv "$card.new" "$card"
  fi
  exec "$quorlan" --machine next --config "$run/config.json" --roms-dir "$run/roms" --sd "$card" \
    --load "$run/next_demo.nex" --nex-route inject --no-boot-cache
fi

out="$run/output"
rm -rf "$out"
mkdir -p "$out"
"$quorlan" --machine next --headless --config "$run/config.json" --roms-dir "$run/roms" \
  --load "$run/next_demo.nex" --nex-route inject --no-boot-cache \
  --screenshot "$out/screenshot.png" --video "$out/video.apng" --wav-sources "$out"
echo "$out/screenshot.png"
echo "$out/video.apng"
echo "$out/ay.wav"
