#!/bin/sh
# Runs every built fuzz target for a short while: fuzz/run.sh <build dir> [seconds]
set -eu
dir="$1"
seconds="${2:-10}"
status=0
for target in "$dir"/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$dir/fuzz-corpus/$name"
  mkdir -p "$corpus"
  seeds="$(dirname "$0")/corpus/$name"
  set -- "$corpus"
  [ -d "$seeds" ] && set -- "$corpus" "$seeds"
  echo "fuzz: $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 "$@" >"$dir/$name.log" 2>&1; then
    echo "fuzz: $name FAILED"; tail -40 "$dir/$name.log"; status=1
  fi
done
exit $status
