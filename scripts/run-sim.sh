#!/usr/bin/env bash
# Tries the program without hardware: installs, builds, starts the simulator
# (a private BlueZ bus with two monitors holding real recordings and one
# device that is not a monitor), runs the program against it and stops the
# simulator when the program exits. Arguments are passed on to the program.
# Notifications are paced like a Bluetooth LE link, so a download takes
# seconds, as with a real monitor. A monitor whose record was downloaded and
# erased records a new one 30 s later, so downloading can be tried again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
build_dir=${BRIVANE_BUILD_DIR:-build}

# The simulator ends when this pipe to its standard input closes, so it goes
# with this script however the script ends.
coproc SIM { exec /usr/bin/python3 sim/brivane_sim.py --monitors sim/monitors.json --blob-dir "$build_dir/share/sim" \
    --pace 20,6,7.5 --rerecord-after 30; }
sim_pid=$SIM_PID
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT
if ! read -r -t 30 ready <&"${SIM[0]}" || [[ $ready != BRIVANE_SIM_BUS=* ]]; then
    echo "run-sim: the simulator did not start" >&2
    exit 1
fi
export DBUS_SYSTEM_BUS_ADDRESS=${ready#BRIVANE_SIM_BUS=}
echo "run-sim: simulated monitors on $DBUS_SYSTEM_BUS_ADDRESS"
"$build_dir/bin/brivane" "$@"
