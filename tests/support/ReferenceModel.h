// A second, deliberately plain account of what loading, merging, the
// renumbering and joining of texture directories, the joining of UMAPINFO,
// compaction and the layout must produce: real insertions into a vector, a
// full scan of names behind every used slot of the name index, the maps of a
// source marked before the walk, every view of every sprite entry compared, a
// linear search for every patch name, texture name and map information key,
// every pair of entries compared for compaction.
// The library takes faster roads (insertions that wait beside the entry list
// until the run finishes, an exact set of names, tables kept up to date as it
// goes, contents grouped by a hash); the randomised test
// (merge_reference_test.cpp) and the fuzz targets run both on the same inputs
// and stop at the first difference.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/WadNames.h"
#include "wad/LumpEntry.h"
#include "wad/WadError.h"
#include "wad/WadFile.h"

namespace lumpweld::model {

// ---- Names -----------------------------------------------------------------

using test::kEndMarkers;
using test::kGlNodeNames;
using test::kMapDataNames;  // as prefixes; the GL node names as whole names
using test::kMarkerSpellings;
using test::kStartMarkers;

inline bool startsWith(const LumpName& name, std::string_view text) {
    return std::memcmp(name.data(), text.data(), text.size()) == 0;
}

// All 8 bytes: the text, then zero bytes.
inline bool nameIs(const LumpName& name, std::string_view text) {
    LumpName padded{};
    std::memcpy(padded.data(), text.data(), text.size());
    return name == padded;
}

inline bool inNamespace(NamespaceTag t) {
    return t >= 0 && t <= 8;
}

// ---- Loading ---------------------------------------------------------------

inline std::uint32_t u32At(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}
inline std::int32_t i32At(const std::uint8_t* p) {
    return static_cast<std::int32_t>(u32At(p));
}

// The tag a plain marker gives: its START's tag, 11 for an END.
inline NamespaceTag plainTag(std::string_view marker) {
    for (std::size_t t = 0; t < kStartMarkers.size(); ++t)
        if (marker == kStartMarkers[t]) return static_cast<NamespaceTag>(t);
    return 11;
}

// Prefix tests, the START markers in tag order first, then the END markers,
// then the other spellings; the first match sets the current tag.
inline NamespaceTag classify(const LumpName& name, NamespaceTag& current) {
    for (std::size_t t = 0; t < kStartMarkers.size(); ++t)
        if (startsWith(name, kStartMarkers[t])) return current = static_cast<NamespaceTag>(t);
    for (std::string_view end : kEndMarkers)
        if (startsWith(name, end)) return current = 11;
    for (auto [spelling, plain] : kMarkerSpellings)
        if (startsWith(name, spelling)) return current = plainTag(plain);
    return current;
}

// The name an entry takes in the output when it is added as no map data: the
// plain spelling for a name that is exactly another spelling of a marker,
// when that plain name is among those held by the run.
inline LumpName outputName(const LumpName& name, const std::vector<LumpName>& held) {
    for (auto [spelling, plain] : kMarkerSpellings)
        if (nameIs(name, spelling))
            for (const LumpName& h : held)
                if (nameIs(h, plain)) return h;
    return name;
}

// A view of a sprite: its 4-byte name, a frame and a rotation from 1 to 8.
struct View {
    std::string sprite;
    int frame = 0;
    int rotation = 0;
    bool operator==(const View&) const = default;
};

// The views a name draws as a sprite frame, written out as the rule says: the
// bytes before the first zero byte, 6 or 8 of them: 4 of the sprite, then
// pairs of a frame A to ] and a rotation 0 to 8, rotation 0 drawing all
// eight; none when a pair is out of range.
inline std::vector<View> viewsOf(const LumpName& name) {
    std::vector<int> bytes;
    for (std::uint8_t b : name) {
        if (b == 0) break;
        bytes.push_back(b);
    }
    if (bytes.size() != 6 && bytes.size() != 8) return {};
    const std::string sprite(name.begin(), name.begin() + 4);
    std::vector<View> views;
    for (std::size_t at = 4; at < bytes.size(); at += 2) {
        const int frame = bytes[at];
        const int rotation = bytes[at + 1] - '0';
        if (frame < 'A' || frame > ']' || rotation < 0 || rotation > 8) return {};
        for (int r = 1; r <= 8; ++r)
            if (rotation == 0 || rotation == r) views.push_back({sprite, frame, r});
    }
    return views;
}

// Works on loaded entries and on the records below alike.
template <typename Entry>
std::vector<std::int32_t> namespaceEnds(const std::vector<Entry>& entries) {
    std::vector<std::int32_t> ends(9, 0);
    for (std::size_t p = 1; p < entries.size(); ++p)
        if (entries[p].namespaceTag == 11 && inNamespace(entries[p - 1].namespaceTag))
            ends[static_cast<std::size_t>(entries[p - 1].namespaceTag)] = static_cast<std::int32_t>(p);
    return ends;
}

template <typename Entry>
std::int32_t mapFormat(const std::vector<Entry>& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].size >= 32) continue;
        if (startsWith(entries[i].name, "MAP"))
            return i + 11 < entries.size() && nameIs(entries[i + 11].name, "BEHAVIOR") ? 11 : 10;
        if (entries[i].name[0] == 'E' && entries[i].name[2] == 'M') return 1;
    }
    return 0;
}

