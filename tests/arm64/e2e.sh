#!/usr/bin/env bash
# The arm64 programs under emulation against the simulated unit of this
# machine's build, and the arm64 package's contents. ctest runs one case a call:
#
#   tests/arm64/e2e.sh CASE HOST_BUILD ARM64_BUILD OUT_DIR "EMULATOR [ARG]..."
#
# HOST_BUILD holds tolvane-sim and this machine's tolvane-cli, the reference
# every arm64 result is compared with. The case `load` also prints the paced
# load's ratio to the line's limit, arm64 next to amd64 (OUT_DIR/load/figures.txt):
# under emulation only that ratio means anything.
set -euo pipefail

case_name="$1" host="$2" arm="$3" out="$4/$1"
read -r -a emulator <<<"$5"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
sim="$host/sim/tolvane-sim"
host_cli="$host/src/ui/console/tolvane-cli"
arm_cli=("${emulator[@]}" "$arm/src/ui/console/tolvane-cli")
baud=115200
rm -rf "$out"
mkdir -p "$out"

fail=0
failed() {
    echo "FAILED: $*" >&2
    fail=1
}

# start_units DIR N [SIM_OPTION]...: N simulated units, their ports (a comma
# list) in $ports and the simulator's process in $sim_pid.
start_units() {
    local dir="$1" n="$2"
    shift 2
    mkdir -p "$dir"
    : >"$dir/sim.out"  # there to be read before the simulator has started
    "$sim" --units "$n" "$@" --timeout-s 300 >"$dir/sim.out" 2>"$dir/sim.err" &
    sim_pid=$!
    ports=""
    for _ in $(seq 200); do
        ports="$(sed -n 's/^TOLVANE_COM[0-9]*=//p' "$dir/sim.out" | paste -sd, -)"
        [ "$(tr ',' '\n' <<<"$ports" | grep -c .)" -eq "$n" ] && return 0
        sleep 0.05
    done
    failed "the simulated units did not start: $(cat "$dir/sim.err")"
    exit 1
}
stop_units() {
    sleep 0.3  # the end frame's time on the line, at the unit
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
}
trap 'kill "${sim_pid:-}" 2>/dev/null || true' EXIT

# run DIR PROGRAM... : the program's status, standard output and error in DIR.
run() {
    local dir="$1"
    shift
    mkdir -p "$dir"
    set +e
    "$@" >"$dir/program.out" 2>"$dir/program.err" </dev/null
    echo $? >"$dir/program.status"
    set -e
}

# Every unit of DIR's simulator received one clean load of the image.
expect_clean_loads() {
    local dir="$1" n="$2" line
    for line in "start frames: 1" "bad checksums: 0" "out of sequence: 0" "junk bytes: 0" \
        "incomplete requests: 0" "memory equals file: yes"; do
        [ "$(grep -c -- "$line\$" "$dir/sim.out")" -eq "$n" ] ||
            failed "$(basename "$dir"): not $n units with '$line'"
    done
    [ "$(grep -c 'end frame: .* (correct)$' "$dir/sim.out")" -eq "$n" ] ||
        failed "$(basename "$dir"): not $n correct end frames"
}

# The ratio of the unit's load on the line to the line's limit (every byte
# both ways at 10 bits, 2 ms of quiet before each request), as scripts/bench
# gives it.
ratio() {
    local frames load_s
    frames="$(sed -n 's/^block frames: \([0-9]*\).*/\1/p' "$1/sim.out")"
    load_s="$(sed -n 's/^load on the line: \([0-9.]*\) s.*/\1/p' "$1/sim.out")"
    awk -v w="$frames" -v load="$load_s" -v baud="$baud" 'BEGIN {
        limit = ((8 + 133 * w + 133) + (w + 1)) * 10 / baud + (w + 2) * 0.002
        printf "%.4f (%.3f s on the line, limit %.3f s, %d blocks)", load / limit, load, limit, w
    }'
}

