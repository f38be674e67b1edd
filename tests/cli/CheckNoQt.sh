#!/bin/sh
# Fails when the program given links any Qt library, or when ldd cannot list its libraries.
set -u
libs=$(ldd "$1") || { echo "ldd failed on $1" >&2; exit 1; }
printf '%s\n' "$libs"
printf '%s\n' "$libs" | grep -q 'libc\.so' || { echo "no C library listed: ldd gave no list" >&2; exit 1; }
if printf '%s\n' "$libs" | grep -qi 'libqt'; then
    echo "$1 links Qt" >&2
    exit 1
fi
