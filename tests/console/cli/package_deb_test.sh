#!/usr/bin/env bash
# The Linux package: made by CPack from the native build, it holds exactly
# the programs and the kit; installed by dpkg -i into a clean tree (an empty
# dpkg database of its own) it gives a quorva-admin that answers --help,
# sets up a console directory from the installed kit and meters a program
# whose users then run it through the stub; dpkg -r takes it all away.
# Usage: package_deb_test.sh BUILD_DIR
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "package_deb_test: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$tmp/pkg" >/dev/null) || fail "cpack failed"
deb=$(ls "$tmp"/pkg/*.deb)
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort > "$tmp/files"
printf '%s\n' ./etc/quorva/drives \
  ./usr/bin/quorva ./usr/bin/quorva-admin ./usr/bin/quorva-dos2 \
  ./usr/share/quorva/QUORVA.DOS ./usr/share/quorva/QUORVA.LOG \
  ./usr/share/quorva/QUORVA.MET ./usr/share/quorva/QUORVA.WIN \
  ./usr/lib/systemd/system/quorva-serve.service | sort > "$tmp/want"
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

# The tool links cpp-httplib: the package says so.
dpkg-deb -f "$deb" Depends | grep -q 'libcpp-httplib' ||
  fail "Depends lacks the HTTP library: $(dpkg-deb -f "$deb" Depends)"

root="$tmp/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: > "$root/var/lib/dpkg/status"
# The clean tree's database knows no package; the libraries are the host's.
dpkg --root="$root" --log=/dev/null --force-depends -i "$deb" >/dev/null 2>&1 ||
  fail "dpkg -i failed"
tool="$root/usr/bin/quorva-admin"

"$tool" --help | head -n1 | grep -q '^Usage: quorva-admin ' || fail "no --help"
for f in QUORVA.DOS QUORVA.WIN; do
  ! readelf -S "$root/usr/share/quorva/$f" | grep -q '\.debug_' ||
    fail "the kit's $f carries debug information"
done

share="$tmp/share"
mkdir -p "$share/apps"
"$tool" --console "$share/vex" setup "$share/meter" >/dev/null || fail "setup failed"
printf '#!/bin/sh\necho "ran $*" > "$(dirname "$0")/ran"\n' > "$share/apps/tool"
chmod 755 "$share/apps/tool"
"$tool" --console "$share/vex" install --name tool --path "$share/apps" >/dev/null ||
  fail "install failed"
"$share/apps/tool" a b >/dev/null || fail "the metered program did not run"
[ "$(cat "$share/apps/ran")" = "ran a b" ] || fail "the program got other arguments"
status=$("$tool" --console "$share/vex" status --csv | tail -n1)
[ "$status" = "0,TOOL,WIN,1,0,0,1,0,0,1,0" ] || fail "status says: $status"
"$tool" --console "$share/vex" remove TOOL >/dev/null || fail "remove failed"
[ ! -e "$share/apps/tool.@@@" ] || fail "the program is still metered"

dpkg --root="$root" --log=/dev/null -r quorva >/dev/null || fail "dpkg -r failed"
[ ! -e "$tool" ] || fail "dpkg -r left the tool"
echo "package_deb_test: $(basename "$deb") installs, meters a program, and goes"
