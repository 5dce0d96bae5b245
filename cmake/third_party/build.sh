#!/usr/bin/env bash
# SQLite, zlib (with its minizip) and libxlsxwriter as static libraries,
# with their headers, in PREFIX, for a build whose target has none of them
# (WebAssembly, Windows): from Debian's sources of the very versions the
# native build links (web/third_party/fetch-sources.sh fetches them).
# Each library is built once: a stamp holds the version it was built from.
# Usage: build.sh SOURCES_CACHE PREFIX
# The compiler and its settings come from the environment:
#   THIRD_PARTY_CC      C compiler (emcc)
#   THIRD_PARTY_AR      archiver (emar)
#   THIRD_PARTY_CFLAGS  flags for every file (-Os -fPIC -Wno-everything)
#   THIRD_PARTY_SQLITE  SQLite's own settings (one thread, no extensions:
#                       -DSQLITE_THREADSAFE=0 -DSQLITE_OMIT_LOAD_EXTENSION
#                       -DSQLITE_DEFAULT_MEMSTATUS=0)
#   JOBS                compilers at once (6)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=$(realpath -m "$1") prefix=$(realpath -m "$2")
"$here/../../web/third_party/fetch-sources.sh" "$cache"
src="$cache/src"
mkdir -p "$prefix/include" "$prefix/lib" "$prefix/stamps" "$prefix/work"
jobs=${JOBS:-6}
cc=${THIRD_PARTY_CC:-emcc}
ar=${THIRD_PARTY_AR:-emar}
read -r -a cflags <<<"${THIRD_PARTY_CFLAGS:--Os -fPIC -Wno-everything}"
read -r -a sqlite_flags <<<"${THIRD_PARTY_SQLITE:--DSQLITE_THREADSAFE=0 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DEFAULT_MEMSTATUS=0}"

# A stamp names the version and the compiler, so that a prefix built for
# one target is not taken for another's.
version() { echo "$(cat "$src/$1/.de4-version") $cc"; }
built() { [ -f "$prefix/stamps/$1" ] && [ "$(cat "$prefix/stamps/$1")" = "$(version "$1")" ]; }
stamp() { version "$1" >"$prefix/stamps/$1"; }
# Compiles the C files given after -- into the static library $1.
library() {
  local name=$1; shift
  local flags=() files=()
  while [ "$1" != -- ]; do flags+=("$1"); shift; done; shift
  files=("$@")
  local objdir="$prefix/work/$name"
  rm -rf "$objdir"; mkdir -p "$objdir"
  local i=0 objects=()
  for f in "${files[@]}"; do objects+=("$objdir/$i-$(basename "${f%.c}").o"); i=$((i + 1)); done
  i=0
  for f in "${files[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || exit 1; done
    "$cc" "${cflags[@]}" "${flags[@]}" -c "$f" -o "${objects[$i]}" &
    i=$((i + 1))
  done
  while [ -n "$(jobs -rp)" ]; do wait -n || exit 1; done
  for o in "${objects[@]}"; do [ -f "$o" ] || { echo "build.sh: $o not built" >&2; exit 1; }; done
  rm -f "$prefix/lib/lib$name.a"
  "$ar" rcs "$prefix/lib/lib$name.a" "${objects[@]}"
}

# zlib, and minizip from its contrib folder (Debian's libminizip, which
# Debian's libxlsxwriter is built against).
if ! built zlib; then
  z="$src/zlib"
  library z -- "$z"/{adler32,compress,crc32,deflate,gzclose,gzlib,gzread,gzwrite,infback,inffast,inflate,inftrees,trees,uncompr,zutil}.c
  library minizip -I"$z" -DNOCRYPT -DNOUNCRYPT -- "$z"/contrib/minizip/{ioapi,zip}.c
  cp "$z"/zlib.h "$z"/zconf.h "$prefix/include/"
  mkdir -p "$prefix/include/minizip"
  cp "$z"/contrib/minizip/{zip.h,ioapi.h} "$prefix/include/minizip/"
  stamp zlib
fi

# SQLite: the amalgamation, made by the source tree's own tools (built
# natively), then compiled for the target.
if ! built sqlite3; then
  s="$prefix/work/sqlite3-amalgamation"
  rm -rf "$s"; mkdir -p "$s"
  (cd "$s" && env -u CC -u CFLAGS "$src/sqlite3/configure" --disable-tcl --disable-readline >/dev/null &&
   make -j "$jobs" sqlite3.c >/dev/null 2>&1) ||
    { echo "build.sh: making SQLite's amalgamation failed (in $s)" >&2; exit 1; }
  library sqlite3 "${sqlite_flags[@]}" -- "$s/sqlite3.c"
  cp "$s/sqlite3.h" "$s/sqlite3ext.h" "$prefix/include/"
  stamp sqlite3
fi

# libxlsxwriter with zlib's minizip, as Debian builds it; its own MD5
# (Debian's uses OpenSSL's; it only tells repeated images apart).
if ! built libxlsxwriter || [ "$prefix/stamps/zlib" -nt "$prefix/lib/libxlsxwriter.a" ]; then
  x="$src/libxlsxwriter"
  library xlsxwriter -I"$x/include" -I"$prefix/include" -DUSE_SYSTEM_MINIZIP -DNOCRYPT -DNOUNCRYPT \
    -- "$x"/src/*.c "$x"/third_party/tmpfileplus/tmpfileplus.c "$x"/third_party/md5/md5.c
  rm -rf "$prefix/include/xlsxwriter" "$prefix/include/xlsxwriter.h"
  cp -r "$x/include/xlsxwriter" "$x/include/xlsxwriter.h" "$prefix/include/"
  stamp libxlsxwriter
fi
