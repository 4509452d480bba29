#!/usr/bin/env bash
# Builds the Debian package of a build folder with cpack and checks it: lintian
# prints no error and no warning, and the package holds the compressed manual
# page with the version in its .TH line, the bash completion, the
# machine-readable copyright file, the licence text and a hardened program.
# Skips (status 77) without lintian or dpkg-deb.
#
#   tests/package_test.sh BUILD_DIR VERSION [CPACK]
set -euo pipefail
build=$1 version=$2 cpack=${3:-cpack}
for tool in lintian dpkg-deb "$cpack"; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is not installed: the package is not checked"
        exit 77
    fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    exit 1
fi
deb=$(echo "$work"/lumpweld_"$version"_*.deb)
[ -f "$deb" ] || { echo "no package lumpweld_${version}_*.deb"; cat "$work/cpack.log"; exit 1; }

failed=0
fail() { echo "$*"; failed=1; }

# lintian's own notes (such as running as root) go to standard error. The
# maintainer is the builder's identity (LUMPWELD_MAINTAINER); on a machine
# with none set it is the account at the machine's own name, which lintian
# refuses as a mail address. Those tags are shown, not counted.
lintian "$deb" >"$work/lintian.log" 2>/dev/null || true
address_tags='^[EW]: lumpweld: (bogus-mail-host|bogus-mail-host-in-debian-changelog|root-in-contact) '
if grep -E "$address_tags" "$work/lintian.log"; then
    echo "(lintian refuses the maintainer's address, the builder's own setting: -DLUMPWELD_MAINTAINER; not counted)"
fi
if grep -E '^[EW]: ' "$work/lintian.log" | grep -vE "$address_tags"; then fail "lintian reports the lines above"; fi

dpkg-deb -x "$deb" "$work/root"
root=$work/root/usr
[ -x "$root/bin/lumpweld" ] || fail "no usr/bin/lumpweld"
# The hardening that lintian only mentions: relocations bound at start-up and
# a position-independent executable.
if command -v readelf >/dev/null && [ -x "$root/bin/lumpweld" ]; then
    readelf -d "$root/bin/lumpweld" | grep -q 'BIND_NOW' || fail "the program is not linked with -z now"
    readelf -h "$root/bin/lumpweld" | grep -q 'Type: *DYN' || fail "the program is no position-independent executable"
fi
page=$root/share/man/man1/lumpweld.1.gz
if [ -f "$page" ]; then
    zcat "$page" | grep -q "^\.TH LUMPWELD 1 .*lumpweld $version" || fail "the .TH line lacks version $version"
    zcat "$page" | grep -q '@[A-Z_]*@' && fail "the manual page holds an unfilled @NAME@"
else
    fail "no usr/share/man/man1/lumpweld.1.gz"
fi
[ -f "$root/share/bash-completion/completions/lumpweld" ] || fail "no bash completion"
head -n 1 "$root/share/doc/lumpweld/copyright" | grep -q '^Format: ' || fail "the copyright file is not machine-readable"
# lumpweld -V names the file COPYING for the licence's full text.
cmp -s "$root/share/doc/lumpweld/COPYING" "$(dirname "$0")/../COPYING" || fail "no COPYING beside the copyright file"
zcat "$root/share/doc/lumpweld/changelog.gz" | head -n 1 | grep -q "^lumpweld ($version)" ||
    fail "changelog.gz does not begin with version $version"
dpkg-deb -f "$deb" Section | grep -qx utils || fail "the section is not utils"
exit $failed
