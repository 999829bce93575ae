#!/usr/bin/env bash
# The grid's row limit over a big table against the same query with LIMIT: `SELECT * FROM` a table of
# 3,000,000 rows (five columns) with a limit of 1,000 rows, beside `SELECT * FROM ... LIMIT 1000`,
# on one open connection per kind, taking turns, for each SQL kind with a server here (PostgreSQL,
# MariaDB, ClickHouse) and the file kinds (SQLite, DuckDB). Prints the median of each and the ratio.
#   bench/run-rowlimit.sh [BUILD_DIR]
# VELM_BENCH_ROWS and VELM_BENCH_ROUNDS change the table size (3000000) and the rounds (9).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bench=$build/bench/RowLimitBench
[[ -x "$bench" ]] || { echo "build $bench first" >&2; exit 1; }
rows=${VELM_BENCH_ROWS:-3000000}
rounds=${VELM_BENCH_ROUNDS:-9}

base=$(mktemp -d /tmp/velm-bench-XXXXXX)
chmod 755 "$base"
touch "$base/env"
(umask 077 && touch "$base/secrets")
stop() {
    "$root/scripts/servers/postgres.stop" "$base" 2>/dev/null || true
    "$root/scripts/servers/mariadb.stop" "$base" 2>/dev/null || true
    if [[ -f "$base/pids" ]]; then
        while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$base/pids"
        while read -r pid; do
            for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        done <"$base/pids"
    fi
    rm -rf "$base"
}
trap stop EXIT
"$root/scripts/servers/test-ca" "$base" >/dev/null
"$root/scripts/servers/postgres.start" "$base" >/dev/null
"$root/scripts/servers/mariadb.start" "$base" >/dev/null
"$root/scripts/servers/clickhouse.start" "$base" >/dev/null
set -a
. "$base/env"
. "$base/secrets"
set +a
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

psql -v ON_ERROR_STOP=1 -q -h "$VELM_PG_SOCKET_DIR" -p "$VELM_PG_PORT" -U postgres -d "$VELM_PG_DATABASE" <<SQL
CREATE TABLE big AS
SELECT g::int AS i, g::bigint * 1000003 AS b, md5(g::text) AS t, (g / 7.0)::numeric(18, 6) AS n,
       timestamptz '2024-01-01 00:00:00+00' + g * interval '1 second' AS ts
FROM generate_series(1, $rows) g;
GRANT SELECT ON big TO PUBLIC;
VACUUM ANALYZE big;
SQL
"$bench" postgres 127.0.0.1 "$VELM_PG_PORT" "$VELM_PG_TRUST_USER" "$VELM_PG_DATABASE" big "$rounds"

mariadb --no-defaults -S "$VELM_MARIADB_SOCKET" -u root <<SQL
USE $VELM_MARIADB_DATABASE;
CREATE TABLE $VELM_MARIADB_DATABASE.big (i INT, b BIGINT, t VARCHAR(32), n DECIMAL(18, 6), ts DATETIME) ENGINE=InnoDB;
INSERT INTO $VELM_MARIADB_DATABASE.big
SELECT seq, seq * 1000003, MD5(seq), seq / 7.0, TIMESTAMP '2024-01-01 00:00:00' + INTERVAL seq SECOND
FROM seq_1_to_$rows;
SQL
VELM_BENCH_PASSWORD=$VELM_MARIADB_NATIVE_PASSWORD \
    "$bench" mysql 127.0.0.1 "$VELM_MARIADB_PORT" "$VELM_MARIADB_NATIVE_USER" "$VELM_MARIADB_DATABASE" big "$rounds"

client=(clickhouse-client --host 127.0.0.1 --port "$VELM_CLICKHOUSE_TCP_PORT")
"${client[@]}" --query "CREATE TABLE default.big (i UInt64, b UInt64, t String, f Float64, ts DateTime) ENGINE = MergeTree ORDER BY i"
"${client[@]}" --query "INSERT INTO default.big SELECT number, number * 1000003, hex(MD5(toString(number))), number / 7, toDateTime(1700000000 + number) FROM system.numbers LIMIT $rows"
"$bench" clickhouse "http://127.0.0.1:$VELM_CLICKHOUSE_HTTP_PORT" default default.big "$rounds"

sqlite3 "$base/big.sqlite" <<SQL
CREATE TABLE big (i INTEGER, b INTEGER, t TEXT, n REAL, ts TEXT);
WITH RECURSIVE g(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM g WHERE x < $rows)
INSERT INTO big SELECT x, x * 1000003, hex(randomblob(16)), x / 7.0, datetime(1700000000 + x, 'unixepoch') FROM g;
SQL
"$bench" sqlite "$base/big.sqlite" big "$rounds"

"$bench" duckdb "$base/big.duckdb" "(SELECT range AS i, range * 1000003 AS b, md5(range::VARCHAR) AS t, range / 7 AS n FROM range($rows))" "$rounds"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
