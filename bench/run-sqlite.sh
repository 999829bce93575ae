#!/usr/bin/env bash
# Makes a SQLite file of 1,000,000 rows of five mixed columns, then reads the whole table once with the
# sqlite3 shell and once through the adapter's benchmark, so the two can be compared side by side.
#   bench/run-sqlite.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bench="$build/bench/VelmSQLiteBench"
[[ -x "$bench" ]] || { echo "build $bench first" >&2; exit 1; }

work=$(mktemp -d /tmp/velm-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
file="$work/t.sqlite"
sqlite3 "$file" <<'SQL'
CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, price REAL, payload BLOB, note TEXT);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000)
INSERT INTO t SELECT i, 'name ' || i, i * 0.25, randomblob(16),
       CASE WHEN i % 3 = 0 THEN NULL ELSE 'note for row ' || i END FROM n;
SQL
echo "file: $(du -h "$file" | cut -f1)"

# Warm the page cache so both sides read from memory.
sqlite3 "$file" 'SELECT * FROM t' >/dev/null
python3 - "$file" <<'PY'
import resource, subprocess, sys, time
best = None
for _ in range(5):
    start = time.perf_counter()
    subprocess.run(["sqlite3", sys.argv[1], "SELECT * FROM t"], stdout=subprocess.DEVNULL, check=True)
    elapsed = time.perf_counter() - start
    best = elapsed if best is None else min(best, elapsed)
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
print(f"sqlite3 shell, SELECT * FROM t > /dev/null: best of 5 {best * 1000:.1f} ms, "
      f"{1000000 / best:,.0f} rows/s, peak {peak:.1f} MiB")
PY
filter=${VELM_BENCH_FILTER:-.}
echo "adapter, allocator defaults (freed pages go back to the system after every run):"
VELM_BENCH_SQLITE="$file" "$bench" --benchmark_repetitions=${VELM_BENCH_REPETITIONS:-3} \
    --benchmark_report_aggregates_only=true --benchmark_filter="$filter" "${@:2}"
# A long-running app keeps freed heap pages, so later queries skip the first-touch page faults that
# dominate a cold run on virtual machines. This run keeps them too.
echo "adapter, heap kept between runs:"
GLIBC_TUNABLES=glibc.malloc.trim_threshold=4294967296:glibc.malloc.mmap_threshold=33554432 \
    VELM_BENCH_SQLITE="$file" "$bench" --benchmark_repetitions=${VELM_BENCH_REPETITIONS:-3} \
    --benchmark_report_aggregates_only=true --benchmark_filter="$filter" "${@:2}"
# Page faults dominate the cold run on virtual machines. With transparent huge pages for the heap
# (THP in "madvise" mode), each fault maps 2 MiB instead of 4 KiB.
echo "adapter, heap on transparent huge pages:"
GLIBC_TUNABLES=glibc.malloc.hugetlb=1 \
    VELM_BENCH_SQLITE="$file" "$bench" --benchmark_repetitions=${VELM_BENCH_REPETITIONS:-3} \
    --benchmark_report_aggregates_only=true --benchmark_filter="$filter" "${@:2}"
