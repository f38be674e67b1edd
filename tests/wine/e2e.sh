#!/usr/bin/env bash
# End-to-end tests of the Windows programs under Wine against the simulated
# unit of the Linux build. ctest runs one case a call:
#
#   tests/wine/e2e.sh CASE HOST_BUILD WIN_BUILD WINEPREFIX OUT_DIR
#
# HOST_BUILD holds the Linux tolvane-sim (and tolvane-cli, the reference for
# the frames); WIN_BUILD the Windows programs. Each case uses a COM number of
# its own, so that cases may run in parallel. The tests choose 9600 bit/s:
# on a pseudo-terminal the speed changes nothing but the read limits, which
# double, so that a busy machine does not miss the 32 ms of an identity reply. The case `pace` is no test: it
# prints the time of a paced load at 115200 bit/s against the line's limit,
# under Wine and on Linux.
set -euo pipefail

case_name="$1" host="$2" win="$3" prefix="$4" out="$5/$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=sim-run.sh
source "$here/sim-run.sh" --functions-only
sim="$host/sim/tolvane-sim"
wine_env_script="$here/../../scripts/wine-env"
mkdir -p "$out"

fail=0
expect() {  # expect WHAT ACTUAL EXPECTED
    if [ "$2" != "$3" ]; then
        echo "FAILED: $1: got '$2', expected '$3'" >&2
        fail=1
    fi
}
expect_line() {  # expect_line FILE LINE: FILE has LINE
    if ! grep -qxF -- "$2" "$1"; then
        echo "FAILED: $(basename "$1") lacks the line '$2'" >&2
        fail=1
    fi
}

# The unit received one clean load of the image.
expect_clean_load() {
    expect_line "$out/sim.out" "start frames: 1"
    expect_line "$out/sim.out" "bad checksums: 0"
    expect_line "$out/sim.out" "out of sequence: 0"
    expect_line "$out/sim.out" "junk bytes: 0"
    expect_line "$out/sim.out" "incomplete requests: 0"
    expect_line "$out/sim.out" "memory equals file: yes"
    grep -q '^end frame: .* (correct)$' "$out/sim.out" || { echo "FAILED: no correct end frame" >&2; fail=1; }
    expect "unit's status" "$(cat "$out/sim.status")" 0
}

# The unit is ended after the program (not by --exit-after-end): a line that
# vanishes right after the end frame leaves it unknown whether that frame left.
image="$out/BRNR15M_V6.BIN"
"$sim" --write-sample "$image" >/dev/null

