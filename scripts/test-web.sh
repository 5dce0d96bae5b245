#!/usr/bin/env bash
# The web page's tests: what the WebAssembly module takes from its C library
# (code pages, number text) against the native build, then the page itself
# in headless Chromium against the native de4 (web/tests/browser.test.mjs),
# checked by axe-core (npm ci installs it with playwright-core).
# Usage: scripts/test-web.sh BUILD WEB_BUILD WEB_OUT
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "$1") web_build=$(realpath "$2") web_out=$(realpath "$3")

# The code pages the page offers (web/page.js): the same table in both.
encodings=(CP437 CP850 CP866 CP1250 CP1251 CP1252 ISO-8859-1 ISO-8859-2 ISO-8859-15 KOI8-R)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bin/platform_text" "${encodings[@]}" >"$work/native.txt"
# Debian's emscripten fetches a .wasm with fetch, which node 20 refuses
# for a local path unless told not to use its own.
node --no-experimental-fetch "$web_build/bin/platform_text.js" "${encodings[@]}" >"$work/wasm.txt"
if ! cmp -s "$work/native.txt" "$work/wasm.txt"; then
  echo "FAIL  code pages and number text differ between the native and the WebAssembly build:" >&2
  diff "$work/native.txt" "$work/wasm.txt" | head -5 | cut -c1-300 >&2
  exit 1
fi
echo "ok    code pages and number text: the WebAssembly build's are the native build's"

(cd web && npm ci --no-audit --no-fund --loglevel=error)
chromium=$(command -v chromium || true)
[ -n "$chromium" ] || { echo "no chromium on PATH (apt-get install chromium)" >&2; exit 1; }
DE4="$build/bin/de4" MAKE_BENCH_DB="$build/bin/make_bench_db" PAGE="$web_out/de4.html" \
  SAMPLE_DIR="$PWD/examples/customers" WORK="$work/browser" SHOTS="$web_out/screenshots" \
  CHROMIUM="$chromium" node web/tests/browser.test.mjs
