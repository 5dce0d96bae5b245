#!/usr/bin/env bash
# make bench: a release build in build-bench, the benchmark database of
# 1,000,000 records (and ones of 10,000, 100,000 and three times as many)
# written by the file builder, then
# de4's exports timed side by side with plain reads of the data file, and
# the filter's micro-benchmarks.
#
# Settings (environment): BENCH_BUILD (build-bench), BENCH_RUNS (5),
# BENCH_RECORDS (1000000), BENCH_JOBS (6), BENCH_MICRO (1: run de4_bench;
# 0: skip it), BENCH_MICRO_TIME (0.1, seconds per micro-benchmark),
# BENCH_COMPARE (another de4 executable, timed in the same rounds),
# BENCH_PYTHON (1: de4.read_pandas against pandas.read_csv, with Debian's
# /usr/bin/python3; 0: skip it),
# BENCH_BATCH (1: run the batch benchmark, scripts/bench-batch.sh, which
# lists its own settings; 0: skip it),
# BENCH_PG_RECORDS (100000: the table loaded into PostgreSQL by INSERT and
# by COPY; 0: skip the loads).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BENCH_BUILD:-build-bench}
RUNS=${BENCH_RUNS:-5}
RECORDS=${BENCH_RECORDS:-1000000}
JOBS=${BENCH_JOBS:-6}
MICRO=${BENCH_MICRO:-1}
MICRO_TIME=${BENCH_MICRO_TIME:-0.1}
PYTHON=${BENCH_PYTHON:-1}
SMALL=10000
PG_RECORDS=${BENCH_PG_RECORDS:-100000}
MID=100000
HUGE=$((RECORDS * 3))
CORES=$(nproc)

echo "== building (Release) in $BUILD"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DDE4_BUILD_BENCH=ON >/dev/null
targets=(de4 de4filter de4_bench make_bench_db make_batch_dir reopen_reads run_timed scan_only capi_read)
[ "$PYTHON" != 0 ] && targets+=(python_package)
cmake --build "$BUILD" -j "$JOBS" --target "${targets[@]}" \
  >"$BUILD/bench-build.log" 2>&1 || { cat "$BUILD/bench-build.log"; exit 1; }
BIN=$BUILD/bin

# The databases, written again when the generator changed.
make_db() {  # dir records
  local dir=$1 records=$2
  mkdir -p "$dir"
  if [ ! -s "$dir/BENCH.dbm" ] || [ "$BIN/make_bench_db" -nt "$dir/BENCH.dbm" ] ||
     [ "$(cat "$dir/records" 2>/dev/null)" != "$records" ]; then
    "$BIN/make_bench_db" "$dir" "$records"
    echo "$records" >"$dir/records"
  fi
}
DB=$BUILD/bench-db/large
DB_SMALL=$BUILD/bench-db/small
DB_MID=$BUILD/bench-db/mid
DB_HUGE=$BUILD/bench-db/huge
echo "== databases"
make_db "$DB" "$RECORDS"
make_db "$DB_SMALL" "$SMALL"
make_db "$DB_MID" "$MID"
make_db "$DB_HUGE" "$HUGE"
DATA=$DB/BENCH.dbm
DOC=$DB/BENCH.DBD
BYTES=$(stat -c %s "$DATA")
echo "$DATA: $BYTES bytes"

# Everything from the page cache, so that the figures compare work, not disks.
cat "$DATA" "$DB_SMALL/BENCH.dbm" "$DB_MID/BENCH.dbm" "$DB_HUGE/BENCH.dbm" >/dev/null

