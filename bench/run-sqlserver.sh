#!/usr/bin/env bash
# Runs one query of 1,000,000 rows of five columns (int, bigint, nvarchar(32), decimal(18,6),
# datetime2) through the SQL Server adapter's execute against the scripted TDS peer over loopback,
# beside the PostgreSQL adapter fetching the same shape from a throw-away local server, taking turns;
# prints the median wall time and peak memory of each process.
# Both sides get the same rows: row i holds i, i * 4294967296, "row i", i / 100 and 2000-01-01 plus i
# seconds. They do not do the same work: the TDS peer writes those rows from memory with no query to run
# and no table to read, while the PostgreSQL server scans a table and writes each row, so the gap between
# the two adapter lines mixes the servers' speeds with the adapters'. Each server's own floor is shown
# beside them: "peer alone" (when TDSStreamBench is built) logs in with bare sockets and only reads the
# peer's bytes, and "PostgreSQL COPY to /dev/null" is the server writing the same rows in its text copy
# format. bench/run-decode.sh compares the two decoders alone, on bytes held in memory.
#   bench/run-sqlserver.sh [BUILD_DIR]   (an optimised build: the default RelWithDebInfo or Release)
# VELM_BENCH_ROWS and VELM_BENCH_ROUNDS change the row count (default 1000000) and rounds (default 3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
fetch=$build/bench/FetchBench
stream=$build/bench/TDSStreamBench
[[ -x "$fetch" ]] || { echo "build $fetch first" >&2; exit 1; }
rows=${VELM_BENCH_ROWS:-1000000}
rounds=${VELM_BENCH_ROUNDS:-3}

. "$root/bench/postgres-server.sh"

columns='[{"name": "i", "type": "int"}, {"name": "b", "type": "bigint"},
          {"name": "t", "type": "nvarchar", "length": 32},
          {"name": "d", "type": "decimal", "precision": 18, "scale": 6},
          {"name": "w", "type": "datetime2", "scale": 7}]'
. "$root/bench/tds-peer.sh"
start_tds_peer "$columns"

psql -v ON_ERROR_STOP=1 -q -h "$VELM_PG_SOCKET_DIR" -p "$VELM_PG_PORT" -U postgres -d "$VELM_PG_DATABASE" <<SQL
CREATE TABLE bench_sqlserver AS
SELECT g::int AS i, g::bigint * 4294967296 AS b, ('row ' || g)::varchar(32) AS t, (g / 100.0)::numeric(18, 6) AS d,
       timestamp '2000-01-01 00:00:00' + g * interval '1 second' AS w
FROM generate_series(1, $rows) g;
GRANT SELECT ON bench_sqlserver TO PUBLIC;
VACUUM ANALYZE bench_sqlserver;
SQL

export VELM_BENCH_PASSWORD=Peer-Pass-1
sqlserver=("$fetch" sqlserver 127.0.0.1 "$port" velm bench)
pg=("$fetch" postgres 127.0.0.1 "$VELM_PG_PORT" "$VELM_PG_TRUST_USER" "$VELM_PG_DATABASE")
runs=("SQL Server adapter execute" "exec ${sqlserver[*]} 'SELECT bench' $rows"
      "PostgreSQL adapter execute" "exec ${pg[*]} 'SELECT i, b, t, d, w FROM bench_sqlserver' $rows")
if [[ -x "$stream" ]]; then
    runs+=("peer alone" "exec $stream raw $port 'SELECT bench raw'")
fi
runs+=("PostgreSQL COPY to /dev/null" "exec psql -h $VELM_PG_SOCKET_DIR -p $VELM_PG_PORT -U postgres -d $VELM_PG_DATABASE \
-c 'COPY (SELECT i, b, t, d, w FROM bench_sqlserver) TO STDOUT' >/dev/null")
echo "Same rows on both sides; the TDS peer writes them from memory, the PostgreSQL server reads a table."
echo "$rows rows x 5 columns:"
"$root/bench/sidebyside.py" "$rounds" "${runs[@]}"
