// The mixer and the per-run seed that the merge's hash tables share.
#pragma once

#include <cstdint>

#include "os/Random.h"

namespace lumpweld {

// Spreads the bits of a key over the whole word (the finaliser of MurmurHash3),
// so that keys with patterns still fill an open-addressing table evenly.
inline std::uint64_t mixBits(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

// A random value of the run mixed into every hash of names and contents: the
// mixer alone can be inverted, so a crafted input could send every key to one
// slot and make each lookup walk the whole table. Kept here, since every
// lookup takes it: one copy, inline.
inline std::uint64_t hashSeed() {
    static const std::uint64_t seed = mixBits(os::runSeed().high);
    return seed;
}

}  // namespace lumpweld
