#!/bin/sh
# Runs a Windows program under Wine in the given prefix, creating the prefix
# on first use. Usage: wine-run.sh PREFIX PROGRAM.EXE [ARGS...]
prefix=$1
shift
export WINEPREFIX="$prefix"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# Wine needs a few fixed addresses free at start-up; with the heap placed at
# random, now and then one is taken and the start fails ("failed to map the
# shared user data"). A fixed layout makes every start like the last.
norandom=
if setarch "$(uname -m)" -R true 2>/dev/null; then
  norandom="setarch $(uname -m) -R"
fi
if [ ! -f "$prefix/.quorva-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  # One creator at a time for every prefix of the build tree: parallel tests
  # wait for it, and Wine's first start after installation never runs twice
  # at once. The prefix is made without a display (a GUI test's display need
  # not be ready for it), and a failed attempt is wiped and tried again: a
  # half-made prefix would fail every later run. Only a prefix this script
  # began is wiped, never a directory that was there before (somebody's own
  # prefix given by mistake); a marker beside it says it was begun here, so
  # that one left half-made by a run that was killed is wiped too. What
  # wineboot said is kept for the report.
  flock "$(dirname "$prefix")/.wine-prefixes.lock" sh -c '
    p=$1
    # Window captions draw their buttons with the Marlett font, which this
    # Wine finds only among the prefix'"'"'s own fonts; without it they show
    # the letters 0, 1 and r.
    marlett() {
      for d in /usr/share/wine/fonts /usr/lib/wine/fonts; do
        if [ -f "$d/marlett.ttf" ]; then
          mkdir -p "$1/drive_c/windows/Fonts" &&
            cp "$d/marlett.ttf" "$1/drive_c/windows/Fonts/marlett.ttf"
          return
        fi
      done
    }
    [ -f "$p/.quorva-ready" ] && exit 0
    ours=no
    if [ ! -e "$p" ] || [ -f "$p.quorva-making" ]; then
      ours=yes
      : >"$p.quorva-making"
      rm -rf "$p"
    fi
    : >"$p.boot.log"
    for attempt in 1 2 3; do
      { echo "--- attempt $attempt"; env -u DISPLAY $2 wineboot -i && wineserver -w; } \
        >>"$p.boot.log" 2>&1 && marlett "$p" && touch "$p/.quorva-ready" &&
        rm -f "$p.quorva-making" && exit 0
      wineserver -k >/dev/null 2>&1
      [ "$ours" = yes ] && rm -rf "$p"
      sleep 2
    done
    exit 1
  ' sh "$prefix" "$norandom" || {
    echo "wine-run: cannot create prefix $prefix; wineboot said:" >&2
    tail -n 40 "$prefix.boot.log" >&2
    exit 125
  }
fi
exec $norandom wine "$@"
