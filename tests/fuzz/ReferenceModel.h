// A second, deliberately plain account of what loading, merging, compaction and
// the layout must produce: no index, no linked order, no hashing, every rule
// written the slow and obvious way. The fuzz targets run the real code and this
// model on the same input and stop at the first difference.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "wad/LumpEntry.h"
#include "wad/WadFile.h"

namespace lumpweld::fuzz {

// Ends the process with a message; libFuzzer records the input that led here.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "lumpweld fuzz check failed: %s\n", what);
    std::abort();
}

inline void check(bool condition, const char* what) {
    if (!condition) fail(what);
}

inline std::uint32_t u32At(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
inline std::int32_t i32At(const std::uint8_t* p) { return static_cast<std::int32_t>(u32At(p)); }

inline bool startsWith(const LumpName& name, std::string_view text) {
    return std::memcmp(name.data(), text.data(), text.size()) == 0;
}

// --- Loading ---------------------------------------------------------------

struct ModelRecord {
    std::int32_t pos = 0;
    std::int32_t size = 0;
    LumpName name{};
    std::int32_t tag = 11;
};

struct ModelWad {
    bool loads = false;
    std::array<std::uint8_t, 4> magic{};
    std::uint32_t count = 0;
    std::int32_t directoryOffset = 0;
    std::vector<ModelRecord> records;
    std::array<std::int32_t, 9> ends{};
    std::int32_t mapFormat = 0;
};

// The marker rule: prefix tests in this order, the first match sets the tag.
inline std::int32_t modelClassify(const LumpName& name, std::int32_t& current) {
    static constexpr struct {
        std::string_view text;
        std::int32_t tag;
    } markers[] = {
        {"F_START", 0}, {"F1_START", 1}, {"F2_START", 2}, {"F3_START", 3}, {"S_START", 4}, {"P_START", 5},
        {"P1_START", 6}, {"P2_START", 7}, {"C_START", 8}, {"F_END", 11}, {"F1_END", 11}, {"F2_END", 11},
        {"S_END", 11}, {"P_END", 11}, {"P1_END", 11}, {"P2_END", 11},
    };
    for (const auto& m : markers) {
        if (startsWith(name, m.text)) {
            current = m.tag;
            break;
        }
    }
    return current;
}

template <typename Entries>
std::array<std::int32_t, 9> modelEnds(const Entries& entries) {
    std::array<std::int32_t, 9> ends{};
    for (std::size_t p = 1; p < entries.size(); ++p) {
        const std::int32_t before = entries[p - 1].tag;
        if (entries[p].tag == 11 && before >= 0 && before <= 8) ends[static_cast<std::size_t>(before)] = static_cast<std::int32_t>(p);
    }
    return ends;
}

inline std::int32_t modelMapFormat(const std::vector<ModelRecord>& records) {
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ModelRecord& r = records[i];
        if (r.size >= 32) continue;
        if (startsWith(r.name, "MAP")) {
            const bool behavior = i + 11 < records.size() && std::memcmp(records[i + 11].name.data(), "BEHAVIOR", 8) == 0;
            return behavior ? 11 : 10;
        }
        if (r.name[0] == 'E' && r.name[2] == 'M') return 1;
    }
    return 0;
}

// What a load of these file bytes gives. The marker state runs on through the
// directory even when the data that follows cannot be read.
inline ModelWad modelLoad(const std::uint8_t* bytes, std::size_t length, std::int32_t& currentTag) {
    ModelWad wad;
    if (length < 12) return wad;
    std::memcpy(wad.magic.data(), bytes, 4);
    wad.count = u32At(bytes + 4);
    wad.directoryOffset = i32At(bytes + 8);
    const auto fileLength = static_cast<std::int64_t>(length);
    if (wad.directoryOffset < 0) return wad;
    if (wad.count > 0 && wad.directoryOffset + std::int64_t{16} * wad.count > fileLength) return wad;
    for (std::uint32_t i = 0; i < wad.count; ++i) {
        const std::uint8_t* r = bytes + wad.directoryOffset + std::size_t{16} * i;
        ModelRecord& m = wad.records.emplace_back();
        m.pos = i32At(r);
        m.size = i32At(r + 4);
        std::memcpy(m.name.data(), r + 8, 8);
        m.tag = modelClassify(m.name, currentTag);
    }
    for (const ModelRecord& m : wad.records) {
        if (m.pos < 0 || m.size < 0) return wad;
        if (m.size > 0 && std::int64_t{m.pos} + m.size > fileLength) return wad;
    }
    wad.ends = modelEnds(wad.records);
    wad.mapFormat = modelMapFormat(wad.records);
    wad.loads = true;
    return wad;
}

