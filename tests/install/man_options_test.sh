#!/usr/bin/env bash
# Every command that `de4 --help` lists, and every option that
# `de4 COMMAND --help` lists, is in the manual's source.
#
#   man_options_test.sh DE4 de4.1.scd
set -euo pipefail
de4=$1
man=$2

commands=$("$de4" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z0-9-]*\) .*/\1/p')
[ -n "$commands" ] || { echo "FAIL: no commands in de4 --help" >&2; exit 1; }

# A name counts where the manual writes it in bold: *--format* or *-f*.
in_man() { grep -qF -- "*$1*" "$man"; }

missing=0
for option in --help --version; do
  in_man "$option" || { echo "de4.1.scd lacks $option (from de4 --help)"; missing=1; }
done
for command in $commands; do
  in_man "$command" || { echo "de4.1.scd lacks the command $command (add it under COMMANDS)"; missing=1; }
  # The option column: "-f, --format F", "--no-header", each at a line's start.
  options=$("$de4" "$command" --help | grep -oE '^ +-[A-Za-z0-9-]+(, +--?[A-Za-z0-9-]+)*' |
    tr ',' '\n' | tr -d ' ')
  [ -n "$options" ] || { echo "FAIL: no options in de4 $command --help" >&2; exit 1; }
  for option in $options; do
    in_man "$option" ||
      { echo "de4.1.scd lacks $option (from de4 $command --help): add *$option* under OPTIONS"; missing=1; }
  done
done
[ $missing = 0 ] || { echo "FAIL: the manual lacks what --help lists (above)" >&2; exit 1; }
echo "every command and option of --help is in the manual"
