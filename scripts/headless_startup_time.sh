#!/bin/sh
# Start-up time of a headless 48K on stand-in ROMs: from exec to the end of
# its first frame, which is where the frame loop first sleeps to keep pace,
# read from an strace log with wall-clock stamps. Also says when the last
# shared library was opened, the part the dynamic loader takes.
# Usage: headless_startup_time.sh <quorlan> [runs]
set -eu

quorlan=$1
runs=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/roms" "$work/home"
head -c 16384 /dev/zero >"$work/roms/48.rom"

i=0
while [ "$i" -lt "$runs" ]; do
  i=$((i + 1))
  HOME="$work/home" DISPLAY='' WAYLAND_DISPLAY='' strace -f -ttt -o "$work/trace" \
    -e trace=execve,openat,clock_nanosleep,ppoll \
    "$quorlan" --headless --machine 48k --roms-dir "$work/roms" --debug-protocol none \
    2>"$work/log" &
  tracer=$!
  # The first pacing sleep: a relative sleep of less than one 20 ms frame.
  tries=0
  while ! grep -Eq '(clock_nanosleep|ppoll)\(.*tv_sec=0, tv_nsec=1?[0-9]{1,7}\}' "$work/trace" 2>/dev/null; do
    tries=$((tries + 1))
    [ "$tries" -lt 600 ] || { echo "no frame within 60 s" >&2; cat "$work/log" >&2; kill -INT "$tracer"; exit 1; }
    sleep 0.1
  done
  pid=$(awk 'NR == 1 { print $1 }' "$work/trace")
  kill -INT "$pid"
  wait "$tracer" || true
  awk '
    NR == 1 { start = $2 }
    /\.so/ && /openat/ && !/ENOENT/ { loaded = $2 }
    !frame && /(clock_nanosleep|ppoll)\(.*tv_sec=0, tv_nsec=1?[0-9]{1,7}\}/ { frame = $2 }
    END { printf "exec to first frame: %.1f ms (shared libraries opened by %.1f ms)\n",
          (frame - start) * 1000, (loaded - start) * 1000 }' "$work/trace"
done
