#!/usr/bin/env bash
# Writes what the Linux package carries besides the programs, into OUT:
# the manual pages, made by help2man from the programs' own --help and
# --version (quorva-admin's page also holds every command's --help), so
# that page and help never disagree; and the changelog. All compressed as
# Debian wants them (gzip -9n: no name, no time stamp), dated by the
# changelog's newest entry so that a rebuild gives the same bytes.
# Usage: package-docs.sh BIN_DIR CHANGELOG OUT
set -euo pipefail
bin=$1 changelog=$2 out=$3
mkdir -p "$out"
SOURCE_DATE_EPOCH=$(date -d "$(sed -n 's/^ -- .*>  //p' "$changelog" | head -n 1)" +%s)
export SOURCE_DATE_EPOCH
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A --help text as roff: backslashes and dashes escaped, no line starting
# with a control character.
roff() { sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"; }

# quorva-admin's commands, each as a subsection: its usage, its text, its
# options as tagged paragraphs.
tool="$bin/quorva-admin"
{
  echo "[COMMANDS]"
  "$tool" --help | awk '/^Commands:/ {on = 1; next} on && /^$/ {exit}
      on {sub(/^  /, ""); split($0, f, "  "); print f[1]}' |
  while IFS= read -r cmd; do
    # shellcheck disable=SC2086  # "suite add" is two words
    "$tool" $cmd --help | roff > "$tmp/help"
    usage=$(head -n 1 "$tmp/help" | sed 's/^Usage: quorva\\-admin \[\\-\\-console DIR\] //')
    printf '.SS "%s"\n' "$usage"
    awk 'NR > 2 && !/^Options:/ && !/^$/ && !/^  \\-\\-/ {print}' "$tmp/help"
    awk '/^  \\-\\-/ {
        sub(/^  /, ""); i = index($0, "  ")
        print ".TP"; print "\\fB" substr($0, 1, i - 1) "\\fR"
        t = substr($0, i); sub(/^ +/, "", t); print t
      }' "$tmp/help"
  done
  echo "[SEE ALSO]"
  echo ".BR quorva (1),"
  echo ".BR quorva\\-dos2 (1)"
} > "$tmp/admin.h2m"

page() {  # NAME DESCRIPTION [help2man options]
  local name=$1 desc=$2
  shift 2
  help2man --no-info --section 1 --name "$desc" "$@" "$bin/$name" > "$tmp/$name.1"
  gzip -9n -c "$tmp/$name.1" > "$out/$name.1.gz"
}
printf '[SEE ALSO]\n.BR quorva\\-dos2 (1),\n.BR quorva\\-admin (1)\n' > "$tmp/quorva.h2m"
printf '[SEE ALSO]\n.BR quorva (1),\n.BR quorva\\-admin (1)\n' > "$tmp/quorva-dos2.h2m"
page quorva "launch stub that meters concurrent use of a program" \
  --include "$tmp/quorva.h2m"
page quorva-dos2 "launch stub that meters a program and starts it in its place" \
  --include "$tmp/quorva-dos2.h2m"
page quorva-admin "administer QUORVA metering from a shell" \
  --include "$tmp/admin.h2m"
gzip -9n -c "$changelog" > "$out/changelog.gz"
