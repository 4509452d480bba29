#pragma once

#include <array>
#include <string_view>

#include "wad/LumpEntry.h"

namespace lumpweld {

// The names of the entries that make up one map, in map order. A name that
// begins with one of them is map data.
inline constexpr std::array<std::string_view, 11> mapDataNames = {
    "THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS", "SSECTORS",
    "NODES",  "SECTORS",  "REJECT",   "BLOCKMAP", "BEHAVIOR",
};

bool isMapData(const LumpName& name);
// A numbered-map marker as the merge sees a discarded entry: "MAP..." of at
// most 16 bytes.
bool isNumberedMapMarker(const LumpEntry& entry);
// An episode-map marker: "E?M..." of at most 16 bytes.
bool isEpisodeMapMarker(const LumpEntry& entry);

}  // namespace lumpweld
