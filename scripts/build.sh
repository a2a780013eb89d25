#!/usr/bin/env bash
# Configures (once) and builds into build/ with two jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BRIVANE_BUILD_DIR:-build}
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build_dir" -j2
