#!/usr/bin/env bash
# Runs a command with a real printer to print on: a private CUPS daemon of
# its own (a Unix socket in a temporary folder, found through CUPS_SERVER,
# which Wine's printing follows) with one queue, QUORVA, the default, whose
# backend keeps every job as a file. After the command, once every job is
# through, each job's pages are turned into PNG pictures and text:
#
#   with-printer.sh OUTDIR COMMAND [ARGS...]
#
# OUTDIR then holds, for every job N: job-N.ps (the PostScript that Wine's
# printer driver made), job-N.title (the job's name as StartDoc gave it),
# job-N-page-K.png (QUORVA_PRINT_DPI, default 60) and job-N-page-K.txt.
# The exit status is the command's, or 125 when the printer could not be
# set up. Needs root (cupsd) and cups-daemon, cups-client and ghostscript.
set -uo pipefail
out=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
dpi=${QUORVA_PRINT_DPI:-60}
fail() { echo "with-printer: $*" >&2; exit 125; }
for tool in cupsd lpadmin lpstat gs; do
  command -v "$tool" >/dev/null || fail "$tool is missing (tools/install-deps.sh installs it)"
done
[ "$(id -u)" = 0 ] || fail "the private cupsd needs root"

mkdir -p "$out" || fail "cannot make $out"
out=$(cd "$out" && pwd)
rm -f "$out"/job-*
t=$(mktemp -d /tmp/quorva-print.XXXXXX) || fail "no temporary folder"
pid=""
finish() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$t"
}
trap finish EXIT

mkdir -p "$t"/etc/ppd "$t"/spool "$t"/cache "$t"/state "$t"/log "$t"/tmp \
  "$t"/bin/backend
# The daemon's helpers come from the system; the one backend is ours.
ln -s /usr/lib/cups/daemon "$t/bin/daemon"
ln -s /usr/lib/cups/notifier "$t/bin/notifier"
install -m 0700 "$here/qfile-backend" "$t/bin/backend/qfile"
cat >"$t/etc/cupsd.conf" <<CONF
Listen $t/sock
LogLevel warn
Browsing Off
WebInterface No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  JobPrivateAccess all
  JobPrivateValues none
  SubscriptionPrivateAccess all
  SubscriptionPrivateValues none
  <Limit All>
    Order allow,deny
    Allow all
  </Limit>
</Policy>
CONF
cat >"$t/etc/cups-files.conf" <<CONF
ServerRoot $t/etc
ServerBin $t/bin
RequestRoot $t/spool
CacheDir $t/cache
StateDir $t/state
TempDir $t/tmp
Printcap $t/printcap
AccessLog $t/log/access_log
ErrorLog $t/log/error_log
PageLog $t/log/page_log
SystemGroup root
CONF
cupsd -f -c "$t/etc/cupsd.conf" -s "$t/etc/cups-files.conf" >"$t/log/stdout" 2>&1 &
pid=$!
export CUPS_SERVER=$t/sock
up=0
for _ in $(seq 1 100); do
  lpstat -r >/dev/null 2>&1 && { up=1; break; }
  sleep 0.1
done
[ "$up" = 1 ] || { cat "$t/log/stdout" "$t/log/error_log" >&2 2>/dev/null; fail "cupsd did not start"; }
# A raw queue: the job reaches the backend as the program's driver made it.
lpadmin -p QUORVA -E -v "qfile:$out" -m raw 2>/dev/null &&
  lpadmin -d QUORVA || fail "cannot add the printer"

"$@"
rc=$?

# Every job through the backend before the daemon goes.
for _ in $(seq 1 300); do
  [ -z "$(lpstat -o 2>/dev/null)" ] && break
  sleep 0.1
done
[ -z "$(lpstat -o 2>/dev/null)" ] || echo "with-printer: jobs still queued" >&2
grep -E '^E' "$t/log/error_log" 2>/dev/null | grep -v banners >&2

for ps in "$out"/job-*.ps; do
  [ -e "$ps" ] || continue
  base=${ps%.ps}
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r"$dpi" \
    -o "$base-page-%d.png" "$ps" || echo "with-printer: cannot render $ps" >&2
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=txtwrite \
    -o "$base-page-%d.txt" "$ps" || echo "with-printer: no text from $ps" >&2
done
# Which blank and which hyphen txtwrite writes depends on the fonts the page
# was printed with (a no-break space and a soft hyphen with some); readers
# of the text want plain blanks and hyphens, whatever fonts the machine has.
for txt in "$out"/job-*-page-*.txt; do
  [ -e "$txt" ] || continue
  python3 - "$txt" <<'PY' || echo "with-printer: cannot normalise $txt" >&2
import sys, unicodedata
path = sys.argv[1]
with open(path, encoding="utf-8", errors="surrogateescape") as f:
    text = f.read()
hyphens = "\u00ad\u2010\u2011\u2012\u2013\u2212"
text = "".join(" " if unicodedata.category(c) == "Zs" else
               "-" if c in hyphens else c for c in text)
with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
    f.write(text)
PY
done
exit $rc
