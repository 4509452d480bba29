// Facts of the on-disk WAD format and the little-endian helpers that read and
// write its integers byte by byte, whatever the host's byte order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumpweld {

inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::size_t kDirectoryRecordSize = 16;
inline constexpr std::size_t kNameLength = 8;

// Directories are read and written this many records at a time, so that the
// scratch buffer stays small whatever the entry count.
inline constexpr std::size_t kRecordsPerPart = std::size_t{1} << 16;

inline std::uint32_t readU32le(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Two's complement: the conversion is well defined since C++20.
inline std::int32_t readI32le(const std::uint8_t* p) {
    return static_cast<std::int32_t>(readU32le(p));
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

}  // namespace lumpweld
