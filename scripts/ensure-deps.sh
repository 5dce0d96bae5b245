#!/usr/bin/env bash
# Makes sure the Debian packages the build needs are installed: installs the
# missing ones when run as root, otherwise names the exact command to run.
# Usage: scripts/ensure-deps.sh [--run] [extra-package ...]
#   --run: only what building the filter and de4 needs (make run), no test
#          or benchmark packages
set -euo pipefail

# What building the filter and de4 takes (make run: libxlsxwriter, found
# through pkg-config, writes the xlsx format); the rest serves the tests
# (postgresql: the server the PostgreSQL tests start; python3-openpyxl
# reads the xlsx tests' workbooks back), the benchmarks, the manual (scdoc;
# man-db renders it in its test), the install and the package (dpkg-dev's
# dpkg-shlibdeps).
packages=(cmake make g++ libsqlite3-dev pkg-config libxlsxwriter-dev)
if [ "${1:-}" = --run ]; then
  shift
else
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev scdoc man-db dpkg-dev
    # The Python package (python/), for Debian's /usr/bin/python3; pandas
    # also reads de4's CSV back in tests/host/csv_readers_test.cpp.
    python3-dev python3-pybind11 python3-setuptools python3-pip python3-venv
    python3-numpy python3-pandas python3-pytest python3-dask python3-distributed
    mypy
    # The PostgreSQL tests' server; the xlsx tests read workbooks back.
    postgresql python3-openpyxl)
fi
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
