#include "os/Random.h"

#include <chrono>

namespace lumpweld::os {

const Seed& runSeed() {
    static const Seed seed = [] {
        Seed s{};
        if (!drawFromSystem(s)) {
            const auto now =
                static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
            s = {now ^ reinterpret_cast<std::uintptr_t>(&s), now * 0x9e3779b97f4a7c15ULL};
        }
        return s;
    }();
    return seed;
}

}  // namespace lumpweld::os