// Stops unless a loaded container is what the model says the file holds:
// header values, records, tags, the namespace-end table, the map format and
// every entry's bytes as they lie in the file, each in a buffer of its own.
inline void checkLoaded(const WadFile& wad, const ModelWad& model, const std::uint8_t* bytes) {
    check(wad.magic == model.magic, "magic");
    check(wad.lumpCount == model.count, "lumpCount");
    check(wad.directoryOffset == model.directoryOffset, "directoryOffset");
    check(wad.layoutValid, "layoutValid after a load");
    check(wad.mapFormat == model.mapFormat, "mapFormat");
    check(wad.namespaceEnds.size() == 9, "namespaceEnds size");
    for (std::size_t t = 0; t < 9; ++t) check(wad.namespaceEnds[t] == model.ends[t], "namespaceEnds");

    const std::vector<LumpEntry>& lumps = wad.lumps();
    check(lumps.size() == model.records.size(), "entry count");
    for (std::size_t i = 0; i < lumps.size(); ++i) {
        const LumpEntry& e = lumps[i];
        const ModelRecord& m = model.records[i];
        check(e.filePos == m.pos && e.size == m.size, "position or size");
        check(e.name == m.name, "name");
        check(e.namespaceTag == m.tag, "namespace tag");
        check(!e.shared, "a loaded entry is shared");
        check(e.size == 0 || e.data != nullptr, "no data handle");
        if (e.size > 0) check(std::memcmp(e.data.get(), bytes + e.filePos, static_cast<std::size_t>(e.size)) == 0, "data bytes");
        // Nothing is copied: the entries are views into one buffer holding the
        // file's bytes as they lie, even when records overlap.
        if (i > 0 && e.size > 0 && lumps[i - 1].size > 0)
            check(e.data.get() - lumps[i - 1].data.get() == std::int64_t{e.filePos} - lumps[i - 1].filePos,
                  "data copied");
    }
}

// --- Merging ---------------------------------------------------------------

struct ModelLump {
    LumpEntry entry;
    std::int32_t tag = 11;  // a copy of entry.namespaceTag, for modelEnds
};

struct ModelOutput {
    std::vector<ModelLump> lumps;
    std::array<std::int32_t, 9> ends{};
    std::int32_t discarded = 0;
};

inline bool modelIsMapData(const LumpName& name) {
    for (std::string_view m : {"THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS", "SSECTORS", "NODES", "SECTORS",
                               "REJECT", "BLOCKMAP", "BEHAVIOR"})
        if (startsWith(name, m)) return true;
    return false;
}

// True when the entry was discarded. Every duplicate test scans the whole output.
inline bool modelAdd(ModelOutput& out, const LumpEntry& e, bool allowDuplicates) {
    if (!allowDuplicates && !modelIsMapData(e.name)) {
        for (const ModelLump& l : out.lumps)
            if (l.entry.name == e.name) return true;
    }
    const std::int32_t t = e.namespaceTag;
    if (t >= 0 && t <= 8 && out.ends[static_cast<std::size_t>(t)] != 0) {
        const std::int32_t p = out.ends[static_cast<std::size_t>(t)];
        out.lumps.insert(out.lumps.begin() + p, ModelLump{e, t});
        out.ends[static_cast<std::size_t>(t)] = p + 1;
        for (std::size_t u = 0; u < 9; ++u)
            if (u != static_cast<std::size_t>(t) && out.ends[u] > p + 1) ++out.ends[u];
    } else {
        if (!out.lumps.empty() && t == 11) {
            const std::int32_t before = out.lumps.back().tag;
            if (before >= 0 && before <= 8) out.ends[static_cast<std::size_t>(before)] = static_cast<std::int32_t>(out.lumps.size());
        }
        out.lumps.push_back(ModelLump{e, t});
    }
    return false;
}

inline void modelMerge(ModelOutput& out, const std::vector<LumpEntry>& source, std::int32_t mapFormat,
                       bool allowDuplicates) {
    for (std::uint64_t i = 0; i < source.size(); ++i) {
        const LumpEntry& e = source[i];
        if (!modelAdd(out, e, allowDuplicates)) continue;
        const bool numbered = startsWith(e.name, "MAP") && e.size <= 16;
        const bool episode = e.name[0] == 'E' && e.name[2] == 'M' && e.size <= 16;
        if (numbered) {
            i += static_cast<std::uint64_t>(static_cast<std::int64_t>(mapFormat));
            out.discarded += mapFormat + 1;
        } else if (episode) {
            i += 10;
            out.discarded += 11;
        } else {
            out.discarded += 1;
        }
    }
}

// --- Compaction and layout -------------------------------------------------

struct ModelCompaction {
    // For each entry, the index of its data source, or -1 when it keeps its data.
    std::vector<std::int64_t> source;
    std::int32_t count = 0;
};

// The pair scan: q shares the data of the earliest p of equal positive size and
// equal bytes. The entries are those of a merge, so none is shared yet.
inline ModelCompaction modelDeduplicate(const std::vector<ModelLump>& lumps) {
    ModelCompaction c;
    c.source.assign(lumps.size(), -1);
    for (std::size_t p = 0; p < lumps.size(); ++p) {
        const LumpEntry& a = lumps[p].entry;
        for (std::size_t q = p + 1; q < lumps.size(); ++q) {
            const LumpEntry& b = lumps[q].entry;
            if (b.size != a.size || a.size <= 0 || c.source[q] != -1) continue;
            if (std::memcmp(a.data.get(), b.data.get(), static_cast<std::size_t>(a.size)) != 0) continue;
            c.source[q] = static_cast<std::int64_t>(p);
            ++c.count;
        }
    }
    return c;
}

// Positions of the layout rule: data of the non-shared entries back to back
// after the header; a shared entry takes its source's position.
inline std::vector<std::int64_t> modelLayout(const std::vector<ModelLump>& lumps, const ModelCompaction& c,
                                             std::int64_t& directoryOffset) {
    std::vector<std::int64_t> pos(lumps.size(), 0);
    std::int64_t offset = 12;
    for (std::size_t i = 0; i < lumps.size(); ++i) {
        if (c.source[i] >= 0) {
            pos[i] = pos[static_cast<std::size_t>(c.source[i])];
            continue;
        }
        pos[i] = offset;
        offset += lumps[i].entry.size;
    }
    directoryOffset = offset;
    return pos;
}

}  // namespace lumpweld::fuzz
