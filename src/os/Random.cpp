/*
 * Draws the seed once, at first use, and mixes its low half with a call counter for further
 * values.
 */
#include "os/Random.h"

#include <chrono>

namespace lumpweld::os {

const Seed& runSeed() {
    static const Seed seed = [] {
        Seed s{};
        if (!drawFromSystem(s)) {
            const auto now =
                static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
            // Replaces both halves, whatever a failed draw left in them.
            s = {now ^ reinterpret_cast<std::uintptr_t>(&s), now * 0x9e3779b97f4a7c15ULL};
        }
        return s;
    }();
    return seed;
}

std::uint64_t nextRunValue() {
    static std::uint64_t drawn = 0;
    // The multipliers are odd and each step is invertible, so no value repeats within 2^64 calls.
    std::uint64_t value = runSeed().low + 0x9e3779b97f4a7c15ULL * ++drawn;
    value ^= value >> 29;
    value *= 0xbf58476d1ce4e5b9ULL;
    value ^= value >> 32;
    return value;
}

}  // namespace lumpweld::os
