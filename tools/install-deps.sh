#!/usr/bin/env bash
# Installs the Debian packages QUORVA builds and tests with, only those that
# are missing. Needs root (or sudo) only when something is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  googletest                                  # GoogleTest sources, built per preset
  g++-mingw-w64-x86-64-posix mingw-w64-tools  # the Windows build
  wine wine64                                 # running it
  xvfb xauth x11-utils xdotool imagemagick    # the console under a virtual display
  fonts-wine                                  # Wine's own fonts: caption buttons draw
  attr util-linux procps                      # getfattr, flock, ps
  icoutils binutils                           # wrestool, objdump: a stub copy's icons
  python3                                     # reading the export back (csv)
  cups-daemon cups-client ghostscript         # a private printer, its pages
  prometheus                                  # promtool, the exposition format's checker
  help2man gzip                               # the manual pages from --help
  lintian man-db bash-completion unzip        # checking the packages
  libcpp-httplib-dev                          # quorva-admin serve's HTTP server
  libssl-dev openssl                          # its HTTPS; test certificates
  chromium                                    # the status pages in a real browser
  libjs-chart.js                              # the status pages' charts
  glusterfs-server glusterfs-client           # a real file server and its FUSE mounts
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