// A directory record as read, with the tag it gets.
struct Record {
    std::int32_t filePos = 0;
    std::int32_t size = 0;
    LumpName name{};
    NamespaceTag namespaceTag = 11;
};

struct LoadedWad {
    bool loads = false;
    std::array<std::uint8_t, 4> magic{};
    std::uint32_t count = 0;
    std::int32_t directoryOffset = 0;
    std::vector<Record> records;
    std::vector<std::int32_t> ends = std::vector<std::int32_t>(9, 0);
    std::int32_t mapFormat = 0;
};

// What a load of these file bytes gives. The marker state runs on through the
// directory even when the data that follows cannot be read.
inline LoadedWad load(const std::uint8_t* bytes, std::size_t length, NamespaceTag& currentTag) {
    LoadedWad wad;
    if (length < 12) return wad;
    std::memcpy(wad.magic.data(), bytes, 4);
    wad.count = u32At(bytes + 4);
    wad.directoryOffset = i32At(bytes + 8);
    const auto fileLength = static_cast<std::int64_t>(length);
    if (wad.directoryOffset < 0) return wad;
    if (wad.count > 0 && wad.directoryOffset + std::int64_t{16} * wad.count > fileLength) return wad;
    for (std::uint32_t i = 0; i < wad.count; ++i) {
        const std::uint8_t* r = bytes + wad.directoryOffset + std::size_t{16} * i;
        Record& m = wad.records.emplace_back();
        m.filePos = i32At(r);
        m.size = i32At(r + 4);
        std::memcpy(m.name.data(), r + 8, 8);
        m.namespaceTag = classify(m.name, currentTag);
    }
    for (const Record& m : wad.records) {
        if (m.filePos < 0 || m.size < 0) return wad;
        if (m.size > 0 && std::int64_t{m.filePos} + m.size > fileLength) return wad;
    }
    wad.ends = namespaceEnds(wad.records);
    wad.mapFormat = mapFormat(wad.records);
    wad.loads = true;
    return wad;
}

// ---- Merging ---------------------------------------------------------------

inline bool isMapDataName(const LumpName& name) {
    for (std::string_view m : kMapDataNames)
        if (startsWith(name, m)) return true;
    for (std::string_view g : kGlNodeNames)
        if (nameIs(name, g)) return true;
    return false;
}

// A discarded map marker takes the map data right after it along, and after
// that a GL marker with the map data after it.
inline bool isMapMarker(const LumpEntry& e) {
    const bool numbered = startsWith(e.name, "MAP") && e.size <= 16;
    const bool episode = e.name[0] == 'E' && e.name[2] == 'M' && e.size <= 16;
    return numbered || episode;
}
// Also discarded alone, a GL marker takes the map data right after it along.
inline bool isGlMarker(const LumpName& name) {
    return startsWith(name, "GL_") && !isMapDataName(name);
}
inline bool takesMapData(const LumpEntry& e) {
    return isMapMarker(e) || isGlMarker(e.name);
}

// The maps of a source, marked before the walk: which entries are map data,
// and for each UDMF marker the position of its ENDMAP (0 for other entries).
struct SourceMaps {
    std::vector<bool> mapData;
    std::vector<std::size_t> udmfEnd;
};

inline SourceMaps findMaps(const std::vector<LumpEntry>& source) {
    const std::size_t n = source.size();
    SourceMaps maps{std::vector<bool>(n, false), std::vector<std::size_t>(n, 0)};
    for (std::size_t i = 0; i < n; ++i) {
        maps.mapData[i] = isMapDataName(source[i].name);
        if (i + 1 >= n || !nameIs(source[i + 1].name, "TEXTMAP")) continue;
        std::size_t end = i + 2;
        while (end < n && !nameIs(source[end].name, "ENDMAP")) ++end;
        if (end == n) continue;
        maps.udmfEnd[i] = end;
        for (std::size_t k = i + 1; k <= end; ++k) maps.mapData[k] = true;
        i = end;
    }
    return maps;
}

