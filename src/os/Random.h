// The one draw of randomness of a run.
#pragma once

#include <cstdint>

namespace lumpweld::os {

// 128 bits drawn from the system once per run (getrandom, BCryptGenRandom),
// or from the clock and an address where it gives none. They key the hash
// tables, so that no crafted input can aim at their slots, and name the
// temporary files of a save.
struct Seed {
    std::uint64_t low;
    std::uint64_t high;
};
const Seed& runSeed();

// A value of the run drawn from its seed, another one at each call: the
// names of a save's temporary files.
std::uint64_t nextRunValue();

// Each system's side: fills s from the system's source of randomness, all of
// it or false.
bool drawFromSystem(Seed& s);

}  // namespace lumpweld::os
