#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets: small WAD files that touch every
rule of the reader and the merge (namespaces, doubled marker spellings with
and without plain markers in the run, nested flat and patch blocks, sprite
frames split differently, colormaps, maps of each form with UDMF maps and GL
nodes among them, Hexen-format maps with their script sources, patch lists
and texture directories, UMAPINFO lumps, duplicates, equal data, odd
layouts, broken fields).

    tests/fuzz/make_corpus.py OUTDIR

makes OUTDIR/reader (one WAD per file), OUTDIR/large_reader (the same and the
starts of large files) and OUTDIR/pipeline (a flags byte and up to three WADs,
in the layout that pipeline_fuzzer.cpp reads). The output is the same on every
run.
"""

import itertools
import os
import struct
import sys

MAP_DATA = ["THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS", "SSECTORS",
            "NODES", "SECTORS", "REJECT", "BLOCKMAP"]
GL_NODES = ["GL_VERT", "GL_SEGS", "GL_SSECT", "GL_NODES", "GL_PVS"]


def name_bytes(name):
    raw = name.encode("latin-1") if isinstance(name, str) else name
    return (raw + b"\0" * 8)[:8]


def wad(lumps, magic=b"PWAD", directory_first=False):
    """lumps: (name, data) pairs; the data follows the header back to back."""
    count = len(lumps)
    data_size = sum(len(d) for _, d in lumps)
    dir_offset = 12 if directory_first else 12 + data_size
    pos = 12 + 16 * count if directory_first else 12
    directory, data = b"", b""
    for name, d in lumps:
        directory += struct.pack("<ii", pos, len(d)) + name_bytes(name)
        data += d
        pos += len(d)
    body = directory + data if directory_first else data + directory
    return magic + struct.pack("<Ii", count, dir_offset) + body


def raw(magic, count, dir_offset, records, data=b"", data_first=True):
    """A file made of its parts as given: header, data, then records (or the
    records first), with no checks."""
    directory = b"".join(struct.pack("<ii", p, s) + name_bytes(n) for p, s, n in records)
    body = data + directory if data_first else directory + data
    return magic + struct.pack("<Ii", count, dir_offset) + body


def map_lumps(marker, behavior=False, seed=0):
    names = MAP_DATA + (["BEHAVIOR"] if behavior else [])
    return [(marker, b"")] + [(n, bytes([seed + i]) * (i + 1)) for i, n in enumerate(names)]


def udmf_lumps(marker, inside=("ZNODES",), seed=0, endmap=True):
    """A UDMF map: marker, TEXTMAP, the entries inside, ENDMAP."""
    lumps = [(marker, b""), ("TEXTMAP", b'namespace="doom";' + bytes([seed]))]
    lumps += [(n, bytes([seed + i]) * (i + 2)) for i, n in enumerate(inside)]
    return lumps + ([("ENDMAP", b"")] if endmap else [])


def gl_lumps(map_name, seed=0, names=GL_NODES):
    """The GL nodes a node builder writes after a map; the marker holds text."""
    return [("GL_" + map_name, b"LEVEL=" + map_name.encode())] + \
        [(n, bytes([seed + i]) * (i + 3)) for i, n in enumerate(names)]


def pnames(names, tail=b""):
    """A patch list: the count, the 8-byte names, then tail."""
    return struct.pack("<i", len(names)) + b"".join(name_bytes(n) for n in names) + tail


def textures(texs):
    """A texture directory in the Doom layout: (name, patch numbers) pairs."""
    out = struct.pack("<i", len(texs))
    offset = 4 + 4 * len(texs)
    for _, patches in texs:
        out += struct.pack("<i", offset)
        offset += 22 + 10 * len(patches)
    for name, patches in texs:
        out += name_bytes(name) + struct.pack("<ihhih", 0, 64, 128, 0, len(patches))
        out += b"".join(struct.pack("<hhhhh", 0, 0, p, 1, 0) for p in patches)
    return out


def nested_blocks(outer, blocks, seed=0):
    """outer_START, then one numbered block per (number, names), outer_END."""
    lumps = [(outer + "_START", b"")]
    for number, names in blocks:
        inner = "%s%d" % (outer, number)
        lumps += [(inner + "_START", b"")] + [(n, bytes([seed + len(n)]) * 4) for n in names]
        lumps += [(inner + "_END", b"")] if inner != "F3" else []
    return lumps + [(outer + "_END", b"")]


def reader_seeds():
    s = {}
    s["empty"] = wad([])
    s["empty-iwad"] = wad([], magic=b"IWAD")
    s["odd-magic"] = wad([("A", b"a")], magic=b"iwad")
    s["plain"] = wad([("PLAYPAL", b"\1\2\3"), ("COLORMAP", b"cm"), ("ENDOOM", b"")])
    s["directory-first"] = wad([("A", b"xyz"), ("B", b"12")], directory_first=True)
    s["flats"] = wad([("F_START", b""), ("FLOOR1", b"f1"), ("FLOOR2", b"f2"), ("F_END", b""), ("AFTER", b"z")])
    s["nested-flats"] = wad([("F_START", b""), ("F1_START", b""), ("X", b"x"), ("F1_END", b""),
                             ("Y", b"y"), ("F_END", b"")])
    s["sprites-patches"] = wad([("S_START", b""), ("TROOA1", b"s1"), ("S_END", b""), ("P_START", b""),
                                ("P1_START", b""), ("WALL1", b"w1"), ("P1_END", b""), ("P2_START", b""),
                                ("WALL2", b"w2"), ("P2_END", b""), ("P_END", b"")])
    s["colormaps"] = wad([("C_START", b""), ("WATERMAP", b"wm"), ("C_END", b""), ("F3_START", b""),
                          ("F3X", b"3"), ("F3_END", b""), ("S_START", b"")])
    s["end-closes-other"] = wad([("S_START", b""), ("A", b"a"), ("P_END", b""), ("B", b"b")])
    s["adjacent-namespaces"] = wad([("S_START", b""), ("A", b"a"), ("S_END", b""), ("P_START", b""), ("P_END", b""),
                                    ("F_START", b""), ("F_END", b""), ("X", b"x")])
    s["open-at-end"] = wad([("X", b"x"), ("P_START", b""), ("PATCH", b"p")])
    s["prefix-markers"] = wad([("F_STARTX", b""), ("FF_START", b""), ("A", b"a"), ("FF_END", b""),
                               ("F_ENDXYZ", b""), ("B", b"b")])
    s["doubled-spellings"] = wad([("FF_START", b""), ("MYFLAT", b"mf"), ("FF_END", b""), ("SS_START", b""),
                                  ("MYSPRA1", b"sp"), ("SS_END", b""), ("PP_START", b""), ("MYPATCH", b"pp"),
                                  ("PP_ENDX", b""), ("PP_END", b""), (b"FF_END\0X", b"")])
    s["deutex-flats"] = wad([("FF_START", b""), ("MYFLAT", b"mf"), ("F_END", b"")] + map_lumps("MAP01"))
    s["deutex-sprites"] = wad([("SS_START", b""), ("MYSPA0", b"sp"), ("TROOA0", b"t0"), ("SS_END", b"")])
    s["sounds"] = wad([("DSPISTOL", b"\3\0\x11\x2b" + b"\x80" * 8), ("DSSHOTGN", b"\3\0")])
    s["sprite-rotations"] = wad([("S_START", b""), ("TROOA1", b"a1"), ("TROOA2A8", b"a28"), ("TROOA3A7", b"a37"),
                                 ("TROOA4A6", b"a46"), ("TROOA5", b"a5"), ("TROOB1", b"b1"), ("S_END", b"")])
    s["sprite-split"] = wad([("S_START", b""), ("TROOA0", b"a0"), ("TROOA2", b"a2"), ("TROOA8", b"a8"),
                             ("TROOB2A8", b"b2"), ("TROOA9", b"x"), ("TROOa1", b"y"), ("TROOA1X", b"z"),
                             (b"TROOB1\0X", b"w"), ("S_END", b"")])
    s["boom-colormaps"] = wad([("C_START", b""), ("BLUEMAP", b"bm"), ("C_END", b"")] + map_lumps("MAP01"))
    s["boom-colormaps-2"] = wad([("C_START", b""), ("GREENMAP", b"gm"), ("C_ENDX", b"")] + map_lumps("MAP02"))
    s["texture-base"] = wad([("PNAMES", pnames(["WALL1", "WALL2", "DOOR"])),
                             ("TEXTURE1", textures([("T1", [0, 1]), ("T2", [2])]))])
    s["texture-mod"] = wad([("PNAMES", pnames(["door", "NEWPATCH", b"WALL1\0X"], b"tail")),
                            ("TEXTURE2", textures([("U1", [1, 0]), ("U2", [2, 1, 0])]))])
    s["texture-broken"] = wad([("PNAMES", pnames(["A", "B"])), ("TEXTURE1", textures([("V", [0, 5])])),
                               ("TEXTURE2", textures([("W", [1])])[:-3])])
    s["texture-no-pnames"] = wad([("TEXTURE2", textures([("X", [0])]))])
    # Texture packs: their own short patch lists, names the others define too
    # (in other cases, after a zero byte), a name repeated.
    s["texture-pack"] = wad([("PNAMES", pnames(["BRICK", "wall2", "PLANK"])),
                             ("TEXTURE1", textures([("t1", [0]), ("P1", [0, 2]), ("P2", [1]), ("P1", [2])]))])
    s["texture-pack-two"] = wad([("PNAMES", pnames(["STONE", "DOOR"], b"tail")),
                                 ("TEXTURE2", textures([("Q1", [1]), (b"U1\0X", [0])])),
                                 ("TEXTURE1", textures([("Q2", [0, 1]), ("P2", [0])]))])
    # A kept TEXTURE1 whose second record lies inside its offset table, at 0.
    inside = bytearray(textures([("T9", [0]), ("X", [])]))[:-22]
    inside[8] = 0
    s["texture-in-table"] = wad([("PNAMES", pnames(["WALL1"])), ("TEXTURE1", bytes(inside)),
                                 ("TEXTURE2", textures([("T8", [0])]))])
    s["map-numbered"] = wad(map_lumps("MAP01") + [("DEMO1", b"d")])
    s["map-behavior"] = wad(map_lumps("MAP01", behavior=True) + map_lumps("MAP02", behavior=True, seed=40))
    s["map-episode"] = wad(map_lumps("E1M1") + map_lumps("E1M2", seed=20))
    s["map-short"] = wad([("MAP01", b""), ("THINGS", b"t")])
    s["mapinfo-first"] = wad([("MAPINFO", b"map MAP01"), ("MAP01", b"")] + map_lumps("MAP01")[1:])
    s["map-marker-32"] = wad([("MAP01", b"m" * 32), ("E1M1", b"")] + map_lumps("E1M1")[1:])
    s["udmf-pack"] = wad(udmf_lumps("MAP01", ("ZNODES", "SCRIPTS")) + udmf_lumps("MAP02", (), seed=7)
                         + udmf_lumps("MAP03", ("BEHAVIOR", "DIALOGUE", "ZNODES"), seed=9))
    s["udmf-no-endmap"] = wad([("ENDMAP", b"")] + udmf_lumps("MAP01", ("ZNODES",), endmap=False) + [("DEHACKED", b"d")])
    s["udmf-two-endmaps"] = wad(udmf_lumps("MAP01", ("X",)) + [("Y", b"y"), ("ENDMAP", b""), ("TEXTMAP", b"t")])
    s["gl-nodes"] = wad(map_lumps("MAP01") + gl_lumps("MAP01") + map_lumps("MAP02", seed=30) + gl_lumps("MAP02", seed=5))
    s["gl-at-end"] = wad(map_lumps("E1M1") + gl_lumps("E1M1", names=GL_NODES[:4]))
    # Hexen-format maps as editors and node builders leave them: SCRIPTS after
    # the map data, GL nodes after SCRIPTS, WadC's source after the GL nodes.
    s["hexen-pack"] = wad(map_lumps("MAP01", behavior=True) + [("SCRIPTS", b"script 1 open {}")]
                          + gl_lumps("MAP01") + map_lumps("MAP02", behavior=True, seed=50)
                          + [("SCRIPTS", b"script 2 open {}")] + gl_lumps("MAP02", seed=7))
    s["wadc-map"] = wad(map_lumps("MAP01", seed=60) + gl_lumps("MAP01", seed=2) + [("WADCSRC", b"main { }"),
                        ("SCRIPTS", b"s"), ("SCRIPTS", b"t"), ("X", b"x")])
    s["scripts-apart"] = wad([("MAP01", b""), ("SCRIPTS", b"s")] + map_lumps("MAP02", seed=70)
                             + [("X", b"x"), ("SCRIPTS", b"u"), (b"SCRIPTSY", b"y")])
    s["scripts-then-udmf"] = wad(map_lumps("MAP03", seed=80) + [("SCRIPTS", b"s")]
                                 + udmf_lumps("WADCSRC", ("SCRIPTS",)) + gl_lumps("MAP03"))
    s["umapinfo"] = wad([("UMAPINFO", b'map MAP01 { levelname = "One" next = "MAP02" }\n'
                          b'// map MAP09 { }\nMAP map02 /* { } */ { sky1 = "SKY2" }\n')])
    s["umapinfo-later"] = wad([("UMAPINFO", b'MAP MAP02 { levelname = "x" } Map e1m1 { intertext = "{ MAP }" }'
                                b' map MAP03 { endgame = true } map Map03 { }')])
    s["umapinfo-broken"] = wad([("UMAPINFO", b'map MAP04 { levelname = "open }'),
                                ("UMAPINFO", b'map MAP05 { }')])
    s["umapinfo-in-udmf"] = wad(udmf_lumps("MAP07", ("UMAPINFO",)) + [("UMAPINFO", b"map MAP08 { }")])
    s["gl-lookalikes"] = wad([("GL_MAP01", b""), ("GL_VERT", b"v"), ("GL_VERTX", b"x"), ("GL_PVS", b"p")])
    s["nested-flats-three"] = wad(nested_blocks("F", [(1, ["FLOOR1", "FLOOR2"]), (2, ["NUKAGE1"]), (3, ["SLIME1"])])
                                  + [("AFTER", b"z")])
    s["nested-patches-reversed"] = wad(nested_blocks("P", [(2, ["WALL2"]), (1, ["WALL1", "WALL3"])]))
    s["duplicates"] = wad([("A", b"1"), ("B", b"22"), ("A", b"3"), ("THINGS", b"t"), ("THINGS", b"t")])
    s["equal-data"] = wad([("A", b"same"), ("B", b"same"), ("C", b"same"), ("D", b"sam"), ("E", b"sameX"),
                           ("Z1", b""), ("Z2", b"")])
    s["names-after-zero"] = wad([(b"AB\0X", b"1"), (b"AB\0Y", b"2"), (b"\xff" * 8, b"3"), ("abc", b"4")])
    data = b"0123456789"
    s["overlapping"] = raw(b"PWAD", 3, 22, [(12, 10, "A"), (12, 10, "B"), (15, 2, "C")], data)
    s["gaps"] = raw(b"PWAD", 2, 40, [(30, 4, "A"), (12, 4, "B")], b"BBBB" + b"." * 14 + b"AAAA" + b"." * 6)
    s["zero-size-far"] = raw(b"PWAD", 2, 12, [(0x7fffffff, 0, "FAR"), (1 << 20, 0, "FAR2")])
    s["count0-far-directory"] = raw(b"PWAD", 0, 1 << 30, [])
    # Files the reader refuses; the fuzzer mutates them into near misses.
    s["short"] = b"PWAD\1\0"
    s["header-only"] = raw(b"PWAD", 1, 12, [])
    s["negative-directory"] = raw(b"PWAD", 0, -1, [])
    s["directory-past-end"] = raw(b"PWAD", 2, 12, [(12, 0, "A")])
    s["huge-count"] = raw(b"PWAD", 0xFFFFFFFF, 12, [(0, 0, "A")])
    s["negative-size"] = raw(b"PWAD", 1, 12, [(28, -1, "A")])
    s["huge-size"] = raw(b"PWAD", 1, 12, [(28, 0x7ffffff0, "A")])
    s["negative-position"] = raw(b"PWAD", 1, 12, [(-4, 4, "A")])
    s["data-past-end"] = raw(b"PWAD", 1, 12, [(20, 16, "A")])
    return s


def large_reader_seeds(readers):
    """Headers and records only: large_reader_fuzzer.cpp pads every input with
    zeros to LARGE bytes, so records may point far past the input itself."""
    large = (4 << 20) + (64 << 10)
    mib = 1 << 20
    s = dict(readers)
    s["large-one"] = raw(b"PWAD", 1, 12, [(28, 4 * mib + 100, "BIG")])
    s["large-stretches"] = raw(b"PWAD", 4, 12, [(1024, 2 * mib, "A"), (1024 + 2 * mib + 10, 2 * mib, "B"),
                                                (1024 + 4 * mib + 100, 1000, "C"), (100, 0, "D")])
    s["large-overlapping"] = raw(b"PWAD", 3, 12, [(28, 4 * mib, "A"), (28, 4 * mib, "B"), (60, 8, "C")])
    s["large-backwards"] = raw(b"PWAD", 2, 12, [(2 * mib, 2 * mib + 100000, "A"), (28, 2 * mib, "B")])
    s["large-many-small"] = raw(b"PWAD", 202, 12, [(4096, 5 * mib // 2, "A"), (4096 + 5 * mib // 2, 5 * mib // 2 - 8192, "B")]
                                + [(large - 8 * (i + 1), 8, "S%d" % i) for i in range(200)])
    s["large-directory-in-padding"] = raw(b"PWAD", 1000, 2 * mib, [])
    s["large-at-the-end"] = raw(b"PWAD", 2, 12, [(large - 4 * mib, 4 * mib, "A"), (large, 0, "B")])
    s["large-past-the-end"] = raw(b"PWAD", 2, 12, [(28, 4 * mib, "A"), (large - 10, 11, "B")])
    return s


def pipeline_seeds(readers):
    """flags byte, then every file but the last with a 16-bit length."""
    def pack(flags, files):
        out = bytes([flags | (len(files) - 1) << 4])
        for f in files[:-1]:
            out += struct.pack("<H", len(f)) + f
        return out + files[-1]

    base = wad([("PLAYPAL", b"pal"), ("F_START", b""), ("FLOOR1", b"f1"), ("F_END", b""),
                ("S_START", b""), ("TROOA1", b"s1"), ("S_END", b"")] + map_lumps("MAP01"), magic=b"IWAD")
    second = wad([("PLAYPAL", b"pal"), ("F_START", b""), ("FLOOR2", b"f2"), ("FLOOR1", b"xx"), ("F_END", b""),
                   ("S_START", b""), ("TROOB1", b"s2"), ("S_END", b""), ("NEW", b"pal")]
                  + map_lumps("MAP01", seed=9) + map_lumps("MAP02", seed=3))
    third = wad([("P_START", b""), ("WALL1", b"w"), ("P_END", b""), ("MAP02", b"")] + map_lumps("E1M1")
                + [("S_START", b""), ("TROOC1", b"f1")])
    seeds = {}
    for flags in range(16):
        seeds["three-%02d" % flags] = pack(flags, [base, second, third])
    for flags in (0, 1, 2, 3):
        seeds["two-%d" % flags] = pack(flags, [second, base])
        seeds["episodes-%d" % flags] = pack(flags, [readers["map-episode"], readers["map-episode"]])
        seeds["behavior-%d" % flags] = pack(flags, [readers["map-behavior"], readers["map-behavior"]])
        seeds["open-namespace-%d" % flags] = pack(flags, [readers["open-at-end"], readers["flats"], readers["sprites-patches"]])
    # Entries go into namespaces whose closing markers follow each other closely.
    more = wad([("S_START", b""), ("B", b"b"), ("S_END", b""), ("P_START", b""), ("C", b"c"), ("P_END", b""),
                ("F_START", b""), ("D", b"d"), ("F_END", b"")])
    for flags in (0, 1):
        seeds["adjacent-%d" % flags] = pack(flags, [readers["adjacent-namespaces"], more, readers["sprites-patches"]])
    names = sorted(readers)
    for i, (a, b) in enumerate(itertools.combinations(names[:12], 2)):
        seeds["pair-%02d" % i] = pack(i % 4, [readers[a], readers[b]])
    # The maps of real mods: UDMF packs, GL nodes, short markers before maps.
    for flags in (0, 1, 2):
        seeds["udmf-twice-%d" % flags] = pack(flags, [readers["udmf-pack"], readers["udmf-pack"]])
        seeds["gl-twice-%d" % flags] = pack(flags, [readers["gl-nodes"], readers["gl-nodes"], readers["gl-at-end"]])
    seeds["udmf-then-rest"] = pack(0, [wad(udmf_lumps("MAP01", ())),
                                       wad(udmf_lumps("MAP01", ("DIALOGUE",)) + [("DEHACKED", b"d")])])
    seeds["udmf-broken"] = pack(0, [readers["udmf-no-endmap"], readers["udmf-no-endmap"], readers["udmf-two-endmaps"]])
    seeds["mapinfo-short"] = pack(0, [wad([("MAPINFO", b"m" * 16)]),
                                      wad([("MAPINFO", b"m" * 16)] + map_lumps("MAP01") + [("Y", b"y")])])
    seeds["behavior-orphan"] = pack(0, [readers["map-numbered"],
                                        wad(map_lumps("MAP02") + map_lumps("MAP01", behavior=True) + [("K", b"k")])])
    # Flats and patches of mods beside the numbered blocks of the IWADs.
    mod = wad([("F_START", b""), ("MYFLAT", b"mf"), ("FLOOR1", b"rp"), ("F_END", b"")] + map_lumps("MAP01"))
    for flags in (0, 1, 2):
        seeds["flats-mod-first-%d" % flags] = pack(flags, [mod, readers["nested-flats-three"]])
        seeds["flats-mod-last-%d" % flags] = pack(flags, [readers["nested-flats-three"], mod])
    seeds["flats-numbered-into-plain"] = pack(0, [readers["flats"], readers["nested-flats"]])
    seeds["patches-anchor"] = pack(0, [readers["nested-patches-reversed"],
                                       wad([("P_START", b""), ("WALL9", b"w9"), ("P_END", b"")]), readers["sprites-patches"]])
    # Doubled marker spellings beside the plain ones, either first.
    for flags in (0, 1):
        seeds["deutex-mod-first-%d" % flags] = pack(flags, [readers["deutex-flats"], readers["nested-flats-three"]])
        seeds["deutex-mod-last-%d" % flags] = pack(flags, [readers["nested-flats-three"], readers["deutex-flats"],
                                                           readers["doubled-spellings"]])
    # A mod's map with GL nodes after the same map without them.
    seeds["gl-of-discarded-map"] = pack(0, [wad(map_lumps("MAP01")),
                                            wad(map_lumps("MAP01", seed=5) + gl_lumps("MAP01") + [("LWDEMO", b"d")])])
    seeds["gl-of-discarded-episode-at-end"] = pack(0, [readers["map-episode"], readers["gl-at-end"]])
    # Maps that own their script sources and GL nodes, kept and discarded.
    for flags in (0, 1, 2):
        seeds["hexen-twice-%d" % flags] = pack(flags, [readers["hexen-pack"], readers["hexen-pack"],
                                                       readers["wadc-map"]])
    seeds["hexen-after-doom"] = pack(0, [readers["map-numbered"], readers["hexen-pack"], readers["scripts-apart"]])
    seeds["scripts-then-udmf"] = pack(0, [readers["scripts-then-udmf"], readers["scripts-then-udmf"]])
    # UMAPINFO lumps joined by map, some that do not parse.
    for flags in (0, 1, 2):
        seeds["umapinfo-%d" % flags] = pack(flags, [readers["umapinfo"], readers["umapinfo-later"],
                                                    readers["umapinfo-broken"]])
    seeds["umapinfo-broken-first"] = pack(0, [readers["umapinfo-broken"], readers["umapinfo"]])
    seeds["umapinfo-in-udmf"] = pack(0, [readers["umapinfo-in-udmf"], readers["umapinfo-later"]])
    # Texture directories against another input's patch list.
    for flags in (0, 1, 2):
        seeds["textures-%d" % flags] = pack(flags, [readers["texture-base"], readers["texture-mod"],
                                                    readers["texture-broken"]])
    seeds["textures-no-pnames"] = pack(0, [readers["texture-base"], readers["texture-no-pnames"]])
    seeds["textures-mod-first"] = pack(2, [readers["texture-mod"], readers["texture-base"]])
    # Later directories that join the kept ones by texture name.
    for flags in (0, 2):
        seeds["textures-packs-%d" % flags] = pack(flags, [readers["texture-base"], readers["texture-pack"],
                                                          readers["texture-pack-two"]])
    seeds["textures-packs-first"] = pack(0, [readers["texture-pack"], readers["texture-mod"],
                                             readers["texture-base"]])
    seeds["textures-in-table"] = pack(0, [readers["texture-in-table"], readers["texture-pack-two"]])
    # Sprite frames that the inputs split differently, in either order.
    for flags in (0, 1):
        seeds["frames-rotations-first-%d" % flags] = pack(flags, [readers["sprite-rotations"], readers["sprite-split"]])
        seeds["frames-split-first-%d" % flags] = pack(flags, [readers["sprite-split"], readers["sprite-rotations"],
                                                              readers["deutex-sprites"]])
    # DeuTex spellings in a merge of mods alone, and with a plain marker later.
    for flags in (0, 1):
        seeds["deutex-mods-alone-%d" % flags] = pack(flags, [readers["deutex-sprites"], readers["sounds"],
                                                             readers["deutex-flats"]])
        seeds["deutex-plain-later-%d" % flags] = pack(flags, [readers["deutex-sprites"], readers["sprites-patches"]])
    seeds["colormaps-two-mods"] = pack(0, [readers["boom-colormaps"], readers["boom-colormaps-2"],
                                           readers["colormaps"]])
    seeds["one"] = pack(2, [readers["equal-data"]])
    seeds["empty-input"] = pack(0, [b""])
    seeds["broken-middle"] = pack(3, [base, readers["data-past-end"], second])
    return seeds


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    readers = reader_seeds()
    for folder, seeds in (("reader", readers), ("large_reader", large_reader_seeds(readers)),
                          ("pipeline", pipeline_seeds(readers))):
        os.makedirs(os.path.join(out, folder), exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(out, folder, name + ".wad"), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
