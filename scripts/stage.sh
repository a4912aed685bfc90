#!/bin/sh
# One stage of `make test`, timed: runs the command and appends a line with
# the stage's name and wall time to the log.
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
seconds=$(($(date +%s) - start))
if [ "$status" -eq 0 ]; then
  printf '%-24s %6ss\n' "$name" "$seconds" >>"$log"
else
  printf '%-24s %6ss  failed (status %s)\n' "$name" "$seconds" "$status" >>"$log"
fi
exit "$status"
