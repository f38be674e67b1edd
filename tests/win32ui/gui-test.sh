#!/usr/bin/env bash
# One test of tolvane.exe's window under Wine, driven by tolvane-driver.exe.
#
#   gui-test.sh SCENARIO HOST_BUILD TOLVANE_EXE DRIVER_EXE PREFIX OUTDIR
#
#   unit         DRIVER_EXE is the GoogleTest program of the window (Win32WindowTest)
#   window       no unit: the title, the texts, lists and colours of the fields,
#                the About box through system command 21, Quit and the exit status;
#                an automatic load on a port without device: its exit status
#   interactive  a unit on COM 2: "What to Load" (Escape, then the program
#                button), the open-file dialog, "Load Now", the question, the load
#   autoload     the automatic mode "- c3 s0 fZ:\...\image.bin" against the unit
#                on COM 3, the image in a folder whose name has blanks and letters
#                beyond ASCII: exit status 0 and the unit's memory equals the file
set -euo pipefail

scenario="$1" host="$2" exe="$3" driver="$4" prefix="$5" out="$6/$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export GUI_SIM="$host/sim/tolvane-sim"
# shellcheck source=gui-env.sh
source "$here/gui-env.sh"
# Command lines reach Wine in UTF-8.
export LC_ALL=C.UTF-8

rm -rf "$out"
mkdir -p "$out"
trap gui_stop EXIT

winpath() { local p="$1"; printf 'Z:%s' "${p//\//\\}"; }

gui_start_x
gui_prefix "$prefix"
start=$(date +%s%N)

status=0
case "$scenario" in
    unit)
        wine "$driver" || status=$?
        ;;
    window)
        gui_map 1 none
        gui_map 4 none
        wine "$driver" window "$(winpath "$exe")" || status=$?
        ;;
    interactive|autoload)
        image="$out/BRNR15M01.bin"
        if [ "$scenario" = autoload ]; then
            mkdir -p "$out/Prüfung ß 1"
            image="$out/Prüfung ß 1/BRNR15M01.bin"
        fi
        "$GUI_SIM" --write-sample "$image" >/dev/null
        com=2
        [ "$scenario" = autoload ] && com=3
        # The unit is ended after the program: ended at the end frame, it could
        # close the line before the frame's acknowledgement has been read.
        gui_sim "$out/sim.out" --timeout-s 240 --compare "$image"
        gui_map "$com" "$GUI_PTY"
        if [ "$scenario" = interactive ]; then
            wine "$driver" interactive "$(winpath "$exe")" "- c$com" "$(winpath "$image")" || status=$?
        else
            wine "$driver" autoload "$(winpath "$exe")" "- c$com s0 f$(winpath "$image")" \
                BRNR15M01.bin || status=$?
        fi
        # Ended, the unit tells whether its memory equals the file.
        kill -TERM "$GUI_SIM_PID" 2>/dev/null || true
        wait "$GUI_SIM_PID" || true
        sed 's/^/sim: /' "$out/sim.out"
        if ! grep -q '^memory equals file: yes' "$out/sim.out"; then
            echo "FAIL the unit's memory does not equal the file"
            status=1
        fi
        ;;
    *)
        echo "gui-test.sh: unknown scenario $scenario" >&2
        exit 2
        ;;
esac
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
echo "$scenario: ${elapsed_ms} ms under Wine, status $status"
exit "$status"
