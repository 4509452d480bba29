// Facts of the on-disk WAD format: the sizes of its parts, the names it gives
// a meaning to, the little-endian helpers that read and write its integers
// byte by byte, whatever the host's byte order, and the one test that a range
// read from a file lies inside it. The reader, the writer and the merge all
// take them from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace lumpweld {

inline constexpr std::size_t kHeaderSize = 12;
// The two identifications of the header.
inline constexpr std::string_view kIwadMagic = "IWAD";
inline constexpr std::string_view kPwadMagic = "PWAD";
inline constexpr std::size_t kDirectoryRecordSize = 16;
inline constexpr std::size_t kNameLength = 8;
// Entry sizes are signed 32-bit numbers: no entry holds more bytes.
inline constexpr std::uint64_t kLargestEntrySize = INT32_MAX;

// Directories are read and written this many records at a time, so that the
// scratch buffer stays small whatever the entry count.
inline constexpr std::size_t kRecordsPerPart = std::size_t{1} << 16;

// The names of the entries that make up one map, in map order. A name that
// begins with one of them is map data; BEHAVIOR, the last, follows the other
// ten in the format that has it.
inline constexpr std::array<std::string_view, 11> mapDataNames = {
    "THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS",     "SSECTORS",
    "NODES",  "SECTORS",  "REJECT",   "BLOCKMAP", "BEHAVIOR",
};

// The GL node entries that node builders write after a map's own entries.
// Only these exact names are map data: other names that begin with the GL
// prefix are markers.
inline constexpr std::array<std::string_view, 5> glNodeNames = {
    "GL_VERT", "GL_SEGS", "GL_SSECT", "GL_NODES", "GL_PVS",
};
inline constexpr std::string_view glPrefix = "GL_";

// A UDMF map runs from its marker, which TEXTMAP directly follows, through the
// first ENDMAP after that.
inline constexpr std::string_view udmfFirstName = "TEXTMAP";
inline constexpr std::string_view udmfLastName = "ENDMAP";

// The script sources that map editors keep beside a map (all 8 bytes): the
// ACS source of a Hexen-format map, and WadC's own.
inline constexpr std::array<std::string_view, 2> mapScriptNames = {"SCRIPTS", "WADCSRC"};

// The map information lump of Boom-family engines, read from every file they
// load.
inline constexpr std::string_view mapInfoName = "UMAPINFO";

// The patch list and the texture directories that refer to it by number.
inline constexpr std::array<std::string_view, 3> textureDirectoryNames = {"PNAMES", "TEXTURE1", "TEXTURE2"};

// The patch list (PNAMES): a 32-bit count, then that many names of
// kNameLength bytes. Bytes after the names are no part of the list.
inline constexpr std::size_t kPatchListCountSize = 4;

// A texture directory in the Doom layout: a 32-bit count m, then m 32-bit
// offsets into the entry. At each offset lies a texture record: a header of
// 22 bytes whose 16-bit patch count lies 20 bytes in, then that many patch
// fields of 10 bytes, each with its 16-bit patch number 4 bytes in.
inline constexpr std::size_t kTextureCountSize = 4;
inline constexpr std::size_t kTextureOffsetSize = 4;
inline constexpr std::size_t kTextureHeaderSize = 22;
inline constexpr std::size_t kTexturePatchCountAt = 20;
inline constexpr std::size_t kPatchFieldSize = 10;
inline constexpr std::size_t kPatchNumberAt = 4;
// The largest patch number a 16-bit field holds.
inline constexpr std::uint32_t kLargestPatchNumber = 32767;

// Map markers: numbered ("MAP..."), or episode ("E?M...", whose second and
// fourth bytes are not examined).
inline constexpr std::string_view numberedMapPrefix = "MAP";
inline constexpr char kEpisodeFirst = 'E';
inline constexpr char kEpisodeThird = 'M';

// A listed name tested as a prefix: only its own length is compared.
inline bool hasPrefix(const std::uint8_t* name, std::string_view prefix) {
    return std::memcmp(name, prefix.data(), prefix.size()) == 0;
}

inline std::uint32_t readU32le(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Two's complement: the conversions are well defined since C++20.
inline std::int32_t readI32le(const std::uint8_t* p) {
    return static_cast<std::int32_t>(readU32le(p));
}

inline std::int16_t readI16le(const std::uint8_t* p) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}

inline void writeU32le(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

inline void writeI32le(std::uint8_t* p, std::int32_t v) {
    writeU32le(p, static_cast<std::uint32_t>(v));
}

inline void writeU16le(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// True when size bytes at offset lie inside length bytes. Every part is
// signed and 64-bit, and the sum offset + size is never formed, so no value
// read from a file can overflow the test.
inline constexpr bool rangeFits(std::int64_t offset, std::int64_t size, std::int64_t length) {
    return offset >= 0 && size >= 0 && offset <= length && size <= length - offset;
}

}  // namespace lumpweld