// A map with map data owns what directly follows that data: at most one
// SCRIPTS, one WADCSRC and one GL block (a GL marker and the map data after
// it), in any order; an entry that opens a UDMF map ends it.
struct MapRun {
    bool owned = false;
    std::size_t end = 0;
    // Where its SCRIPTS and WADCSRC lie.
    std::vector<std::size_t> sources;
};

inline MapRun mapRun(const std::vector<LumpEntry>& source, const SourceMaps& maps, std::size_t at) {
    MapRun run;
    const std::size_t n = source.size();
    if (maps.mapData[at] || !isMapMarker(source[at]) || maps.udmfEnd[at] != 0) return run;
    if (at + 1 >= n || !maps.mapData[at + 1]) return run;
    run.owned = true;
    const auto ends = [&](std::size_t k) { return k >= n || maps.udmfEnd[k] != 0; };
    std::size_t k = at + 1;
    while (!ends(k) && maps.mapData[k]) ++k;
    bool scripts = false, wadcsrc = false, gl = false;
    while (!ends(k)) {
        if (!scripts && nameIs(source[k].name, "SCRIPTS")) {
            scripts = true;
            run.sources.push_back(k++);
        } else if (!wadcsrc && nameIs(source[k].name, "WADCSRC")) {
            wadcsrc = true;
            run.sources.push_back(k++);
        } else if (!gl && isGlMarker(source[k].name)) {
            gl = true;
            ++k;
            while (!ends(k) && maps.mapData[k]) ++k;
        } else {
            break;
        }
    }
    run.end = k;
    return run;
}

// ---- Map information -------------------------------------------------------

// A UMAPINFO block: its key and where its bytes lie.
struct MapInfoBlock {
    std::string key;
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The blocks of a lump, all its tokens found first; false when it does not
// parse.
inline bool mapInfoBlocks(const std::vector<std::uint8_t>& b, std::vector<MapInfoBlock>& blocks) {
    struct Token {
        char kind;  // w word, s string, { or }
        std::size_t begin, end;
    };
    std::vector<Token> tokens;
    const std::size_t n = b.size();
    const auto commentAt = [&](std::size_t i) {
        return b[i] == '/' && i + 1 < n && (b[i + 1] == '/' || b[i + 1] == '*');
    };
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t c = b[i];
        if (c <= 0x20) {
            ++i;
        } else if (commentAt(i) && b[i + 1] == '/') {
            while (i < n && b[i] != '\n') ++i;
        } else if (commentAt(i)) {
            std::size_t close = i + 2;
            while (close + 1 < n && !(b[close] == '*' && b[close + 1] == '/')) ++close;
            if (close + 1 >= n) return false;
            i = close + 2;
        } else if (c == '"') {
            std::size_t close = i + 1;
            while (close < n && b[close] != '"') ++close;
            if (close >= n) return false;
            tokens.push_back({'s', i, close + 1});
            i = close + 1;
        } else if (c == '{' || c == '}') {
            tokens.push_back({static_cast<char>(c), i, i + 1});
            ++i;
        } else {
            std::size_t j = i;
            while (j < n && b[j] > 0x20 && b[j] != '{' && b[j] != '}' && b[j] != '"' && !commentAt(j)) ++j;
            tokens.push_back({'w', i, j});
            i = j;
        }
    }
    const auto upperText = [&](const Token& t) {
        std::string text;
        for (std::size_t k = t.begin; k < t.end; ++k)
            text += static_cast<char>(b[k] >= 'a' && b[k] <= 'z' ? b[k] - 'a' + 'A' : b[k]);
        return text;
    };
    for (std::size_t t = 0; t < tokens.size();) {
        if (t + 2 >= tokens.size() || tokens[t].kind != 'w' || upperText(tokens[t]) != "MAP" ||
            tokens[t + 1].kind != 'w' || tokens[t + 2].kind != '{')
            return false;
        std::size_t close = t + 3;
        while (close < tokens.size() && tokens[close].kind != '{' && tokens[close].kind != '}') ++close;
        if (close >= tokens.size() || tokens[close].kind != '}') return false;
        blocks.push_back({upperText(tokens[t + 1]), tokens[t].begin, tokens[close].end});
        t = close + 1;
    }
    return true;
}

// The prime search as the rule states it: count every divisor.
inline std::int32_t nextPrime(std::int32_t n) {
    for (std::int32_t m = n;; ++m) {
        if (m < 1) continue;
        int divisors = 0;
        for (std::int32_t d = 1; d <= m; ++d) divisors += m % d == 0;
        if (divisors == 2) return m;
    }
}

