#!/usr/bin/env bash
# Lists 100,000 keys of a throw-away local redis-server through Velm and through redis-cli --scan,
# and prints wall time and peak memory of each. Velm's key browser lists at most 10,000 keys, each
# with its TYPE; "velm all" lists every key the same way without that cap.
#   bench/run-redis.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bench=$build/bench/RedisKeysBench
[[ -x "$bench" ]] || { echo "build $bench first" >&2; exit 1; }

base=$(mktemp -d /tmp/velm-bench-XXXXXX)
chmod 755 "$base"
touch "$base/env"
(umask 077 && touch "$base/secrets")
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
. "$base/secrets"
set +a
cli=(redis-cli -h "$VELM_REDIS_HOST" -p "$VELM_REDIS_PORT" -a "$VELM_REDIS_PASSWORD" --no-auth-warning)
"${cli[@]}" eval "for i = 1, 100000 do redis.call('SET', 'key:' .. i, i) end" 0 >/dev/null
echo "keys on the server: $("${cli[@]}" dbsize)"

measure() { "$root/bench/measure" "$@"; }
for run in 1 2 3; do
    echo "run $run"
    echo -n "  redis-cli --scan: "
    measure sh -c "$(printf '%q ' "${cli[@]}") --scan > /dev/null"
    echo -n "  velm adapter:     "
    measure "$bench" "$VELM_REDIS_HOST" "$VELM_REDIS_PORT" "$VELM_REDIS_PASSWORD" adapter
    echo -n "  velm all:         "
    measure "$bench" "$VELM_REDIS_HOST" "$VELM_REDIS_PORT" "$VELM_REDIS_PASSWORD" all
done
