#!/usr/bin/env python3
"""Writes the inputs of the texture-directory benchmark into a folder.

kept.wad holds the patch list the output keeps; each other file holds a patch
list of its own and a TEXTURE2 of about 1 MiB that is renumbered against it:
  overlap.wad   every offset names one texture of 32767 patch records
  shifted.wad   offsets 10 bytes apart, so that textures share their records
  plain.wad     textures of 20 records each, none shared
and names.wad holds a patch list of 10^5 names whose 64-bit values are all
multiples of 172933, a bucket count that a table keyed by the plain values
passes through on its way to 10^5 entries.

usage: texture-directories.py FOLDER [MIB]
"""
import os
import struct
import sys

PATCHES = 32767
SOURCE = [b"S%05d" % i for i in range(64)]


def wad(lumps):
    out = bytearray(b"PWAD" + struct.pack("<ii", len(lumps), 0))
    directory = bytearray()
    for name, data in lumps:
        directory += struct.pack("<ii", len(out), len(data)) + name.ljust(8, b"\0")
        out += data
    struct.pack_into("<i", out, 8, len(out))
    return bytes(out + directory)


def pnames(names):
    return struct.pack("<i", len(names)) + b"".join(n.ljust(8, b"\0") for n in names)


def texture(patches, counts=None):
    # counts: the colormap field of record k, where a texture 10 bytes on
    # finds its patch count.
    out = bytearray(b"T".ljust(8, b"\0") + struct.pack("<iHHi", 0, 64, 128, 0) + struct.pack("<h", patches))
    for k in range(patches):
        out += struct.pack("<hhhhh", 0, 0, k % len(SOURCE), 1, counts(k) if counts else 0)
    return bytes(out)


def directory(offsets, body):
    head = 4 + 4 * len(offsets)
    return struct.pack("<i", len(offsets)) + b"".join(struct.pack("<i", head + o) for o in offsets) + body


def main():
    folder = sys.argv[1]
    size = int(float(sys.argv[2]) * 2**20) if len(sys.argv) > 2 else 2**20
    os.makedirs(folder, exist_ok=True)
    # Half the source names are in the kept list at other places, half new.
    kept = [b"K%05d" % i for i in range(100)] + SOURCE[::2]
    one = texture(PATCHES)
    count = (size - 4 - len(one)) // 4
    # Texture j starts 10j bytes on; its count is that of the records left.
    shiftedBody = texture(PATCHES, lambda k: PATCHES - k - 1)
    files = {
        "kept.wad": [(b"PNAMES", pnames(kept))],
        "overlap.wad": [(b"PNAMES", pnames(SOURCE)), (b"TEXTURE2", directory([0] * count, one))],
        "shifted.wad": [
            (b"PNAMES", pnames(SOURCE)),
            (b"TEXTURE2", directory([10 * (j % PATCHES) for j in range(count)], shiftedBody)),
        ],
    }
    plain = texture(20)
    plainCount = size // (4 + len(plain))
    files["plain.wad"] = [(b"PNAMES", pnames(SOURCE)),
                          (b"TEXTURE2", directory([j * len(plain) for j in range(plainCount)], plain * plainCount))]
    names = []
    i = 1
    while len(names) < 100000:
        raw = struct.pack("<Q", i * 172933)
        i += 1
        # Names that engines look up as they stand: no lower case, and zero
        # bytes only at the end.
        if b"\0" not in raw.rstrip(b"\0") and not any(0x61 <= c <= 0x7A for c in raw):
            names.append(raw)
    files["names.wad"] = [(b"PNAMES", struct.pack("<i", len(names)) + b"".join(names))]
    for name, lumps in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(wad(lumps))


if __name__ == "__main__":
    main()
