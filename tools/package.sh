#!/usr/bin/env bash
# Makes the packages: the Windows console directory as a .zip and the Linux
# programs as a .deb, in build/packages/, with the stubs' debug information
# beside them in one archive per system (for crash analysis; it is in
# neither package). Each package also carries the other system's stubs (in
# LINUX and in /usr/lib/quorva/WINDOWS), for sites whose programs run on
# both, so both trees are built before either is packed. Builds what is
# missing first; fails when lintian finds an error or a warning in the .deb.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
out="$PWD/build/packages"
mkdir -p "$out"
for p in win32 native; do
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p"
done
for p in win32 native; do
  (cd "build/$p" && cpack -B "$out" >/dev/null)
  stage=$(mktemp -d)
  cmake --install "build/$p" --component debug --prefix "$stage" >/dev/null
  version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "build/$p/CPackConfig.cmake")
  tar -C "$stage/debug" -czf "$out/quorva-$version-$p-debug.tar.gz" .
  rm -rf "$stage"
done
rm -rf "$out/_CPack_Packages"
# What administrators check before they install: no error, no warning.
for deb in "$out"/*.deb; do
  lintian --tag-display-limit 0 --fail-on error,warning "$deb"
done
ls -l "$out"