# Each round runs every command once, so that a slow spell of a shared
# machine falls on all of them alike; the figures are taken over the rounds.
names=()
declare -A cmdline outputs removes times cpus peak
add() {  # name output remove -- command...
  local name=$1 out=$2 rm=$3; shift 4
  names+=("$name"); outputs[$name]=$out; removes[$name]=$rm
  cmdline[$name]=$(printf '%q ' "$@")
}
add cat /dev/null "" -- cat "$DATA"
add dd_2k /dev/null "" -- dd if="$DATA" of=/dev/null bs=2048 status=none
add reopen_2k /dev/null "" -- "$BIN/reopen_reads" "$DATA" 2048
add scan_only /dev/null "" -- "$BIN/scan_only" "$DOC"
add capi_next /dev/null "" -- "$BIN/capi_read" next "$DOC"
add capi_batch /dev/null "" -- "$BIN/capi_read" batch "$DOC"
add de4_csv /dev/null "" -- "$BIN/de4" export -q -f csv -o /dev/null "$DOC"
add de4_csv_j1 /dev/null "" -- "$BIN/de4" export -q -j 1 -f csv -o /dev/null "$DOC"
add de4_jsonl /dev/null "" -- "$BIN/de4" export -q -f jsonl -o /dev/null "$DOC"
# The largest input buffer the command allows: the filter takes one per
# window load, so it must cost nothing until it is used.
add de4_csv_buf64m /dev/null "" -- "$BIN/de4" export -q --buffer-kb 65536 -f csv -o /dev/null "$DOC"
formats=(csv csv_j1 jsonl csv_buf64m)
floors=(scan_only capi_next capi_batch)
SQLITE_OUT=$BUILD/bench-out.sqlite
if "$BIN/de4" export --help 2>&1 | grep -qw sqlite; then
  add de4_sqlite /dev/null "$SQLITE_OUT" -- "$BIN/de4" export -q -f sqlite -o "$SQLITE_OUT" "$DOC"
  formats+=(sqlite)
else
  sqlite_note="  de4_sqlite       skipped: this de4 has no sqlite format"
fi
if [ -n "${BENCH_COMPARE:-}" ]; then
  add other_csv /dev/null "" -- "$BENCH_COMPARE" export -q -f csv -o /dev/null "$DOC"
  add other_jsonl /dev/null "" -- "$BENCH_COMPARE" export -q -f jsonl -o /dev/null "$DOC"
  formats+=(other_csv other_jsonl)
fi
XLSX_OUT=$BUILD/bench-out.xlsx
if "$BIN/de4" export --help 2>&1 | grep -qw xlsx; then
  add de4_xlsx /dev/null "$XLSX_OUT" -- "$BIN/de4" export -q -f xlsx -o "$XLSX_OUT" "$DOC"
  formats+=(xlsx)
fi
add de4_csv_small /dev/null "" -- "$BIN/de4" export -q -f csv -o /dev/null "$DB_SMALL/BENCH.DBD"
add de4_csv_mid /dev/null "" -- "$BIN/de4" export -q -f csv -o /dev/null "$DB_MID/BENCH.DBD"
add de4_csv_huge /dev/null "" -- "$BIN/de4" export -q -f csv -o /dev/null "$DB_HUGE/BENCH.DBD"

echo "== timings, $RUNS rounds (seconds of wall-clock time; cpu: user + system)"
for ((round = 1; round <= RUNS; ++round)); do
  for name in "${names[@]}"; do
    rm_args=()
    [ -n "${removes[$name]}" ] && rm_args=(-r "${removes[$name]}")
    eval "cmd=(${cmdline[$name]})"
    line=$("$BIN/run_timed" 1 "${outputs[$name]}" "${rm_args[@]}" -- "${cmd[@]}" \
      2>"$BUILD/bench-$name.err") || { echo "$name failed:"; cat "$BUILD/bench-$name.err"; exit 1; }
    read -r t _ _ kb c <<<"$line"
    times[$name]+="$t "
    cpus[$name]+="$c "
    [ "${peak[$name]:-0}" -lt "$kb" ] && peak[$name]=$kb
  done
done
rm -f "$SQLITE_OUT" "$XLSX_OUT"

declare -A median lo hi cpu pg_time
stats() {  # values... -> "median min max"
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[1], v[NR] }'
}
for name in "${names[@]}"; do
  # shellcheck disable=SC2086
  read -r median[$name] lo[$name] hi[$name] <<<"$(stats ${times[$name]})"
  # shellcheck disable=SC2086
  read -r cpu[$name] _ _ <<<"$(stats ${cpus[$name]})"
  printf '  %-16s median %7.3f s  min %7.3f  max %7.3f  cpu %7.3f s  peak %7d KB\n' \
    "$name" "${median[$name]}" "${lo[$name]}" "${hi[$name]}" "${cpu[$name]}" "${peak[$name]}"
