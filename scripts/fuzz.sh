#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang under ASan + UBSan + libFuzzer in
# their own build folder and runs all five side by side for a bounded time
# (seconds, first argument; default 120), each on seeds made from real files.
# An input that breaks a target is copied into fuzz/cases/<target>/, where
# tst_fuzzcases runs it with the normal suite once it is committed; the
# script then fails. With --build-only it builds the targets and the seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
build_only=false
if [ "${1:-}" = --build-only ]; then
    build_only=true
    shift
fi
seconds=${1:-120}
main_build=${BRIVANE_BUILD_DIR:-build}
build=${BRIVANE_FUZZ_BUILD_DIR:-build-fuzz}
targets=(record header page reply xmodem)

bash scripts/setup.sh --fuzz
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j2
# The seeds come from what the demo tool builds out of data/.
if [ ! -f "$main_build/CMakeCache.txt" ]; then
    cmake -S . -B "$main_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$main_build" -j2 --target brivane_demo_data
/usr/bin/python3 fuzz/seeds.py "$main_build" "$build/corpus"
$build_only && exit 0

export QT_QPA_PLATFORM=offscreen
# Qt keeps process-wide objects alive until exit; leaks are not what this hunts.
export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1
pids=()
for target in "${targets[@]}"; do
    mkdir -p "$build/artifacts/$target"
    rm -f "$build/artifacts/$target"/*
    limits=(-rss_limit_mb=2048 -timeout=60)
    case $target in
        reply|xmodem) limits+=(-max_len=16384) ;;
    esac
    "$build/fuzz_$target" "${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$target/" "$build/corpus/$target" \
        > "$build/fuzz_$target.log" 2>&1 &
    pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    status=0
    wait "${pids[$i]}" || status=$?
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/fuzz_$target.log" | grep -o '[0-9]*$' || echo '?')
    echo "fuzz_$target: ${seconds} s, $runs inputs, exit $status"
    found=("$build/artifacts/$target"/*)
    if [ $status -ne 0 ] || [ -e "${found[0]}" ]; then
        failed=1
        tail -n 40 "$build/fuzz_$target.log"
        mkdir -p "fuzz/cases/$target"
        for input in "${found[@]}"; do
            [ -e "$input" ] && cp "$input" "fuzz/cases/$target/" && echo "  saved fuzz/cases/$target/$(basename "$input")"
        done
    fi
done
exit $failed
