#!/usr/bin/env bash
# One run of a Linux program against the simulated unit, the reference for
# the Windows runs:
#
#   tests/wine/sim-run-linux.sh SIM OUT_DIR [SIM_OPTION]... -- PROGRAM [ARG]...
#
# PROGRAM gets `-p DEVICE` (the unit's pseudo-terminal) before its arguments.
# Leaves OUT_DIR/program.{out,err,status} and OUT_DIR/sim.{out,err,status}.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/sim-stop.sh"

sim="$1" out="$2"
shift 2
sim_args=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    sim_args+=("$1")
    shift
done
shift
mkdir -p "$out"
rm -f "$out"/program.* "$out"/sim.*

"$sim" "${sim_args[@]}" >"$out/sim.out" 2>"$out/sim.err" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true' EXIT
device=""
for _ in $(seq 1 200); do
    device="$(sed -n 's/^TOLVANE_COM1=//p' "$out/sim.out")"
    [ -n "$device" ] && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.05
done
[ -n "$device" ] || { echo "sim-run-linux: the simulated unit did not start" >&2; exit 2; }

program="$1"
shift
set +e
"$program" -p "$device" "$@" >"$out/program.out" 2>"$out/program.err" </dev/null
echo $? >"$out/program.status"
set -e
stop_sim
