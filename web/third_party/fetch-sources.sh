#!/usr/bin/env bash
# Debian's sources of the libraries the native build links (SQLite, zlib,
# libxlsxwriter), unpacked for the WebAssembly build, at the very versions
# dpkg says are installed. The sources come through apt-get with a private
# list of deb-src entries (the machine's apt setup is left as it is):
# apt-get checks the signed Release file against Debian's keyring, the
# Sources index against the Release file's hashes and each downloaded file
# against the index's; dpkg-source -x checks the files against the .dsc
# once more when it unpacks them (and the .dsc's own signature where
# Debian's uploader keyring is installed).
# Usage: fetch-sources.sh CACHE_DIR   (prints nothing on success; leaves
# CACHE_DIR/src/{sqlite3,zlib,libxlsxwriter} and re-downloads nothing
# that is already there.)
set -euo pipefail
cache=$(realpath -m "$1")
mkdir -p "$cache"
apt_dir="$cache/apt"
packages=(libsqlite3-dev:sqlite3 zlib1g-dev:zlib libxlsxwriter-dev:libxlsxwriter)

# The mirror the machine's own deb entries use.
mirror=$(sed -n 's/^URIs: *\(http[^ ]*debian\)$/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
mirror=${mirror:-http://deb.debian.org/debian}
security=${mirror%/debian}/debian-security

apt_opts=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
          -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
          -o Dir::Etc::Preferences=/dev/null -o Dir::Etc::PreferencesParts="$apt_dir/empty"
          -o APT::Sandbox::User=root -qq)

# Source package, version: from the installed -dev package of the native build.
wanted=()
for pair in "${packages[@]}"; do
  dev=${pair%%:*} src=${pair#*:}
  version=$(dpkg-query -W -f='${Version}' "$dev" 2>/dev/null) ||
    { echo "fetch-sources: $dev is not installed (the native build's $src)" >&2; exit 1; }
  # A binary-only rebuild (+bN) has its source's version.
  version=${version%+b[0-9]*}
  wanted+=("$src=$version")
done

need_update=0
for item in "${wanted[@]}"; do
  src=${item%%=*} version=${item#*=}
  [ -f "$cache/src/$src/.de4-version" ] && [ "$(cat "$cache/src/$src/.de4-version")" = "$version" ] && continue
  need_update=1
done
[ "$need_update" = 1 ] || exit 0

mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" \
  "$apt_dir/empty" "$cache/downloads" "$cache/src"
cat >"$apt_dir/sources.list.d/de4-src.sources" <<SOURCES
Types: deb-src
URIs: $mirror
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: $security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
apt-get "${apt_opts[@]}" update >&2

for item in "${wanted[@]}"; do
  src=${item%%=*} version=${item#*=}
  [ -f "$cache/src/$src/.de4-version" ] && [ "$(cat "$cache/src/$src/.de4-version")" = "$version" ] && continue
  dir="$cache/downloads/$src"
  mkdir -p "$dir"
  (cd "$dir" && apt-get "${apt_opts[@]}" source --download-only "$item" >&2)
  dsc=$(ls "$dir"/*.dsc | head -1)
  rm -rf "$cache/src/$src" "$cache/src/$src.tmp"
  # Unpacked with the package's patches applied, as Debian builds it; with
  # the uploaders' keys at hand (debian-keyring), their signature is
  # required too.
  check=()
  [ -f /usr/share/keyrings/debian-keyring.gpg ] && check=(--require-valid-signature)
  if ! log=$(dpkg-source "${check[@]}" --no-copy -x "$dsc" "$cache/src/$src.tmp" 2>&1); then
    echo "$log" >&2
    echo "fetch-sources: unpacking $dsc failed" >&2
    exit 1
  fi
  echo "$version" >"$cache/src/$src.tmp/.de4-version"
  mv "$cache/src/$src.tmp" "$cache/src/$src"
done
