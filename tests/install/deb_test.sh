#!/usr/bin/env bash
# make deb: the package holds exactly the files of `make install` under
# /usr, its Depends come from dpkg-shlibdeps, and apt accepts it.
#
#   deb_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1) ||
  { cat "$tmp/cpack.log"; fail "cpack failed"; }
deb=$(ls "$tmp"/out/de4_*.deb)

DESTDIR=$tmp/root cmake --install "$build" --prefix /usr >/dev/null
(cd "$tmp/root" && find . -mindepth 1 | sed 's|/$||' | sort) >"$tmp/tree"
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|/$||' | sort >"$tmp/package"
diff -u "$tmp/tree" "$tmp/package" >"$tmp/diff" ||
  { cat "$tmp/diff"; fail "the package's files differ from the install tree (- tree, + package)"; }

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libsqlite3-0 libstdc++6; do
  [[ $depends == *"$lib ("* ]] || fail "Depends lacks $lib: $depends"
done
# The README says what the package depends on, as it is built (a build
# with the sanitizers depends on their run-time libraries besides).
if ! grep -q '^DE4_SANITIZE:BOOL=ON$' "$build/CMakeCache.txt"; then
  readme_depends=$(grep -o 'dpkg-shlibdeps` finds the files link: `[^`]*`' "$src/README.md" | cut -d'`' -f3)
  [ "$readme_depends" = "$depends" ] ||
    fail "the README gives Depends: '$readme_depends', the package has: '$depends'"
fi
[[ $(dpkg-deb -f "$deb" Recommends) == *bash-completion* ]] ||
  fail "the package does not recommend bash-completion, which loads its completion"
# (grep reads the whole listing: an early exit would fail the pipe.)
dpkg-deb -c "$deb" | grep -c ' ./usr/share/doc/de4/copyright$' >/dev/null || fail "the package has no copyright file"
# The changelog's version is the package's.
version=$(dpkg-deb -f "$deb" Version)
changelog_version=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/de4/changelog.gz | zcat |
  head -n 1 | sed -E 's/^de4 \(([^)]*)\).*/\1/')
[ "$changelog_version" = "$version" ] ||
  fail "the changelog's newest entry is $changelog_version, the package is $version"
# Installable: apt resolves it against this system without installing.
if command -v apt-get >/dev/null; then
  apt-get install -s "$deb" >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log"; fail "apt-get -s install refuses the package"; }
fi
echo "$(basename "$deb"): $(wc -l <"$tmp/package") entries as installed; Depends: $depends"
