#!/usr/bin/env bash
# make deb: the package holds exactly the files of `make install` under
# /usr, its Depends come from dpkg-shlibdeps, and apt accepts it; with the
# Python package (DE4_PYTHON_INSTALL), python3-de4 holds the Python
# package's files, depends on de4, and Debian's python3 reads with it.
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

DESTDIR=$tmp/root cmake --install "$build" --prefix /usr --component de4 >/dev/null
(cd "$tmp/root" && find . -mindepth 1 | sed 's|/$||' | sort) >"$tmp/tree"
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|/$||' | sort >"$tmp/package"
diff -u "$tmp/tree" "$tmp/package" >"$tmp/diff" ||
  { cat "$tmp/diff"; fail "the package's files differ from the install tree (- tree, + package)"; }

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libsqlite3-0 libstdc++6; do
  [[ $depends == *"$lib ("* ]] || fail "Depends lacks $lib: $depends"
done
# docs/install.md says what the package depends on, as it is built (a
# build with the sanitizers depends on their run-time libraries besides).
if ! grep -q '^DE4_SANITIZE:BOOL=ON$' "$build/CMakeCache.txt"; then
  docs_depends=$(grep -o 'dpkg-shlibdeps` finds the files link: `[^`]*`' "$src/docs/install.md" | cut -d'`' -f3)
  [ "$docs_depends" = "$depends" ] ||
    fail "docs/install.md gives Depends: '$docs_depends', the package has: '$depends'"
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

# python3-de4, when the build has the Python package.
grep -q '^DE4_PYTHON_INSTALL:BOOL=ON$' "$build/CMakeCache.txt" || exit 0
pydeb=$(ls "$tmp"/out/python3-de4_*.deb) || fail "no python3-de4 package beside de4"
DESTDIR=$tmp/pyroot cmake --install "$build" --prefix /usr --component python >/dev/null
(cd "$tmp/pyroot" && find . -mindepth 1 | sed 's|/$||' | sort) >"$tmp/pytree"
dpkg-deb -c "$pydeb" | awk '{print $6}' | sed 's|/$||' | sort >"$tmp/pypackage"
diff -u "$tmp/pytree" "$tmp/pypackage" >"$tmp/pydiff" ||
  { cat "$tmp/pydiff"; fail "python3-de4's files differ from the Python install tree (- tree, + package)"; }
grep -q '^\./usr/lib/python3/dist-packages/de4/_de4\..*\.so$' "$tmp/pypackage" ||
  fail "python3-de4 has no extension under usr/lib/python3/dist-packages/de4"
grep -q '^\./usr/share/doc/python3-de4/copyright$' "$tmp/pypackage" || fail "python3-de4 has no copyright file"
pydepends=$(dpkg-deb -f "$pydeb" Depends)
for dep in "de4 (= $version)" python3-numpy python3-pandas; do
  [[ $pydepends == *"$dep"* ]] || fail "python3-de4's Depends lacks $dep: $pydepends"
done
# Both unpacked as apt would: Debian's python3 imports the package and
# reads through the de4 package's filter, and no run-time path names the
# build.
dpkg-deb -x "$deb" "$tmp/both"
dpkg-deb -x "$pydeb" "$tmp/both"
if readelf -d "$tmp"/both/usr/lib/python3/dist-packages/de4/_de4.*.so | grep -q "$build"; then
  fail "the extension's run-time path names the build folder"
fi
(cd "$tmp" && env -u DE4_FILTER PYTHONPATH="$tmp/both/usr/lib/python3/dist-packages" /usr/bin/python3 -c "
import sys, de4
assert de4.filter_path().startswith('$tmp/both/usr/lib/de4filter/'), de4.filter_path()
sys.exit(0 if len(de4.read_pandas('$src/examples/customers/CUSTOMER.DBD')) > 0 else 1)") ||
  fail "Debian's python3 cannot read with python3-de4 and de4 unpacked"
if command -v apt-get >/dev/null; then
  apt-get install -s "$deb" "$pydeb" >"$tmp/apt.log" 2>&1 ||
    { cat "$tmp/apt.log"; fail "apt-get -s install refuses python3-de4"; }
fi
echo "$(basename "$pydeb"): $(wc -l <"$tmp/pypackage") entries as installed; Depends: $pydepends"
