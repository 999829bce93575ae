# Sourced by the TDS benchmarks after postgres-server.sh: starts the scripted TDS peer in $base with a
# login "velm" and two batches of $rows generated rows of the given columns (a JSON list): "SELECT bench",
# and "SELECT bench raw", after which the peer closes the connection. Sets $peer and $port, and stops the
# peer, then the PostgreSQL server, when the script exits. Needs $root, $base and $rows.
start_tds_peer() {
    local columns=$1
    cat >"$base/tds-script.json" <<JSON
{"login": {"user": "velm", "password": "Peer-Pass-1"},
 "batches": [
   {"sql": "SELECT bench", "reply": [{"result": {"columns": $columns, "generate": $rows}}, {"done": {"count": $rows}}]},
   {"sql": "SELECT bench raw", "reply": [{"result": {"columns": $columns, "generate": $rows}},
                                         {"done": {"count": $rows}}, {"close": true}]}]}
JSON
    python3 "$root/tests/Support/tds_peer.py" --port-file "$base/tds-port" --script "$base/tds-script.json" \
        --encryption not-sup 2>"$base/tds-peer.log" &
    peer=$!
    trap 'kill "$peer" 2>/dev/null || true; stop' EXIT
    for _ in $(seq 100); do [[ -s "$base/tds-port" ]] && break; sleep 0.1; done
    port=$(cat "$base/tds-port")
}
