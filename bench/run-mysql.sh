#!/usr/bin/env bash
# Fetches 1,000,000 rows of five columns (int, bigint, varchar, decimal, datetime) from a throw-away
# local MariaDB server, through Velm's adapter and through `mariadb --batch --quick` (output to
# /dev/null), taking turns, and prints the median wall time and the peak memory of each process; then
# the same with the grid's row limit of 1000, for a plain read and for one that calls a stored function.
#   bench/run-mysql.sh [BUILD_DIR]
# VELM_BENCH_ROUNDS changes the rounds (default 5).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bench=$build/bench/MySQLFetchBench
[[ -x "$bench" ]] || { echo "build $bench first" >&2; exit 1; }

base=$(mktemp -d /tmp/velm-bench-XXXXXX)
chmod 755 "$base"
touch "$base/env"
(umask 077 && touch "$base/secrets")
stop() {
    "$root/scripts/servers/mariadb.stop" "$base" || true
    if [[ -f "$base/pids" ]]; then
        while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$base/pids"
    fi
    rm -rf "$base"
}
trap stop EXIT
"$root/scripts/servers/test-ca" "$base"
"$root/scripts/servers/mariadb.start" "$base" >/dev/null
set -a
. "$base/env"
. "$base/secrets"
set +a

mariadb --no-defaults -S "$VELM_MARIADB_SOCKET" -u root <<SQL
CREATE DATABASE velm_bench;
USE velm_bench;
CREATE TABLE velm_bench.bench_rows (i INT, b BIGINT, t VARCHAR(32), n DECIMAL(18, 6), ts DATETIME) ENGINE=InnoDB;
INSERT INTO velm_bench.bench_rows
SELECT seq, seq * 1000003, MD5(seq), seq / 7.0, TIMESTAMP '2024-01-01 00:00:00' + INTERVAL seq SECOND
FROM seq_1_to_1000000;
CREATE FUNCTION velm_bench.plain(v INT) RETURNS INT DETERMINISTIC RETURN v;
SQL

sql='SELECT i, b, t, n, ts FROM bench_rows'
# The client as a user runs it for a large result: --batch --quick streams rows as they arrive instead
# of holding the whole result first. The password reaches it through its environment, not its arguments.
export MYSQL_PWD=$VELM_MARIADB_NATIVE_PASSWORD
client="mariadb --no-defaults -h 127.0.0.1 -P $VELM_MARIADB_PORT -u $VELM_MARIADB_NATIVE_USER --skip-ssl velm_bench"
raw=$($client --batch --quick -e "$sql" | wc -c)
echo "1000000 rows, $((raw / 1024 / 1024)) MB as mariadb --batch --quick writes them:"
"$root/bench/sidebyside.py" "${VELM_BENCH_ROUNDS:-5}" \
    "mariadb --batch --quick > /dev/null" "exec $client --batch --quick -e '$sql' >/dev/null" \
    "velm execute" "exec '$bench' 127.0.0.1 $VELM_MARIADB_PORT $VELM_MARIADB_NATIVE_USER \"\$MYSQL_PWD\" velm_bench '$sql' 1000000"

# The grid's row limit (1000) over the same million rows. A read that surely writes nothing is stopped
# on the server past the limit, so it costs about what the client's LIMIT 1000 costs. A read that calls
# a stored function is read to its end, as the client reads it, so that the function runs as often.
echo "row limit 1000:"
called='SELECT plain(i), b, t, n, ts FROM bench_rows'
"$root/bench/sidebyside.py" "${VELM_BENCH_ROUNDS:-5}" \
    "mariadb --batch --quick LIMIT 1000" "exec $client --batch --quick -e '$sql LIMIT 1000' >/dev/null" \
    "velm execute, limit 1000" "exec '$bench' 127.0.0.1 $VELM_MARIADB_PORT $VELM_MARIADB_NATIVE_USER \"\$MYSQL_PWD\" velm_bench '$sql' 1000" \
    "mariadb --batch --quick, calling a function" "exec $client --batch --quick -e '$called' >/dev/null" \
    "velm execute, calling a function, limit 1000" "exec '$bench' 127.0.0.1 $VELM_MARIADB_PORT $VELM_MARIADB_NATIVE_USER \"\$MYSQL_PWD\" velm_bench '$called' 1000"