struct Output {
    // The output's copies: the tag they were placed with, and mapData set on
    // those added as map data.
    std::vector<LumpEntry> lumps;
    // The namespace-end table, brought up to date by every add as the rules
    // say; the checks compare it with namespaceEnds(lumps) as well.
    std::vector<std::int32_t> table = std::vector<std::int32_t>(9, 0);
    std::int32_t discarded = 0;
    std::uint32_t indexSize = 0;
    std::vector<std::uint32_t> slots;
    bool ready = false;
    // For each entry of lumps, the merge it came with, counted from 0.
    std::vector<int> origin;
    int merges = 0;
    // The buffers the renumbering made: entries holding them are compared by
    // their bytes.
    std::vector<LumpData> renewed;
    // The later texture directories that gave the kept ones records.
    int joinedDirectories = 0;
    // The plain marker names held by the containers noted, which the other
    // spellings take.
    std::vector<LumpName> plainHeld;
    // How often a spelling took its plain name, and a sprite entry went for
    // its views: what the random tests count to see that they meet both.
    int respelled = 0;
    int framesDiscarded = 0;

    template <typename Entry>
    void notePlainMarkers(const std::vector<Entry>& entries) {
        for (const Entry& e : entries)
            for (auto [spelling, plain] : kMarkerSpellings)
                if (nameIs(e.name, plain)) plainHeld.push_back(e.name);
    }

    bool isRenewed(const LumpData& data) const {
        for (const LumpData& r : renewed)
            if (r == data) return true;
        return false;
    }

    const std::vector<std::int32_t>& ends() const { return table; }

    static std::uint32_t hash(const LumpName& name) {
        std::uint32_t h = 5381;
        for (std::uint8_t b : name) h = h * 33 + static_cast<std::uint32_t>(static_cast<std::int8_t>(b));
        return h;
    }

    // For each tag of the flat (0-3) and patch (5-7) families, the namespace of
    // the family whose closing entry lies last in the output; 11 for none.
    std::array<NamespaceTag, 9> anchors() const {
        std::array<NamespaceTag, 9> a;
        a.fill(11);
        const std::vector<std::int32_t> e = ends();
        for (auto [first, last] : {std::pair{0, 3}, std::pair{5, 7}}) {
            NamespaceTag best = 11;
            for (NamespaceTag t = first; t <= last; ++t)
                if (e[static_cast<std::size_t>(t)] != 0 &&
                    (best == 11 || e[static_cast<std::size_t>(t)] > e[static_cast<std::size_t>(best)]))
                    best = t;
            for (NamespaceTag t = first; t <= last; ++t) a[static_cast<std::size_t>(t)] = best;
        }
        return a;
    }

    // True when the entry was discarded.
    bool add(const LumpEntry& e, bool allowDuplicates, bool mapData,
             const std::array<NamespaceTag, 9>& anchors) {
        const LumpName name = mapData ? e.name : outputName(e.name, plainHeld);
        respelled += name != e.name;
        if (!allowDuplicates && !mapData) {
            bool isNew = false;
            if (indexSize != 0) {
                std::uint32_t& slot = slots[hash(name) % indexSize];
                isNew = slot == 0;
                slot = 1;
            }
            if (!isNew)
                for (const LumpEntry& o : lumps)
                    if (!o.mapData && o.name == name) return true;
        }
        LumpEntry copy = e;
        copy.mapData = mapData;
        copy.name = name;
        NamespaceTag t = e.namespaceTag;
        if (inNamespace(t) && table[static_cast<std::size_t>(t)] == 0)
            t = anchors[static_cast<std::size_t>(t)];
        if (inNamespace(t) && table[static_cast<std::size_t>(t)] != 0) {
            // Just before the closing entry, which moves on by one, as does
            // every closing entry after it.
            const std::int32_t p = table[static_cast<std::size_t>(t)];
            copy.namespaceTag = t;
            lumps.insert(lumps.begin() + p, copy);
            origin.insert(origin.begin() + p, merges);
            for (std::int32_t& end : table)
                if (end >= p) ++end;
        } else {
            // An entry outside every namespace closes the one the last entry is in.
            if (copy.namespaceTag == 11 && !lumps.empty() && inNamespace(lumps.back().namespaceTag))
                table[static_cast<std::size_t>(lumps.back().namespaceTag)] =
                    static_cast<std::int32_t>(lumps.size());
            lumps.push_back(copy);
            origin.push_back(merges);
        }
        return false;
    }

    void takeMapData(const SourceMaps& maps, std::size_t& i) {
        while (i + 1 < maps.mapData.size() && maps.mapData[i + 1]) {
            ++i;
            ++discarded;
        }
    }

