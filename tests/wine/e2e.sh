#!/usr/bin/env bash
# End-to-end tests of the Windows programs under Wine against the simulated
# unit of the Linux build. ctest runs one case a call:
#
#   tests/wine/e2e.sh CASE HOST_BUILD WIN_BUILD WINEPREFIX OUT_DIR
#
# HOST_BUILD holds the Linux tolvane-sim (and tolvane-cli, the reference for
# the frames); WIN_BUILD the Windows programs. Each case uses a COM number of
# its own, so that cases may run in parallel.
set -euo pipefail

case_name="$1" host="$2" win="$3" prefix="$4" out="$5/$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=sim-run.sh
source "$here/sim-run.sh" --functions-only
sim="$host/sim/tolvane-sim"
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
    *)
        echo "e2e: unknown case $case_name" >&2
        exit 2
        ;;
esac
exit "$fail"
