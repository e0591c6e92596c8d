#!/usr/bin/env bash
# Runs the print tests on the private printer and checks their jobs:
#   print_check.sh OUTDIR WITH_PRINTER COMMAND [ARGS...]
# The command (the print tests) writes OUTDIR/expect-*.txt; every job that
# with-printer.sh leaves in OUTDIR must match one of them, and each of
# them one job.
set -uo pipefail
out=$1 with_printer=$2
shift 2
mkdir -p "$out" && rm -f "$out"/expect-*.txt || exit 1
out=$(cd "$out" && pwd)
"$with_printer" "$out" env QUORVA_PRINT_OUT="$out" "$@"
rc=$?
[ "$rc" = 0 ] || { echo "print_check: the print tests failed ($rc)" >&2; exit 1; }
exec python3 "$(dirname "$0")/print_check.py" "$out"
