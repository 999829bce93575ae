#!/usr/bin/env bash
# From process start to the welcome window shown, with 200 saved profiles, under Xvfb, taking turns
# with a bare Qt Widgets window built the same way (BareWindowStartupBench): the difference is Velm's.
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
for program in WelcomeStartupBench BareWindowStartupBench; do
    [[ -x "$build/bench/$program" ]] || { echo "build $build/bench/$program first" >&2; exit 1; }
done
# One X server for every run, so that its start-up counts in neither side.
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    for i in $(seq '"$runs"'); do
        for program in WelcomeStartupBench BareWindowStartupBench; do
            echo "$program $(VELM_BENCH_START_NS=$(date +%s%N) "'"$build"'/bench/$program" 2>/dev/null)"
        done
    done' | python3 -c '
import statistics, sys
runs = {}
for line in sys.stdin:
    name, shown, *steps = line.split()
    figures = {"shown": float(shown)}
    figures.update((steps[i], float(steps[i + 1])) for i in range(0, len(steps), 2))
    runs.setdefault(name, []).append(figures)
for name, label in (("WelcomeStartupBench", "velm, 200 profiles, to the welcome window"),
                    ("BareWindowStartupBench", "bare Qt Widgets window")):
    t = sorted(run["shown"] for run in runs[name])
    print(f"{label}: {len(t)} runs: min {t[0]:.1f} ms, median {statistics.median(t):.1f} ms, max {t[-1]:.1f} ms")
    steps = [(step, statistics.median(run[step] for run in runs[name]))
             for step in ("main", "application", "window")]
    # main: the libraries loaded; application: the QApplication made; window: the window built and shown.
    print("  medians since launch: " + ", ".join(f"{step} {ms:.1f} ms" for step, ms in steps))
'
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
