#!/usr/bin/env bash
# Reads 1,000,000 rows of five columns (UInt64, UInt64, String, Float64, DateTime) from a throw-away
# local clickhouse-server through Velm's adapter (HTTP, the Native format read as it arrives, each value
# written as the server's text) and through clickhouse-client (native protocol, TSV to /dev/null),
# taking turns, and prints the median wall time and the peak memory of each process. "curl alone" asks
# the HTTP interface for the same reply (Native) and throws it away: the server's own share of the
# adapter's time; "curl alone, text" does so for the text format the adapter read before
# (TabSeparatedWithNamesAndTypes), which costs the server more to write.
#   bench/run-clickhouse.sh [BUILD_DIR]
# VELM_BENCH_SIZES and VELM_BENCH_ROUNDS change the sizes (rows) and rounds (default 5).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bench=$build/bench/FetchBench
[[ -x "$bench" ]] || { echo "build $bench first" >&2; exit 1; }
sizes=${VELM_BENCH_SIZES:-1000000}
rounds=${VELM_BENCH_ROUNDS:-5}

base=$(mktemp -d /tmp/velm-bench-XXXXXX)
chmod 755 "$base"
touch "$base/env"
stop() {
    if [[ -f "$base/pids" ]]; then
        while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$base/pids"
        while read -r pid; do
            for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        done <"$base/pids"
    fi
    rm -rf "$base"
}
trap stop EXIT
"$root/scripts/servers/clickhouse.start" "$base" >/dev/null
set -a
. "$base/env"
set +a

client=(clickhouse-client --host 127.0.0.1 --port "$VELM_CLICKHOUSE_TCP_PORT")
for size in $sizes; do
    "${client[@]}" --query "DROP TABLE IF EXISTS default.bench"
    "${client[@]}" --query "CREATE TABLE default.bench (i UInt64, b UInt64, t String, f Float64, ts DateTime) ENGINE = MergeTree ORDER BY i"
    "${client[@]}" --query "INSERT INTO default.bench SELECT number, number * 1000003, hex(MD5(toString(number))), number / 7, toDateTime(1700000000 + number) FROM system.numbers LIMIT $size"
    sql="SELECT i, b, t, f, ts FROM default.bench ORDER BY i"
    echo "$size rows, $("${client[@]}" --query "$sql" --format TSV | wc -c) bytes as TSV:"
    quoted() { python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$sql"$'\n'"FORMAT $1"; }
    native=$(quoted Native)
    text=$(quoted TabSeparatedWithNamesAndTypes)
    "$root/bench/sidebyside.py" "$rounds" \
        "clickhouse-client TSV > /dev/null" "exec ${client[*]} --query '$sql' --format TSV >/dev/null" \
        "velm execute" "exec $bench clickhouse http://127.0.0.1:$VELM_CLICKHOUSE_HTTP_PORT default '$sql' $size" \
        "curl alone (HTTP, same reply)" "exec curl -s --fail -o /dev/null --data-binary @/dev/null 'http://127.0.0.1:$VELM_CLICKHOUSE_HTTP_PORT/?query=$native'" \
        "curl alone, text (HTTP)" "exec curl -s --fail -o /dev/null --data-binary @/dev/null 'http://127.0.0.1:$VELM_CLICKHOUSE_HTTP_PORT/?query=$text'"
done
