#!/usr/bin/env bash
# The highlighter over a generated 1 MB script: the first call in a fresh process, several rounds,
# with the median, the best and the worst, and the heap the span list holds per input byte; then the
# warm calls (google benchmark). Keystrokes in the editor: bench/run-editor.sh.
#   bench/run-highlight.sh [build-dir] [rounds]
# VELM_BENCH_SIZE changes the script's size in bytes.
set -euo pipefail
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
rounds=${2:-9}
first="$build/bench/HighlightFirstCallBench"
warm="$build/bench/SQLHighlightBench"
[[ -x "$first" && -x "$warm" ]] || { echo "build $first and $warm first" >&2; exit 1; }
size=${VELM_BENCH_SIZE:-1048576}

for _ in $(seq "$rounds"); do "$first" "$size"; done | python3 -c '
import re, statistics, sys
runs = [line.strip() for line in sys.stdin if line.strip()]
def figures(name):
    return [float(re.search(name + r" ([0-9.]+)", run).group(1)) for run in runs]
first, cpu, second, held = figures("first"), figures("cpu"), figures("second"), figures("held")
print(f"first call in a fresh process: median {statistics.median(first):.1f} ms "
      f"(best {min(first):.1f}, worst {max(first):.1f}) over {len(runs)} runs")
print(f"its CPU time: median {statistics.median(cpu):.1f} ms (best {min(cpu):.1f}, worst {max(cpu):.1f})")
print(f"second call: median {statistics.median(second):.1f} ms")
print(f"span list held: {max(held):.2f} bytes per input byte")
print("last run: " + runs[-1])
'
echo "warm calls (google benchmark):"
"$warm" --benchmark_repetitions=${VELM_BENCH_REPETITIONS:-3} --benchmark_report_aggregates_only=true
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
