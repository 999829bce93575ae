#!/usr/bin/env bash
# Streams 1,000,000 rows of five columns (int, bigint, nvarchar, decimal, datetime2) from the scripted
# TDS peer over loopback through the engine's row stream, beside the PostgreSQL adapter fetching the
# same shape from a throw-away local server, taking turns; prints the median wall time and peak memory
# of each process. "peer alone" logs in with bare sockets and only reads the peer's bytes: the peer is
# Python, and that line shows how fast it can deliver at all.
#   bench/run-tds-stream.sh [BUILD_DIR]
# VELM_BENCH_ROWS and VELM_BENCH_ROUNDS change the row count (default 1000000) and rounds (default 3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bench=$build/bench/TDSStreamBench
fetch=$build/bench/FetchBench
for program in "$bench" "$fetch"; do
    [[ -x "$program" ]] || { echo "build $program first" >&2; exit 1; }
done
rows=${VELM_BENCH_ROWS:-1000000}
rounds=${VELM_BENCH_ROUNDS:-3}

. "$root/bench/postgres-server.sh"

columns='[{"name": "i", "type": "int"}, {"name": "b", "type": "bigint"},
          {"name": "t", "type": "nvarchar", "length": 30},
          {"name": "d", "type": "decimal", "precision": 18, "scale": 2},
          {"name": "w", "type": "datetime2", "scale": 7}]'
. "$root/bench/tds-peer.sh"
start_tds_peer "$columns"

psql -v ON_ERROR_STOP=1 -q -h "$VELM_PG_SOCKET_DIR" -p "$VELM_PG_PORT" -U postgres -d "$VELM_PG_DATABASE" <<SQL
CREATE TABLE bench_tds AS
SELECT g::int AS i, g::bigint * 4294967296 AS b, 'row ' || g AS t, (g / 100.0)::numeric(18, 2) AS d,
       timestamp '2000-01-01 00:00:00' + g * interval '1 second' AS w
FROM generate_series(1, $rows) g;
GRANT SELECT ON bench_tds TO PUBLIC;
VACUUM ANALYZE bench_tds;
SQL

pg=("$fetch" postgres 127.0.0.1 "$VELM_PG_PORT" "$VELM_PG_TRUST_USER" "$VELM_PG_DATABASE")
echo "$rows rows x 5 columns:"
"$root/bench/sidebyside.py" "$rounds" \
    "peer alone" "exec $bench raw $port 'SELECT bench raw'" \
    "TDS engine stream" "exec $bench engine $port 'SELECT bench'" \
    "PostgreSQL adapter" "exec ${pg[*]} 'SELECT i, b, t, d, w FROM bench_tds' $rows"
