#!/usr/bin/env bash
# Installs, builds and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
cd "${BRIVANE_BUILD_DIR:-build}"
# Most suites spend their time waiting on the simulated monitor, so more
# processes than cores overlap those waits (the long suites run as shards).
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"${BRIVANE_TEST_JOBS:-6}" --timeout 900
