#!/usr/bin/env bash
# Decodes a canned answer of 5 columns (int, bigint, 32-character text, decimal(18,6), timestamp) from
# memory with the incremental TDS decoder and with the PostgreSQL decoder, at 100,000, 1,000,000 and
# 3,000,000 rows, taking turns, and prints the median wall time, the peak memory of each process and
# what it measured itself (the decoding time per row, without generating the answer).
#   bench/run-decode.sh [BUILD_DIR]
# VELM_BENCH_SIZES and VELM_BENCH_ROUNDS change the sizes (rows) and rounds (default 5).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bench=$build/bench/DecodeBench
[[ -x "$bench" ]] || { echo "build $bench first" >&2; exit 1; }
sizes=${VELM_BENCH_SIZES:-100000 1000000 3000000}
rounds=${VELM_BENCH_ROUNDS:-5}

for size in $sizes; do
    echo "$size rows:"
    "$root/bench/sidebyside.py" "$rounds" \
        "PostgreSQL decoder" "exec $bench postgres $size" \
        "TDS decoder" "exec $bench tds $size"
done
