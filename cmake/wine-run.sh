#!/bin/sh
# Runs a Windows program under Wine in a prefix of its own, made on first use:
#
#   cmake/wine-run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
#
# Wine's own notes are silenced, and the prefix gets neither Mono nor Gecko,
# which a console program never needs. Runs that start at once wait for the
# one that makes the prefix. Wine names Unix files in the locale's charset,
# and the POSIX locale of a bare system (a chroot, a container) has no
# non-ASCII letter: C.UTF-8, which Debian's glibc always has, gives every name.
set -e
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
if [ ! -f "$prefix/.made" ]; then
    mkdir -p "$(dirname "$prefix")"
    flock "$prefix.lock" sh -c '[ -f "$WINEPREFIX/.made" ] || { wineboot -i >/dev/null 2>&1 && touch "$WINEPREFIX/.made"; }'
fi
exec wine "$@"
