#!/usr/bin/env bash
# Makes sure the Debian packages the build needs are installed: installs the
# missing ones when run as root, otherwise names the exact command to run.
# Usage: scripts/ensure-deps.sh [extra-package ...]
set -euo pipefail

# scdoc writes the manual; man-db renders it in its test; pkg-config and
# dpkg-dev (dpkg-shlibdeps, for make deb) serve the install and package.
# libxlsxwriter: the xlsx format; postgresql: the server the PostgreSQL
# tests start; python3-openpyxl: the xlsx tests read the workbooks back.
packages=(cmake make g++ libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev
  scdoc man-db pkg-config dpkg-dev libxlsxwriter-dev postgresql python3-openpyxl "$@")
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
