// Random inputs through the real reader, merge, renumbering and joining of
// texture directories, joining of UMAPINFO, compaction, layout and writer, each
// checked against the plain model of the rules (support/ReferenceModel.h) and
// a divisor count for primes. The inputs hold UDMF maps (some without their
// ENDMAP), numbered maps (often Hexen-format maps with their SCRIPTS, WADCSRC
// and GL nodes after them in any order), GL node sets, nested flat and patch
// blocks, markers in their doubled spellings (FF_START, ...), in some
// scenarios with no plain marker anywhere, sprite blocks whose frames the
// inputs split differently (rotations, mirrored pairs, rotation 0 over
// rotations), colormap blocks, patch lists with texture directories to
// renumber and to join (some near the 16-bit limit, some broken, some with
// records inside their offset table), UMAPINFO lumps (some that do not parse)
// and loose markers, often enough that every scenario meets several of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "merge/MapInfo.h"
#include "merge/MergeInputs.h"
#include "merge/MergeRun.h"
#include "merge/NameIndex.h"
#include "merge/TextureDirectories.h"
#include "support/ReferenceModel.h"
#include "support/WadBuilder.h"
#include "wad/WadFile.h"

namespace lumpweld::test {
namespace {

using namespace std::string_literals;

using model::startsWith;

Bytes plainFile(const std::vector<LumpEntry>& lumps, std::int32_t directoryOffset) {
    Bytes out;
    appendHeader(out, "PWAD", static_cast<std::uint32_t>(lumps.size()), directoryOffset);
    for (const LumpEntry& e : lumps)
        if (!e.shared) {
            const Bytes bytes = bytesOf(e);
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
    for (const LumpEntry& e : lumps) {
        appendRecord(out, e.filePos, e.size, "");
        std::memcpy(out.data() + out.size() - 8, e.name.data(), 8);
    }
    return out;
}

// ---- Random inputs ---------------------------------------------------------

const std::vector<std::string> kPlainNames = {
    "A", "B", "C", "D", "PLAYPAL", "COLORMAP", "AB\0X"s, "AB\0Y"s, "AB", "THING", "E1", "LONGNAME",
    "LONGNAMF", "\xe9T\xff", "\x80\x80",  // bytes that hash as negative
                                          // numbers
    ""s,                                  // eight zero bytes
};
// Every marker, then names that come close to one.
const std::vector<std::string> kMarkerNames = [] {
    std::vector<std::string> names(kStartMarkers.begin(), kStartMarkers.end());
    names.insert(names.end(), kEndMarkers.begin(), kEndMarkers.end());
    for (auto [spelling, plain] : kMarkerSpellings) names.emplace_back(spelling);
    names.insert(names.end(), {"F3_END", "C_ENDX", "C_EN", "F_STARTX", "FF_ENDX", "PP_END\0X"s, "ss_start"});
    return names;
}();
// The same without the plain names that the doubled spellings stand for.
const std::vector<std::string> kMarkerNamesButPlain = [] {
    std::vector<std::string> names;
    for (const std::string& n : kMarkerNames) {
        bool plain = false;
        for (auto [spelling, p] : kMarkerSpellings) plain = plain || n == p;
        if (!plain) names.push_back(n);
    }
    return names;
}();
const std::vector<std::string> kMapMarkers = {"MAP01", "MAP02", "MAP03", "E1M1", "E1M2", "E2M1", "EXMY"};
// What lies inside UDMF maps: their own names, names found elsewhere too, and
// the names that open and close them.
const std::vector<std::string> kUdmfInside = {"ZNODES", "SCRIPTS", "DIALOGUE", "BEHAVIOR", "REJECT",
                                              "A",      "PLAYPAL", "TEXTMAP",  "MAP01",    "GL_VERT",
                                              "S_END",  "TROOA1",  "UMAPINFO"};
// UDMF markers that are names a map's run may hold.
const std::vector<std::string> kUdmfOddMarkers = {"BEHAVIOR", "SCRIPTS", "WADCSRC", "GL_MAP01", "THINGS"};
// Names that come close to a map's script sources.
const std::vector<std::string> kScriptLookalikes = {"SCRIPTS2", "SCRIPTSX", "scripts", "WADCSRCZ", "SCRIPT"};
const std::vector<std::string> kGlNames = {"GL_VERT", "GL_SEGS",  "GL_SSECT", "GL_NODES",
                                           "GL_PVS",  "GL_VERTX", "GL_X"};
const std::vector<std::string> kFlatNames = {"FLOOR1", "FLOOR2", "FLOOR3", "NUKAGE1", "A"};
// Texture names, some of which engines take for one another.
const std::vector<std::string> kTextureNames = {"TEX0", "TEX1", "TEX2", "TEX3",     "TEX4", "TEX5",
                                                "TEX6", "tex1", "Tex2", "TEX3\0X"s, "TEX7", "TEX8"};
// Names in the sprite namespace that draw no frame.
const std::vector<std::string> kNoFrames = {"TROOA9", "TROOa1", "TROOA1X", "TROOB1A9",
                                            "TROO^1", "TROO",   "POSSA"};
const std::vector<std::string> kColormapNames = {"GREENMAP", "BLUEMAP", "A", "COLORMAP"};
// Patch names that engines take for one another (case, bytes after a zero).
const std::vector<std::string> kPatchNames = {"WALL1", "wall1",        "WALL1\0X"s, "WALL2",  "Wall2",
                                              "DOOR",  "STEP\0\0\0A"s, "STEP",      "P00003", ""s,
                                              "NEW1",  "NEW2",         "NEW3",      "NEW4"};

class Generator {
   public:
    // Scenarios of their own where most inputs bring texture directories,
    // or a sprite block and often a colormap block, or that write only the
    // doubled marker spellings.
    explicit Generator(std::uint32_t seed)
        : rng_(seed), textured_(chance(70)), sprited_(chance(60)), spelledOnly_(chance(25)) {}

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    bool chance(int percent) { return pick(100) < percent; }
    template <typename T>
    const T& any(const std::vector<T>& v) {
        return v[static_cast<std::size_t>(pick(static_cast<int>(v.size())))];
    }

    // Few sizes and few contents, so that equal data is common.
    std::string data() {
        static const std::vector<std::size_t> sizes = {0, 0, 0, 1, 2, 4, 4, 16, 17, 33};
        const std::size_t size = any(sizes);
        if (chance(20)) {
            std::string s(size, '\0');
            for (char& c : s) c = static_cast<char>(pick(256));
            return s;
        }
        return std::string(size, static_cast<char>('a' + pick(3)));
    }

    std::string markerData() {
        static const std::vector<std::size_t> markerSizes = {0, 0, 0, 0, 16, 17, 40};
        return std::string(any(markerSizes), 'm');
    }

    void numberedMap(WadBuilder& b) {
        b.add(any(kMapMarkers), markerData());
        static const std::vector<int> dataCounts = {10, 11, 10, 11, -1};
        int count = any(dataCounts);
        if (count < 0) count = pick(12);
        for (int d = 0; d < count; ++d) {
            std::string name(kMapDataNames[static_cast<std::size_t>(d)]);
            if (d == 0 && chance(20)) name = "THINGSX";
            b.add(name, data());
        }
        mapOwnEntries(b, count == 11);
    }

    // What editors and node builders put after a map's data, in any order:
    // its script sources and its GL nodes; now and then one of them twice, a
    // name that only looks like theirs, or a UDMF map whose marker has one
    // of their names or a map data name.
    void mapOwnEntries(WadBuilder& b, bool hexen) {
        std::vector<int> parts;
        if (chance(hexen ? 75 : 15)) parts.push_back(0);
        if (chance(15)) parts.push_back(1);
        if (chance(45)) parts.push_back(2);
        if (chance(10)) parts.push_back(pick(3));
        if (chance(10)) parts.push_back(3);
        if (chance(8)) parts.push_back(4);
        std::shuffle(parts.begin(), parts.end(), rng_);
        for (int part : parts) {
            if (part == 0) {
                b.add("SCRIPTS", data());
            } else if (part == 1) {
                b.add("WADCSRC", data());
            } else if (part == 2) {
                glNodes(b);
            } else if (part == 3) {
                b.add(any(kScriptLookalikes), data());
            } else {
                b.add(any(kUdmfOddMarkers), markerData()).add("TEXTMAP", data());
                if (chance(50)) b.add("SCRIPTS", data());
                b.add("ENDMAP");
            }
        }
    }

    // A UMAPINFO lump: blocks for a few maps, map names and the keyword in
    // either case, comments and strings that hold braces or the word MAP, and
    // now and then a flaw that keeps it from parsing.
    std::string mapInfo() {
        static const std::vector<std::string> keywords = {"MAP", "map", "Map"};
        static const std::vector<std::string> names = {"MAP01", "map01", "MAP02", "E1M1",
                                                       "e1m1",  "MAP03", "Map01x"};
        // Between two words, and anywhere else.
        static const std::vector<std::string> apart = {
            " ", "\n", "\t", "\r\n", "/* } map MAP02 { */", "// { MAP MAP09 {\n"};
        static const std::vector<std::string> anywhere = {"", "", " ", "\n", "/**/", "/* { */"};
        static const std::vector<std::string> fields = {"levelname = \"A { }\"",
                                                        "sky1 = \"SKY2\"",
                                                        "next = \"MAP02\"",
                                                        "endgame = true",
                                                        "x=\"//\"",
                                                        "a/b",
                                                        "label = clear",
                                                        "intertext = \"MAP MAP05 { }\"",
                                                        "episode = \"{\", \"}\""};
        static const std::vector<std::string> flaws = {"\"open",
                                                       "/* open",
                                                       "{",
                                                       "}",
                                                       "MAP",
                                                       "MAP MAP04",
                                                       "MAP MAP04 {",
                                                       "MAP MAP05 { { }",
                                                       "word",
                                                       "\"s\"",
                                                       "MAP \"MAP01\" { }",
                                                       "MAP MAP06 { } }"};
        if (chance(5)) return data();
        std::string text = any(anywhere);
        for (int k = pick(4); k > 0; --k) {
            text += any(keywords) + any(apart) + any(names) + any(anywhere) + "{";
            for (int f = pick(3); f > 0; --f) text += any(apart) + any(fields);
            text += any(anywhere) + "}" + any(anywhere);
        }
        if (chance(15)) {
            const std::string flaw = any(flaws);
            text = chance(50) ? text + " " + flaw : flaw + " " + text;
        }
        return text;
    }

    // Marker, TEXTMAP, a few entries, and mostly an ENDMAP.
    void udmfMap(WadBuilder& b) {
        // Now and then a marker that is map data itself, which no duplicate test sees.
        const int kind = pick(10);
        b.add(kind < 7 ? any(kMapMarkers) : kind < 9 ? any(kPlainNames) : any(kUdmfOddMarkers), markerData());
        b.add("TEXTMAP", data());
        for (int k = pick(4); k > 0; --k) {
            const std::string& name = any(kUdmfInside);
            b.add(name, name == "UMAPINFO" ? mapInfo() : data());
        }
        if (chance(80)) b.add("ENDMAP", data());
    }

    // A map's GL nodes as node builders write them, now and then cut short or
    // with a name that only looks like theirs.
    void glNodes(WadBuilder& b) {
        b.add("GL_" + any(kMapMarkers), chance(50) ? std::string(40, 'g') : markerData());
        const int count = chance(70) ? 4 + pick(2) : pick(7);
        for (int k = 0; k < count; ++k)
            b.add(chance(85) ? std::string(kGlNodeNames[static_cast<std::size_t>(k % 5)]) : any(kGlNames),
                  data());
    }

    // F_START or P_START around numbered blocks, or a plain block; the outer
    // markers now and then in their doubled spellings, as DeuTex writes them.
    void nestedBlocks(WadBuilder& b) {
        const bool flats = chance(60);
        const std::string outer = flats ? "F" : "P";
        const int numbered = flats ? 3 : 2;
        const bool plain = chance(25);
        const auto spelled = [&] { return spelledOnly_ || chance(30) ? outer + outer : outer; };
        if (!plain || chance(50)) b.add(spelled() + "_START");
        for (int k = plain ? 0 : 1 + pick(numbered); k > 0; --k) {
            const std::string inner = outer + std::to_string(1 + pick(numbered));
            b.add(inner + "_START");
            for (int f = pick(3); f > 0; --f) b.add(any(kFlatNames), data());
            // F3 has no END marker of its own: the outer END closes it.
            if (inner != "F3" && chance(85)) b.add(inner + "_END");
        }
        for (int f = plain ? 1 + pick(3) : pick(2); f > 0; --f) b.add(any(kFlatNames), data());
        if (chance(85)) b.add(spelled() + "_END");
    }

    // A frame of one of two sprites, as mods split them: one rotation,
    // rotation 0, a mirrored pair, a pair of two frames; or a name that draws
    // no frame.
    std::string spriteName() {
        static const std::vector<std::string> sprites = {"TROO", "POSS"};
        static const std::vector<std::string> frames = {"A", "A", "B", "]"};
        const std::string sprite = any(sprites);
        const int kind = pick(100);
        if (kind < 30) return sprite + any(frames) + std::to_string(1 + pick(8));
        if (kind < 50) return sprite + any(frames) + "0";
        if (kind < 75) {
            const std::string frame = any(frames);
            const int r = 2 + pick(3);
            return sprite + frame + std::to_string(r) + frame + std::to_string(10 - r);
        }
        if (kind < 85)
            return sprite + any(frames) + std::to_string(pick(9)) + any(frames) + std::to_string(pick(9));
        if (kind < 90) return sprite + any(frames) + std::to_string(pick(9)) + "\0X"s;
        return any(kNoFrames);
    }

    // A sprite block in either spelling.
    void sprites(WadBuilder& b) {
        b.add(spelledOnly_ || chance(50) ? "SS_START" : "S_START");
        for (int f = pick(8); f > 0; --f) b.add(chance(85) ? spriteName() : any(kFlatNames), data());
        if (chance(85)) b.add(spelledOnly_ || chance(50) ? "SS_END" : "S_END");
    }

    // A colormap block, mostly closed by C_END.
    void colormaps(WadBuilder& b) {
        b.add("C_START");
        for (int c = pick(3); c > 0; --c) b.add(any(kColormapNames), data());
        if (chance(85)) b.add(chance(80) ? "C_END" : "P_END");
    }

    // A patch list and the texture directories that number their patches by
    // it: now and then a list without directories or directories without a
    // list, bytes after the names, a count that does not fit, numbers outside
    // the list, directories that do not parse, and lists near the 16-bit limit.
    void textureDirectories(WadBuilder& b, bool firstInput) {
        std::vector<std::string> names;
        if (chance(firstInput ? 35 : 5)) {
            for (int k = 32766 + pick(2); k > 0; --k) {
                const std::string n = std::to_string(k);
                names.push_back("P" + std::string(5 - std::min<std::size_t>(5, n.size()), '0') + n);
            }
        } else if (chance(50)) {
            for (int k = pick(6); k > 0; --k) names.push_back(any(kPatchNames));
        } else {
            // Names of patches no other list has.
            for (int k = pick(6); k > 0; --k) names.push_back("NEW" + std::to_string(pick(100)));
        }
        const int listed = static_cast<int>(std::min<std::size_t>(names.size(), 8));
        if (chance(85)) {
            Bytes list;
            std::int64_t count = static_cast<std::int64_t>(names.size());
            if (chance(8)) count = chance(50) ? count + 1 : -1;
            appendLe32(list, static_cast<std::uint32_t>(count));
            for (const std::string& n : names) appendName8(list, n);
            if (chance(20)) appendText(list, data());
            b.add("PNAMES", list);
        }
        // The first directory of a name wins: the first input brings
        // TEXTURE1 or none, the others mostly TEXTURE2, as an IWAD and its
        // mods do, so that the directories of later inputs come through.
        const int which = pick(20);
        const bool one = firstInput ? which < 12 : which < 5;
        const bool two = firstInput ? which == 19 : which >= 3;
        for (const char* directory : {"TEXTURE1", "TEXTURE2"}) {
            if (!(directory[7] == '1' ? one : two)) continue;
            std::vector<std::vector<int>> textures(static_cast<std::size_t>(chance(10) ? 0 : 1 + pick(3)));
            for (std::vector<int>& t : textures)
                for (int k = chance(10) ? 0 : 1 + pick(4); k > 0; --k)
                    t.push_back(chance(95) && listed > 0 ? pick(listed) : pick(listed + 3) - 1);
            b.add(directory, doomTextures(textures, chance(30) ? Records::mayOverlap : Records::apart));
        }
    }

    // Whether the records of a directory's textures lie apart, or may
    // overlap.
    enum class Records { apart, mayOverlap };

    // Now and then the textures overlap, as in a crafted file: an offset
    // moved onto another texture's, or 10 or 20 bytes on (records shared), or
    // 9, 11, 19 or 21 bytes on (numbers that share a byte), the moved texture
    // given a patch count that fits. The other fields of the patch records
    // then hold small values, so that numbers read across two records often
    // fit a list too.
    Bytes doomTextures(const std::vector<std::vector<int>>& textures, Records records) {
        const bool overlap = records == Records::mayOverlap;
        const auto field = [&] { return overlap ? std::array<int, 6>{0, 0, 0, 1, 2, 256}[pick(6)] : 0; };
        Bytes out;
        appendLe32(out, static_cast<std::uint32_t>(textures.size()));
        std::vector<std::uint32_t> offsets;
        std::uint32_t offset = 4 + 4 * static_cast<std::uint32_t>(textures.size());
        for (const std::vector<int>& t : textures) {
            offsets.push_back(offset);
            appendLe32(out, offset);
            offset += 22 + 10 * static_cast<std::uint32_t>(t.size());
        }
        for (const std::vector<int>& t : textures) {
            appendName8(out, any(kTextureNames));
            for (int k = 0; k < 12; ++k) out.push_back(static_cast<std::uint8_t>(k));
            appendLe16(out, static_cast<std::uint16_t>(t.size()));
            for (int p : t) {
                appendLe16(out, static_cast<std::uint16_t>(field()));
                appendLe16(out, static_cast<std::uint16_t>(field()));
                appendLe16(out, static_cast<std::uint16_t>(p));
                appendLe16(out, static_cast<std::uint16_t>(overlap ? field() : 1));
                appendLe16(out, static_cast<std::uint16_t>(field()));
            }
        }
        const auto put16 = [&](std::size_t at, std::uint32_t v) {
            out[at] = static_cast<std::uint8_t>(v);
            out[at + 1] = static_cast<std::uint8_t>(v >> 8);
        };
        for (std::size_t t = 0; overlap && t < textures.size(); ++t) {
            static const std::vector<std::uint32_t> moves = {0, 10, 10, 20, 9, 11, 19, 21};
            if (chance(40)) continue;
            const std::uint32_t move = any(moves);
            // Now and then into the offset table itself.
            const std::uint32_t o = chance(15)
                                        ? static_cast<std::uint32_t>(pick(static_cast<int>(offsets.front())))
                                        : any(offsets) + move;
            put16(4 + 4 * t, o);  // the offsets lie below 65536
            if (move > 0 && o + 22 <= out.size())
                put16(o + 20,
                      static_cast<std::uint32_t>(
                          pick(static_cast<int>(std::min<std::size_t>(3, (out.size() - o - 22) / 10)) + 1)));
        }
        // A cut or a count that claims too much.
        if (chance(8) && !out.empty())
            out.resize(static_cast<std::size_t>(pick(static_cast<int>(out.size()))));
        if (chance(5) && out.size() >= 4) out[0] = static_cast<std::uint8_t>(out[0] + 1 + pick(3));
        return out;
    }

    Bytes input(bool first) {
        WadBuilder b;
        b.directoryFirst = chance(30);
        if (chance(10)) return b.build();
        const int items = pick(13);
        const int textures = textured_ && chance(90) ? pick(items + 1) : -1;
        const int spriteBlock = sprited_ && chance(85) ? pick(items + 1) : -1;
        const int colormapBlock = sprited_ && chance(40) ? pick(items + 1) : -1;
        for (int i = 0; i <= items; ++i) {
            if (i == textures) textureDirectories(b, first);
            if (i == spriteBlock) sprites(b);
            if (i == colormapBlock) colormaps(b);
            if (i == items) break;
            const int kind = pick(100);
            if (kind < 25) {
                b.add(any(kPlainNames), data());
            } else if (kind < 32) {
                // Many more names, so that the output's tables must grow.
                b.add("N" + std::to_string(pick(1000)), data());
            } else if (kind < 42) {
                numberedMap(b);
            } else if (kind < 52) {
                udmfMap(b);
                if (chance(20)) glNodes(b);
            } else if (kind < 57) {
                glNodes(b);
            } else if (kind < 67) {
                const int block = pick(100);
                if (block < 50)
                    nestedBlocks(b);
                else if (block < 80)
                    sprites(b);
                else
                    colormaps(b);
            } else if (kind < 72) {
                static const std::vector<std::size_t> infoSizes = {0, 8, 16, 17, 31, 32, 40};
                b.add("MAPINFO", std::string(any(infoSizes), 'i'));
            } else if (kind < 75) {
                b.add(chance(50) ? "TEXTMAP" : "ENDMAP", data());
            } else if (kind < 85) {
                textureDirectories(b, first);
            } else if (kind < 91) {
                b.add("UMAPINFO", mapInfo());
            } else {
                b.add(any(spelledOnly_ ? kMarkerNamesButPlain : kMarkerNames),
                      chance(15) ? data() : std::string());
            }
        }
        return b.build();
    }

   private:
    std::mt19937 rng_;
    bool textured_;
    bool sprited_;
    bool spelledOnly_;
};

// ---- Comparisons -----------------------------------------------------------

// The same buffer, or for the entries whose bytes the renumbering made, the
// same bytes in a buffer of the output's own.
bool sameData(const LumpEntry& g, const LumpEntry& w, const model::Output& ref) {
    if (!ref.isRenewed(w.data)) return g.data == w.data;
    for (const LumpEntry& e : ref.lumps)
        if (!ref.isRenewed(e.data) && e.data == g.data) return false;
    return g.size == w.size && g.data.bytes(g.size) == w.data.bytes(w.size);
}

testing::AssertionResult sameEntries(const std::vector<LumpEntry>& got, const model::Output& ref) {
    const std::vector<LumpEntry>& want = ref.lumps;
    if (got.size() != want.size())
        return testing::AssertionFailure() << got.size() << " entries, expected " << want.size();
    for (std::size_t i = 0; i < got.size(); ++i) {
        const LumpEntry& g = got[i];
        const LumpEntry& w = want[i];
        const bool dataDiffers = !sameData(g, w, ref);
        if (g.name != w.name || g.namespaceTag != w.namespaceTag || g.size != w.size || dataDiffers ||
            g.shared != w.shared || g.filePos != w.filePos || g.mapData != w.mapData)
            return testing::AssertionFailure()
                   << "entry " << i << ": " << nameText(g.name) << " tag " << g.namespaceTag << " size "
                   << g.size << " pos " << g.filePos << (g.shared ? " shared" : "") << ", expected "
                   << nameText(w.name) << " tag " << w.namespaceTag << " size " << w.size << " pos "
                   << w.filePos << (w.shared ? " shared" : "") << (dataDiffers ? " (other data)" : "")
                   << (g.mapData != w.mapData ? " (map data differs)" : "");
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult sameOutput(const WadFile& out, const model::Output& ref) {
    testing::AssertionResult entries = sameEntries(out.lumps(), ref);
    if (!entries) return entries;
    if (out.discardedCount != ref.discarded)
        return testing::AssertionFailure()
               << "discarded " << out.discardedCount << ", expected " << ref.discarded;
    if (ref.ends() != model::namespaceEnds(ref.lumps))
        return testing::AssertionFailure() << "the model's namespace-end table breaks the rule";
    if (out.namespaceEnds != ref.ends()) return testing::AssertionFailure() << "namespace-end table";
    WadFile copy(out);
    copy.computeNamespaceEnds();
    if (copy.namespaceEnds != out.namespaceEnds)
        return testing::AssertionFailure() << "namespace-end table differs from computeNamespaceEnds";
    if (out.nameIndex != ref.slots) return testing::AssertionFailure() << "name index";
    if (out.nameIndexReady != ref.ready) return testing::AssertionFailure() << "name index readiness";
    return testing::AssertionSuccess();
}

// Compaction, the layout after it, a second compaction and the written file.
void checkCompaction(WadFile& out, model::Output& ref, const TempDir& dir) {
    std::int64_t directoryOffset = 0;
    model::layout(ref.lumps, directoryOffset);
    const std::int32_t dedupCount = model::deduplicate(ref.lumps);

    out.deduplicate();
    EXPECT_EQ(out.dedupCount, dedupCount);
    EXPECT_FALSE(out.layoutValid);
    ASSERT_TRUE(sameEntries(out.lumps(), ref)) << "after compaction";

    model::layout(ref.lumps, directoryOffset);
    out.computeLayout();
    EXPECT_EQ(out.directoryOffset, directoryOffset);
    EXPECT_EQ(out.lumpCount, ref.lumps.size());
    ASSERT_TRUE(sameEntries(out.lumps(), ref)) << "after the layout";

    out.deduplicate();
    EXPECT_EQ(out.dedupCount, dedupCount);
    ASSERT_TRUE(sameEntries(out.lumps(), ref)) << "after a second compaction";

    // A new file each time: replacing an existing one costs a sync to disk.
    const auto path = dir / "out.wad";
    out.save(path.string());
    EXPECT_EQ(readFile(path), plainFile(ref.lumps, static_cast<std::int32_t>(directoryOffset)));
    std::filesystem::remove(path);
}

TEST(MergeReference, RandomInputsFollowThePlainRules) {
    constexpr int kScenarios = 300;
    TempDir dir;
    std::size_t renumbered = 0;
    std::size_t texturesJoined = 0;
    std::size_t mapInfoJoined = 0;
    std::size_t ownScripts = 0;
    // Scenarios in which a sprite entry went for its views, a spelling took
    // its plain name, one kept its own, and a later colormap joined a C block.
    std::size_t framesGone = 0, respelled = 0, spellingsKept = 0, colormapsJoined = 0;
    for (int scenario = 0; scenario < kScenarios && !HasFailure(); ++scenario) {
        SCOPED_TRACE("scenario " + std::to_string(scenario));
        Generator gen(0x5eed0000u + static_cast<std::uint32_t>(scenario));

        // Load in order with the marker state carried over, checking the reader's
        // tags, table and map format on the way.
        const int inputCount = 2 + gen.pick(4);
        std::vector<WadFile> inputs;
        inputs.reserve(static_cast<std::size_t>(inputCount));
        NamespaceTag current = 11;
        for (int n = 0; n < inputCount; ++n) {
            WadFile wad = loadBytes(gen.input(n == 0), n == 0 ? MarkerState::reset : MarkerState::carried);
            for (const LumpEntry& e : wad.lumps()) {
                ASSERT_EQ(e.namespaceTag, model::classify(e.name, current))
                    << "input " << n << ", " << nameText(e.name);
            }
            ASSERT_EQ(wad.namespaceEnds, model::namespaceEnds(wad.lumps())) << "input " << n;
            ASSERT_EQ(wad.mapFormat, model::mapFormat(wad.lumps())) << "input " << n;
            inputs.push_back(std::move(wad));
        }

        // The merge order; now and then an input is merged again.
        std::vector<std::size_t> order;
        for (std::size_t n = 0; n < inputs.size(); ++n) {
            order.push_back(n);
            if (gen.chance(15)) order.push_back(static_cast<std::size_t>(gen.pick(static_cast<int>(n) + 1)));
        }
        // Refuse duplicates, allow them, or decide per merge.
        const int mode = gen.pick(10) < 5 ? 0 : gen.pick(2) + 1;
        std::vector<bool> allow;
        for (std::size_t k = 0; k < order.size(); ++k)
            allow.push_back(mode == 1 || (mode == 2 && gen.chance(50)));

        std::int32_t total = 0;
        for (std::size_t n : order) total += inputs[n].entryCount();
        const std::int32_t runSize = model::nextPrime(total);
        ASSERT_EQ(nextPrime(total), runSize);

        for (std::uint32_t indexSize : {0u, 2u, 3u, static_cast<std::uint32_t>(runSize)}) {
            for (bool checkEachMerge : {true, false}) {
                SCOPED_TRACE("index of " + std::to_string(indexSize) +
                             (checkEachMerge ? ", checked after each merge" : ", checked at the end"));
                WadFile out;
                out.setIndexSize(indexSize);
                model::Output ref;
                ref.indexSize = indexSize;
                // The first pass merges each input as a run of its own, in order
                // after each; the second runs them all through one MergeRun, as
                // the program does, whose insertions wait until it finishes.
                // A run takes the plain marker names from all its inputs, a
                // merge of its own from the output and its source.
                std::optional<MergeRun> run;
                if (!checkEachMerge) {
                    run.emplace(out);
                    for (std::size_t n : order) {
                        run->notePlainMarkers(inputs[n]);
                        ref.notePlainMarkers(inputs[n].lumps());
                    }
                }
                for (std::size_t k = 0; k < order.size(); ++k) {
                    WadFile& source = inputs[order[k]];
                    if (checkEachMerge) {
                        ref.plainHeld.clear();
                        ref.notePlainMarkers(ref.lumps);
                        ref.notePlainMarkers(source.lumps());
                        out.merge(source, allow[k]);
                    } else {
                        run->merge(source, allow[k]);
                    }
                    ref.merge(source.lumps(), allow[k]);
                    if (checkEachMerge) {
                        ASSERT_TRUE(sameOutput(out, ref)) << "after merge " << k;
                    } else {
                        ASSERT_EQ(out.namespaceEnds, ref.ends()) << "after merge " << k;
                        ASSERT_EQ(out.discardedCount, ref.discarded) << "after merge " << k;
                    }
                }
                if (run) run->finish();
                ASSERT_TRUE(sameOutput(out, ref));
                for (const LumpEntry& e : ref.lumps)
                    ownScripts += indexSize == 0 && e.mapData && model::nameIs(e.name, "SCRIPTS");
                if (run && indexSize == 0) {
                    framesGone += ref.framesDiscarded > 0;
                    respelled += ref.respelled > 0;
                    bool kept = false, joined = false;
                    for (std::size_t i = 0; i < ref.lumps.size(); ++i) {
                        const LumpEntry& e = ref.lumps[i];
                        for (auto [spelling, plain] : kMarkerSpellings)
                            kept = kept || (!e.mapData && model::nameIs(e.name, spelling));
                        joined = joined ||
                                 (i > 0 && model::nameIs(e.name, "C_END") && !e.mapData &&
                                  ref.lumps[i - 1].namespaceTag == 8 && ref.origin[i - 1] > ref.origin[i]);
                    }
                    spellingsKept += kept;
                    colormapsJoined += joined;
                }
                // The run renumbers and joins the texture directories and
                // joins the UMAPINFO blocks when no merge kept duplicates,
                // from what it noted of the inputs.
                if (mode == 0 && run) {
                    std::vector<const WadFile*> merged;
                    std::vector<const std::vector<LumpEntry>*> sources;
                    for (std::size_t n : order) {
                        merged.push_back(&inputs[n]);
                        sources.push_back(&inputs[n].lumps());
                    }
                    mergeTextureDirectories(out, *run, merged);
                    ref.mergeTextureDirectories(sources);
                    if (indexSize == 0) {
                        renumbered += !ref.renewed.empty();
                        texturesJoined += ref.joinedDirectories > 0;
                    }
                    ASSERT_TRUE(sameOutput(out, ref)) << "after the texture pass";
                    const std::size_t renewed = ref.renewed.size();
                    joinMapInfo(out, *run, merged);
                    ref.joinMapInfo(sources);
                    if (indexSize == 0) mapInfoJoined += ref.renewed.size() > renewed;
                    ASSERT_TRUE(sameOutput(out, ref)) << "after the joining of UMAPINFO";
                }
                checkCompaction(out, ref, dir);
            }
        }
    }
    // The generator must go on making directories that the run renumbers,
    // later directories that join the kept texture directories, UMAPINFO
    // lumps that it joins, maps that own their SCRIPTS, and the other
    // situations above.
    EXPECT_GT(renumbered, 0u);
    EXPECT_GT(texturesJoined, 0u);
    EXPECT_GT(mapInfoJoined, 0u);
    EXPECT_GT(ownScripts, 0u);
    EXPECT_GT(framesGone, 20u);
    EXPECT_GT(respelled, 50u);
    EXPECT_GT(spellingsKept, 50u);
    EXPECT_GT(colormapsJoined, 20u);
}

// A kept patch list, then an input whose patch list and TEXTURE2 are
// renumbered against it, through the run and the plain rule. True when the
// rule changed the directory.
bool renumbersLikeThePlainRule(const Bytes& keptList, const Bytes& sourceList, const Bytes& directory) {
    std::vector<WadFile> inputs;
    inputs.push_back(loadBytes(WadBuilder().add("PNAMES", keptList).build()));
    inputs.push_back(loadBytes(WadBuilder().add("PNAMES", sourceList).add("TEXTURE2", directory).build(),
                               MarkerState::carried));
    WadFile out;
    out.setIndexSize(0);
    MergeRun run(out);
    model::Output ref;
    std::vector<const WadFile*> merged;
    std::vector<const std::vector<LumpEntry>*> sources;
    for (const WadFile& in : inputs) {
        run.merge(in, false);
        ref.merge(in.lumps(), false);
        merged.push_back(&in);
        sources.push_back(&in.lumps());
    }
    run.finish();
    mergeTextureDirectories(out, run, merged);
    ref.mergeTextureDirectories(sources);
    EXPECT_TRUE(sameOutput(out, ref));
    return !ref.renewed.empty();
}

Bytes patchList(const std::vector<std::string>& names) {
    Bytes list;
    appendLe32(list, static_cast<std::uint32_t>(names.size()));
    for (const std::string& n : names) appendName8(list, n);
    return list;
}

TEST(MergeReference, OverlappingTextureRecordsFollowThePlainRules) {
    std::size_t renumbered = 0;
    for (std::uint32_t scenario = 0; scenario < 1500 && !HasFailure(); ++scenario) {
        SCOPED_TRACE("scenario " + std::to_string(scenario));
        Generator gen(0x7e770000u + scenario);
        std::vector<std::string> kept;
        std::vector<std::string> source;
        for (int k = gen.pick(6); k > 0; --k) kept.push_back(gen.any(kPatchNames));
        // Now and then a list long enough for the numbers read across two
        // records, up to 5 * 256 + 2.
        const int length = gen.chance(50) ? 1300 : 1 + gen.pick(6);
        for (int k = 0; k < length; ++k)
            source.push_back(k < 8 ? gen.any(kPatchNames) : "NEW" + std::to_string(k));
        std::vector<std::vector<int>> textures(static_cast<std::size_t>(1 + gen.pick(4)));
        for (std::vector<int>& t : textures)
            for (int k = 1 + gen.pick(6); k > 0; --k)
                t.push_back(gen.chance(97) ? gen.pick(std::min(length, 6)) : -1);
        renumbered += renumbersLikeThePlainRule(patchList(kept), patchList(source),
                                                gen.doomTextures(textures, Generator::Records::mayOverlap));
    }
    // The generator must go on making overlapping directories that the run renumbers.
    EXPECT_GT(renumbered, 300u);
}

// One texture of many records, named by many offsets: the same offset, offsets
// 10 bytes on that share its records to its end, and offsets 10k + 1 bytes on
// whose numbers each share a byte with two of its numbers.
TEST(MergeReference, CraftedOverlappingTexturesFollowThePlainRules) {
    constexpr int kPatches = 2000;
    constexpr int kOffsets = 3000;
    std::vector<std::string> source;
    for (int k = 0; k < 40; ++k) source.push_back("S" + std::to_string(k));
    // Some names at other places, the rest to be appended.
    std::vector<std::string> kept = {"K0", "S3", "K1", "S0"};
    for (int k = 1; k < 40; k += 3) kept.push_back(source[static_cast<std::size_t>(k)]);

    Bytes directory;
    appendLe32(directory, kOffsets);
    const std::uint32_t texture = 4 + 4 * kOffsets;
    for (std::uint32_t t = 0; t < kOffsets; ++t) {
        const std::uint32_t record = t * 7919 % kPatches;
        appendLe32(directory, texture + (t % 3 == 0 ? 0 : 10 * record + (t % 3 == 2 ? 1 : 0)));
    }
    appendName8(directory, "T");
    for (int k = 0; k < 12; ++k) directory.push_back(0);
    appendLe16(directory, kPatches);
    for (int k = 0; k < kPatches; ++k) {
        appendLe32(directory, 0);
        appendLe16(directory, static_cast<std::uint16_t>(k * k % 40));
        appendLe16(directory, 0);
        // The patch count of the texture 10 bytes on: the records left.
        appendLe16(directory, static_cast<std::uint16_t>(kPatches - k - 1));
    }
    EXPECT_TRUE(renumbersLikeThePlainRule(patchList(kept), patchList(source), directory));
}

// The layout an adversary picks: one input with a flats block among many
// entries, then many small inputs that each add one flat to it, every
// one of which goes before the block's END marker far from the output's end.
// The run's own merge (one MergeRun for all inputs) gives what the plain rules
// give.
TEST(MergeReference, ManySmallInputsEachAddAFlatToOneBigBlock) {
    constexpr int kBlock = 4000;
    constexpr int kAfter = 4000;
    constexpr int kSmallInputs = 1500;
    WadBuilder big;
    big.add("F_START");
    for (int i = 0; i < kBlock; ++i) big.add("FL" + std::to_string(i), "f");
    big.add("F_END");
    for (int i = 0; i < kAfter; ++i) big.add("E" + std::to_string(i), "e");
    std::vector<WadFile> inputs;
    inputs.push_back(loadBytes(big.build()));
    for (int k = 0; k < kSmallInputs; ++k)
        inputs.push_back(
            loadBytes(WadBuilder().add("F_START").add("NEW" + std::to_string(k), "n").add("F_END").build(),
                      MarkerState::carried));

    model::Output ref;
    std::int32_t total = 0;
    for (const WadFile& input : inputs) total += input.entryCount();
    ref.indexSize = static_cast<std::uint32_t>(model::nextPrime(total));
    for (const WadFile& input : inputs) ref.merge(input.lumps(), false);

    WadFile out;
    mergeInputs(out, inputs, 0);
    ASSERT_TRUE(sameOutput(out, ref));
    EXPECT_EQ(out.discardedCount, 2 * kSmallInputs);
}

}  // namespace
}  // namespace lumpweld::test