    void merge(const std::vector<LumpEntry>& source, bool allowDuplicates) {
        if (indexSize != 0 && !ready) {
            slots.assign(indexSize, 0);
            ready = true;
        }
        std::array<NamespaceTag, 9> noted;
        noted.fill(11);
        if (!allowDuplicates) noted = anchors();
        const SourceMaps maps = findMaps(source);
        // Every view that a sprite entry of the output draws, all of them from
        // earlier merges.
        std::vector<View> drawn;
        for (const LumpEntry& o : lumps)
            if (o.namespaceTag == 4 && !o.mapData)
                for (const View& v : viewsOf(o.name)) drawn.push_back(v);
        // The script sources of kept maps, added as map data.
        std::vector<bool> own(source.size(), false);
        for (std::size_t i = 0; i < source.size(); ++i) {
            const bool mapData = maps.mapData[i] || own[i];
            // A sprite entry whose views are all drawn goes; by a name the
            // output lacks, without its map.
            if (!allowDuplicates && source[i].namespaceTag == 4 && !mapData) {
                const std::vector<View> views = viewsOf(source[i].name);
                bool allDrawn = !views.empty();
                for (const View& v : views) {
                    bool found = false;
                    for (const View& d : drawn) found = found || d == v;
                    allDrawn = allDrawn && found;
                }
                bool named = false;
                for (const LumpEntry& o : lumps) named = named || (!o.mapData && o.name == source[i].name);
                if (allDrawn && !named) {
                    ++discarded;
                    ++framesDiscarded;
                    continue;
                }
            }
            const MapRun run = mapRun(source, maps, i);
            if (!add(source[i], allowDuplicates, mapData, noted)) {
                for (std::size_t k : run.sources) own[k] = true;
                continue;
            }
            ++discarded;
            if (run.owned) {
                discarded += static_cast<std::int32_t>(run.end - i - 1);
                i = run.end - 1;
                continue;
            }
            const LumpEntry& marker = source[i];
            if (maps.udmfEnd[i] != 0) {
                discarded += static_cast<std::int32_t>(maps.udmfEnd[i] - i);
                i = maps.udmfEnd[i];
            } else if (takesMapData(marker)) {
                takeMapData(maps, i);
            }
            if (isMapMarker(marker) && i + 1 < source.size() && isGlMarker(source[i + 1].name)) {
                ++i;
                ++discarded;
                takeMapData(maps, i);
            }
        }
        ++merges;
    }

    // ---- Texture directories -------------------------------------------

    static std::vector<std::uint8_t> bytesOf(const LumpEntry& e) {
        if (e.size <= 0) return {};
        return e.data.bytes(e.size);
    }

    static std::int64_t i16At(const std::vector<std::uint8_t>& b, std::int64_t at) {
        const auto u = static_cast<std::uint16_t>(b[static_cast<std::size_t>(at)] |
                                                  b[static_cast<std::size_t>(at) + 1] << 8);
        return u >= 0x8000 ? std::int64_t{u} - 0x10000 : std::int64_t{u};
    }
    static std::int64_t i32At(const std::vector<std::uint8_t>& b, std::int64_t at) {
        return model::i32At(b.data() + at);
    }

    // Bytes up to the first zero byte, ASCII letters in upper case.
    static std::string lookupKey(const LumpName& name) {
        std::string key;
        for (std::uint8_t c : name) {
            if (c == 0) break;
            key += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        }
        return key;
    }

    struct PatchNames {
        bool parses = false;
        std::vector<LumpName> names;
        std::size_t end = 0;
    };
    static PatchNames patchNames(const std::vector<std::uint8_t>& b) {
        PatchNames list;
        const auto size = static_cast<std::int64_t>(b.size());
        if (size < 4) return list;
        const std::int64_t n = i32At(b, 0);
        if (n < 0 || 4 + 8 * n > size) return list;
        for (std::int64_t k = 0; k < n; ++k) {
            LumpName name;
            std::memcpy(name.data(), b.data() + 4 + 8 * k, 8);
            list.names.push_back(name);
        }
        list.end = static_cast<std::size_t>(4 + 8 * n);
        list.parses = true;
        return list;
    }

    // The records of a directory in the Doom layout: where each starts and
    // how many patches it has; false when it does not parse.
    struct TextureRecord {
        std::int64_t at = 0;
        std::int64_t patches = 0;
    };
    static bool textureRecords(const std::vector<std::uint8_t>& b, std::vector<TextureRecord>& records) {
        const auto size = static_cast<std::int64_t>(b.size());
        if (size < 4) return false;
        const std::int64_t m = i32At(b, 0);
        if (m < 0 || 4 + 4 * m > size) return false;
        for (std::int64_t t = 0; t < m; ++t) {
            const std::int64_t o = i32At(b, 4 + 4 * t);
            if (o < 0 || o + 22 > size) return false;
            const std::int64_t p = i16At(b, o + 20);
            if (p < 0 || o + 22 + 10 * p > size) return false;
            records.push_back({o, p});
        }
        return true;
    }

