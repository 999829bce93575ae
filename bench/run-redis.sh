#!/usr/bin/env bash
# Lists 100,000 keys of a throw-away local redis-server through Velm and through redis-cli --scan,
# taking turns, and prints the median wall time and the peak memory of each process. Velm's key browser lists at most 10,000 keys, each
# with its TYPE; "velm all" lists every key the same way without that cap.
#   bench/run-redis.sh [BUILD_DIR]
# VELM_BENCH_ROUNDS changes the rounds (default 5).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bench=$build/bench/RedisKeysBench
[[ -x "$bench" ]] || { echo "build $bench first" >&2; exit 1; }

base=$(mktemp -d /tmp/velm-bench-XXXXXX)
chmod 755 "$base"
touch "$base/env"
stop() {
    if [[ -f "$base/pids" ]]; then
        while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$base/pids"
    fi
    rm -rf "$base"
}
trap stop EXIT
"$root/scripts/servers/test-ca" "$base"
"$root/scripts/servers/redis.start" "$base" >/dev/null
set -a
. "$base/env"
set +a
cli=(redis-cli -h "$VELM_REDIS_HOST" -p "$VELM_REDIS_PORT" -a "$VELM_REDIS_PASSWORD" --no-auth-warning)
"${cli[@]}" eval "for i = 1, 100000 do redis.call('SET', 'key:' .. i, i) end" 0 >/dev/null
echo "keys on the server: $("${cli[@]}" dbsize)"

export REDISCLI_AUTH=$VELM_REDIS_PASSWORD
cli="redis-cli -h $VELM_REDIS_HOST -p $VELM_REDIS_PORT"
"$root/bench/sidebyside.py" "${VELM_BENCH_ROUNDS:-5}" \
    "redis-cli --scan > /dev/null" "exec $cli --scan >/dev/null" \
    "velm adapter" "exec '$bench' $VELM_REDIS_HOST $VELM_REDIS_PORT \"\$REDISCLI_AUTH\" adapter" \
    "velm all" "exec '$bench' $VELM_REDIS_HOST $VELM_REDIS_PORT \"\$REDISCLI_AUTH\" all"
