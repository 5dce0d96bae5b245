#!/usr/bin/env bash
# Checks the C and C++ lines a change touches against .clang-format, and
# only those: the tree as a whole is not held to it, so the check cannot
# fail on code the change left alone.
#
#   scripts/format-check.sh [BASE [TIP]]
#
# BASE (default HEAD~1) is the commit the change starts from; TIP the
# commit it ends at (default: the working tree, committed or not). Files
# moved on the way are compared with where they came from (git diff -M),
# so a move checks only the lines it edits. Prints what clang-format would
# make of each touched line and exits 1 when anything would change.
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-HEAD~1}
tip=${2:-}
format=${CLANG_FORMAT:-clang-format-14}
if ! git rev-parse -q --verify "$base^{commit}" >/dev/null; then
  echo "format-check: no commit $base to compare with: nothing to check"
  exit 0
fi
command -v "$format" >/dev/null || { echo "format-check: $format is missing (scripts/ensure-deps.sh --clang)" >&2; exit 2; }

# FILE START:END ... for every touched file, from a diff without context.
ranges=$(git diff -M --no-color --no-ext-diff -U0 --diff-filter=AMR "$base" $tip -- \
    '*.c' '*.cpp' '*.h' ':!web/third_party' |
  awk '/^\+\+\+ /{ file = substr($2, 3); next }
       /^@@ /{ split($3, a, ","); start = substr(a[1], 2); count = (2 in a) ? a[2] : 1
               if (count > 0 && file != "") lines[file] = lines[file] " " start ":" (start + count - 1) }
       END { for (f in lines) print f lines[f] }')

status=0
while read -r file spans; do
  [ -n "$file" ] || continue
  if [ -n "$tip" ]; then
    text=$(git show "$tip:$file")
  else
    text=$(cat "$file")
  fi
  args=()
  for span in $spans; do args+=("--lines=$span"); done
  if ! out=$(diff -u --label "$file" --label "$file (formatted)" <(printf '%s\n' "$text") \
      <(printf '%s\n' "$text" | "$format" --style=file --assume-filename="$file" "${args[@]}")); then
    printf '%s\n' "$out"
    status=1
  fi
done <<<"$ranges"
if [ $status -ne 0 ]; then
  echo "format-check: the lines above, changed since $base, are not as .clang-format writes them" >&2
fi
exit $status
