#!/bin/sh
# Start-up time of a headless 48K on stand-in ROMs: from exec to the end of
# its first frame, which is where the frame loop first waits to keep pace
# (a relative wait shorter than a 20 ms frame), read from an strace log with
# wall-clock stamps. Only exec and the waits are traced, so nothing else stops
# the program. On a busy machine, run it under `chrt -f 50` to see the
# program's own time rather than the scheduler's.
# Usage: headless_startup_time.sh <quorlan> [runs]
set -eu

quorlan=$1
runs=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/roms" "$work/home"
head -c 16384 /dev/zero >"$work/roms/48.rom"

# Prints the first frame's end in ms once the trace holds a pacing wait.
first_frame() {
  awk '
    NR == 1 { start = $2 }
    !frame && /(clock_nanosleep|ppoll)\(.*tv_sec=0, tv_nsec=/ {
      line = $0
      sub(/.*tv_nsec=/, "", line)
      sub(/[^0-9].*/, "", line)
      if (line + 0 < 20000000) frame = $2
    }
    END { if (frame) printf "%.1f\n", (frame - start) * 1000 }' "$1"
}

i=0
while [ "$i" -lt "$runs" ]; do
  i=$((i + 1))
  rm -f "$work/trace"
  HOME="$work/home" DISPLAY='' WAYLAND_DISPLAY='' strace -f --seccomp-bpf -ttt -o "$work/trace" \
    -e trace=execve,clock_nanosleep,ppoll \
    "$quorlan" --headless --machine 48k --roms-dir "$work/roms" --debug-protocol none \
    2>"$work/log" &
  tracer=$!
  tries=0
  until [ -n "$(first_frame "$work/trace" 2>/dev/null)" ]; do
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
  echo "exec to first frame: $(first_frame "$work/trace") ms"
done
