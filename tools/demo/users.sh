#!/usr/bin/env bash
# One simulated user of the demo share: starts metered programs through
# their stubs for short random runs, for ever, waiting like a real user when
# a program's slots are all taken. Usage: users.sh APPS_HOST_DIR USER_NO LOG
set -u
apps=$1
n=$2
log=$3
# CALC (Limit 1) is asked for most, so users queue for it.
programs=(WP CALC CALC DRAW SHEET CALC WP DRAW)
export QUORVAUSER="user$n"
export QUORVAINFO="desk $n"
while :; do
  prog=${programs[RANDOM % ${#programs[@]}]}
  secs=$((4 + RANDOM % 12))
  echo "$(date +%T) $QUORVAUSER starts $prog for ${secs}s" >>"$log"
  "$apps/$prog.EXE" "$secs" </dev/null >>"$log" 2>&1
  sleep $((1 + RANDOM % 5))
done
