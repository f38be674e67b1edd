#!/usr/bin/env bash
# A row of tolvane-bench read through the real accessibility bus: the window on
# an X server of its own (Xvfb) with Qt's AT-SPI bridge, a session bus with the
# AT-SPI registry (dbus-run-session activates it), one simulated unit; the
# reader is atspi_row.py (pyatspi).
#   atspi-row-test.sh TOLVANE_BENCH TOLVANE_SIM
set -euo pipefail
bench="$(realpath "$1")"
sim="$(realpath "$2")"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d /tmp/tolvane-atspi.XXXXXX)"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# Inside the session bus: the unit, the window, the reader.
if [ "${ATSPI_INSIDE:-}" = 1 ]; then
    cd "$work"
    "$sim" --model r15 --write-sample BRNR15M_ATSPI.BIN --sample-blocks 100 >/dev/null
    : >sim.txt  # there to be read before the simulator has started
    "$sim" --timeout-s 120 >sim.txt 2>&1 &
    pids+=($!)
    device=""
    for _ in $(seq 100); do
        device="$(sed -n 's/^TOLVANE_COM1=//p' sim.txt)"
        [ -n "$device" ] && break
        sleep 0.05
    done
    for n in 1 2 3 4 5 6 7 8; do export "TOLVANE_COM$n=/nonexistent/tolvane-atspi"; done
    QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
        "$bench" -p "$device" BRNR15M_ATSPI.BIN >bench.txt 2>&1 &
    pids+=($!)
    /usr/bin/python3 "$here/atspi_row.py" "$device"
    exit $?
fi

display=":$((100 + $$ % 400))"
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.txt" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X${display#:}" ] && break
    sleep 0.05
done
DISPLAY="$display" ATSPI_INSIDE=1 dbus-run-session -- "$0" "$bench" "$sim" 2> >(grep -v '^dbus-daemon' >&2)
