// The map rule: which discarded entries take the map that follows them along.
#pragma once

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

}  // namespace lumpweld
