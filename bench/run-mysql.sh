#!/usr/bin/env bash
# Fetches 1,000,000 rows of five columns (int, bigint, varchar, decimal, datetime) from a throw-away
# local MariaDB server, through Velm's adapter and through `mariadb --batch`, and prints wall time and
# peak memory of both.
#   bench/run-mysql.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bench=$build/bench/MySQLFetchBench
[[ -x "$bench" ]] || { echo "build $bench first" >&2; exit 1; }

base=$(mktemp -d /tmp/velm-bench-XXXXXX)
chmod 755 "$base"
touch "$base/env"
(umask 077 && touch "$base/secrets")
stop() {
    "$root/scripts/servers/mariadb.stop" "$base" || true
    if [[ -f "$base/pids" ]]; then
        while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$base/pids"
    fi
    rm -rf "$base"
}
trap stop EXIT
"$root/scripts/servers/test-ca" "$base"
"$root/scripts/servers/mariadb.start" "$base" >/dev/null
set -a
. "$base/env"
. "$base/secrets"
set +a

mariadb --no-defaults -S "$VELM_MARIADB_SOCKET" -u root <<SQL
CREATE DATABASE velm_bench;
USE velm_bench;
CREATE TABLE velm_bench.bench_rows (i INT, b BIGINT, t VARCHAR(32), n DECIMAL(18, 6), ts DATETIME) ENGINE=InnoDB;
INSERT INTO velm_bench.bench_rows
SELECT seq, seq * 1000003, MD5(seq), seq / 7.0, TIMESTAMP '2024-01-01 00:00:00' + INTERVAL seq SECOND
FROM seq_1_to_1000000;
SQL

sql='SELECT i, b, t, n, ts FROM bench_rows'
client=(mariadb --no-defaults -h 127.0.0.1 -P "$VELM_MARIADB_PORT" -u "$VELM_MARIADB_NATIVE_USER"
    -p"$VELM_MARIADB_NATIVE_PASSWORD" --skip-ssl velm_bench)
raw=$("${client[@]}" --batch -e "$sql" | wc -c)
echo "raw text (mariadb --batch output): $((raw / 1024 / 1024)) MB"

# Wall time and peak RSS of one child process; with --discard its output goes to /dev/null.
measure() {
    python3 - "$@" <<'PY'
import resource, subprocess, sys, time
args = sys.argv[1:]
discard = args[0] == "--discard"
if discard:
    args = args[1:]
start = time.monotonic()
out = subprocess.run(args, stdout=subprocess.DEVNULL if discard else subprocess.PIPE, check=True).stdout
wall = time.monotonic() - start
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
print(f"wall {wall:.3f} s  peak RSS {peak:.1f} MB  {'' if discard else out.decode().strip()}")
PY
}
for run in 1 2 3; do
    echo "run $run"
    echo -n "  mariadb --batch: "
    measure --discard "${client[@]}" --batch -e "$sql"
    echo -n "  velm:            "
    measure "$bench" 127.0.0.1 "$VELM_MARIADB_PORT" "$VELM_MARIADB_NATIVE_USER" "$VELM_MARIADB_NATIVE_PASSWORD" \
        velm_bench "$sql" 1000000
done
