#pragma once

#include <array>
#include <string_view>

#include "wad/LumpEntry.h"

namespace lumpweld {

// The names of the entries that make up one map, in map order. A name that
// begins with one of them is map data.
inline constexpr std::array<std::string_view, 11> mapDataNames = {
    "THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS",     "SSECTORS",
    "NODES",  "SECTORS",  "REJECT",   "BLOCKMAP", "BEHAVIOR",
};

// The GL node entries that node builders write after a map's own entries.
// Only these exact names are map data: other GL_ names are markers.
inline constexpr std::array<std::string_view, 5> glNodeNames = {
    "GL_VERT", "GL_SEGS", "GL_SSECT", "GL_NODES", "GL_PVS",
};

// The patch list and the texture directories that refer to it by number,
// whose origins the merge records (WadFile::directoryOrigin).
inline constexpr std::array<std::string_view, 3> textureDirectoryNames = {"PNAMES", "TEXTURE1", "TEXTURE2"};

// A UDMF map runs from its marker, which TEXTMAP directly follows, through the
// first ENDMAP after that.
inline constexpr std::string_view udmfFirstName = "TEXTMAP";
inline constexpr std::string_view udmfLastName = "ENDMAP";

// Map data by its name alone: one of the map data names as a prefix, or a GL
// node name exactly. The entries inside a UDMF map are map data as well,
// whatever their names; that needs the source around them (see merge).
bool isMapData(const LumpName& name);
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

}  // namespace lumpweld
