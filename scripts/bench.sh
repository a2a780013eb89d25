#!/usr/bin/env bash
# Installs what the benchmarks need, builds, and runs them one after another
# (or only those named: decode render export startup scan transfer simulator download
# sharedstore).
# Each prints its own table. The window benchmark runs on a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --bench
bash scripts/build.sh
bin="${BRIVANE_BUILD_DIR:-build}/bin"
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(decode render export startup scan transfer simulator download sharedstore)
for name in "${names[@]}"; do
    echo "== bench_$name"
    if [ "$name" = startup ]; then
        xvfb-run -a -s "-screen 0 1600x900x24" "$bin/bench_startup"
    elif [ "$name" = scan ]; then
        # The program's log lines go to a file, as from a desktop session.
        "$bin/bench_scan" 2> "$bin/bench_scan.stderr"
    else
        "$bin/bench_$name"
    fi
done
