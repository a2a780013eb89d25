#!/usr/bin/env bash
# The whole suite once under AddressSanitizer + UndefinedBehaviorSanitizer
# (build-asan/), then the threaded suites under ThreadSanitizer (build-tsan/):
# the Bluetooth manager and the device link (tests/ble, tests/link) and the
# window with the manager (tst_mainwindowdevices). Each build has its own
# folder; any report fails its test. Arguments: asan, tsan or both (default),
# after --build-only to build without running the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build_only=false
if [ "${1:-}" = --build-only ]; then
    build_only=true
    shift
fi
steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(asan tsan)
bash scripts/setup.sh

configure() {
    local dir=$1
    shift
    # -O1 and line tables only: sanitizer builds compile two to three times
    # slower than plain ones, and reports still name file and line.
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
            -DBRIVANE_BENCHMARKS=OFF "$@" >/dev/null
    fi
}

for step in "${steps[@]}"; do
    case $step in
    asan)
        dir=${BRIVANE_ASAN_BUILD_DIR:-build-asan}
        configure "$dir" -DBRIVANE_SANITIZE=address,undefined
        cmake --build "$dir" -j2
        $build_only && continue
        # Undefined behaviour stops the test instead of printing and going on.
        # Leaks are not hunted: Qt and fontconfig keep process-wide caches
        # until exit.
        (cd "$dir" && ASAN_OPTIONS=detect_leaks=0 \
            UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 QT_QPA_PLATFORM=offscreen \
            ctest --output-on-failure -j"${BRIVANE_TEST_JOBS:-6}" --timeout 1800)
        ;;
    tsan)
        dir=${BRIVANE_TSAN_BUILD_DIR:-build-tsan}
        configure "$dir" -DBRIVANE_SANITIZE=thread
        targets=(brivane)
        for src in tests/ble/tst_*.cpp tests/link/tst_*.cpp tests/ui/tst_mainwindowdevices.cpp; do
            targets+=("$(basename "$src" .cpp)")
        done
        cmake --build "$dir" -j2 --target "${targets[@]}"
        $build_only && continue
        # Qt and libdbus are not built for the sanitizer: the locks and atomic
        # reference counts inside them are invisible to it, so what they do
        # through the intercepted calls (free, memcpy, pthread_*) is not
        # checked; every access of our own code still is.
        (cd "$dir" && TSAN_OPTIONS="suppressions=$root/scripts/tsan.supp:second_deadlock_stack=1:ignore_noninstrumented_modules=1" \
            QT_QPA_PLATFORM=offscreen \
            ctest --output-on-failure -j"${BRIVANE_TEST_JOBS:-6}" --timeout 1800 -R '^(ble|link)/|/tst_mainwindowdevices(/|$)')
        ;;
    *)
        echo "unknown step: $step (asan or tsan)" >&2
        exit 2
        ;;
    esac
done
