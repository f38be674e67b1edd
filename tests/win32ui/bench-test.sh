#!/usr/bin/env bash
# One test of tolvane-bench.exe's window under Wine, driven by
# tolvane-bench-driver.exe against several simulated units.
#
#   bench-test.sh SCENARIO HOST_BUILD BENCH_EXE DRIVER_EXE PREFIX OUTDIR
#
#   outcomes   COM1..COM8 each a unit of its own kind: every outcome in its row
#   question   a question answered for one unit while another loads
#   finish     a station on COM1: Finish during the load
#   stop       Stop during a load on COM1, then Retry failed
#   close      the window closed during a load on COM1
#   keyboard   keys only: COM2's box cleared, Enter starts, COM1 loads
#   adapter    COM8 named by a link (TOLVANE_COM8) that comes and goes
set -euo pipefail

scenario="$1" host="$2" exe="$3" driver="$4" prefix="$5" out="$6/bench-$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export GUI_SIM="$host/sim/tolvane-sim"
# shellcheck source=gui-env.sh
source "$here/gui-env.sh"
export LC_ALL=C.UTF-8

rm -rf "$out"
mkdir -p "$out"
trap gui_stop EXIT

winpath() { local p="$1"; printf 'Z:%s' "${p//\//\\}"; }

gui_start_x
gui_prefix "$prefix"
for n in 1 2 3 4 5 6 7 8; do gui_map "$n" none; done

image="$out/BRNR15M01.bin"
"$GUI_SIM" --write-sample "$image" >/dev/null
win_image="$(winpath "$image")"

# unit N NAME [SIM-ARG]...: a simulated unit on COM N, its report in OUT/NAME.out.
unit() {
    local n="$1" name="$2"
    shift 2
    gui_sim "$out/$name.out" --timeout-s 280 "$@"
    gui_map "$n" "$GUI_PTY"
}

# Ends every unit; then their reports are complete.
end_units() {
    local pid
    for pid in "${gui_sim_pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}

status=0
case "$scenario" in
    outcomes)
        # Only newer: a unit at the file's version or a later one is left alone.
        unit 1 loaded --compare "$image"
        unit 2 current --version 6
        unit 3 silent --silent
        unit 4 nak-twice --wrong-ack 3:1 --wrong-ack 3:2
        unit 5 pulled --close-after 5
        unit 6 other-model --model r13
        unit 7 newer --version 7
        # COM 8 opens nothing. Every unit's row goes to the record's file.
        record="$out/station.sqlite"
        TOLVANE_RECORD="$(winpath "$record")" TOLVANE_OPERATOR=wine-bench \
            wine "$driver" outcomes "$(winpath "$exe")" "--only-newer -s 9600 $win_image" \
            "record=Record kept in Z:\\" \
            "COM1=loaded" \
            "COM2=already current" \
            "COM3=failed: the unit was not accepted (\"No Response\")" \
            "COM4=failed: the load failed (\"Load Failed\", block 3 refused by the unit); partly written" \
            "COM5=failed: the load failed (\"Load Failed\", the line was lost at block 6); partly written" \
            "COM6=failed: the file was refused" \
            "COM7=already current" \
            "COM8=failed: the port could not be opened" || status=$?
        end_units
        grep -q '^memory equals file: yes' "$out/loaded.out" ||
            { echo "FAIL the loaded unit's memory does not equal the file"; status=1; }
        rows="$("$host/src/ui/console/tolvane-cli" --history --csv --record "$record" | tail -n +2)"
        echo "$rows" | sed 's/^/record: /'
        [ "$(echo "$rows" | grep -c .)" = 8 ] || { echo "FAIL the record holds not 8 rows"; status=1; }
        ;;
    question)
        # COM 2's unit is at the file's version: its question is answered
        # (OK) only once COM 1's load, paced like a real line, has gone on meanwhile.
        unit 1 loading --pace 115200 --compare "$image"
        unit 2 asking --version 6 --compare "$image"
        # The record named on the command line, rather than by TOLVANE_RECORD.
        TOLVANE_OPERATOR=wine-bench wine "$driver" outcomes "$(winpath "$exe")" \
            "-p COM1,COM2 -s 9600 --record $(winpath "$out/bench.sqlite") $win_image" \
            "record=Record kept in $(winpath "$out/bench.sqlite")" \
            "?COM2" "COM1=loaded" "COM2=loaded" || status=$?
        end_units
        [ "$("$host/src/ui/console/tolvane-cli" --history --csv --record "$out/bench.sqlite" |
            grep -c ',loaded,0,')" = 2 ] || { echo "FAIL the record holds not 2 loaded rows"; status=1; }
        for name in loading asking; do
            grep -q '^memory equals file: yes' "$out/$name.out" ||
                { echo "FAIL $name: the unit's memory does not equal the file"; status=1; }
        done
        ;;
    finish)
        unit 1 station --pace 115200 --compare "$image"
        wine "$driver" finish "$(winpath "$exe")" "--station -p COM1 -s 9600 $win_image" COM1 ||
            status=$?
        ;;
    stop)
        # Stopped between frames, then loaded whole by Retry failed.
        unit 1 paced --pace 115200 --compare "$image"
        wine "$driver" stop "$(winpath "$exe")" "-p COM1 -s 9600 $win_image" COM1 || status=$?
        end_units
        for line in "start frames: 2" "memory equals file: yes"; do
            grep -qx "$line" "$out/paced.out" || { echo "FAIL the unit's report lacks '$line'"; status=1; }
        done
        ;;
    close)
        unit 1 paced --pace 115200
        wine "$driver" close "$(winpath "$exe")" "-p COM1 -s 9600 $win_image" COM1 || status=$?
        end_units
        if ! grep -qx 'end frame: none' "$out/paced.out"; then
            echo "FAIL the load was not stopped before its end frame"
            status=1
        fi
        ;;
    keyboard)
        unit 1 keep --compare "$image"
        unit 2 drop
        wine "$driver" keyboard "$(winpath "$exe")" "-p COM1,COM2 -s 9600 $win_image" COM1 COM2 ||
            status=$?
        end_units
        grep -q '^start frames: 0' "$out/drop.out" ||
            { echo "FAIL the unit whose box was cleared was loaded"; status=1; }
        ;;
    adapter)
        # The driver asks for the adapter (a link to the unit's line) to be
        # plugged in (LINK.plug) and pulled out (LINK.pull).
        gui_sim "$out/adapter.out" --timeout-s 280
        link="$out/adapter8"
        (
            for _ in $(seq 1 1200); do
                if [ -e "$link.plug" ]; then ln -sfn "$GUI_PTY" "$link"; rm -f "$link.plug"; fi
                if [ -e "$link.pull" ]; then rm -f "$link"; rm -f "$link.pull"; fi
                sleep 0.1
            done
        ) &
        watcher=$!
        TOLVANE_COM8="$(winpath "$link")" \
            wine "$driver" adapter "$(winpath "$exe")" "-s 9600 $win_image" COM8 \
            "$(winpath "$link")" || status=$?
        kill "$watcher" 2>/dev/null || true
        ;;
    *)
        echo "bench-test.sh: unknown scenario $scenario" >&2
        exit 2
        ;;
esac
echo "bench $scenario: status $status"
exit "$status"
