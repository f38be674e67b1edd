#!/usr/bin/env bash
# The station's systemd unit (packaging/tolvane-station@.service), checked and
# run the way systemd runs it, against simulated units:
#
#   tests/cli/StationService.sh UNIT_FILE SIM OUT_DIR -- CLI [ARG]...
#
# CLI (with its ARGs, e.g. an emulator and the program) stands for the
# /usr/bin/tolvane-cli that the unit starts. systemd does not run as PID 1
# here, so this script does its part: it reads the unit's Environment= and
# EnvironmentFile= (a conf file of the test's, under OUT_DIR/etc), expands
# ExecStart= as systemd does (${VAR} one word, $VAR split at blanks),
# hands over the credentials (LoadCredential=, SetCredential= when the file
# is missing), starts the station, sends the KillSignal= once loads are under
# way and waits no longer than TimeoutStopSec=. What it cannot show (the
# dynamic user, the sandbox, the journal, restarts) is systemd's own.
set -euo pipefail

unit_file="$1" sim="$2" out="$3"
shift 3
[ "$1" = "--" ] && shift
cli=("$@")
instance=line1
rm -rf "$out"
mkdir -p "$out/etc/tolvane" "$out/state" "$out/credentials"
fail=0
failed() {
    echo "FAILED: $*" >&2
    fail=1
}

