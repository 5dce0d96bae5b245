#!/usr/bin/env bash
# Runs a Windows program of the cross build under wine, as ctest does with
# every test: in a wine prefix of the build's own (BUILD/wine, made on
# first use), with no display and no wine diagnostics; the program's exit
# code is its own.
# Usage: wine-run.sh PROGRAM.exe [ARGUMENT ...]
#        wine-run.sh --start BUILD   a wine server and its services for a
#                                    whole test run (make test-windows)
#        wine-run.sh --stop BUILD    ends them
# Started with --start, the server outlives each test and its services hold
# none of ctest's output pipes: a service started by a test itself would
# hold the test's output open, and a server starting while the last one
# ends makes a test fail to start.
set -euo pipefail
case $1 in
  --start|--stop) build=$(realpath "$2") ;;
  *) program=$(realpath "$1"); shift; build=$(cd "$(dirname "$program")/.." && pwd) ;;
esac
export WINEPREFIX=${WINEPREFIX:-$build/wine}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
# No Mono, no Gecko, no window for a crash: a program that crashes (the
# death tests' children do on purpose) just ends with the exception's code.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml,winedbg.exe=}

prefix() {
  [ -f "$WINEPREFIX/system.reg" ] && return
  mkdir -p "$WINEPREFIX"
  # Several tests may start at once: one of them makes the prefix.
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot --init </dev/null >/dev/null 2>&1
      wineserver -w
    fi
  ) 9>"$build/wine.lock"
}

case ${1:-} in
  --start)
    prefix
    wineserver -p </dev/null >/dev/null 2>&1 || true
    wine cmd /c exit </dev/null >/dev/null 2>&1
    exit 0 ;;
  --stop)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    exit 0 ;;
esac
prefix
exec wine "$program" "$@"
