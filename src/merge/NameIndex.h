#pragma once

#include <cstdint>

#include "wad/LumpEntry.h"

namespace lumpweld {

// Additive djb2 over all 8 name bytes, each read as a signed 8-bit number.
std::uint32_t hashLumpName(const LumpName& name);

// The smallest prime not less than n; 2 for every n up to 2.
std::int32_t nextPrime(std::int32_t n);

}  // namespace lumpweld