    // Where the patch numbers of a directory in the Doom layout lie, record
    // after record; false when it does not parse.
    static bool numberPositions(const std::vector<std::uint8_t>& b, std::vector<std::int64_t>& at) {
        std::vector<TextureRecord> records;
        if (!textureRecords(b, records)) return false;
        for (const TextureRecord& r : records)
            for (std::int64_t k = 0; k < r.patches; ++k) at.push_back(r.at + 22 + 10 * k + 4);
        return true;
    }

    static std::string textureKey(const std::vector<std::uint8_t>& b, std::int64_t at) {
        LumpName name;
        std::memcpy(name.data(), b.data() + at, 8);
        return lookupKey(name);
    }

    // Every number of the directory lies inside the list.
    static bool numbersListed(const std::vector<std::uint8_t>& b, const std::vector<std::int64_t>& at,
                              const PatchNames& list) {
        for (std::int64_t a : at) {
            const std::int64_t n = i16At(b, a);
            if (n < 0 || n >= static_cast<std::int64_t>(list.names.size())) return false;
        }
        return true;
    }

    // The number in list of the patch that a source list names as name,
    // number n: n where list's name n has the same key, else the first place
    // of that key, else the place of name appended at the end.
    static std::size_t keptNumber(std::vector<LumpName>& list, const LumpName& name, std::size_t n) {
        const std::string key = lookupKey(name);
        if (n < list.size() && lookupKey(list[n]) == key) return n;
        for (std::size_t j = 0; j < list.size(); ++j)
            if (lookupKey(list[j]) == key) return j;
        list.push_back(name);
        return list.size() - 1;
    }

    static void put16(std::vector<std::uint8_t>& b, std::int64_t at, std::size_t v) {
        b[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(v & 0xff);
        b[static_cast<std::size_t>(at) + 1] = static_cast<std::uint8_t>(v >> 8 & 0xff);
    }
    static void put32(std::vector<std::uint8_t>& b, std::int64_t at, std::int64_t v) {
        for (int k = 0; k < 4; ++k)
            b[static_cast<std::size_t>(at) + static_cast<std::size_t>(k)] =
                static_cast<std::uint8_t>(v >> (8 * k));
    }

    static PatchNames firstPatchNames(const std::vector<LumpEntry>& source) {
        for (const LumpEntry& e : source)
            if (nameIs(e.name, "PNAMES")) return patchNames(bytesOf(e));
        return {};
    }

    void replaceData(std::size_t i, const std::vector<std::uint8_t>& bytes) {
        // Entry sizes are int32: an entry that would grow past that fails the save.
        if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) throw WadError(kErrorSaving);
        lumps[i].data = LumpData::ofBytes(bytes);
        lumps[i].size = static_cast<std::int32_t>(bytes.size());
        renewed.push_back(lumps[i].data);
    }

    // After the last merge, when no merge kept duplicates: the texture
    // directories of inputs other than the kept PNAMES's own are renumbered
    // against it, then the later directories join the kept ones.
    // sources holds the merged inputs in merge order.
    void mergeTextureDirectories(const std::vector<const std::vector<LumpEntry>*>& sources) {
        std::size_t p = lumps.size();
        for (std::size_t i = 0; i < lumps.size() && p == lumps.size(); ++i)
            if (!lumps[i].mapData && nameIs(lumps[i].name, "PNAMES")) p = i;
        if (p == lumps.size()) return;
        const std::vector<std::uint8_t> keptBytes = bytesOf(lumps[p]);
        const PatchNames kept = patchNames(keptBytes);
        if (!kept.parses) return;
        std::vector<LumpName> list = kept.names;
        for (std::size_t i = 0; i < lumps.size(); ++i) {
            if (lumps[i].mapData || !(nameIs(lumps[i].name, "TEXTURE1") || nameIs(lumps[i].name, "TEXTURE2")))
                continue;
            if (origin[i] == origin[p]) continue;
            const PatchNames own = firstPatchNames(*sources[static_cast<std::size_t>(origin[i])]);
            if (!own.parses) continue;
            const std::vector<std::uint8_t> bytes = bytesOf(lumps[i]);
            std::vector<std::int64_t> at;
            if (!numberPositions(bytes, at) || !numbersListed(bytes, at, own)) continue;
            std::vector<LumpName> trial = list;
            std::vector<std::uint8_t> out = bytes;
            bool tooLarge = false;
            for (std::int64_t a : at) {
                const auto n = static_cast<std::size_t>(i16At(bytes, a));
                const std::size_t now = keptNumber(trial, own.names[n], n);
                tooLarge = tooLarge || now > 32767;
                put16(out, a, now);
            }
            if (tooLarge) continue;
            list = trial;
            if (out != bytes) replaceData(i, out);
        }
        joinTextures(sources, list);
        if (list.size() == kept.names.size()) return;
        std::vector<std::uint8_t> grown;
        const auto count = static_cast<std::uint32_t>(list.size());
        for (int k = 0; k < 4; ++k) grown.push_back(static_cast<std::uint8_t>(count >> (8 * k)));
        for (const LumpName& n : list) grown.insert(grown.end(), n.begin(), n.end());
        grown.insert(grown.end(), keptBytes.begin() + static_cast<std::ptrdiff_t>(kept.end), keptBytes.end());
        replaceData(p, grown);
    }

