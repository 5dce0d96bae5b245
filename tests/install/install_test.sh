#!/usr/bin/env bash
# make install into a temporary root, then the installed tree used as a
# user and another program would: de4 from another directory, the tree
# copied to another prefix, a program built with pkg-config and one with
# find_package(de4), the manual.
#
#   install_test.sh BUILD_DIR SOURCE_DIR [FLAGS]
# FLAGS: compiler and linker flags the programs built against the tree
# need (the sanitizers, when the library has them).
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
flags=${3:-}
sample=$src/examples/customers/CUSTOMER.DBD
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$tmp/root cmake --install "$build" --prefix /usr >"$tmp/install.log" ||
  { cat "$tmp/install.log"; fail "cmake --install failed"; }
root=$tmp/root/usr

expected=(bin/de4 include/de4filter.h lib/de4filter/libde4filter.so
  lib/de4filter/libprocessheap.so lib/de4filter/libvantric.so lib/de4filter/liblorimel.so
  share/man/man1/de4.1 share/bash-completion/completions/de4
  share/doc/de4/copyright share/doc/de4/changelog.gz)
have_lib=0
if [ -f "$src/libde4/include/de4.h" ]; then
  have_lib=1
  expected+=(include/de4.h include/de4_features.h lib/libde4.so.1 lib/libde4.so lib/libde4.a lib/pkgconfig/de4.pc
    lib/cmake/de4/de4Config.cmake lib/cmake/de4/de4ConfigVersion.cmake)
fi
for f in "${expected[@]}"; do
  [ -e "$root/$f" ] || fail "$f is not installed"
done

# Run-time paths relative to each file, none into the build tree.
while IFS= read -r elf; do
  if readelf -d "$elf" | grep -E 'R(UN)?PATH' | grep -q -e "$build" -e "$src"; then
    fail "$elf has a run-time path into the build: $(readelf -d "$elf" | grep PATH)"
  fi
done < <(find "$root" -type f \( -name '*.so*' -o -path '*/bin/*' \))
# The installed heap has no fault-injection controls.
if nm -D --defined-only "$root/lib/de4filter/libprocessheap.so" | grep -q ProcessHeapFail; then
  fail "the installed libprocessheap.so exports its fault-injection hooks"
fi

want=$("$build/bin/de4" export -q "$sample")
embed_src=$src/examples/embed/embed.c
[ $have_lib = 0 ] || embed_want=$("$build/bin/embed" "$sample")
mkdir -p "$tmp/elsewhere"
got=$(cd "$tmp/elsewhere" && "$root/bin/de4" export -q "$sample")
[ "$got" = "$want" ] || fail "the installed de4 converts the sample differently"

# The manual renders without warnings.
warnings=$(MANWIDTH=80 man --warnings -l "$root/share/man/man1/de4.1" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man -l de4.1 warns: $warnings"
# No markup is left as text: scdoc takes _ and * as italics and bold only
# at the start and end of a word, and leaves them be inside one (20_YY_).
# The examples (.nf to .fi) are what they are; \fI..\fR and \fB..\fR spans
# are rendered markup.
leftover=$(awk '/^\.nf/ { lit = 1 } /^\.fi/ { lit = 0; next } !lit' "$root/share/man/man1/de4.1" |
  sed -E 's/\\f[IB]([^\\]|\\[^f])*\\fR//g' | grep -nE '(^|[^[:alnum:]])[_*][^ _*]+[_*]|[[:alnum:]]_[[:alnum:]]+_([^[:alnum:]_]|$)' || true)
[ -z "$leftover" ] || fail "the manual shows scdoc markup as text: $leftover"

# The license and the changelog, as a Debian package carries them.
grep -q 'Permission is hereby granted' "$root/share/doc/de4/copyright" ||
  fail "share/doc/de4/copyright lacks the MIT license's text"
zcat "$root/share/doc/de4/changelog.gz" | head -n 1 | grep -qE '^de4 \([0-9.]+\) ' ||
  fail "share/doc/de4/changelog.gz does not start with a Debian changelog entry"

# examples/embed, built against the tree at $1 with pkg-config and with
# find_package(de4), prints what the build tree's embed prints.
consumers() {
  local prefix=$1 pcdir=$1/lib/pkgconfig
  [ $have_lib = 1 ] || return 0
  rm -rf "$tmp/pc" "$tmp/cm"
  mkdir -p "$tmp/pc"
  # shellcheck disable=SC2046,SC2086
  cc -std=c11 -Wall -Wextra -Werror $flags -o "$tmp/pc/embed" "$embed_src" \
    $(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs de4) \
    -Wl,-rpath,"$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=libdir de4)" ||
    fail "examples/embed does not build with pkg-config --cflags --libs de4"
  [ "$(cd "$tmp/elsewhere" && "$tmp/pc/embed" "$sample")" = "$embed_want" ] ||
    fail "examples/embed built with pkg-config prints something else"

  # shellcheck disable=SC2015
  cmake -S "$src/tests/install/find_package" -B "$tmp/cm" -DCMAKE_PREFIX_PATH="$prefix" \
    -DEMBED_SOURCE="$embed_src" -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
    >"$tmp/cm.log" 2>&1 && cmake --build "$tmp/cm" >>"$tmp/cm.log" 2>&1 ||
    { cat "$tmp/cm.log"; fail "examples/embed does not build with find_package(de4)"; }
  [ "$(cd "$tmp/elsewhere" && "$tmp/cm/embed" "$sample")" = "$embed_want" ] ||
    fail "examples/embed built with find_package(de4) prints something else"
  # Linked statically, the program is the code's location: it is told
  # where the filter is.
  [ "$(cd "$tmp/elsewhere" && DE4_FILTER=$prefix/lib/de4filter/libde4filter.so \
      "$tmp/cm/embed_static" "$sample")" = "$embed_want" ] ||
    fail "examples/embed linked with de4::de4_static prints something else"
}
consumers "$root"

# The whole tree moved to another prefix still works, and so do programs
# built against it there.
mkdir -p "$tmp/opt"
mv "$root" "$tmp/opt/de4"
moved=$tmp/opt/de4
got=$(cd "$tmp/elsewhere" && "$moved/bin/de4" export -q "$sample")
[ "$got" = "$want" ] || fail "de4 moved to another prefix converts the sample differently"
consumers "$moved"

# Without its filter, de4 (through libde4.so, which looks beside itself
# first) says where it looked and how to point elsewhere.
mkdir -p "$tmp/bare/bin" "$tmp/bare/lib/de4filter"
cp "$moved/bin/de4" "$tmp/bare/bin/"
cp -P "$moved"/lib/libde4.so* "$tmp/bare/lib/"
cp "$moved/lib/de4filter/libvantric.so" "$tmp/bare/lib/de4filter/"
set +e
msg=$("$tmp/bare/bin/de4" info "$sample" 2>&1)
rc=$?
set -e
[ $rc = 1 ] || fail "de4 without its filter exits $rc, not 1"
expect="de4: cannot find the filter library (looked in: $tmp/bare/lib, $tmp/bare/lib/de4filter, $tmp/bare/bin, $tmp/bare/bin/de4filter); give its path with --filter or in DE4_FILTER"
[ "$msg" = "$expect" ] || fail "de4 without its filter says: $msg"
DE4_FILTER=$moved/lib/de4filter/libde4filter.so "$tmp/bare/bin/de4" info -q "$sample" >/dev/null ||
  fail "DE4_FILTER does not point de4 to the filter"
echo "install tree: ${#expected[@]} files checked, moved tree and consumers work"
