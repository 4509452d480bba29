// The names the format gives a meaning to, written once for every test, the
// fuzz targets included.
#pragma once

#include <array>
#include <string_view>

namespace lumpweld::test {

// The map data names in map order. A map has the first ten; BEHAVIOR follows
// them in the format that has it.
inline constexpr std::array<std::string_view, 11> kMapDataNames = {
    "THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS",     "SSECTORS",
    "NODES",  "SECTORS",  "REJECT",   "BLOCKMAP", "BEHAVIOR",
};
// The GL node entries that node builders add after a map; map data under these
// exact names only.
inline constexpr std::array<std::string_view, 5> kGlNodeNames = {"GL_VERT", "GL_SEGS", "GL_SSECT", "GL_NODES",
                                                                 "GL_PVS"};
// The markers that open a namespace, in the order of their tags (0 to 8), and
// those that close one; F3 and C have no END marker of their own.
inline constexpr std::array<std::string_view, 9> kStartMarkers = {
    "F_START", "F1_START", "F2_START", "F3_START", "S_START", "P_START", "P1_START", "P2_START", "C_START",
};
inline constexpr std::array<std::string_view, 7> kEndMarkers = {
    "F_END", "F1_END", "F2_END", "S_END", "P_END", "P1_END", "P2_END",
};

}  // namespace lumpweld::test
