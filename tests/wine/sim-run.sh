#!/usr/bin/env bash
# One run of a Windows program under Wine against the simulated unit.
#
#   tests/wine/sim-run.sh --sim PATH/tolvane-sim --prefix WINEPREFIX --com N --out DIR \
#       [--sim-arg ARG]... [--interrupt-after SECONDS] -- PROGRAM.exe [ARG]...
#
# Starts the simulated unit on a new pseudo-terminal with the --sim-arg
# options, points COM N of the Wine prefix at it (scripts/wine-env map), runs
# PROGRAM.exe under Wine with the given arguments, then ends the unit (SIGTERM
# unless it ended by itself, e.g. with --exit-after-end) and collects
# (--interrupt-after: SIGINT to the program after that long, which Wine
# passes on as Ctrl-C):
#   DIR/program.out, DIR/program.err, DIR/program.status   the Windows program's
#   DIR/sim.out (the unit's report), DIR/sim.err, DIR/sim.status
# The files are printed too; the exit status is 0 when both ran, whatever
# their statuses (checking them is the caller's), else 2.
# Helpers for callers: `source tests/wine/sim-run.sh --functions-only`.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
wine_env="$here/../../scripts/wine-env"
source "$here/sim-stop.sh"

# A Linux path as Wine's drive Z: sees it.
winpath() {
    local p="$1"
    printf 'Z:%s' "${p//\//\\}"
}

# The last line of FILE that starts with KEY, without KEY.
field() {
    sed -n "s/^$2//p" "$1" | tail -n 1
}

if [ "${1:-}" = "--functions-only" ]; then
    return 0 2>/dev/null || exit 0
fi

sim="" prefix="" com="" out="" interrupt_after=""
sim_args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --sim) sim="$2"; shift 2 ;;
        --prefix) prefix="$2"; shift 2 ;;
        --com) com="$2"; shift 2 ;;
        --out) out="$2"; shift 2 ;;
        --sim-arg) sim_args+=("$2"); shift 2 ;;
        --interrupt-after) interrupt_after="$2"; shift 2 ;;
        --) shift; break ;;
        *) echo "sim-run: unknown option $1" >&2; exit 2 ;;
    esac
done
if [ -z "$sim" ] || [ -z "$prefix" ] || [ -z "$com" ] || [ -z "$out" ] || [ $# -lt 1 ]; then
    sed -n '2,16p' "$0" >&2
    exit 2
fi
mkdir -p "$out"
rm -f "$out"/program.* "$out"/sim.*

"$sim" "${sim_args[@]}" >"$out/sim.out" 2>"$out/sim.err" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true' EXIT
device=""
for _ in $(seq 1 200); do
    device="$(field "$out/sim.out" 'TOLVANE_COM1=')"
    [ -n "$device" ] && break
    if ! kill -0 "$sim_pid" 2>/dev/null; then
        break
    fi
    sleep 0.05
done
if [ -z "$device" ]; then
    echo "sim-run: the simulated unit did not start" >&2
    cat "$out/sim.err" >&2
    exit 2
fi

"$wine_env" --prefix "$prefix" map "$com" "$device"
set +e
# wine-env and Wine exec one another: the program keeps this process's id.
"$wine_env" --prefix "$prefix" run "$@" >"$out/program.out" 2>"$out/program.err" </dev/null &
program_pid=$!
if [ -n "$interrupt_after" ]; then
    # Counted from when the Windows program runs, not its shell or Wine's loader.
    for _ in $(seq 1 400); do
        head -z -n 1 "/proc/$program_pid/cmdline" 2>/dev/null | tr -d '\0' | grep -q '\.exe$' && break
        sleep 0.05
    done
    sleep "$interrupt_after"
    kill -INT "$program_pid" 2>/dev/null
fi
wait "$program_pid"
echo $? >"$out/program.status"
set -e

stop_sim
"$wine_env" --prefix "$prefix" map "$com" "$prefix/ports/none"

for f in program.out program.err program.status sim.out sim.err sim.status; do
    echo "---- $f"
    cat "$out/$f"
done
