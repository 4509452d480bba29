// The map rule: which discarded entries take the map that follows them along.
#pragma once

#include <cstdint>
#include <vector>

#include "wad/LumpEntry.h"

namespace lumpweld {

// A numbered-map marker as the merge sees a discarded entry: "MAP..." of at
// most 16 bytes. A marker holds no data; the allowance lets one with a few
// stray bytes still take its map with it, while text entries named alike
// (MAPINFO) are ordinary entries once they hold more. Map format detection
// has a limit of its own (below 32 bytes); the two are separate rules.
bool isNumberedMapMarker(const LumpEntry& entry);
// An episode-map marker: "E?M..." of at most 16 bytes, for the same reason.
bool isEpisodeMapMarker(const LumpEntry& entry);
// A GL node marker: a name that begins with "GL_" and is none of the GL node
// names.
bool isGlMarker(const LumpName& name);
// A discarded entry that takes the map data directly after it with it: a
// numbered or episode marker, or a GL node marker ("GL_...").
bool takesFollowingMapData(const LumpEntry& entry);
// A discarded entry whose UDMF map follows it: the next entry is the map's
// TEXTMAP (marked as map data by the reader).
bool opensUdmfMap(const LumpEntry& entry, const LumpEntry& next);

// The entries a map owns past its map data: an editor keeps the map's script
// source (SCRIPTS, WadC's WADCSRC) beside it, and node builders add its GL
// nodes there, in either order.
struct MapRun {
    // One past the map's last entry.
    std::uint64_t end = 0;
    // Where its SCRIPTS and WADCSRC lie; kNoEntry for none.
    static constexpr std::uint64_t kNoEntry = UINT64_MAX;
    std::uint64_t scripts = kNoEntry;
    std::uint64_t source = kNoEntry;
};
// The run of the map whose marker lies at `at` in entries: the marker, its map
// data, then at most one SCRIPTS, one WADCSRC and one GL block (a GL marker
// and the map data after it) in any order, up to the first entry that is
// none of these or that opens a UDMF map. False, and run untouched, when the
// entry is no numbered or episode marker outside a map, or no map data follows
// it, or it opens a UDMF map: the map rules above take those.
bool findMapRun(const std::vector<LumpEntry>& entries, std::uint64_t at, MapRun& run);

}  // namespace lumpweld