    // Each input's first TEXTURE1, then its first TEXTURE2, gives the kept
    // directory of its name the first record of each name that no record of
    // the kept directories, nor one joined before, has, renumbered into list.
    void joinTextures(const std::vector<const std::vector<LumpEntry>*>& sources,
                      std::vector<LumpName>& list) {
        const std::array<std::string_view, 2> names = {"TEXTURE1", "TEXTURE2"};
        std::array<std::size_t, 2> k{lumps.size(), lumps.size()};
        std::array<std::vector<std::uint8_t>, 2> kBytes;
        std::array<std::vector<TextureRecord>, 2> kRecords;
        std::array<bool, 2> joinable{false, false};
        std::vector<std::string> defined;
        for (std::size_t d = 0; d < 2; ++d) {
            for (std::size_t i = 0; i < lumps.size() && k[d] == lumps.size(); ++i)
                if (!lumps[i].mapData && nameIs(lumps[i].name, names[d])) k[d] = i;
            if (k[d] == lumps.size()) continue;
            kBytes[d] = bytesOf(lumps[k[d]]);
            if (!textureRecords(kBytes[d], kRecords[d])) continue;
            joinable[d] = true;
            for (const TextureRecord& r : kRecords[d]) {
                defined.push_back(textureKey(kBytes[d], r.at));
                joinable[d] = joinable[d] && r.at >= 4 + 4 * static_cast<std::int64_t>(kRecords[d].size());
            }
        }
        std::array<std::vector<std::uint8_t>, 2> joined;
        std::array<std::vector<std::int64_t>, 2> joinedAt;
        for (std::size_t s = 0; s < sources.size(); ++s)
            for (std::size_t d = 0; d < 2; ++d) {
                if (!joinable[d] || origin[k[d]] == static_cast<int>(s)) continue;
                const LumpEntry* later = nullptr;
                for (const LumpEntry& e : *sources[s])
                    if (later == nullptr && nameIs(e.name, names[d])) later = &e;
                if (later == nullptr) continue;
                const PatchNames own = firstPatchNames(*sources[s]);
                if (!own.parses) continue;
                const std::vector<std::uint8_t> bytes = bytesOf(*later);
                std::vector<TextureRecord> records;
                std::vector<std::int64_t> at;
                if (!textureRecords(bytes, records) || !numberPositions(bytes, at) ||
                    !numbersListed(bytes, at, own))
                    continue;
                std::vector<LumpName> trialList = list;
                std::vector<std::string> trialDefined = defined;
                std::vector<std::uint8_t> trialJoined = joined[d];
                std::vector<std::int64_t> trialAt = joinedAt[d];
                bool tooLarge = false;
                for (const TextureRecord& r : records) {
                    const std::string key = textureKey(bytes, r.at);
                    bool known = false;
                    for (const std::string& other : trialDefined) known = known || other == key;
                    if (known) continue;
                    trialDefined.push_back(key);
                    const auto start = static_cast<std::int64_t>(trialJoined.size());
                    trialAt.push_back(start);
                    trialJoined.insert(trialJoined.end(), bytes.begin() + r.at,
                                       bytes.begin() + r.at + 22 + 10 * r.patches);
                    for (std::int64_t f = 0; f < r.patches; ++f) {
                        const auto n = static_cast<std::size_t>(i16At(bytes, r.at + 22 + 10 * f + 4));
                        const std::size_t now = keptNumber(trialList, own.names[n], n);
                        tooLarge = tooLarge || now > 32767;
                        put16(trialJoined, start + 22 + 10 * f + 4, now);
                    }
                }
                if (tooLarge) continue;
                joinedDirectories += trialAt.size() > joinedAt[d].size();
                list = trialList;
                defined = trialDefined;
                joined[d] = trialJoined;
                joinedAt[d] = trialAt;
            }
        // The count grows by j, each old offset by 4j, the new offsets follow
        // the old ones, then the old bytes after the old table, then the
        // joined records.
        for (std::size_t d = 0; d < 2; ++d) {
            if (joinedAt[d].empty()) continue;
            const auto m = static_cast<std::int64_t>(kRecords[d].size());
            const auto j = static_cast<std::int64_t>(joinedAt[d].size());
            const auto oldSize = static_cast<std::int64_t>(kBytes[d].size());
            std::vector<std::uint8_t> out(static_cast<std::size_t>(4 + 4 * (m + j)));
            put32(out, 0, m + j);
            for (std::int64_t t = 0; t < m; ++t) put32(out, 4 + 4 * t, i32At(kBytes[d], 4 + 4 * t) + 4 * j);
            for (std::int64_t r = 0; r < j; ++r)
                put32(out, 4 + 4 * (m + r), oldSize + 4 * j + joinedAt[d][static_cast<std::size_t>(r)]);
            out.insert(out.end(), kBytes[d].begin() + 4 + 4 * m, kBytes[d].end());
            out.insert(out.end(), joined[d].begin(), joined[d].end());
            replaceData(k[d], out);
        }
    }

