#!/usr/bin/env bash
# Makes sure the Debian packages the build needs are installed: installs the
# missing ones when run as root, otherwise names the exact command to run.
# Usage: scripts/ensure-deps.sh [GROUP ...] [PACKAGE ...]
#   --run      what building the filter, libde4 and de4 takes (make run)
#   --package  that, and what the manual and the Debian package take
#              (make install, make deb)
#   --clang    clang with its sanitizers' run-time (make tsan, make fuzz) and
#              clang-format (make format-check)
#   --web      emscripten and node (make web)
#   --browser  Debian's Chromium (make test-web)
#   --windows  mingw-w64 and wine (make windows, make test-windows)
#   --only     no group: the packages named alone
#   no group   --run, --package and every package a test uses (make test)
# Packages named besides a group are installed too. The lists were found by
# running every target in a pristine Debian 12 root (scripts/fresh-check.sh
# with FRESH_STEPS), not by reading the code.
set -euo pipefail

# The build: libxlsxwriter, found through pkg-config, writes the xlsx
# format; its pkg-config file links -lz, but its -dev package does not
# bring zlib's.
run=(cmake make g++ libsqlite3-dev pkg-config libxlsxwriter-dev zlib1g-dev)
# The manual (scdoc writes it) and the package: cpack's DEB generator runs
# dpkg-shlibdeps (dpkg-dev) and file.
package=(scdoc dpkg-dev file)
# The tests: GoogleTest and Google Benchmark; man-db renders the manual in
# its test; the Python package, for Debian's /usr/bin/python3 (pandas also
# reads de4's CSV back in tests/command/csv_readers_test.cpp); the PostgreSQL
# tests' server; the xlsx tests read workbooks back with openpyxl.
tests=(libgtest-dev libgmock-dev libbenchmark-dev man-db
  python3-dev python3-pybind11 python3-setuptools python3-pip python3-venv
  python3-numpy python3-pandas python3-pytest python3-dask python3-distributed
  mypy postgresql python3-openpyxl)
clang=(clang libclang-rt-14-dev clang-format-14)
# Debian's emscripten needs acorn for its optimizer; npm brings the page's
# test driver (playwright-core), unless an npm is there already.
# The page's SQLite and libxlsxwriter: apt-get source, dpkg-source and
# SQLite's own build tools (cmake/third_party/build.sh).
web=(emscripten node-acorn dpkg-dev tcl xz-utils)
command -v npm >/dev/null || web+=(nodejs npm)
browser=(chromium)
# The Windows cross build: mingw-w64 with posix threads, GoogleTest's
# sources, wine to run the tests; SQLite, zlib and libxlsxwriter from
# Debian's sources of the native -dev packages' versions, as for the page
# (cmake/third_party/build.sh: apt-get source, dpkg-source, SQLite's own
# build tools); python3 compares the outputs with the Linux build's.
windows=(cmake make gcc g++-mingw-w64-x86-64-posix googletest wine wine64
  libsqlite3-dev zlib1g-dev libxlsxwriter-dev dpkg-dev tcl xz-utils python3)

packages=()
group=0
while [ $# -gt 0 ]; do
  case $1 in
    --run) packages+=("${run[@]}") ;;
    --package) packages+=("${run[@]}" "${package[@]}") ;;
    --clang) packages+=("${clang[@]}") ;;
    --web) packages+=("${web[@]}") ;;
    --browser) packages+=("${browser[@]}") ;;
    --windows) packages+=("${windows[@]}") ;;
    --only) ;;
    -*) echo "ensure-deps.sh: unknown group $1" >&2; exit 2 ;;
    *) break ;;
  esac
  group=1
  shift
done
[ $group = 1 ] || packages+=("${run[@]}" "${package[@]}" "${tests[@]}")
packages+=("$@")
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "missing Debian packages; run:" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