done
[ -n "${sqlite_note:-}" ] && echo "$sqlite_note"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f", a / b; else print "-" }'; }
echo "== ratios of de4 to the baselines (medians; in brackets the fastest runs)"
printf '  %-11s %14s %14s %14s %12s\n' format "/ cat" "/ dd 2K" "/ reopen 2K" "records/s"
for f in "${formats[@]}" "${floors[@]}"; do
  n=de4_$f
  [[ $f == other_* || $f == scan_only || $f == capi_* ]] && n=$f
  t=${median[$n]}
  printf '  %-11s %14s %14s %14s %12s\n' "$f" \
    "$(ratio "$t" "${median[cat]}") ($(ratio "${lo[$n]}" "${lo[cat]}"))" \
    "$(ratio "$t" "${median[dd_2k]}") ($(ratio "${lo[$n]}" "${lo[dd_2k]}"))" \
    "$(ratio "$t" "${median[reopen_2k]}") ($(ratio "${lo[$n]}" "${lo[reopen_2k]}"))" \
    "$(awk -v n="$RECORDS" -v t="$t" 'BEGIN { printf "%.0f", n / t }')"
done
echo "  (scan_only: the filter and the host's handles with a sink that does nothing,"
echo "   the floor under any writer; capi_next, capi_batch: every value's text read"
echo "   through the C API, a record at a time and 65536 at a time)"

# The targets, each a ratio of medians taken in the same rounds.
check() {  # label value limit
  local verdict
  verdict=$(awk -v v="$2" -v l="$3" 'BEGIN { print (v <= l) ? "met" : "NOT MET" }')
  printf '  %-40s %7s  (target <= %s)  %s\n' "$1" "$2" "$3" "$verdict"
}
echo "== targets ($CORES cores; de4 uses one thread per core unless -j)"
[ "$CORES" -lt 8 ] && echo "  (fewer than 8 cores: the csv target is for 8 or more)"
check "csv / dd 2K" "$(ratio "${median[de4_csv]}" "${median[dd_2k]}")" 3
check "csv -j 1 / dd 2K" "$(ratio "${median[de4_csv_j1]}" "${median[dd_2k]}")" 6
check "jsonl / csv" "$(awk -v a="${median[de4_jsonl]}" -v b="${median[de4_csv]}" \
  'BEGIN { printf "%.2f", a / b }')" 1.2
if [ -n "${median[de4_sqlite]:-}" ]; then
  check "sqlite / dd 2K" "$(ratio "${median[de4_sqlite]}" "${median[dd_2k]}")" 10
fi
echo "  csv with --buffer-kb 65536 / csv with the default buffer: $(ratio "${median[de4_csv_buf64m]}" "${median[de4_csv]}") x"

echo "== peak resident memory of de4 export -f csv"
printf '  %9d records: %7d KB (one thread: a small document)\n' "$SMALL" "${peak[de4_csv_small]}"
printf '  %9d records: %7d KB\n' "$MID" "${peak[de4_csv_mid]}" "$RECORDS" "${peak[de4_csv]}" \
  "$HUGE" "${peak[de4_csv_huge]}"
check "peak at $RECORDS records, MB" "$(( ${peak[de4_csv]} / 1024 ))" 64
# Bounded by the threads and their buffers (each thread's reader and
# output buffer, and 16 MB of output in flight for all ranges together),
# not by the records. A document below 4 MB of data is read on one
# thread, so the small one shows the floor; a mid-sized one fills only
# part of the output budget; from a document that fills it on, the peak
# is flat: three times the records, and the same memory within 2 MB.
echo "  growth from $MID to $RECORDS records: $(( ${peak[de4_csv]} - ${peak[de4_csv_mid]} )) KB"
check "growth from $RECORDS to $HUGE records, KB" "$(( ${peak[de4_csv_huge]} - ${peak[de4_csv]} ))" 2048