    // After the last merge, when no merge kept duplicates: the blocks of the
    // first UMAPINFO of each other input than the kept one's, for maps not
    // named yet, are appended to the kept one, each after a line end.
    void joinMapInfo(const std::vector<const std::vector<LumpEntry>*>& sources) {
        std::size_t k = lumps.size();
        for (std::size_t i = 0; i < lumps.size() && k == lumps.size(); ++i)
            if (!lumps[i].mapData && nameIs(lumps[i].name, "UMAPINFO")) k = i;
        if (k == lumps.size()) return;
        const std::vector<std::uint8_t> keptBytes = bytesOf(lumps[k]);
        std::vector<MapInfoBlock> blocks;
        if (!mapInfoBlocks(keptBytes, blocks)) return;
        std::vector<std::string> named;
        for (const MapInfoBlock& block : blocks) named.push_back(block.key);
        std::vector<std::uint8_t> joined = keptBytes;
        for (std::size_t from = 0; from < sources.size(); ++from) {
            if (static_cast<int>(from) == origin[k]) continue;
            for (const LumpEntry& e : *sources[from]) {
                if (!nameIs(e.name, "UMAPINFO")) continue;
                const std::vector<std::uint8_t> bytes = bytesOf(e);
                std::vector<MapInfoBlock> later;
                if (mapInfoBlocks(bytes, later))
                    for (const MapInfoBlock& block : later) {
                        bool known = false;
                        for (const std::string& key : named) known = known || key == block.key;
                        if (known) continue;
                        named.push_back(block.key);
                        joined.push_back('\n');
                        joined.insert(joined.end(), bytes.begin() + static_cast<std::ptrdiff_t>(block.begin),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(block.end));
                    }
                break;
            }
        }
        if (joined.size() != keptBytes.size()) replaceData(k, joined);
    }
};

// ---- Compaction and layout -------------------------------------------------

// The pair scan: q shares the data of the earliest p of equal positive size
// and equal bytes, and takes its position.
inline std::int32_t deduplicate(std::vector<LumpEntry>& lumps) {
    std::int32_t count = 0;
    for (std::size_t p = 0; p < lumps.size(); ++p)
        for (std::size_t q = p + 1; q < lumps.size(); ++q) {
            LumpEntry& a = lumps[p];
            LumpEntry& b = lumps[q];
            if (b.size == a.size && a.size > 0 && !b.shared && a.data.bytes(a.size) == b.data.bytes(b.size)) {
                b.data = a.data;
                b.shared = true;
                b.filePos = a.filePos;
                ++count;
            }
        }
    return count;
}

// The layout rule: data of the entries that are not shared back to back after
// the header; a shared entry takes the position of the first entry that holds
// an equal data handle and is not shared (a handle names an input and a place
// in it, so entries that begin at the same byte hold equal handles whatever
// their sizes: the size counts too).
inline void layout(std::vector<LumpEntry>& lumps, std::int64_t& directoryOffset) {
    std::int64_t pos = 12;
    for (std::size_t i = 0; i < lumps.size(); ++i) {
        if (!lumps[i].shared) {
            lumps[i].filePos = static_cast<std::int32_t>(pos);
            pos += lumps[i].size;
            continue;
        }
        for (std::size_t j = 0; j < i; ++j)
            if (!lumps[j].shared && lumps[j].data == lumps[i].data && lumps[j].size == lumps[i].size) {
                lumps[i].filePos = lumps[j].filePos;
                break;
            }
    }
    directoryOffset = pos;
}

}  // namespace lumpweld::model
