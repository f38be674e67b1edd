# Functions for running tolvane.exe's window under Wine on an X server of its
# own (Xvfb), with COM ports mapped to the simulated unit's pseudo-terminals.
# Sourced by gui-test.sh and scripts/screenshots-win.
#
#   gui_start_x               start Xvfb on a free display; sets DISPLAY
#   gui_prefix PREFIX         make the Wine prefix once (title bars drawn by Wine,
#                             COM1..COM8 as links under PREFIX/ports), start its server
#   gui_map N DEVICE          point COM N at DEVICE (a pty), or at nothing with "none"
#   gui_sim OUT ARG...        start tolvane-sim ($GUI_SIM) with ARGs, its report in OUT;
#                             its pty's path in GUI_PTY, its process in GUI_SIM_PID
#   gui_stop                  end the Wine server and the X server started here
# The caller sets GUI_SIM to the Linux build's tolvane-sim.

gui_x_pid=""
gui_sim_pids=()
GUI_PTY=""
GUI_SIM_PID=""

gui_start_x() {
    local fifo
    fifo="$(mktemp -u)"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    gui_x_pid=$!
    local display
    read -r -t 30 display <"$fifo" || { echo "gui-env: Xvfb did not start" >&2; rm -f "$fifo"; return 1; }
    rm -f "$fifo"
    export DISPLAY=":$display"
}

gui_prefix() {
    export WINEPREFIX="$1" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    local log="$WINEPREFIX.log" n
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/.tolvane-gui" ]; then
            echo "gui-env: making the Wine prefix $WINEPREFIX (once)" >&2
            rm -rf "$WINEPREFIX"
            wine wineboot -i >>"$log" 2>&1 </dev/null
            # No window manager on the X server: Wine draws title bars and frames itself.
            wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >>"$log" 2>&1 </dev/null
            mkdir -p "$WINEPREFIX/ports"
            for n in 1 2 3 4 5 6 7 8; do
                ln -sfn "$WINEPREFIX/ports/none" "$WINEPREFIX/ports/com$n"
                wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /t REG_SZ \
                    /d "$WINEPREFIX/ports/com$n" /f >>"$log" 2>&1 </dev/null
            done
            wineserver -k >>"$log" 2>&1 || true
            wineserver -w >>"$log" 2>&1 || true
            touch "$WINEPREFIX/.tolvane-gui"
        fi
        for n in 1 2 3 4 5 6 7 8; do
            ln -sfn "$WINEPREFIX/ports/com$n" "$WINEPREFIX/dosdevices/com$n"
        done
    ) 9>"$WINEPREFIX.lock"
    # A server of this run's own, so that Wine's services use this X server.
    wineserver -k >>"$log" 2>&1 || true
    wineserver -w >>"$log" 2>&1 || true
    wine wineboot >>"$log" 2>&1 </dev/null
}

gui_map() {
    local target="$2"
    [ "$target" = none ] && target="$WINEPREFIX/ports/none"
    ln -sfn "$target" "$WINEPREFIX/ports/com$1.new"
    mv -Tf "$WINEPREFIX/ports/com$1.new" "$WINEPREFIX/ports/com$1"
}

gui_sim() {
    local out="$1"
    shift
    : >"$out"
    "$GUI_SIM" "$@" >"$out" 2>&1 &
    GUI_SIM_PID=$!
    gui_sim_pids+=("$GUI_SIM_PID")
    local i
    for i in $(seq 1 300); do
        if head -n 1 "$out" | grep -q '^TOLVANE_COM1='; then
            GUI_PTY="$(head -n 1 "$out" | cut -d= -f2)"
            return 0
        fi
        sleep 0.1
    done
    echo "gui-env: tolvane-sim did not start: $(cat "$out")" >&2
    return 1
}

gui_stop() {
    local pid
    for pid in "${gui_sim_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    if [ -n "${WINEPREFIX:-}" ]; then
        wineserver -k >/dev/null 2>&1 || true
    fi
    if [ -n "$gui_x_pid" ]; then
        kill "$gui_x_pid" 2>/dev/null || true
        wait "$gui_x_pid" 2>/dev/null || true
    fi
}
