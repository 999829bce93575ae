#!/usr/bin/env bash
# From process start to the welcome window shown, with 200 saved profiles, under Xvfb.
#   bench/run-startup.sh BUILD-FOLDER [RUNS]
set -euo pipefail
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
build=${1:?build folder}
runs=${2:-10}
home=$(mktemp -d /tmp/velm-startup-XXXXXX)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/data/Velm"
python3 - "$home/data/Velm/connections.json" <<'PY'
import json, sys, uuid
profiles = []
for i in range(200):
    profiles.append({
        "id": str(uuid.uuid4()).upper(), "name": f"Connection {i}", "driver": "postgresql",
        "statusColor": "green", "tag": "production" if i % 2 else "", "safeMode": "silent",
        "filePath": "", "host": f"db-{i}.example", "port": 5432, "user": "app", "databaseName": "app",
        "passwordStorage": "keychain", "sslMode": "prefer", "sslNegotiation": "postgres",
        "sslKeyPath": "", "sslCertPath": "", "sslCAPath": "", "loadSystemSchemas": False,
        "disableChannelBinding": False, "tlsServerName": "", "disableNamedPreparedStatements": False,
        "httpURL": "", "cloudflareAccountID": "", "cloudflareDatabaseID": "", "snowflakeWarehouse": "",
        "snowflakeRole": "", "awsRegion": "", "gcpProjectID": "", "schemaName": "",
        "ssh": {"enabled": False, "host": "", "port": 22, "user": "", "identityFile": ""},
        "bootstrapSQL": "", "createdAt": "2026-01-01T00:00:00Z"})
json.dump(profiles, open(sys.argv[1], "w"))
PY
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home
export QT_QPA_PLATFORM=xcb
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    for i in $(seq '"$runs"'); do
        VELM_BENCH_START_NS=$(date +%s%N) "'"$build"'/bench/WelcomeStartupBench" 2>/dev/null
    done' | sort -n | awk '{ a[NR] = $1 } END { printf "startup to welcome window, %d runs: min %.1f ms, median %.1f ms, max %.1f ms\n", NR, a[1], a[int((NR + 1) / 2)], a[NR] }'
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
