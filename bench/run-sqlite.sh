#!/usr/bin/env bash
# Makes SQLite files of 100,000, 1,000,000 and 3,000,000 rows of five columns (an integer key, a 64-bit
# integer, a text of about 25 characters, a real and a timestamp as text), then reads each whole table
# with the sqlite3 shell (.mode list, output to /dev/null) and through the adapter's execute, taking
# turns, and prints the median wall time and the peak memory of each process. Then runs the adapter's paging benchmarks on the 1,000,000
# row file.
#   bench/run-sqlite.sh [build-dir] [benchmark arguments...]
# VELM_BENCH_SIZES and VELM_BENCH_ROUNDS change the sizes (rows) and rounds (default 5).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bench="$build/bench/VelmSQLiteBench"
fetch="$build/bench/FetchBench"
[[ -x "$bench" && -x "$fetch" ]] || { echo "build $bench and $fetch first" >&2; exit 1; }
sizes=${VELM_BENCH_SIZES:-100000 1000000 3000000}
rounds=${VELM_BENCH_ROUNDS:-5}

work=$(mktemp -d /tmp/velm-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
for size in $sizes; do
    file="$work/t$size.sqlite"
    sqlite3 "$file" <<SQL
CREATE TABLE t(id INTEGER PRIMARY KEY, big INTEGER, name TEXT, price REAL, placed TEXT);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $size)
INSERT INTO t SELECT i, i * 4294967311, printf('customer %08d of branch %d', i, i % 97), i * 0.25,
       strftime('%Y-%m-%d %H:%M:%S', 1700000000 + i * 37, 'unixepoch') FROM n;
SQL
    # Warm the page cache so both sides read from memory.
    sqlite3 "$file" 'SELECT * FROM t' >/dev/null
done

echo "empty adapter process: $("$fetch" sqlite "$work/t$(echo "$sizes" | cut -d' ' -f1).sqlite" "SELECT 1" 1)"
for size in $sizes; do
    file="$work/t$size.sqlite"
    echo "$size rows, $(du -h "$file" | cut -f1) file:"
    "$root/bench/sidebyside.py" "$rounds" \
        "sqlite3 -list FILE 'SELECT * FROM t' > /dev/null" "exec sqlite3 -list '$file' 'SELECT * FROM t' >/dev/null" \
        "velm execute" "exec '$fetch' sqlite '$file' 'SELECT * FROM t' $size"
done

if [[ " $sizes " == *" 1000000 "* ]]; then
    echo "adapter paging (google benchmark):"
    VELM_BENCH_SQLITE="$work/t1000000.sqlite" "$bench" --benchmark_repetitions=${VELM_BENCH_REPETITIONS:-3} \
        --benchmark_report_aggregates_only=true --benchmark_filter="${VELM_BENCH_FILTER:-.}" "${@:2}"
fi
