#!/usr/bin/env bash
# Installs, builds and starts the program. Arguments are passed on
# (for example --demo).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
exec "${BRIVANE_BUILD_DIR:-build}/bin/brivane" "$@"
