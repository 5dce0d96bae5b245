#!/usr/bin/env bash
# The bash completion, asked as bash asks it: commands, the options of a
# command, the formats after -f, definition files.
#
#   completion_test.sh DE4 de4.bash-completion EXAMPLES_DIR
set -euo pipefail
de4=$1
# shellcheck disable=SC1090
source "$2"
cd "$3"
fail() { echo "FAIL: $*" >&2; exit 1; }

complete_words() {  # the words typed so far, the last being completed
  COMP_WORDS=("$de4" "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _de4 "$de4" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}
expect() {  # expect WANTED WORDS...
  local want=$1
  shift
  local got
  got=$(complete_words "$@")
  [ "$got" = "$want" ] || fail "de4 $* completes to '$got', not '$want'"
}

expect "export " ex
got=$(complete_words "")
for c in schema export record info trace; do
  [[ " $got " == *" $c "* ]] || fail "de4 <TAB> lacks $c: $got"
done
expect "--with-position " export --with
expect "--date-format " record --date
got=$(complete_words export -f "")
for f in csv tsv jsonl json text sql sqlite; do
  [[ " $got " == *" $f "* ]] || fail "de4 export -f <TAB> lacks $f: $got"
done
expect "minimal " export --quote mi
expect "customers " export cust
expect "customers/CUSTOMER.DBD " export customers/C
# Options of every command may come before it, a value with them.
expect "export " --encoding CP850 ex
expect "--keep-going " --buffer-kb 8 export --keep
echo "completion: commands, options, formats and files"
