#!/usr/bin/env bash
# de4 built on a library without SQLite and libxlsxwriter: it converts one
# document to csv; asking for sqlite, xlsx or a batch conversion ends with
# status 1 and a message that says the build lacks it.
#   minimal_command.sh DE4 SAMPLE_DIR WORK_DIR
set -euo pipefail
de4=$1 samples=$2 work=$3
sample=$samples/CUSTOMER.DBD
rm -rf "$work" && mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

"$de4" export -q "$sample" -o "$work/out.csv" || fail "export to csv failed"
[ "$(head -c 11 "$work/out.csv")" = "CUSTOMER NO" ] || fail "the csv has no header row"
"$de4" schema "$sample" >/dev/null || fail "schema failed"

# Each refusal: exit status 1, the message, and no output left behind.
refused() {
  local expect=$1 output=$2; shift 2
  local rc=0
  "$de4" "$@" 2>"$work/err" >/dev/null || rc=$?
  [ "$rc" = 1 ] || fail "de4 $* exited $rc, not 1: $(cat "$work/err")"
  grep -q -- "$expect" "$work/err" || fail "de4 $*: no \"$expect\" in: $(cat "$work/err")"
  [ -z "$output" ] || [ ! -e "$output" ] || fail "de4 $* left $output behind"
}
refused "the sqlite format is not in this build" "$work/out.db" \
  export -f sqlite "$sample" -o "$work/out.db"
refused "the xlsx format is not in this build" "$work/out.xlsx" \
  export -f xlsx "$sample" -o "$work/out.xlsx"
refused "no batch conversion" "" export "$sample" "$sample" -o "$work/dir/"
refused "a directory is a batch conversion" "" export "$samples" -o "$work/dir/"
echo "de4 of a minimal build converts one document and refuses the rest plainly"
