#!/bin/sh
# Makes or removes the folders of the Windows build's save tests, which a
# Windows program cannot make itself under Wine: a full file system (a small
# tmpfs holding an old output, then filled up), and a folder that takes no new
# file while its file stays writable (the Linux immutable flag on the folder
# alone). Without the right to mount or to set the flag (root), a folder is
# left without its "ready" marker, and the test that needs it skips.
#
#   tests/windows_folders.sh make|remove FULL_FOLDER LOCKED_FOLDER
set -u
action=$1 full=$2 locked=$3
case $action in
make)
    "$0" remove "$full" "$locked"
    mkdir -p "$full" "$locked"
    if mount -t tmpfs -o size=256k,mode=0755 lumpweld-full "$full" 2>/dev/null; then
        : >"$full/ready"
        printf 'the old output' >"$full/out.wad"
        head -c 1048576 /dev/zero >"$full/fill" 2>/dev/null
        echo "a full file system is mounted at $full"
    else
        echo "no tmpfs can be mounted at $full: the full-folder test skips"
    fi
    : >"$locked/ready"
    : >"$locked/both.wad"
    if chattr +i "$locked" 2>/dev/null; then
        echo "$locked takes no new file"
    else
        rm -f "$locked/ready"
        echo "$locked cannot be made immutable: the in-place test skips"
    fi
    ;;
remove)
    if mountpoint -q "$full" 2>/dev/null; then umount "$full"; fi
    if [ -d "$locked" ]; then chattr -i "$locked" 2>/dev/null; fi
    rm -rf "$full" "$locked"
    ;;
esac
exit 0
