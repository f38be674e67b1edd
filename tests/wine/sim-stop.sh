# Sourced by the sim-run scripts: ends the simulated unit $sim_pid, started
# with the options ${sim_args[@]}, and writes its exit status to $out/sim.status.
stop_sim() {
    # A unit that models a line's pace receives the last frame up to its line
    # time after the program let it go: give it that.
    if [[ " ${sim_args[*]} " == *" --pace "* ]]; then
        sleep 1
    fi
    # A unit told to end after the end frame is given a moment to do so.
    if [[ " ${sim_args[*]} " == *" --exit-after-end "* ]]; then
        for _ in $(seq 1 100); do
            kill -0 "$sim_pid" 2>/dev/null || break
            sleep 0.05
        done
    fi
    kill -TERM "$sim_pid" 2>/dev/null || true
    set +e
    wait "$sim_pid"
    echo $? >"$out/sim.status"
    set -e
    trap - EXIT
}
