#!/usr/bin/env bash
# Fetches tables of five columns (int, bigint, text, numeric, timestamptz) from a throw-away local
# server at 100,000, 1,000,000 and 3,000,000 rows, through Velm's adapter, through psql and through
# COPY TO STDOUT, taking turns, and prints the median wall time and the peak memory of each process.
#   bench/run-postgres.sh [BUILD_DIR]
# VELM_BENCH_SIZES and VELM_BENCH_ROUNDS change the sizes (rows) and rounds (default 5).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bench=$build/bench/FetchBench
[[ -x "$bench" ]] || { echo "build $bench first" >&2; exit 1; }
sizes=${VELM_BENCH_SIZES:-100000 1000000 3000000}
rounds=${VELM_BENCH_ROUNDS:-5}

. "$root/bench/postgres-server.sh"

for size in $sizes; do
    psql -v ON_ERROR_STOP=1 -q -h "$VELM_PG_SOCKET_DIR" -p "$VELM_PG_PORT" -U postgres -d "$VELM_PG_DATABASE" <<SQL
CREATE TABLE bench_$size AS
SELECT g::int AS i, g::bigint * 1000003 AS b, md5(g::text) AS t, (g / 7.0)::numeric(18, 6) AS n,
       timestamptz '2024-01-01 00:00:00+00' + g * interval '1 second' AS ts
FROM generate_series(1, $size) g;
GRANT SELECT ON bench_$size TO PUBLIC;
VACUUM ANALYZE bench_$size;
SQL
done

conninfo="host=127.0.0.1 port=$VELM_PG_PORT user=$VELM_PG_TRUST_USER dbname=$VELM_PG_DATABASE sslmode=disable"
velm=("$bench" postgres 127.0.0.1 "$VELM_PG_PORT" "$VELM_PG_TRUST_USER" "$VELM_PG_DATABASE")
echo "empty adapter process: $("${velm[@]}" "SELECT 1" 1)"
for size in $sizes; do
    sql="SELECT i, b, t, n, ts FROM bench_$size"
    echo "$size rows, $(psql "$conninfo" -At -c "COPY bench_$size TO STDOUT" | wc -c) bytes as COPY text:"
    "$root/bench/sidebyside.py" "$rounds" \
        "COPY bench_$size TO STDOUT > /dev/null" "exec psql '$conninfo' -c 'COPY bench_$size TO STDOUT' >/dev/null" \
        "psql -At > /dev/null" "exec psql '$conninfo' -At -c '$sql' -o /dev/null" \
        "velm execute" "exec ${velm[*]} '$sql' $size"
done
