#!/bin/sh
# Mounts or unmounts a full file system for the Windows build's save tests:
# a small tmpfs holding an old output, then filled up. Without the right to
# mount (root), it leaves the folder without its "full" marker, and the test
# that needs it skips.
#
#   tests/full_folder.sh mount|unmount FOLDER
set -u
action=$1 folder=$2
case $action in
mount)
    mkdir -p "$folder"
    mountpoint -q "$folder" && umount "$folder"
    mount -t tmpfs -o size=256k,mode=0755 lumpweld-full "$folder" 2>/dev/null || {
        echo "no tmpfs can be mounted at $folder: the full-folder test skips"
        exit 0
    }
    : >"$folder/full"
    printf 'the old output' >"$folder/out.wad"
    head -c 1048576 /dev/zero >"$folder/fill" 2>/dev/null
    echo "a full file system is mounted at $folder"
    ;;
unmount)
    if mountpoint -q "$folder"; then umount "$folder"; fi
    ;;
esac
exit 0
