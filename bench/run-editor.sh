#!/usr/bin/env bash
# A 50 MB script in a query tab (offscreen, or under Xvfb with VELM_BENCH_XVFB=1): set and then pasted,
# and a comment and a string opened and closed on its first line (the colours of every line below
# change), each to the window answering an event again (the target: within 50 ms of the keystroke)
# and to its colours complete (made in slices between events), then keystrokes in it, from the key
# pressed to the editor repainted, colours included; the median and the worst over each run.
#   bench/run-editor.sh [build-dir] [megabytes] [runs]
set -euo pipefail
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
megabytes=${2:-50}
runs=${3:-3}
bench="$build/bench/EditorKeystrokeBench"
[[ -x "$bench" ]] || { echo "build $bench first (cmake --build $build --target EditorKeystrokeBench)" >&2; exit 1; }
for run in $(seq "$runs"); do
    echo "run $run:"
    if [[ ${VELM_BENCH_XVFB:-0} == 1 ]]; then
        QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "$bench" "$megabytes"
    else
        QT_QPA_PLATFORM=offscreen "$bench" "$megabytes"
    fi
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
