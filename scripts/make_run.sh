#!/bin/sh
# `make run`: with no arguments, the example Next program headless on the
# stand-in loader ROM, a scratch configuration and ROM folder inside the
# build folder, a screenshot, a video and the sound sources captured into one
# output folder whose three main files it names. With arguments, quorlan
# with those arguments.
set -eu

build=$1
shift
quorlan="$build/app/quorlan"
if [ $# -gt 0 ]; then
  exec "$quorlan" "$@"
fi

run="$build/run"
out="$run/output"
rm -rf "$out"
mkdir -p "$out"
"$quorlan" --machine next --headless --config "$run/config.json" --roms-dir "$run/roms" \
  --load "$run/next_demo.nex" --nex-route inject --no-boot-cache \
  --screenshot "$out/screenshot.png" --video "$out/video.apng" --wav-sources "$out"
echo "$out/screenshot.png"
echo "$out/video.apng"
echo "$out/ay.wav"