image="$out/BRNR15M_V6.BIN"
"$sim" --write-sample "$image" >/dev/null

case "$case_name" in
    package)
        debs=("$arm"/tolvane_*_arm64.deb)
        if [[ ${#debs[@]} -ne 1 || ! -f "${debs[0]}" ]]; then
            failed "expected one $arm/tolvane_*_arm64.deb, found: ${debs[*]}"
            exit 1
        fi
        deb="${debs[0]}"
        [ "$(dpkg-deb -f "$deb" Architecture)" = arm64 ] || failed "Architecture is not arm64"
        # The same files as the build installs, as scripts/check-package checks.
        cmake --install "$arm" --prefix "$out/prefix" >/dev/null
        "$root/scripts/check-install" "$out/prefix" "$arm" || fail=1
        diff <(cd "$out/prefix" && find . -type f | sed 's|^\./|./usr/|' | sort) \
            <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort) ||
            failed "the package's files differ from what the build installs"
        lintian --suppress-tags-from-file /dev/null "$deb" 2>/dev/null | tee "$out/lintian.txt" || true
        grep -q '^E:' "$out/lintian.txt" && failed "lintian reports errors"
        # Every program is an arm64 one; every library it needs is of an
        # arm64 package that Depends names.
        dpkg-deb -x "$deb" "$out/root"
        depends=" $(dpkg-deb -f "$deb" Depends | sed 's/([^)]*)//g; s/[,|]/ /g' | tr -s ' ') "
        echo "Depends: $depends"
        while IFS= read -r program; do
            file -b "$program" | grep -q '^ELF 64-bit LSB .*ARM aarch64' ||
                failed "$program: $(file -b "$program")"
            for lib in $(aarch64-linux-gnu-objdump -p "$program" | awk '$1 == "NEEDED" {print $2}'); do
                owner="$(dpkg -S "/usr/lib/aarch64-linux-gnu/$lib" "/lib/aarch64-linux-gnu/$lib" \
                    2>/dev/null | sed -n 's/^\([^:]*\):arm64: .*/\1/p' | head -n 1 || true)"
                if [ -z "$owner" ]; then
                    failed "$(basename "$program") needs $lib, of no arm64 package"
                elif [[ "$depends" != *" $owner "* ]]; then
                    failed "$(basename "$program") needs $lib of $owner, which Depends does not name"
                fi
            done
        done < <(find "$out/root/usr/bin" -type f)
        # The packaged (stripped) program runs.
        version="$("${emulator[@]}" "$out/root/usr/bin/tolvane-cli" --version)" ||
            failed "the packaged tolvane-cli does not run"
        [ "$version" = "$("$host_cli" --version)" ] || failed "--version: $version"
        ;;
    load)
        # The same frames, byte for byte, as this machine's program sends
        # (an unpaced unit, every request and reply traced).
        for arch in amd64 arm64; do
            start_units "$out/trace-$arch" 1 --compare "$image"
            if [ "$arch" = amd64 ]; then
                run "$out/trace-$arch" "$host_cli" -v -p "$ports" -s "$baud" "$image"
            else
                run "$out/trace-$arch" "${arm_cli[@]}" -v -p "$ports" -s "$baud" "$image"
            fi
            stop_units
            [ "$(cat "$out/trace-$arch/program.status")" = 0 ] ||
                failed "$arch: exit status $(cat "$out/trace-$arch/program.status")"
            expect_clean_loads "$out/trace-$arch" 1
            sed -n 's/^\[[^]]*\] -> //p' "$out/trace-$arch/program.err" >"$out/trace-$arch/sent"
        done
        [ "$(wc -l <"$out/trace-arm64/sent")" -gt 100 ] || failed "too few frames traced"
        cmp -s "$out/trace-amd64/sent" "$out/trace-arm64/sent" ||
            failed "the frames differ from amd64's: $(diff "$out/trace-amd64/sent" "$out/trace-arm64/sent" | head -n 4)"
        # A full paced load by each, one after the other: the figures.
        for arch in amd64 arm64; do
            start_units "$out/paced-$arch" 1 --pace "$baud" --compare "$image"
            if [ "$arch" = amd64 ]; then
                run "$out/paced-$arch" "$host_cli" -q -p "$ports" -s "$baud" "$image"
            else
                run "$out/paced-$arch" "${arm_cli[@]}" -q -p "$ports" -s "$baud" "$image"
            fi
            stop_units
            [ "$(cat "$out/paced-$arch/program.status")" = 0 ] ||
                failed "paced, $arch: exit status $(cat "$out/paced-$arch/program.status")"
            expect_clean_loads "$out/paced-$arch" 1
        done
        # Kept for `make test-arm64`, which prints it after the tests.
        if [ $fail = 0 ]; then
            echo "one paced unit at $baud bit/s, ratio to the line's limit:" \
                "arm64 tolvane-cli under qemu $(ratio "$out/paced-arm64");" \
                "amd64 tolvane-cli $(ratio "$out/paced-amd64")" | tee "$out/figures.txt"
        fi
        ;;
    bench)
        # Four units at once, each with its row in the record.
        small="$out/small/BRNR15M_V6.BIN"
        mkdir -p "$out/small"
        "$sim" --write-sample "$small" --sample-blocks 300 >/dev/null
        start_units "$out/units" 4 --pace "$baud" --compare "$small"
        run "$out/units" "${arm_cli[@]}" -q -p "$ports" -s "$baud" --record "$out/record.sqlite" "$small"
        stop_units
        [ "$(cat "$out/units/program.status")" = 0 ] ||
            failed "exit status $(cat "$out/units/program.status"): $(tail -n 5 "$out/units/program.err")"
        expect_clean_loads "$out/units" 4
        grep -q '^tolvane-cli: 4 loaded, 0 already current, 0 failed in ' "$out/units/program.err" ||
            failed "no summary of 4 loaded: $(tail -n 3 "$out/units/program.err")"
        rows="$("$host_cli" --history --csv --record "$out/record.sqlite")"
        [ "$(grep -c ',loaded,' <<<"$rows")" = 4 ] || failed "the record does not hold 4 loaded units: $rows"
        ;;
    check)
        # --check gives what this machine's program gives, word for word.
        cp "$image" "$out/BRNR15M_V7.BIN"
        printf '\x00' | dd of="$out/BRNR15M_V7.BIN" bs=1 seek=4096 conv=notrunc status=none
        cp "$image" "$out/BRNR13M_V6.BIN"
        head -c 1000 "$image" >"$out/BRNR15M_V8.BIN"
        #   file              status
        while read -r name status; do
            run "$out/amd64-$name" "$host_cli" --check "$out/$name"
            run "$out/arm64-$name" "${arm_cli[@]}" --check "$out/$name"
            [ "$(cat "$out/arm64-$name/program.status")" = "$status" ] ||
                failed "$name: exit status $(cat "$out/arm64-$name/program.status"), not $status"
            for f in program.status program.out program.err; do
                cmp -s "$out/amd64-$name/$f" "$out/arm64-$name/$f" ||
                    failed "$name: $f differs: $(diff "$out/amd64-$name/$f" "$out/arm64-$name/$f" | head -n 4)"
            done
        done <<'CASES'
BRNR15M_V6.BIN    0
BRNR15M_V7.BIN    5
BRNR13M_V6.BIN    5
BRNR15M_V8.BIN    5
CASES
        ;;
    station-service)
        "$root/tests/cli/StationService.sh" "$root/packaging/tolvane-station@.service" "$sim" "$out/run" \
            -- "${arm_cli[@]}" || fail=1
        ;;
    *)
        failed "no case $case_name"
        ;;
esac
exit $fail
