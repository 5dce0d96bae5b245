#!/usr/bin/env bash
# Runs a Windows program of the cross build under wine, as ctest does with
# every test: a wine prefix of the build's own (build-windows/wine, made on
# first use), no display, no wine diagnostics, and the program's exit code
# as its own. Usage: wine-run.sh PROGRAM.exe [ARGUMENT ...]
set -euo pipefail
program=$(realpath "$1"); shift
build=$(cd "$(dirname "$program")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$build/wine}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEARCH=win64
# No display: wine must not try to open windows or install Mono or Gecko.
unset DISPLAY WAYLAND_DISPLAY
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # Several tests may start at once: one of them makes the prefix.
  (
    flock 9
    [ -f "$WINEPREFIX/system.reg" ] || { wineboot --init >/dev/null 2>&1; wineserver -w; }
  ) 9>"$build/wine.lock"
fi
exec wine "$program" "$@"
