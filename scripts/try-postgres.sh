#!/usr/bin/env bash
# Starts a private PostgreSQL server for trying the shared store: a fresh
# cluster in a temporary folder, reachable only through a Unix socket there
# (no TCP port), for the current user without a password. Prints the
# address to give the program and waits; Ctrl+C (or closing the terminal)
# stops the server and removes the folder with everything stored in it.
#
#   bash scripts/try-postgres.sh            # then, in another terminal:
#   build/bin/brivane --db 'postgresql:///brivane?host=/tmp/brivane-try-…'
#
# Two programs given the same address act as two workstations of a ward
# (start the second with its own HOME, so each has its own settings); with
# scripts/run-sim.sh each downloads from the simulated monitors.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
    echo "try-postgres: PostgreSQL is not installed (/usr/lib/postgresql/*/bin)" >&2
    exit 1
fi
if [ "$(id -u)" = 0 ]; then
    echo "try-postgres: run it as the user who runs the program, not as root" >&2
    exit 1
fi
dir=$(mktemp -d /tmp/brivane-try-XXXXXX)
stop() {
    "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
    rm -rf "$dir"
}
trap stop EXIT
trap 'exit 0' INT TERM HUP
"$bin/initdb" -D "$dir/data" -A peer -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log"
"$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -o "-k $dir -c listen_addresses=''" start >/dev/null
"$bin/createdb" -h "$dir" brivane
url="postgresql:///brivane?host=$dir"
echo "try-postgres: a private server is running; its log is $dir/server.log"
echo "try-postgres: start the program with:"
echo "    build/bin/brivane --db '$url'"
echo "try-postgres: or for every start, in ~/.config/Kavrelo/Brivane.conf (empty: the file again):"
echo "    [db]"
echo "    url=$url"
echo "try-postgres: moving a workstation's records in:"
echo "    build/bin/brivane-export migrate --db '$url' ~/.local/share/Kavrelo/Brivane/records.db"
echo "try-postgres: press Ctrl+C to stop it (everything stored in it is removed)."
while true; do sleep 3600; done