# The unit's value of KEY (the last one, as systemd takes it), or of every
# KEY line with --all.
setting() {
    if [ "$1" = --all ]; then
        sed -n "s/^$2=//p" "$unit_file"
    else
        sed -n "s/^$1=//p" "$unit_file" | tail -n 1
    fi
}
# Specifiers: %i the instance, %S the state folder and %d the credentials'
# folder (here under OUT_DIR), %% itself.
specifiers() {
    local s="$1"
    s="${s//%i/$instance}"
    s="${s//%S/$out/state}"
    s="${s//%d/$out/credentials}"
    printf '%s' "${s//%%/%}"
}
# The unit's paths as this test has them: /etc under OUT_DIR, the program as given.
local_path() {
    case "$1" in
        /etc/*) printf '%s' "$out$1" ;;
        *) printf '%s' "$1" ;;
    esac
}

echo "== systemd-analyze verify"
# verify fails on a missing program only; what it ignores with a warning
# (an unknown key, a bad signal name) fails here too.
mkdir -p "$out/verify"
sed "s|^ExecStart=/usr/bin/tolvane-cli |ExecStart=$(command -v true) |" "$unit_file" \
    >"$out/verify/$(basename "$unit_file")"
if ! verdict="$(systemd-analyze verify --man=no "$out/verify/$(basename "$unit_file")" 2>&1)" ||
    [ -n "$verdict" ]; then
    failed "systemd-analyze verify: ${verdict:-exit status not 0}"
fi

# The credentials: each LoadCredential= file, or its SetCredential= value
# when the file is missing (without one, systemd would not start the unit).
credentials() {
    local id path value
    rm -rf "$out/credentials"
    mkdir -p "$out/credentials"
    while IFS=: read -r id path; do
        path="$(local_path "$(specifiers "$path")")"
        if [ -f "$path" ]; then
            cp "$path" "$out/credentials/$id"
        elif value="$(setting --all SetCredential | sed -n "s/^$id://p" | tail -n 1)" &&
            [ -n "$value" ]; then
            printf '%s' "$value" >"$out/credentials/$id"
        else
            failed "credential $id: without $path the unit would not start"
            continue
        fi
        chmod 0400 "$out/credentials/$id"
    done < <(setting --all LoadCredential)
}

# What systemd gives the station: the unit's settings, then the conf file's.
declare -A env=()
while IFS= read -r assignments; do
    for a in $(specifiers "$assignments"); do
        env["${a%%=*}"]="${a#*=}"
    done
done < <(setting --all Environment)
conf_file="$(local_path "$(specifiers "$(setting EnvironmentFile)")")"
exec_start="$(setting ExecStart)"
kill_signal="$(setting KillSignal)"
stop_timeout="$(setting TimeoutStopSec)"
state_folder="$out/state/$(specifiers "$(setting StateDirectory)")"
for needed in conf_file exec_start kill_signal stop_timeout; do
    [ -n "${!needed}" ] || failed "the unit has no value for $needed"
done
case "$stop_timeout" in
    *min) stop_s=$((${stop_timeout%min} * 60)) ;;
    *s) stop_s=${stop_timeout%s} ;;
    *) stop_s=$stop_timeout ;;
esac

# run_station: starts the station as the unit does, with the conf file
# as it is now; its process id in $station_pid.
run_station() {
    local -A run_env=()
    local key
    for key in "${!env[@]}"; do
        run_env["$key"]="${env[$key]}"
    done
    local line
    while IFS= read -r line || [ -n "$line" ]; do
        [[ "$line" =~ ^[[:space:]]*(#|$) ]] && continue
        run_env["${line%%=*}"]="${line#*=}"
    done <"$conf_file"
    local argv=() word name
    for word in $exec_start; do
        if [[ "$word" =~ ^\$\{([A-Za-z_][A-Za-z0-9_]*)\}$ ]]; then
            argv+=("${run_env[${BASH_REMATCH[1]}]-}")
        elif [[ "$word" =~ ^\$([A-Za-z_][A-Za-z0-9_]*)$ ]]; then
            name="${BASH_REMATCH[1]}"
            # shellcheck disable=SC2206 # split at blanks, as systemd does
            argv+=(${run_env[$name]-})
        elif [[ "$word" == *'$'* || "$word" == *'"'* || "$word" == *"'"* ]]; then
            failed "ExecStart word not emulated here: $word"
            return 1
        else
            argv+=("$word")
        fi
    done
    [ "${argv[0]}" = /usr/bin/tolvane-cli ] || failed "ExecStart runs ${argv[0]}"
    local exports=()
    for key in "${!run_env[@]}"; do
        exports+=("$key=${run_env[$key]}")
    done
    mkdir -p "$state_folder"
    credentials
    # A password file libpq is told of must be there, whether the line's
    # database has a password or not.
    if [ -n "${run_env[PGPASSFILE]-}" ] && [ ! -f "${run_env[PGPASSFILE]}" ]; then
        failed "PGPASSFILE=${run_env[PGPASSFILE]} is not a file the station is given"
    fi
    env "${exports[@]}" "${cli[@]}" "${argv[@]:1}" >"$out/station.out" 2>"$out/station.err" \
        </dev/null &
    station_pid=$!
}

# wait_for_exit SECONDS: the station's exit status in $status, or 255 when
# it did not end in time (it is then killed, as systemd would).
wait_for_exit() {
    local deadline=$((SECONDS + $1))
    while kill -0 "$station_pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
        sleep 0.1
    done
    if kill -0 "$station_pid" 2>/dev/null; then
        kill -KILL "$station_pid"
        wait "$station_pid" 2>/dev/null || true
        status=255
    else
        status=0
        wait "$station_pid" || status=$?
    fi
}

# An image in a folder with a blank in its name: one argument all the same.
mkdir -p "$out/images/line one"
image="$out/images/line one/BRNR15M_V6.BIN"
"$sim" --write-sample "$image" --sample-blocks 600 >/dev/null

echo "== a station stopped while it loads two units finishes them"
: >"$out/sim.out"  # there to be read before the simulator has started
"$sim" --units 2 --pace 115200 --compare "$image" --timeout-s 120 >"$out/sim.out" 2>&1 &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; [ -n "${station_pid:-}" ] && kill -KILL "$station_pid" 2>/dev/null || true' EXIT
ports=""
for _ in $(seq 200); do
    ports="$(sed -n 's/^TOLVANE_COM[12]=//p' "$out/sim.out" | paste -sd, -)"
    [[ "$ports" == *,* ]] && break
    sleep 0.05
done
cat >"$conf_file" <<EOF
# The bench of line 1
TOLVANE_PORTS=$ports
TOLVANE_IMAGE=$image
TOLVANE_OPTIONS=--speed 115200 --json-file $out/events.json
EOF
run_station
# Both loads under way: each port has shown progress.
for _ in $(seq 600); do
    if [ -f "$out/events.json" ] &&
        [ "$(grep '"event":"progress"' "$out/events.json" | grep -o '"port":"[^"]*"' | sort -u |
            wc -l)" -eq 2 ]; then
        break
    fi
    sleep 0.05
done
kill -s "${kill_signal#SIG}" "$station_pid" 2>/dev/null ||
    failed "the station ended before it was stopped: $(tail -n 3 "$out/station.err")"
wait_for_exit "$stop_s"
kill -TERM "$sim_pid" 2>/dev/null || true
wait "$sim_pid" || true
[ "$status" = 0 ] || failed "the station's exit status is $status, not 0: $(tail -n 5 "$out/station.err")"
grep -q '"event":"finishing"' "$out/events.json" || failed "no finishing event"
for unit in 1 2; do
    grep -qxF "unit $unit: memory equals file: yes" "$out/sim.out" ||
        failed "unit $unit was not loaded whole: $(grep "^unit $unit: " "$out/sim.out" | tr '\n' ' ')"
    grep -qxF "unit $unit: start frames: 1" "$out/sim.out" || failed "unit $unit: not one start frame"
done
# Each unit's row, in the record the unit names by default.
record="${env[TOLVANE_RECORD]:-}"
if [[ "$record" != "$state_folder"/* ]]; then
    failed "the default record $record is not in the state folder $state_folder"
elif ! rows="$("${cli[@]}" --history --csv --record "$record" 2>&1)"; then
    failed "--history: $rows"
elif [ "$(grep -c ',loaded,' <<<"$rows")" != 2 ]; then
    failed "the record does not hold two loaded units: $rows"
fi

echo "== a conf file the station cannot run with ends it with a status that is not restarted"
prevent=" $(setting RestartPreventExitStatus) "
printf 'not a record of ours\n' >"$out/other.sqlite"
#   case              the conf file's lines, | between them
while IFS='|' read -r name lines; do
    tr '|' '\n' <<<"$lines" >"$conf_file"
    run_station
    wait_for_exit 30
    if [ "$status" = 0 ] || [ "$status" = 255 ] || [[ "$prevent" != *" $status "* ]]; then
        failed "$name: exit status $status, which systemd would restart (RestartPreventExitStatus=$prevent)"
    fi
done <<CASES
no ports|TOLVANE_IMAGE=$image
a record not ours|TOLVANE_PORTS=$ports|TOLVANE_IMAGE=$image|TOLVANE_RECORD=$out/other.sqlite
CASES

exit $fail
