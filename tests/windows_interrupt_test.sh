#!/usr/bin/env bash
# Ctrl+C during a save of the Windows build, under Wine: Wine turns the
# terminal's SIGINT into the console's CTRL_C_EVENT, whose handler removes the
# new file and ends the run with the status of Ctrl+C (STATUS_CONTROL_C_EXIT,
# 58 in 8 bits). The old output stays as it was. Nothing is timed: the signal
# goes once the new file is there, and a 1 GiB entry keeps the save going
# long after that. Skips (status 77) in the rare run whose save ends first.
#
#   tests/windows_interrupt_test.sh EMULATOR... LUMPWELD.EXE
set -uo pipefail
exe=${!#}
emulator=("${@:1:$#-1}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# One entry of 1 GiB of zeros, a sparse file: header, data, one record.
printf 'PWAD\001\000\000\000\014\000\000\100' >big.wad
truncate -s $((12 + (1 << 30))) big.wad
printf '\014\000\000\000\000\000\000\100BIG\000\000\000\000\000' >>big.wad
printf 'the old output' >out.wad

"${emulator[@]}" "$exe" -i big.wad -o out.wad >run.out 2>&1 &
run=$!
new=
for _ in $(seq 1 6000); do
    new=$(find . -maxdepth 1 -name '.lumpweld-*' | head -n 1)
    [ -n "$new" ] || ! kill -0 "$run" 2>/dev/null && break
    sleep 0.01
done
kill -INT "$run" 2>/dev/null
wait "$run"
status=$?

if [ -z "$new" ] && [ "$status" -eq 0 ]; then
    echo "the save ended before it could be interrupted"
    exit 77
fi
failed=0
fail() { echo "$*"; failed=1; }
[ -n "$new" ] || fail "no new file was seen beside the output"
[ "$status" -eq 58 ] || fail "status $status, not 58 (STATUS_CONTROL_C_EXIT)"
[ "$(cat out.wad)" = "the old output" ] || fail "the old output was changed"
left=$(find . -maxdepth 1 -name '.lumpweld-*')
[ -z "$left" ] || fail "left behind: $left"
grep -q '^Writing out.wad\.\.\.$' run.out || fail "the run did not reach its save"
grep -q 'Number of lumps' run.out && fail "the run finished its save"
[ "$failed" -eq 0 ] || { echo "--- the run printed:"; cat run.out; }
exit "$failed"
