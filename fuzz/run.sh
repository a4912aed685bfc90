#!/bin/sh
# Runs every built fuzz target for a short while, a few at a time:
#   fuzz/run.sh <build dir> [seconds] [parallel runs]
# (fuzz/run.sh --one <build dir> <seconds> <target> runs one of them.)
set -eu
if [ "$1" = "--one" ]; then
  dir="$2"; seconds="$3"; target="$4"
  name=$(basename "$target")
  corpus="$dir/fuzz-corpus/$name"
  seeds="$(dirname "$0")/corpus/$name"
  mkdir -p "$corpus"
  set -- "$corpus"
  [ -d "$seeds" ] && set -- "$corpus" "$seeds"
  if "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 -artifact_prefix="$dir/$name-" "$@" >"$dir/$name.log" 2>&1; then
    echo "fuzz: $name ran ${seconds}s"
  else
    echo "fuzz: $name FAILED"; tail -40 "$dir/$name.log"; exit 1
  fi
  exit 0
fi

dir="$1"
seconds="${2:-10}"
parallel="${3:-4}"
targets=$(find "$dir/fuzz" -maxdepth 1 -name '*_fuzz' -type f -perm -u+x | sort)
[ -n "$targets" ] || { echo "fuzz: no targets in $dir/fuzz"; exit 1; }
# xargs exits non-zero when any run failed.
echo "$targets" | xargs -P "$parallel" -n 1 "$0" --one "$dir" "$seconds"
