// Lumps of 1 KiB built to fall into large classes of equal content hashes under
// the 4-lane multiply-rotate hash of -c, whatever its seed. The generator
// writes them (lumpweld_wadgen contents-classes) and lumpweld_hashcheck checks
// that they still collide under the program's own hash.
//
// A lane takes a word w as lane = rotl(lane + w * k2, 31) * k1. Flipping the top
// bit of w flips the top bit of lane + w * k2 (k2 is odd), that is bit 30 after
// the rotation: the lane moves by +2^30 * k1 or by -2^30 * k1, depending on a
// bit that the seed decides. The same lane's word in the next block, corrected
// by -C or by +C with C = 2^30 * k1 / k2, brings the lane back for one of the
// two signs. So at each position one of the two variants hashes like the
// unchanged lump, and lump j, whose base-3 digits choose a variant per
// position, shares its hash with 2^positions lumps in the largest class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lumpweld::bench {

inline constexpr std::size_t kCraftedLumpSize = 1024;
// The multipliers of the lanes.
inline constexpr std::uint64_t kLaneK1 = 0x9e3779b185ebca87ULL;
inline constexpr std::uint64_t kLaneK2 = 0xc2b2ae3d27d4eb4fULL;

// The inverse of an odd number modulo 2^64 (Newton's iteration).
inline std::uint64_t inverseOdd(std::uint64_t a) {
    std::uint64_t x = a;  // correct to 3 bits; each step doubles them
    for (int i = 0; i < 5; ++i) x *= 2 - a * x;
    return x;
}

// Byte offset of the word flipped at position k. The positions sit in the last
// blocks of the lump, so that comparing two lumps of a class reads most of
// their bytes; the corrected word is the same lane's word one block later.
inline std::size_t craftedFlipOffset(int k) {
    return 32 * static_cast<std::size_t>(30 - 2 * (k / 4)) + 8 * static_cast<std::size_t>(k % 4);
}

// Positions that lumps of 1 KiB have room for.
inline constexpr int kCraftedMaxPositions = 64;

// Applies variant 0 (unchanged), 1 (flip, subtract C) or 2 (flip, add C) at
// position k of the lump.
inline void applyCraftedVariant(std::uint8_t* lump, int k, int variant) {
    if (variant == 0) return;
    const std::uint64_t c = (std::uint64_t{1} << 30) * kLaneK1 * inverseOdd(kLaneK2);
    const std::size_t at = craftedFlipOffset(k);
    std::uint64_t w, x;
    std::memcpy(&w, lump + at, 8);
    std::memcpy(&x, lump + at + 32, 8);
    w ^= std::uint64_t{1} << 63;
    x = variant == 1 ? x - c : x + c;
    std::memcpy(lump + at, &w, 8);
    std::memcpy(lump + at + 32, &x, 8);
}

// Lump j: the base lump with the variants of j's base-3 digits, position 0
// taking the lowest digit.
inline void craftedLump(std::uint8_t* lump, const std::uint8_t* base, std::uint64_t j, int positions) {
    std::memcpy(lump, base, kCraftedLumpSize);
    for (int k = 0; k < positions; ++k, j /= 3) applyCraftedVariant(lump, k, static_cast<int>(j % 3));
}

// Positions needed for count lumps: the smallest p with 3^p >= count.
inline int craftedPositions(std::uint64_t count) {
    int p = 0;
    for (std::uint64_t n = 1; n < count; n *= 3) ++p;
    return p;
}

}  // namespace lumpweld::bench
