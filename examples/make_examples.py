#!/usr/bin/env python3
"""Writes the small example WADs in this folder: a base, a flat pack and a map pack.

The content is made up here (a few bytes per lump), just enough to show the merge
rules: first entry wins, maps travel whole, namespaces are joined.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def wad(path, magic, lumps):
    data = b""
    directory = b""
    pos = 12
    for name, body in lumps:
        directory += struct.pack("<ii8s", pos, len(body), name.encode("ascii"))
        data += body
        pos += len(body)
    header = struct.pack("<4sIi", magic, len(lumps), 12 + len(data))
    with open(os.path.join(HERE, path), "wb") as f:
        f.write(header + data + directory)


def map_lumps(marker, seed):
    names = ["THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS", "SSECTORS",
             "NODES", "SECTORS", "REJECT", "BLOCKMAP"]
    return [(marker, b"")] + [(n, bytes([seed, i]) * 4) for i, n in enumerate(names)]


flat = lambda v: bytes([v]) * 64

wad("base.wad", b"IWAD", [
    ("PLAYPAL", bytes(range(48))),
    ("COLORMAP", bytes(64)),
    ("F_START", b""), ("FLOOR1", flat(1)), ("FLOOR2", flat(2)), ("F_END", b""),
    ("S_START", b""), ("TROOA1", b"imp!" * 8), ("S_END", b""),
] + map_lumps("MAP01", 1))

wad("flats.wad", b"PWAD", [
    ("PLAYPAL", bytes(range(48, 96))),
    ("F_START", b""), ("FLOOR2", flat(9)), ("FLOOR3", flat(3)), ("FLOOR4", flat(1)), ("F_END", b""),
    ("S_START", b""), ("BOSSA1", b"boss" * 8), ("S_END", b""),
])

wad("maps.wad", b"PWAD", map_lumps("MAP01", 7) + map_lumps("MAP02", 2) + [("MAPINFO", b"map MAP02 \"Two\"\n" * 3)])
