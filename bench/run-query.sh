#!/usr/bin/env bash
# A 100,000-row, 10-column query against a throw-away local server, run through the query tab
# (Run to the grid painted, offscreen) and through the adapter alone, taking turns; prints both
# medians and their ratio.
#   bench/run-query.sh [BUILD_DIR]
# VELM_BENCH_ROUNDS changes the rounds (default 7).
set -euo pipefail
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bench=$build/bench/QueryRunBench
[[ -x "$bench" ]] || { echo "build $bench first" >&2; exit 1; }
rounds=${VELM_BENCH_ROUNDS:-7}

. "$root/bench/postgres-server.sh"

psql -v ON_ERROR_STOP=1 -q -h "$VELM_PG_SOCKET_DIR" -p "$VELM_PG_PORT" -U postgres -d "$VELM_PG_DATABASE" <<SQL
CREATE TABLE bench_grid AS
SELECT g::int AS id, 'customer ' || g AS name, (g * 1.25)::numeric(12, 2) AS amount,
       timestamptz '2024-01-01 00:00:00+00' + g * interval '1 minute' AS placed, g % 7 AS weekday,
       CASE WHEN g % 11 = 0 THEN NULL ELSE 'Lisbon' END AS city, g / 3.0::float8 AS ratio,
       md5(g::text) AS padding, -g::bigint AS negative, g % 2 = 0 AS flag
FROM generate_series(1, 100000) g;
GRANT SELECT ON bench_grid TO PUBLIC;
VACUUM ANALYZE bench_grid;
SQL

echo "SELECT * FROM bench_grid (100,000 rows x 10 columns):"
"$bench" 127.0.0.1 "$VELM_PG_PORT" "$VELM_PG_TRUST_USER" "$VELM_PG_DATABASE" "SELECT * FROM bench_grid" 100000 "$rounds"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
