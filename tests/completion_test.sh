#!/usr/bin/env bash
# The bash completion offers the option letters after a dash, and WAD files
# (any case of .wad) and folders after -i and -o.
#
#   tests/completion_test.sh COMPLETION_FILE
set -euo pipefail
completion=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch doom.wad MOD.WAD maps.Wad notes.txt wad "with space.wad"
mkdir levels

# complete WORD...: the completion for the last word, one per line, sorted.
complete_words() {
    bash -c '. "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _lumpweld
             printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort' completion "$completion" "$@"
}

failed=0
expect() {  # expect "EXPECTED LINES" WORD...
    local want=$1 got
    shift
    got=$(complete_words "$@")
    if [ "$got" != "$want" ]; then
        printf 'completion of [%s]:\n  expected: %s\n  got:      %s\n' "$*" "${want//$'\n'/ | }" "${got//$'\n'/ | }"
        failed=1
    fi
}

all_wads=$'MOD.WAD\ndoom.wad\nlevels\nmaps.Wad\nwith space.wad'
options=$'-I\n-P\n-V\n-c\n-d\n-i\n-o'
expect "$all_wads" lumpweld -i ''
expect "$all_wads" lumpweld -i doom.wad -o ''
expect "$all_wads" lumpweld -dci ''
expect $'maps.Wad' lumpweld -c -o out.wad -i m
expect $'MOD.WAD' lumpweld -i M
expect 'with space.wad' lumpweld -i 'with '
expect "$options" lumpweld -
expect "$options" lumpweld -i doom.wad ''
expect '-I' lumpweld -c -I
expect $'-o' lumpweld -i doom.wad -o
expect '' lumpweld -i doom.wad extra
exit $failed
