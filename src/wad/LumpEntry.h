#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "wad/LumpData.h"
#include "wad/WadFormat.h"

namespace lumpweld {

// The 8 raw bytes of a directory record's name: shorter names are padded with
// zero bytes, and every byte counts when names are compared or hashed.
using LumpName = std::array<std::uint8_t, kNameLength>;

// Marker namespace of an entry: 0..8 for F, F1, F2, F3, S, P, P1, P2, C, and
// kNoNamespace for none. That value lies outside 0..8, so it never indexes the
// namespace-end table. END markers take it too: the END marker after a
// namespace's entries, the first entry of no namespace, is recorded as the
// entry that closes it.
using NamespaceTag = std::int32_t;
inline constexpr NamespaceTag kNoNamespace = 11;
inline constexpr int kNamespaceCount = 9;

inline constexpr bool isNamespaceTag(NamespaceTag t) {
    return t >= 0 && t < kNamespaceCount;
}

// Builds a name from text: at most 8 bytes, the rest zero.
LumpName makeLumpName(std::string_view text);

// Map data by its name alone: one of the map data names as a prefix, or a GL
// node name exactly. The entries inside a UDMF map are map data as well,
// whatever their names; the reader marks those from the entries around them.
bool isMapDataName(const LumpName& name);

// The two flags come before data, where they fill padding: 40 bytes an entry
// on 64-bit systems, which is most of the memory that 10^6 entries cost.
struct LumpEntry {
    NamespaceTag namespaceTag = kNoNamespace;
    std::int32_t filePos = 0;
    std::int32_t size = 0;
    LumpName name{};
    // Set by compaction only: the bytes are those of an earlier entry (its data
    // source, which the container records), and only that entry's bytes are
    // written.
    bool shared = false;
    // The entry belongs to a map, as the reader classified it (map data by
    // name, or inside a UDMF map): it is never a duplicate, and never makes a
    // later entry one.
    bool mapData = false;
    LumpData data;
};

}  // namespace lumpweld
