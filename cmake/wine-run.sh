#!/bin/sh
# Runs a Windows program under Wine in the given prefix, creating the prefix
# on first use. Usage: wine-run.sh PREFIX PROGRAM.EXE [ARGS...]
prefix=$1
shift
export WINEPREFIX="$prefix"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ ! -f "$prefix/.quorva-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  # One creator at a time; parallel tests wait for it.
  flock "$prefix.lock" sh -c '
    [ -f "$1/.quorva-ready" ] && exit 0
    wineboot -i >/dev/null 2>&1 && wineserver -w && touch "$1/.quorva-ready"
  ' sh "$prefix" || { echo "wine-run: cannot create prefix $prefix" >&2; exit 125; }
fi
exec wine "$@"
