// The names the format gives a meaning to, written once for every test, the
// fuzz targets included.
#pragma once

#include <array>
#include <string_view>
#include <utility>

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
// those that close one, in the order they are tested; F3 has no END marker of
// its own.
inline constexpr std::array<std::string_view, 9> kStartMarkers = {
    "F_START", "F1_START", "F2_START", "F3_START", "S_START", "P_START", "P1_START", "P2_START", "C_START",
};
inline constexpr std::array<std::string_view, 8> kEndMarkers = {
    "F_END", "F1_END", "F2_END", "S_END", "P_END", "P1_END", "P2_END", "C_END",
};

// The other spellings of markers that DeuTex and many mods write, each with its
// plain spelling: markers like the plain ones (tested after them), and an entry
// of exactly such a name goes into the output under the plain one where some
// input of the run holds an entry of exactly that plain name.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kMarkerSpellings = {{
    {"FF_START", "F_START"},
    {"FF_END", "F_END"},
    {"SS_START", "S_START"},
    {"SS_END", "S_END"},
    {"PP_START", "P_START"},
    {"PP_END", "P_END"},
}};

}  // namespace lumpweld::test
