#!/usr/bin/env bash
# The station's systemd unit: how exposed systemd finds it, and whether its
# limits leave the station what it uses.
#
#   tests/cli/ServiceExposure.sh UNIT_FILE SIM OUT_DIR -- CLI
#
# Prints systemd-analyze's overall exposure and verdict for the unit, and the
# settings it still counts against it; fails above 2.0. With strace present,
# the station's own test (StationService.sh) runs again with every process of
# CLI traced, and two reads of a line's database that cannot answer (a TCP
# port and a Unix socket where no server listens) are traced too: every
# system call made must pass the unit's SystemCallFilter=, every socket's
# family its RestrictAddressFamilies=, and no mapping may be made writable
# and executable or made executable later (MemoryDenyWriteExecute=). A call
# that the filter would refuse fails the test with its name.
set -euo pipefail

unit_file="$1" sim="$2" out="$3"
shift 3
[ "$1" = "--" ] && shift
cli=("$@")
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
limit=2.0
rm -rf "$out"
mkdir -p "$out/analyze"
fail=0
failed() {
    echo "FAILED: $*" >&2
    fail=1
}

echo "== exposure"
# A template is analysed as one of its instances.
instance="$out/analyze/$(basename "${unit_file/@./@test.}")"
cp "$unit_file" "$instance"
report="$(cd "$out/analyze" && systemd-analyze security --offline=yes "./$(basename "$instance")" 2>&1)" ||
    failed "systemd-analyze security: $report"
# "→ Overall exposure level for tolvane-station@test.service: 1.5 OK 🙂"
overall="$(grep -o 'Overall exposure level for .*' <<<"$report" || true)"
score="$(sed -n 's/^Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p' <<<"$overall")"
if [ -z "$score" ]; then
    failed "no overall exposure in: $report"
else
    echo "$overall"
    # For make test to print after the suite.
    echo "station service exposure: ${overall##*: }" >"$out/exposure.txt"
    grep '✗' <<<"$report" | sed 's/^/  /' || true
    if awk -v s="$score" -v l="$limit" 'BEGIN { exit !(s > l) }'; then
        failed "exposure $score is above $limit"
    fi
fi
# Warnings (a setting systemd would ignore) count too.
if grep -q "$(basename "$instance"):[0-9]*:" <<<"$report"; then
    failed "systemd-analyze warns: $(grep "$(basename "$instance"):[0-9]*:" <<<"$report")"
fi

if ! command -v strace >/dev/null; then
    echo "strace is missing: the system calls are not checked"
    exit $fail
fi

# The names a SystemCallFilter= group or name stands for, groups expanded.
expand() {
    local item
    for item in "$@"; do
        if [[ "$item" == @* ]]; then
            # shellcheck disable=SC2046 # one name a word
            expand $(systemd-analyze syscall-filter "$item" | sed -e 's/#.*//' -e '/^@[a-z-]*$/d' -e 's/^ *//' |
                grep -v '^$')
        else
            printf '%s\n' "$item"
        fi
    done
}

# The unit's filter, its lines in order: an allow list, then what ~ lines take away.
declare -A allowed=()
while IFS= read -r value; do
    if [[ "$value" == '~'* ]]; then
        # shellcheck disable=SC2086 # a list
        for name in $(expand ${value#\~}); do
            unset "allowed[$name]"
        done
    else
        # shellcheck disable=SC2086 # a list
        for name in $(expand @default $value); do
            allowed[$name]=1
        done
    fi
done < <(sed -n 's/^SystemCallFilter=//p' "$unit_file")
# Allowed whatever the list says.
for name in execve exit exit_group getrlimit rt_sigreturn sigreturn; do
    allowed[$name]=1
done
# Run as root here, SQLite gives the files beside a database the database's
# owner (fchown); the service never runs as root.
if [ "$(id -u)" = 0 ]; then
    allowed[fchown]=1
fi
families=" $(sed -n 's/^RestrictAddressFamilies=//p' "$unit_file" | tail -n 1) "
mdwe="$(sed -n 's/^MemoryDenyWriteExecute=//p' "$unit_file" | tail -n 1)"
[ ${#allowed[@]} -gt 0 ] || failed "the unit has no SystemCallFilter="
[ "$families" != "  " ] || failed "the unit has no RestrictAddressFamilies="

echo "== the station's own test, traced"
mkdir -p "$out/trace"
# -D: strace is a grandchild and CLI keeps the process id it is started
# with, so that the station's stop signal reaches the station itself.
traced=(strace -D -f -ff -qq -o "$out/trace/cli" "${cli[@]}")
"$here/StationService.sh" "$unit_file" "$sim" "$out/station" -- "${traced[@]}" ||
    failed "the station's test does not pass traced"

echo "== a line's database that does not answer, traced"
mkdir -p "$out/nosocket"
# The password file the service gives a station without one.
printf '# no password file' >"$out/pgpass"
chmod 0400 "$out/pgpass"
for uri in "postgresql://station@127.0.0.1:9/none?connect_timeout=2" \
    "postgresql://station@/none?host=$out/nosocket&connect_timeout=2"; do
    status=0
    PGPASSFILE="$out/pgpass" "${traced[@]}" --history --record "$uri" >"$out/pg.out" 2>&1 || status=$?
    [ "$status" -lt 128 ] || failed "--history from $uri: ended by a signal: $(cat "$out/pg.out")"
done

echo "== system calls"
traces=("$out"/trace/cli.*)
[ -e "${traces[0]}" ] || failed "strace wrote no trace"
declare -A seen=()
while IFS= read -r name; do
    seen[$name]=1
done < <(sed -n 's/^\([a-z_][a-z0-9_]*\)(.*/\1/p' "${traces[@]}" | sort -u)
echo "${#seen[@]} distinct system calls in ${#traces[@]} processes and threads"
for name in "${!seen[@]}"; do
    [ -n "${allowed[$name]-}" ] ||
        failed "system call $name is not in the unit's SystemCallFilter=: $(grep -h -m 1 "^$name(" "${traces[@]}" | head -n 1)"
done
while IFS= read -r family; do
    [[ "$families" == *" $family "* ]] ||
        failed "a socket of family $family, not in RestrictAddressFamilies=$families"
done < <(grep -ho '^socket\(pair\)\?(AF_[A-Z0-9]*' "${traces[@]}" | sed 's/.*(//' | sort -u)
if [ "$mdwe" = yes ]; then
    if grep -h -E '^(mmap|mprotect|pkey_mprotect)\(.*PROT_[A-Z|]*EXEC' "${traces[@]}" |
        grep -E '^(mprotect|pkey_mprotect)|PROT_WRITE' | grep -v '= -1' >"$out/wx.txt"; then
        failed "memory made writable and executable, or executable later: $(head -n 3 "$out/wx.txt")"
    fi
fi

exit $fail
