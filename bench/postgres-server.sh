# Sourced by the PostgreSQL benchmarks: starts the test server on 127.0.0.1 in a throw-away folder,
# exports its environment (VELM_PG_PORT, VELM_PG_SOCKET_DIR, ...) and stops it when the script exits.
# Needs $root, the checkout.
base=$(mktemp -d /tmp/velm-bench-XXXXXX)
chmod 755 "$base"
touch "$base/env"
stop() {
    [[ -x "$root/scripts/servers/postgres.stop" ]] && "$root/scripts/servers/postgres.stop" "$base" || true
    if [[ -f "$base/pids" ]]; then
        while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$base/pids"
    fi
    rm -rf "$base"
}
trap stop EXIT
"$root/scripts/servers/test-ca" "$base" >/dev/null
"$root/scripts/servers/postgres.start" "$base" >/dev/null
set -a
. "$base/env"
set +a
