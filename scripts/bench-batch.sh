#!/usr/bin/env bash
# The batch benchmark of make bench: 100, 1,000 and 10,000 copies of the
# sample database (37 records) in one folder, converted with --jobs 1 and
# with the default (one thread per core), into a folder of CSV files and
# into one SQLite database; the time per database (per table for SQLite)
# and the peak memory. An archive keeps thousands of DOS databases in one
# folder, so the time per database must not grow with the folder: the
# target is that per-database time at the largest count stays within
# 1.5 times that at the smallest, on every row.
#
# A last pair of rows repeats the largest count with data files whose names
# match their definition files' only ignoring case (D00001.DBD with
# d00001.dbm), where each companion is found through the folder's listing.
#
# Runs after scripts/bench.sh has built $BENCH_BUILD (or on its own once it
# has). Settings (environment): BENCH_BUILD (build-bench), BENCH_BATCH_RUNS
# (3, the median is shown), BENCH_BATCH_COUNTS ("100 1000 10000"),
# BENCH_BATCH_DE4 (another de4 executable to time instead, with its
# libde4filter.so beside it).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BENCH_BUILD:-build-bench}
BIN=$BUILD/bin
DE4=${BENCH_BATCH_DE4:-$BIN/de4}
RUNS=${BENCH_BATCH_RUNS:-3}
read -r -a COUNTS <<<"${BENCH_BATCH_COUNTS:-100 1000 10000}"
SAMPLE=examples/customers
OUT=$BUILD/bench-out-batch
DBS=$BUILD/bench-db

rm -rf "$OUT"
mkdir -p "$OUT" "$DBS"

# "median peak_kb" of RUNS runs of a command; a directory output is emptied
# before each run, so that every run writes the same files anew.
timed() {  # outdir-or-database -- command...
  local target=$1; shift 2
  local line t kb
  if [[ $target == */ ]]; then
    rm -rf "$target"
    mkdir -p "$target"
    line=$("$BIN/run_timed" "$RUNS" /dev/null -- "$@" 2>"$OUT/err") || {
      cat "$OUT/err"; exit 1; }
  else
    line=$("$BIN/run_timed" "$RUNS" /dev/null -r "$target" -- "$@" 2>"$OUT/err") || {
      cat "$OUT/err"; exit 1; }
  fi
  read -r t _ _ kb _ <<<"$line"
  echo "$t $kb"
}

per() { awk -v t="$1" -v n="$2" 'BEGIN { printf "%.3f", 1000 * t / n }'; }

declare -A ms peak
row() {  # label count dir jobs
  local label=$1 n=$2 dir=$3 jobs=$4
  local jobargs=() t kb
  [ "$jobs" != default ] && jobargs=(--jobs "$jobs")
  read -r t kb <<<"$(timed "$OUT/csv/" -- "$DE4" export -q "${jobargs[@]}" -o "$OUT/csv/" "$dir")"
  ms[$label,$jobs,csv]=$(per "$t" "$n"); peak[$label,$jobs,csv]=$kb
  read -r t kb <<<"$(timed "$OUT/all.db" -- "$DE4" export -q -f sqlite "${jobargs[@]}" \
    -o "$OUT/all.db" "$dir")"
  ms[$label,$jobs,sqlite]=$(per "$t" "$n"); peak[$label,$jobs,sqlite]=$kb
  printf '  %-14s %8s %12s %16s %10s %13s\n' "$label" "$jobs" "${ms[$label,$jobs,csv]}" \
    "${ms[$label,$jobs,sqlite]}" "${peak[$label,$jobs,csv]}" "${peak[$label,$jobs,sqlite]}"
}

echo "== batch: copies of $SAMPLE/CUSTOMER.DBD in one folder ($RUNS runs, medians)"
printf '  %-14s %8s %12s %16s %10s %13s\n' copies jobs "csv ms/db" "sqlite ms/table" \
  "csv KB" "sqlite KB"
for n in "${COUNTS[@]}"; do
  dir=$DBS/batch-$n
  "$BIN/make_batch_dir" "$SAMPLE/CUSTOMER.DBD" "$SAMPLE/CUSTOMER.DBM" "$dir" "$n"
  for jobs in 1 default; do
    row "$n" "$n" "$dir" "$jobs"
  done
done
largest=${COUNTS[-1]}
smallest=${COUNTS[0]}
mixed=$DBS/batch-$largest-mixed
"$BIN/make_batch_dir" "$SAMPLE/CUSTOMER.DBD" "$SAMPLE/CUSTOMER.DBM" "$mixed" "$largest" mixed
for jobs in 1 default; do
  row "$largest-mixed" "$largest" "$mixed" "$jobs"
done
rm -rf "$OUT"

echo "== batch targets: ms per database at $largest within 1.5 x that at $smallest"
for jobs in 1 default; do
  for f in csv sqlite; do
    for label in "$largest" "$largest-mixed"; do
      awk -v a="${ms[$label,$jobs,$f]}" -v b="${ms[$smallest,$jobs,$f]}" \
        -v what="$label jobs $jobs $f" -v ka="${peak[$label,$jobs,$f]}" \
        -v kb="${peak[$smallest,$jobs,$f]}" 'BEGIN {
          printf "  %-30s %5.2f x  %s   peak %+d KB\n", what, a / b,
            (a <= 1.5 * b) ? "met" : "not met", ka - kb }'
    done
  done
done