case "$case_name" in
    port-on-sim)
        TOLVANE_TEST_COM=2 TOLVANE_TEST_IMAGE="$(winpath "$image")" \
            "$here/sim-run.sh" --sim "$sim" --prefix "$prefix" --com 2 --out "$out" \
            --sim-arg --compare --sim-arg "$image" --sim-arg --timeout-s --sim-arg 120 \
            -- "$win/tests/wine/tolvane_wine_port_tests.exe"
        expect "test program's status" "$(cat "$out/program.status")" 0
        expect_clean_load
        ;;
    cli-load)
        # The reference: the Linux program against a unit of its own.
        "$here/sim-run-linux.sh" "$sim" "$out/linux" --compare "$image" -- \
            "$host/src/ui/console/tolvane-cli" --verbose -s 9600 "$image"
        expect "Linux tolvane-cli's status" "$(cat "$out/linux/program.status")" 0
        "$here/sim-run.sh" --sim "$sim" --prefix "$prefix" --com 3 --out "$out" \
            --sim-arg --compare --sim-arg "$image" \
            -- "$win/src/ui/console/tolvane-cli.exe" --verbose -p COM3 -s 9600 "$(winpath "$image")"
        expect "tolvane-cli.exe's status" "$(cat "$out/program.status")" 0
        expect_clean_load
        grep -q '^tolvane-cli: loaded ' "$out/program.err" || { echo "FAILED: no final line" >&2; fail=1; }
        # The same frames, byte for byte, as the Linux program sent.
        # (Windows ends its lines with CR LF.)
        sent() { tr -d '\r' <"$1" | sed -n 's/^\[[^]]*\] -> //p'; }
        sent "$out/linux/program.err" >"$out/linux/sent"
        sent "$out/program.err" >"$out/sent"
        expect "frames sent (lines)" "$(wc -l <"$out/sent")" "$(wc -l <"$out/linux/sent")"
        if ! cmp -s "$out/sent" "$out/linux/sent"; then
            echo "FAILED: the frames differ from the Linux program's:" >&2
            diff "$out/linux/sent" "$out/sent" | head -n 10 >&2
            fail=1
        fi
        [ "$(wc -l <"$out/sent")" -gt 100 ] || { echo "FAILED: too few frames traced" >&2; fail=1; }
        ;;
    cli-utf8-name)
        # The file in a folder whose name has blanks and letters beyond any
        # one code page: the program must take its arguments in UTF-8.
        mkdir -p "$out/Grüße 日本"
        image="$out/Grüße 日本/BRNR15M_V6.BIN"
        "$sim" --write-sample "$image" >/dev/null
        "$here/sim-run.sh" --sim "$sim" --prefix "$prefix" --com 1 --out "$out" \
            --sim-arg --compare --sim-arg "$image" \
            -- "$win/src/ui/console/tolvane-cli.exe" -q -p COM1 -s 9600 "$(winpath "$image")"
        expect "tolvane-cli.exe's status" "$(cat "$out/program.status")" 0
        expect_clean_load
        ;;
    cli-refusals)
        # How a run that loads nothing ends: status, and nothing written.
        #   name          COM  unit's options                       status  final words
        while read -r name com sim_opts status words; do
            sim_args=()
            for o in ${sim_opts//,/ }; do
                [ "$o" = "-" ] || sim_args+=(--sim-arg "$o")
            done
            "$here/sim-run.sh" --sim "$sim" --prefix "$prefix" --com "$com" --out "$out/$name" \
                "${sim_args[@]}" -- "$win/src/ui/console/tolvane-cli.exe" -q -p "COM$com" -s 9600 "$(winpath "$image")" \
                >"$out/$name.log"
            expect "$name: status" "$(cat "$out/$name/program.status")" "$status"
            grep -q "not loaded, ${words//_/ }" "$out/$name/program.err" ||
                { echo "FAILED: $name: final line: $(tail -n 1 "$out/$name/program.err")" >&2; fail=1; }
            expect_line "$out/$name/sim.out" "block frames: 0 (blocks stored: 0)"
            expect_line "$out/$name/sim.out" "end frame: none"
        done <<'CASES'
silent-unit    4  --silent                    4  the_unit_was_not_accepted
other-model    4  --model,r13                 5  the_file_was_refused
CASES
        # A COM port mapped to no device does not open.
        set +e
        "$wine_env_script" --prefix "$prefix" run "$win/src/ui/console/tolvane-cli.exe" -q -p COM8 \
            "$(winpath "$image")" >"$out/no-device.out" 2>"$out/no-device.err" </dev/null
        expect "no device: status" "$?" 3
        set -e
        cat "$out/no-device.err"
        grep -q 'COM8 does not work as a serial port' "$out/no-device.err" ||
            { echo "FAILED: no device: no reason given" >&2; fail=1; }
        ;;
    cli-bench)
        # Two ports at once: COM 5 a unit that loads, COM 6 a silent one; each
        # ends as if alone, and the exit status is the silent one's. COM 5 is
        # named twice (also as \\.\COM5) and served once; the image is pinned.
        "$sim" --silent >"$out/silent.out" 2>"$out/silent.err" &
        silent_pid=$!
        silent_device=""
        for _ in $(seq 1 200); do
            silent_device="$(field "$out/silent.out" 'TOLVANE_COM1=')"
            [ -n "$silent_device" ] && break
            sleep 0.05
        done
        "$wine_env_script" --prefix "$prefix" map 6 "$silent_device"
        "$here/sim-run.sh" --sim "$sim" --prefix "$prefix" --com 5 --out "$out" \
            --sim-arg --compare --sim-arg "$image" \
            -- "$win/src/ui/console/tolvane-cli.exe" -q -p 'COM5,COM6,\\.\COM5' -s 9600 \
            --expect-sha256 "$(sha256sum "$image" | cut -d' ' -f1)" "$(winpath "$image")"
        kill "$silent_pid" 2>/dev/null || true
        "$wine_env_script" --prefix "$prefix" map 6 "$prefix/ports/none"
        expect "tolvane-cli.exe's status" "$(cat "$out/program.status")" 4
        expect_clean_load
        grep -q '^tolvane-cli: 1 loaded, 0 already current, 1 failed in ' "$out/program.err" ||
            { echo "FAILED: no summary line" >&2; fail=1; }
        tr -d '\r' <"$out/program.err" | grep -qE '^  "?[^ ]*tolvane-cli(\.exe)?"? -p COM6 -q -s 9600 ' ||
            { echo "FAILED: no retry line for COM6" >&2; fail=1; }
        ;;
    cli-record)
        # A load kept in the record file, read back with --history; a line's
        # database that this build cannot reach is said, and its row waits in
        # the spool while the load goes on.
        record="$out/station.sqlite"
        # A record and a spool of an earlier run of this case would add their rows.
        rm -f "$record" "$record"-* "$out/spool.sqlite" "$out/spool.sqlite"-*
        "$here/sim-run.sh" --sim "$sim" --prefix "$prefix" --com 4 --out "$out" \
            --sim-arg --compare --sim-arg "$image" \
            -- "$win/src/ui/console/tolvane-cli.exe" -q -p COM4 -s 9600 \
            --record "$(winpath "$record")" "$(winpath "$image")"
        expect "tolvane-cli.exe's status" "$(cat "$out/program.status")" 0
        expect_clean_load
        "$wine_env_script" --prefix "$prefix" run "$win/src/ui/console/tolvane-cli.exe" \
            --history --csv --record "$(winpath "$record")" >"$out/history.csv" 2>"$out/history.err" || true
        expect "rows in the record" "$(tr -d '\r' <"$out/history.csv" | grep -c ',loaded,0,')" 1
        "$here/sim-run.sh" --sim "$sim" --prefix "$prefix" --com 4 --out "$out/line" \
            -- "$win/src/ui/console/tolvane-cli.exe" -q -p COM4 -s 9600 \
            --record "postgresql://station@db.invalid/loads" \
            --record-spool "$(winpath "$out/spool.sqlite")" "$(winpath "$image")"
        expect "tolvane-cli.exe's status with a line's database" "$(cat "$out/line/program.status")" 0
        grep -q 'cannot reach PostgreSQL' "$out/line/program.err" ||
            { echo "FAILED: no word that PostgreSQL cannot be reached: $(cat "$out/line/program.err")" >&2; fail=1; }
        grep -q '1 rows wait in ' "$out/line/program.err" ||
            { echo "FAILED: the row that waits is not said" >&2; fail=1; }
        ;;
    cli-failed-load)
        # The unit stops answering block 3 (two wrong acknowledgements), or the
        # line goes after 5 blocks: "Load Failed", status 7, no end frame.
        for faults in "--wrong-ack,3:1,--wrong-ack,3:2" "--close-after,5"; do
            name="${faults//[-,:]/}"
            sim_args=()
            for o in ${faults//,/ }; do sim_args+=(--sim-arg "$o"); done
            "$here/sim-run.sh" --sim "$sim" --prefix "$prefix" --com 5 --out "$out/$name" \
                "${sim_args[@]}" -- "$win/src/ui/console/tolvane-cli.exe" -q -p COM5 -s 9600 "$(winpath "$image")" \
                >"$out/$name.log"
            expect "$faults: status" "$(cat "$out/$name/program.status")" 7
            grep -q 'not loaded, the load failed: "Load Failed"' "$out/$name/program.err" ||
                { echo "FAILED: $faults: final line: $(tail -n 1 "$out/$name/program.err")" >&2; fail=1; }
            expect_line "$out/$name/sim.out" "start frames: 1"
            expect_line "$out/$name/sim.out" "end frame: none"
        done
        ;;
    cli-stop)
        # Ctrl-C (SIGINT, which Wine passes on as a console event) during a
        # load paced like a real line (about 30 s): the load stops between
        # frames, status 130, no end frame.
        "$here/sim-run.sh" --sim "$sim" --prefix "$prefix" --com 7 --out "$out" \
            --sim-arg --pace --sim-arg 115200 --sim-arg --timeout-s --sim-arg 120 \
            --interrupt-after 3 \
            -- "$win/src/ui/console/tolvane-cli.exe" -q -p COM7 -s 9600 "$(winpath "$image")"
        expect "status" "$(cat "$out/program.status")" 130
        grep -q 'not loaded, stopped by a signal: signal 2' "$out/program.err" ||
            { echo "FAILED: final line: $(tail -n 1 "$out/program.err")" >&2; fail=1; }
        expect_line "$out/sim.out" "end frame: none"
        expect_line "$out/sim.out" "bad checksums: 0"
        # Ctrl-C while the start frame's reply is awaited (10 s limit, the
        # unit does not answer it): the read ends then, not at its limit.
        "$here/sim-run.sh" --sim "$sim" --prefix "$prefix" --com 7 --out "$out/waiting" \
            --sim-arg --no-start-ack --sim-arg --timeout-s --sim-arg 120 --interrupt-after 1.5 \
            -- "$win/src/ui/console/tolvane-cli.exe" -q -v -p COM7 -s 9600 "$(winpath "$image")" >/dev/null
        expect "waiting: status" "$(cat "$out/waiting/program.status")" 130
        read_line="$(tr -d '\r' <"$out/waiting/program.err" | grep -a -A1 -- '-> F0 00 07 ' | tail -n 1)"
        echo "the awaited reply: $read_line"
        waited_ms="$(sed -n 's/.* bytes in \([0-9]*\)\.[0-9] ms, limit \([0-9]*\) ms.*/\1 \2/p' <<<"$read_line")"
        if [ -z "$waited_ms" ] || [ "${waited_ms% *}" -ge "${waited_ms#* }" ]; then
            echo "FAILED: the read was not cut short: $read_line" >&2
            fail=1
        fi
        ;;
    pace)
        # Not a test: the time of a load at 115200 bit/s on a line paced like a
        # real one, against the line's own limit (printed, not judged). The
        # figures come from the trace: from the start frame to the end frame,
        # and 10 bits for every byte either way in between.
        figures() {
            tr -d '\r' <"$1" | awk '
                /^\[ *[0-9.]+\] (->|<-) / {
                    t = substr($1, 2) + 0; if ($1 == "[") t = $2 + 0
                    line = $0; sub(/^\[[^]]*\] /, "", line)
                    dir = substr(line, 1, 2); hex = substr(line, 4); sub(/ +\(.*$/, "", hex)
                    if (dir == "->" && hex ~ /^F0 00 07 /) { start = t; counting = 1; bytes = 0 }
                    if (counting) bytes += split(hex, b, " ")
                    if (dir == "->" && hex ~ /^F0 FF FF FF /) end = t
                }
                END {
                    limit = bytes * 10 / 115200
                    printf "%d bytes on the line, %.3f s, line limit %.3f s, ratio %.4f\n",
                           bytes, end - start, limit, (end - start) / limit
                }'
        }
        "$here/sim-run.sh" --sim "$sim" --prefix "$prefix" --com 6 --out "$out" \
            --sim-arg --pace --sim-arg 115200 --sim-arg --compare --sim-arg "$image" \
            -- "$win/src/ui/console/tolvane-cli.exe" -q -v -p COM6 -s 115200 "$(winpath "$image")" >/dev/null
        expect_clean_load
        "$here/sim-run-linux.sh" "$sim" "$out/linux" --pace 115200 --compare "$image" -- \
            "$host/src/ui/console/tolvane-cli" -q -v -s 115200 "$image"
        echo "tolvane-cli.exe under Wine: $(figures "$out/program.err")"
        echo "tolvane-cli on Linux:       $(figures "$out/linux/program.err")"
        ;;
    *)
        echo "e2e: unknown case $case_name" >&2
        exit 2
        ;;
esac
exit "$fail"
