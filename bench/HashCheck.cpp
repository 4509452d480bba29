// Checks that the lumps of the generator's contents-classes case still share
// content hashes under the program's own -c hash, for several seeds:
//
//   lumpweld_hashcheck [COUNT]
//
// hashes lumps 0 .. COUNT-1 (default 3^11) with each seed and prints the
// largest class of equal hashes and the mean class an entry sits in. Exits 0
// when every seed gives a class of at least 2^positions lumps, 1 otherwise:
// then the crafted case no longer attacks the hash, and its ratio shows only
// the cost of random contents.
//
// The hash is a function of the compaction's own source file, which this
// program compiles in; it is built only while that file still has it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "CraftedContents.h"
#include "merge/Deduplicate.cpp"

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

    const std::uint64_t seeds[] = {0, 1, 0x9e3779b97f4a7c15ULL, 0xdeadbeefcafef00dULL, lumpweld::hashSeed()};
    std::vector<std::uint8_t> lump(kCraftedLumpSize);
    std::vector<std::uint64_t> hashes(count);
    bool all = true;
    for (std::uint64_t seed : seeds) {
        for (std::uint64_t j = 0; j < count; ++j) {
            craftedLump(lump.data(), base.data(), j, positions);
            hashes[j] = lumpweld::hashBytes(lump.data(), lump.size(), seed);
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
        all = all && collides;
        std::printf("seed %016llx: largest class %llu of %llu lumps, mean class of a lump %.1f: %s\n",
                    static_cast<unsigned long long>(seed), static_cast<unsigned long long>(largest),
                    static_cast<unsigned long long>(count), static_cast<double>(squares) / count,
                    collides ? "collides" : "does not collide");
    }
    return all ? 0 : 1;
}
