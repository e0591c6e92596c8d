#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (coverage-guided, ASan and
# UBSan) in build/libfuzzer and runs one of them for a while: a longer look
# than the few seconds ./test gives each target. Not part of ./test.
#
#   tests/fuzz/libfuzzer.sh NAME [SECONDS] [-- libFuzzer options...]
#
# New inputs it finds go to build/libfuzzer/fuzz/corpus-NAME (the seeds are
# copied there first); crashes to build/libfuzzer/fuzz/crash-NAME-*. Worth
# keeping: copy a small one into the target's corpus folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
name=${1:?usage: libfuzzer.sh NAME [SECONDS] [-- options]}
shift
seconds=60
if [ $# -gt 0 ] && [ "$1" != "--" ]; then seconds=$1; shift; fi
[ "${1:-}" = "--" ] && shift

command -v clang++ >/dev/null || { echo "libfuzzer.sh: needs clang" >&2; exit 1; }
build=build/libfuzzer
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DQUORVA_SANITIZE=ON -DQUORVA_LIBFUZZER=ON >/dev/null
cmake --build "$build" --target "fuzz_$name"

seeds=$build/fuzz/$name.seeds
corpus=$(sed -n 's/^corpus=//p' "$seeds")
dict=$(sed -n 's/^dict=//p' "$seeds")
max_len=$(sed -n 's/^max_len=//p' "$seeds")
work=$build/fuzz/corpus-$name
mkdir -p "$work"
cp -n "$corpus"/* "$work"/ 2>/dev/null || true
opts=(-max_total_time="$seconds" -max_len="$max_len"
      -artifact_prefix="$build/fuzz/crash-$name-")
[ -n "$dict" ] && opts+=(-dict="$dict")
exec "$build/bin/fuzz_$name" "${opts[@]}" "$@" "$work"
