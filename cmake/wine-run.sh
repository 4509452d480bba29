#!/bin/sh
# Runs a Windows program under Wine in a prefix of its own, made on first use:
#
#   cmake/wine-run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
#
# Wine's own notes are silenced, and the prefix gets neither Mono nor Gecko,
# which a console program never needs. Runs that start at once wait for the
# one that makes the prefix.
set -e
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/.made" ]; then
    mkdir -p "$(dirname "$prefix")"
    flock "$prefix.lock" sh -c '[ -f "$WINEPREFIX/.made" ] || { wineboot -i >/dev/null 2>&1 && touch "$WINEPREFIX/.made"; }'
fi
exec wine "$@"
