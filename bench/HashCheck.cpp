// Checks whether the lumps of the generator's contents-classes case collide
// under each content hash of -c:
//
//   lumpweld_hashcheck [COUNT]
//
// hashes lumps 0 .. COUNT-1 (default 3^11) and prints, per hash, the
// largest class of equal hashes and the mean class a lump sits in. Exits 0
// when the first hash listed (the one compaction starts on) gives a class of
// at least 2^positions lumps: the construction attacks it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CraftedContents.h"
#include "merge/ContentHash.h"

namespace {
// The fast hash, which compaction starts on, and the one it turns to when
// classes like these show up, both under the keys of this process.
struct CheckedHash {
    lumpweld::ContentHashKind kind;
    const char* name;
};
const CheckedHash kHashes[] = {{lumpweld::ContentHashKind::fast, "the fast hash, under the key of this run"},
                               {lumpweld::ContentHashKind::sip, "SipHash-1-3, under the key of this run"}};
}  // namespace

int main(int argc, char** argv) {
    using namespace lumpweld::bench;
    const std::uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 177147;
    const int positions = craftedPositions(count);
    if (count < 2 || positions > kCraftedMaxPositions) {
        std::fprintf(stderr, "usage: lumpweld_hashcheck [COUNT], COUNT from 2 to 3^64\n");
        return 2;
    }
    // The generator's base lump: its bytes do not matter to the construction.
    std::vector<std::uint8_t> base(kCraftedLumpSize);
    std::uint64_t state = 0x5eed;
    for (auto& b : base) b = static_cast<std::uint8_t>((state = state * 6364136223846793005ULL + 1) >> 56);

    std::vector<std::uint8_t> lump(kCraftedLumpSize);
    std::vector<std::uint64_t> hashes(count);
    bool first = true;
    for (const CheckedHash& hash : kHashes) {
        for (std::uint64_t j = 0; j < count; ++j) {
            craftedLump(lump.data(), base.data(), j, positions);
            hashes[j] = lumpweld::contentHash(hash.kind, lump.data(), lump.size());
        }
        std::sort(hashes.begin(), hashes.end());
        std::uint64_t largest = 0, squares = 0;
        for (std::size_t i = 0; i < hashes.size();) {
            std::size_t k = i;
            while (k < hashes.size() && hashes[k] == hashes[i]) ++k;
            largest = std::max<std::uint64_t>(largest, k - i);
            squares += (k - i) * (k - i);
            i = k;
        }
        const bool collides = largest >= (std::uint64_t{1} << std::min(positions, 63));
        if (&hash == kHashes) first = collides;
        std::printf("%s: largest class %llu of %llu lumps, mean class of a lump %.1f: %s\n", hash.name,
                    static_cast<unsigned long long>(largest), static_cast<unsigned long long>(count),
                    static_cast<double>(squares) / count, collides ? "collides" : "does not collide");
    }
    return first ? 0 : 1;
}
