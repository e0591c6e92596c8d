#!/usr/bin/env bash
# The print path end to end: print_probe.exe under Wine prints on the
# private printer of with-printer.sh; one job named "QUORVA v2.00 Plus
# Report" comes out, two pages, each a picture with its own text.
#   print_probe_test.sh WINE_RUN PREFIX PROBE.EXE OUTDIR
set -uo pipefail
wine_run=$1 prefix=$2 probe=$3 out=$4
"$(dirname "$0")/with-printer.sh" "$out" "$wine_run" "$prefix" "$probe" || exit 1

failed=0
check() { if ! eval "$2"; then echo "FAILED: $1" >&2; failed=1; fi; }
jobs=("$out"/job-*.ps)
[ ${#jobs[@]} -eq 1 ] && [ -e "${jobs[0]}" ] ||
  { echo "FAILED: one print job (found: ${jobs[*]})" >&2; exit 1; }
job=${jobs[0]%.ps}
check "the job's name" '[ "$(cat "$job.title")" = "QUORVA v2.00 Plus Report" ]'
check "two pages" '[ -e "$job-page-2.png" ] && [ ! -e "$job-page-3.png" ]'
for p in 1 2; do
  check "page $p's text" "grep -q 'QUORVA print probe, page $p of 2' '$job-page-$p.txt'"
  check "page $p's heading" "grep -q 'Program: *Type: License:' '$job-page-$p.txt'"
  # Something drawn: a blank page has one colour.
  check "page $p's picture" "[ \$(identify -format %k '$job-page-$p.png') -gt 1 ]"
done
[ "$failed" = 0 ] && echo "print probe: 1 job, 2 pages, texts as printed"
exit $failed
