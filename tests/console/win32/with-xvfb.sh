#!/usr/bin/env bash
# Runs a command on a private Xvfb display and, afterwards, ends the display
# and every Wine process of the given prefix, so a GUI test leaves nothing
# behind. Usage: with-xvfb.sh WINEPREFIX COMMAND [ARGS...]
set -u
prefix=$1
shift
tmp=$(mktemp -d)
cleanup() {
  WINEPREFIX="$prefix" wineserver -k 2>/dev/null
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# -displayfd picks a free display number and writes it once the server is up.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 200); do
  [ -s "$tmp/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$tmp/xvfb.log" >&2; echo "with-xvfb: Xvfb did not start" >&2; exit 125; }
  sleep 0.1
done
[ -s "$tmp/display" ] || { echo "with-xvfb: no display from Xvfb" >&2; exit 125; }
export DISPLAY=":$(head -n1 "$tmp/display")"
# The display number comes before the server takes clients on every
# transport; wait until one really gets through.
for _ in $(seq 1 100); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
xdpyinfo >/dev/null 2>&1 || { cat "$tmp/xvfb.log" >&2; echo "with-xvfb: display $DISPLAY takes no client" >&2; exit 125; }
"$@"
rc=$?
exit $rc
