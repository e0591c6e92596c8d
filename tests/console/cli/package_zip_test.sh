#!/usr/bin/env bash
# The Windows package: `cmake --install` and CPack's .zip of the Windows
# build both lay out a ready console directory and nothing else (the .zip
# unpacks straight into it: VEXDESK.EXE at its top), with the license in
# it; QUORVA-ADMIN.EXE says the project's version; the kit's
# stubs carry no debug sections; and QUORVA-ADMIN.EXE run from the unpacked
# directory under Wine sets it up (its own kit) and meters a program. Where
# the Linux kit OTHER_KIT has been built, the directory also holds its stubs
# in LINUX, and a Linux program gets one of them.
# Usage: package_zip_test.sh BUILD_DIR WINE_RUN OTHER_KIT
set -euo pipefail
build=$1
wine_run=$2
other=${3:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "package_zip_test: $*" >&2; exit 1; }
want=$(printf '%s\n' LICENSE.TXT QUORVA-ADMIN.EXE QUORVA.DOS QUORVA.LOG QUORVA.MET QUORVA.WIN \
  VEXDESK.EXE | sort)
mixed=no
if [ -n "$other" ] && [ -f "$other/QUORVA.DOS" ] && [ -f "$other/QUORVA.WIN" ]; then
  mixed=yes
  want=$(printf '%s\n' $want LINUX LINUX/QUORVA.DOS LINUX/QUORVA.WIN | sort)
fi

cmake --install "$build" --prefix "$tmp/inst" >/dev/null || fail "cmake --install failed"
got=$(cd "$tmp/inst" && find . -mindepth 1 | sed 's|^\./||' | sort)
[ "$got" = "$want" ] || fail "cmake --install laid out: $got"

(cd "$build" && cpack -G ZIP -B "$tmp/pkg" >/dev/null) || fail "cpack failed"
zip=$(ls "$tmp"/pkg/*.zip)
names=$(unzip -Z1 "$zip" | sed 's|/$||' | sort)
[ "$names" = "$want" ] || fail "the zip's names: $names"
mkdir "$tmp/unzip"
(cd "$tmp/unzip" && cmake -E tar xf "$zip") || fail "cannot unpack $zip"
got=$(cd "$tmp/unzip" && find . -mindepth 1 | sed 's|^\./||' | sort)
[ "$got" = "$want" ] || fail "the zip unpacks into: $got"
tr -d '\r' < "$tmp/unzip/LICENSE.TXT" | cmp -s - "$(dirname "$0")/../../../LICENSE" ||
  fail "LICENSE.TXT is not the license"
for f in QUORVA.DOS QUORVA.WIN; do
  ! x86_64-w64-mingw32-objdump -h "$tmp/unzip/$f" | grep -q '\.debug_' ||
    fail "the kit's $f carries debug sections"
done

con="$tmp/unzip"
mkdir "$tmp/apps"
printf 'MZ a program' > "$tmp/apps/WP.EXE"
admin() { "$wine_run" "$build/wineprefix" "$con/QUORVA-ADMIN.EXE" --console "Z:$con" "$@"; }
admin setup "Z:$tmp/METER" >/dev/null || fail "setup failed"
admin install --name WP.EXE --path "Z:$tmp/apps" --limit 2 >/dev/null || fail "install failed"
cmp -s "$tmp/apps/WP.EXE" "$con/QUORVA.WIN" || fail "WP.EXE is not the kit's stub"
if [ $mixed = yes ]; then
  for f in QUORVA.DOS QUORVA.WIN; do
    cmp -s "$con/LINUX/$f" "$other/$f" || fail "LINUX/$f is not the Linux kit's"
  done
  printf '#!/bin/sh\necho a Linux program\n' > "$tmp/apps/tool"
  admin install --name TOOL --path "Z:$tmp/apps" >/dev/null || fail "install of a Linux program failed"
  cmp -s "$tmp/apps/tool" "$con/LINUX/QUORVA.WIN" || fail "the Linux program did not get the Linux stub"
fi
version=$(sed -n 's/^project(quorva VERSION \([0-9.]*\) .*/\1/p' "$(dirname "$0")/../../../CMakeLists.txt")
said=$(admin --version | head -n 1 | tr -d '\r')
[ "$said" = "quorva-admin (QUORVA) $version" ] || fail "--version says: $said"
status=$(admin status --csv | sed -n 2p | tr -d '\r')
[ "$status" = "0,WP.EXE,WIN,2,0,0,0,0,0,0,0,0" ] || fail "status says: $status"
echo "package_zip_test: $(basename "$zip") is a console directory that meters a program$([ $mixed = yes ] && echo " (and a Linux one)")"