if [ -n "${median[de4_xlsx]:-}" ]; then
  # A workbook is written on one thread: beside csv on every core and with -j 1.
  echo "== de4 export -f xlsx beside -f csv ($RECORDS records)"
  printf '  time: %.3f s; csv %.3f s (%s x), csv -j 1 %.3f s (%s x)\n' "${median[de4_xlsx]}" \
    "${median[de4_csv]}" "$(ratio "${median[de4_xlsx]}" "${median[de4_csv]}")" \
    "${median[de4_csv_j1]}" "$(ratio "${median[de4_xlsx]}" "${median[de4_csv_j1]}")"
  echo "  peak memory: ${peak[de4_xlsx]} KB; csv ${peak[de4_csv]} KB, csv -j 1 ${peak[de4_csv_j1]} KB"
  check "xlsx peak - csv -j 1 peak, KB" "$(( ${peak[de4_xlsx]} - ${peak[de4_csv_j1]} ))" 16384
  check "xlsx peak - csv peak, KB" "$(( ${peak[de4_xlsx]} - ${peak[de4_csv]} ))" 16384
fi

# PostgreSQL: the same table loaded through psql by INSERTs and by COPY, on
# a server of the tests' kind (a socket in a temporary directory, no TCP).
if [ "$PG_RECORDS" != 0 ] && ls -d /usr/lib/postgresql/*/bin >/dev/null 2>&1; then
  echo "== PostgreSQL loads of $PG_RECORDS records (psql, one transaction each)"
  DB_PG=$BUILD/bench-db/pg
  make_db "$DB_PG" "$PG_RECORDS"
  PG_STATE=$BUILD/bench-pg.state
  tests/postgres/pg_server.sh start "$PG_STATE" >/dev/null
  trap 'tests/postgres/pg_server.sh stop "$PG_STATE"' EXIT
  psql_load() {
    /usr/bin/psql -X -q -h "$(cat "$PG_STATE")" -U postgres -d postgres -v ON_ERROR_STOP=1 "$@"
  }
  for road in insert copy; do
    extra=()
    [ $road = copy ] && extra=(--copy)
    "$BIN/de4" export -q -f sql --dialect postgres "${extra[@]}" -o "$BUILD/bench-pg.sql" \
      "$DB_PG/BENCH.DBD"
    start=$(date +%s.%N)
    psql_load -f "$BUILD/bench-pg.sql"
    pg_time[$road]=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.3f", e - s }')
    rows=$(psql_load -At -c 'SELECT count(*) FROM "BENCH"')
    psql_load -c 'DROP TABLE "BENCH"'
    printf '  %-7s %8.3f s  %d rows\n' "$road" "${pg_time[$road]}" "$rows"
  done
  rm -f "$BUILD/bench-pg.sql"
  tests/postgres/pg_server.sh stop "$PG_STATE"
  trap - EXIT
  echo "  COPY is $(ratio "${pg_time[insert]}" "${pg_time[copy]}") x as fast as the INSERTs"
fi

if [ "$PYTHON" != 0 ]; then
  echo "== Python: de4.read_pandas against pandas.read_csv of de4's CSV ($RECORDS records)"
  CSV=$DB/BENCH.csv
  [ -s "$CSV" ] && [ "$CSV" -nt "$DATA" ] || "$BIN/de4" export -q -o "$CSV" "$DOC"
  cat "$CSV" >/dev/null
  # Debian's interpreter: the python3 first on PATH may not see Debian's pandas.
  PYTHONPATH=$BUILD/python /usr/bin/python3 python/tools/bench_pandas.py "$DOC" "$CSV" "$RUNS"
fi

if [ "${BENCH_BATCH:-1}" != 0 ]; then
  BENCH_BUILD=$BUILD scripts/bench-batch.sh
fi

if [ "$MICRO" != 0 ]; then
  echo "== micro-benchmarks (de4_bench)"
  "$BIN/de4_bench" --benchmark_min_time="$MICRO_TIME" 2>&1 | grep -v '^\*\*\*WARNING'
fi
