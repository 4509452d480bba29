#include "os/Random.h"

#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

namespace lumpweld::os {

bool drawFromSystem(Seed& s) {
    return BCRYPT_SUCCESS(
        ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&s), sizeof s, BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace lumpweld::os
