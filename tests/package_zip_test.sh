#!/usr/bin/env bash
# Builds the Windows package of a build folder with cpack and checks it:
# lumpweld-VERSION-win64.zip holds one folder with lumpweld.exe, which needs
# no DLL but the system's, the README, the licence and the manual page as
# plain text. Skips (status 77) without cpack's ZIP generator.
#
#   tests/package_zip_test.sh BUILD_DIR VERSION [CPACK]
set -euo pipefail
build=$1 version=$2 cpack=${3:-cpack}
source=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! "$cpack" --config "$build/CPackConfig.cmake" -G ZIP -B "$work" >"$work/cpack.log" 2>&1; then
    if grep -q 'Cannot initialize CPack generator' "$work/cpack.log"; then
        echo "cpack has no ZIP generator here"
        exit 77
    fi
    cat "$work/cpack.log"
    exit 1
fi
name=lumpweld-$version-win64
zip=$work/$name.zip
[ -f "$zip" ] || { echo "no package $name.zip"; cat "$work/cpack.log"; exit 1; }

failed=0
fail() { echo "$*"; failed=1; }
mkdir "$work/root"
(cd "$work/root" && cmake -E tar xf "$zip")
folder=$work/root/$name
listing=$(cd "$folder" && find . -type f | sort | tr '\n' ' ')
[ "$listing" = "./COPYING ./README.md ./lumpweld.exe ./lumpweld.txt " ] || fail "the package holds: $listing"
cmp -s "$folder/COPYING" "$source/COPYING" || fail "COPYING is not the licence"
cmp -s "$folder/README.md" "$source/README.md" || fail "README.md is not the README"
# The manual page as text: its version, and no overstrikes or escapes left.
grep -q "lumpweld $version" "$folder/lumpweld.txt" || fail "lumpweld.txt does not carry the version"
if LC_ALL=C grep -q "$(printf '[\010\033]')" "$folder/lumpweld.txt"; then fail "lumpweld.txt is not plain text"; fi
if command -v x86_64-w64-mingw32-objdump >/dev/null; then
    dlls=$(x86_64-w64-mingw32-objdump -p "$folder/lumpweld.exe" | sed -n 's/^\s*DLL Name: //p' | tr 'a-z' 'A-Z' | sort | tr '\n' ' ')
    for dll in $dlls; do
        case $dll in
        KERNEL32.DLL | MSVCRT.DLL | ADVAPI32.DLL | BCRYPT.DLL | USER32.DLL) ;;
        *) fail "lumpweld.exe needs $dll" ;;
        esac
    done
fi
exit "$failed"
