#!/bin/sh
# One stage of `make test`, timed: runs the command and appends a line with
# the stage's name and wall time to the log, and when STAGE_START (seconds
# since the epoch) is set, the seconds since then at which it began and ended.
#   stage.sh <log> <name> <command...>
#   stage.sh --report <log> <seconds since start>: prints the log and the total.
set -u
if [ "$1" = "--report" ]; then
  echo "== stages (wall time)"
  [ -f "$2" ] && cat "$2"
  printf '%-24s %6ss\n' "make test" "$3"
  exit 0
fi
log=$1
name=$2
shift 2
mkdir -p "$(dirname "$log")"
start=$(date +%s)
"$@"
status=$?
end=$(date +%s)
line=$(printf '%-24s %6ss' "$name" $((end - start)))
if [ -n "${STAGE_START:-}" ]; then
  line="$line$(printf '  (%ss to %ss)' $((start - STAGE_START)) $((end - STAGE_START)))"
fi
[ "$status" -eq 0 ] || line="$line  failed (status $status)"
printf '%s\n' "$line" >>"$log"
exit "$status"
