#!/usr/bin/env bash
# The Linux package: made by CPack from the native build, it holds exactly
# the programs, the kit, the manual pages, the bash completion and the
# documents Debian wants, and lintian finds nothing to say but what the
# package's overrides explain; installed by dpkg -i into a clean tree (an
# empty dpkg database of its own) its pages render, its completion offers
# the tool's commands and options and the table's programs, every program
# says the package's version, and quorva-admin sets up a console directory
# from the installed kit and meters a program whose users then run it
# through the stub (which hands --version on to it); dpkg -r takes it all
# away. Where the Windows kit OTHER_KIT has been built, the package also
# carries its stubs in /usr/lib/quorva/WINDOWS, setup brings them along,
# and a Windows program gets one of them.
# Usage: package_deb_test.sh BUILD_DIR OTHER_KIT
set -euo pipefail
build=$1
other=${2:-}
mixed=no
[ -n "$other" ] && [ -f "$other/QUORVA.DOS" ] && [ -f "$other/QUORVA.WIN" ] && mixed=yes
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "package_deb_test: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$tmp/pkg" >/dev/null) || fail "cpack failed"
deb=$(ls "$tmp"/pkg/*.deb)
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort > "$tmp/files"
printf '%s\n' ./etc/quorva/drives \
  ./usr/bin/quorva ./usr/bin/quorva-admin ./usr/bin/quorva-dos2 \
  ./usr/lib/quorva/QUORVA.DOS ./usr/lib/quorva/QUORVA.LOG \
  ./usr/lib/quorva/QUORVA.MET ./usr/lib/quorva/QUORVA.WIN \
  ./usr/lib/quorva/quorva-guard \
  ./usr/share/bash-completion/completions/quorva-admin \
  ./usr/share/doc/quorva/changelog.gz ./usr/share/doc/quorva/copyright \
  ./usr/share/lintian/overrides/quorva \
  ./usr/share/man/man1/quorva-admin.1.gz ./usr/share/man/man1/quorva-dos2.1.gz \
  ./usr/share/man/man1/quorva.1.gz ./usr/lib/systemd/system/quorva-serve.service \
  $([ $mixed = yes ] && echo ./usr/lib/quorva/WINDOWS/QUORVA.DOS ./usr/lib/quorva/WINDOWS/QUORVA.WIN) |
  sort > "$tmp/want"
diff -u "$tmp/want" "$tmp/files" || fail "the package holds other files"
# The machine's drive letters: a configuration file, comments only.
[ "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles)" = /etc/quorva/drives ] ||
  fail "/etc/quorva/drives is not a conffile"
! dpkg-deb --fsys-tarfile "$deb" | tar -xO ./etc/quorva/drives | grep -v '^#' | grep -q . ||
  fail "/etc/quorva/drives maps letters as shipped"
# apt shows the extended description as written: wrapped lines, no list
# separators.
desc=$(dpkg-deb -f "$deb" Description)
[ "$(printf '%s\n' "$desc" | wc -l)" -gt 2 ] || fail "the description is not wrapped"
! printf '%s\n' "$desc" | grep -q ';$\|^ *;' || fail "the description: $desc"

# No error and no warning (informational tags pass), and every override
# used.
lintian --tag-display-limit 0 --display-info --fail-on error,warning \
  "$deb" > "$tmp/lintian" 2>&1 || { cat "$tmp/lintian" >&2; fail "lintian failed"; }
if grep -q '^[EW]: \|unused-override\|mismatched-override' "$tmp/lintian"; then
  cat "$tmp/lintian" >&2
  fail "lintian has more to say"
fi
lintian --tag-display-limit 0 --show-overrides "$deb" 2>/dev/null |
  grep -c '^O: quorva: statically-linked-binary' > "$tmp/overridden" || true
[ "$(cat "$tmp/overridden")" = 4 ] || fail "the overrides do not cover the four static stubs"
# The tool links cpp-httplib: the package says so.
dpkg-deb -f "$deb" Depends | grep -q 'libcpp-httplib' ||
  fail "Depends lacks the HTTP library: $(dpkg-deb -f "$deb" Depends)"
# Its status pages serve Debian's chart library from where that installs it.
dpkg-deb -f "$deb" Depends | grep -q 'libjs-chart\.js' ||
  fail "Depends lacks the chart library: $(dpkg-deb -f "$deb" Depends)"

root="$tmp/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: > "$root/var/lib/dpkg/status"
# The clean tree's database knows no package; the libraries are the host's.
dpkg --root="$root" --log=/dev/null --force-depends -i "$deb" >/dev/null 2>&1 ||
  fail "dpkg -i failed"
tool="$root/usr/bin/quorva-admin"

version=$(dpkg-deb -f "$deb" Version)
for p in quorva quorva-dos2 quorva-admin; do
  first=$("$root/usr/bin/$p" --version | head -n 1)
  [ "$first" = "$p (QUORVA) $version" ] || fail "$p --version says: $first"
  "$root/usr/bin/$p" --help | head -n 1 | grep -q "^Usage: $p " || fail "$p: no --help"
done
for f in QUORVA.DOS QUORVA.WIN; do
  ! readelf -S "$root/usr/lib/quorva/$f" | grep -q '\.debug_\|\.symtab' ||
    fail "the kit's $f carries debug information or symbols"
done
cmp -s "$root/usr/bin/quorva" "$root/usr/lib/quorva/QUORVA.DOS" ||
  fail "the kit's QUORVA.DOS is not the installed stub"
# The guard is off as installed: its program carries no set-group-ID bit.
[ "$(stat -c %a "$root/usr/lib/quorva/quorva-guard")" = 755 ] ||
  fail "quorva-guard is installed with mode $(stat -c %a "$root/usr/lib/quorva/quorva-guard")"
if [ $mixed = yes ]; then
  for f in QUORVA.DOS QUORVA.WIN; do
    cmp -s "$root/usr/lib/quorva/WINDOWS/$f" "$other/$f" ||
      fail "the package's WINDOWS/$f is not the Windows kit's"
  done
fi

# The manual pages render without a warning, each with its sections, the
# tool's with every command and every option its --help names.
for p in quorva quorva-dos2 quorva-admin; do
  page="$root/usr/share/man/man1/$p.1.gz"
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>"$tmp/man.err" |
    col -b > "$tmp/$p.txt" || fail "man -l $p failed"
  [ ! -s "$tmp/man.err" ] || { cat "$tmp/man.err" >&2; fail "man warns on $p"; }
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "Exit status:" ENVIRONMENT \
      FILES COPYRIGHT "SEE ALSO" QUORVA_DRIVES /etc/quorva/drives; do
    grep -q -- "$section" "$tmp/$p.txt" || fail "$p(1) lacks $section"
  done
done
"$tool" --help | awk '/^Commands:/ {on = 1; next} on && /^$/ {exit}
    on {sub(/^  /, ""); split($0, f, "  "); print f[1]}' > "$tmp/commands"
[ "$(wc -l < "$tmp/commands")" -ge 16 ] || fail "the help lists too few commands"
while IFS= read -r cmd; do
  grep -q "^   $cmd\b" "$tmp/quorva-admin.txt" || fail "quorva-admin(1) lacks $cmd"
  # shellcheck disable=SC2086
  for opt in $("$tool" $cmd --help | awk '/^  --/ {print $1}'); do
    sed -n "/^   $cmd\b/,/^   [a-z]/p" "$tmp/quorva-admin.txt" | grep -q -- "$opt" ||
      fail "quorva-admin(1) lacks $cmd $opt"
  done
done < "$tmp/commands"

share="$tmp/share"
mkdir -p "$share/apps"
"$tool" --console "$share/vex" setup "$share/meter" >/dev/null || fail "setup failed"
printf '#!/bin/sh\necho "ran $*" > "$(dirname "$0")/ran"\n' > "$share/apps/tool"
chmod 755 "$share/apps/tool"
"$tool" --console "$share/vex" install --name tool --path "$share/apps" >/dev/null ||
  fail "install failed"
"$share/apps/tool" a b >/dev/null || fail "the metered program did not run"
[ "$(cat "$share/apps/ran")" = "ran a b" ] || fail "the program got other arguments"
# A stub copy is the program: its --version is the program's.
"$share/apps/tool" --version >/dev/null || fail "the metered program did not run"
[ "$(cat "$share/apps/ran")" = "ran --version" ] || fail "the stub kept --version"
if [ $mixed = yes ]; then
  # A Windows program of the site gets the Windows console stub.
  cp "$other/QUORVA.WIN" "$share/apps/WIN.EXE"
  "$tool" --console "$share/vex" install --name WIN.EXE --path "$share/apps" --type DOS \
    >/dev/null || fail "install of a Windows program failed"
  cmp -s "$share/apps/WIN.EXE" "$share/vex/WINDOWS/QUORVA.DOS" ||
    fail "the Windows program did not get the Windows stub"
  "$tool" --console "$share/vex" remove WIN.EXE >/dev/null || fail "remove of WIN.EXE failed"
fi

# The completion, as bash-completion loads it: the commands, a command's
# options, an option's choices, and the programs of --console's table.
complete_words() {
  bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1/usr/share/bash-completion/completions/quorva-admin"
    PATH=$1/usr/bin:$PATH
    shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _quorva_admin
    printf "%s\n" "${COMPREPLY[@]}"' _ "$root" "$@" | sort | tr '\n' ' '
}
want=$(sort "$tmp/commands" | awk '{print $1}' | sort -u | tr '\n' ' ')
[ "$(complete_words quorva-admin "")" = "$want" ] ||
  fail "the completion offers: $(complete_words quorva-admin "")"
[ "$(complete_words quorva-admin su)" = "suite " ] || fail "no suite"
[ "$(complete_words quorva-admin suite "")" = "add create list remove " ] ||
  fail "suite offers: $(complete_words quorva-admin suite "")"
got=$(complete_words quorva-admin install --v)
[ "$got" = "--violations --virus " ] ||
  fail "install --v offers: $got"
[ "$(complete_words quorva-admin install --type "")" = "DOS WIN " ] || fail "no types"
[ "$(complete_words quorva-admin --console "$share/vex" users "")" = '0 TOOL ' ] ||
  fail "users offers: $(complete_words quorva-admin --console "$share/vex" users "")"
[ "$(complete_words quorva-admin --console "$share/vex" usage "")" = '0 TOOL ' ] ||
  fail "usage offers: $(complete_words quorva-admin --console "$share/vex" usage "")"
[ "$(complete_words quorva-admin usage --by "")" = 'day hour user week ' ] ||
  fail "usage --by offers: $(complete_words quorva-admin usage --by "")"
[ "$(complete_words quorva-admin --console="$share/vex" edit T)" = 'TOOL ' ] ||
  fail "edit T offers: $(complete_words quorva-admin --console="$share/vex" edit T)"

status=$("$tool" --console "$share/vex" status --csv | tail -n1)
[ "$status" = "0,TOOL,WIN,1,0,0,1,0,0,2,0,0" ] || fail "status says: $status"
"$tool" --console "$share/vex" remove TOOL >/dev/null || fail "remove failed"
[ ! -e "$share/apps/tool.@@@" ] || fail "the program is still metered"

dpkg --root="$root" --log=/dev/null -r quorva >/dev/null || fail "dpkg -r failed"
[ ! -e "$tool" ] || fail "dpkg -r left the tool"
# Removing keeps the administrator's configuration; purging takes it too.
left=$(find "$root" -path "$root/var" -prune -o -type f -print)
[ "$left" = "$root/etc/quorva/drives" ] || fail "dpkg -r left: $left"
dpkg --root="$root" --log=/dev/null --purge quorva >/dev/null || fail "dpkg --purge failed"
left=$(find "$root" -path "$root/var" -prune -o -type f -print)
[ -z "$left" ] || fail "dpkg --purge left: $left"
echo "package_deb_test: $(basename "$deb") is lintian-clean, installs, meters a program$([ $mixed = yes ] && echo " (and a Windows one)"), and goes"
