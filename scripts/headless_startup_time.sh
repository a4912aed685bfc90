#!/bin/sh
# Start-up time of a headless 48K on stand-in ROMs: from exec to the end of
# its first frame, which is where the frame loop first sleeps to keep pace
# (a relative sleep shorter than a 20 ms frame), read from an strace log with
# wall-clock stamps (only the calls read here stop the program). Also says
# when the last shared library of the program's own list was opened, the part
# the dynamic loader takes before main; libraries opened later at run time
# (the gamepads' SDL) count in the first figure only.
# Usage: headless_startup_time.sh <quorlan> [runs]
set -eu

quorlan=$1
runs=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/roms" "$work/home"
head -c 16384 /dev/zero >"$work/roms/48.rom"

# Prints "<first-frame ms> <libraries ms>" once the trace holds a pacing sleep.
figures() {
  awk '
    NR == 1 { start = $2 }
    !started && /openat\(/ && !/ENOENT/ {
      if ($0 ~ /\.so[."]/) loaded = $2
      else if ($0 !~ /ld\.so\.cache/) started = 1
    }
    !frame && /(clock_nanosleep|ppoll)\(.*tv_sec=0, tv_nsec=/ {
      line = $0
      sub(/.*tv_nsec=/, "", line)
      sub(/[^0-9].*/, "", line)
      if (line + 0 < 20000000) frame = $2
    }
    END { if (frame) printf "%.1f %.1f\n", (frame - start) * 1000, (loaded - start) * 1000 }' "$1"
}

i=0
while [ "$i" -lt "$runs" ]; do
  i=$((i + 1))
  rm -f "$work/trace"
  HOME="$work/home" DISPLAY='' WAYLAND_DISPLAY='' strace -f --seccomp-bpf -ttt -o "$work/trace" \
    -e trace=execve,openat,clock_nanosleep,ppoll \
    "$quorlan" --headless --machine 48k --roms-dir "$work/roms" --debug-protocol none \
    2>"$work/log" &
  tracer=$!
  tries=0
  until [ -n "$(figures "$work/trace" 2>/dev/null)" ]; do
    tries=$((tries + 1))
    if [ "$tries" -ge 600 ]; then
      echo "no frame within 60 s" >&2
      cat "$work/log" >&2
      kill "$tracer"
      exit 1
    fi
    sleep 0.1
  done
  kill -INT "$(head -n 1 "$work/trace" | cut -d " " -f 1)"
  wait "$tracer" || true
  figures "$work/trace" | awk '{ printf "exec to first frame: %s ms (shared libraries opened by %s ms)\n", $1, $2 }'
done
