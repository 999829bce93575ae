#!/usr/bin/env bash
# Fetches 1,000,000 rows of five columns (int, bigint, text, numeric, timestamptz) from a throw-away
# local server, through Velm's adapter and through psql, and prints wall time and peak memory of both.
#   bench/run-postgres.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bench=$build/bench/PostgresFetchBench
[[ -x "$bench" ]] || { echo "build $bench first" >&2; exit 1; }

base=$(mktemp -d /tmp/velm-bench-XXXXXX)
chmod 755 "$base"
touch "$base/env"
stop() {
    [[ -x "$root/scripts/servers/postgres.stop" ]] && "$root/scripts/servers/postgres.stop" "$base" || true
    if [[ -f "$base/pids" ]]; then
        while read -r pid; do kill -INT "$pid" 2>/dev/null || true; done <"$base/pids"
    fi
    rm -rf "$base"
}
trap stop EXIT
"$root/scripts/servers/postgres.start" "$base" >/dev/null
set -a
. "$base/env"
set +a

sql='SELECT i, b, t, n, ts FROM bench_rows'
psql -v ON_ERROR_STOP=1 -q -h "$VELM_PG_SOCKET_DIR" -p "$VELM_PG_PORT" -U postgres -d "$VELM_PG_DATABASE" <<SQL
CREATE TABLE bench_rows AS
SELECT g::int AS i, g::bigint * 1000003 AS b, md5(g::text) AS t, (g / 7.0)::numeric(18, 6) AS n,
       timestamptz '2024-01-01 00:00:00+00' + g * interval '1 second' AS ts
FROM generate_series(1, 1000000) g;
GRANT SELECT ON bench_rows TO PUBLIC;
VACUUM ANALYZE bench_rows;
SQL

conninfo="host=127.0.0.1 port=$VELM_PG_PORT user=$VELM_PG_TRUST_USER dbname=$VELM_PG_DATABASE sslmode=disable"
raw=$(psql "$conninfo" -At -c "$sql" | wc -c)
echo "raw text (psql -At output): $((raw / 1024 / 1024)) MB"

measure() { "$root/bench/measure" "$@"; }
for run in 1 2 3; do
    echo "run $run"
    echo -n "  psql: "
    measure psql "$conninfo" -At -c "$sql" -o /dev/null
    echo -n "  velm: "
    measure "$bench" 127.0.0.1 "$VELM_PG_PORT" "$VELM_PG_TRUST_USER" "$VELM_PG_DATABASE" "$sql" 1000000
done
