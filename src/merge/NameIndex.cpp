#include "merge/NameIndex.h"

#include "wad/WadFile.h"

namespace lumpweld {

std::uint32_t hashLumpName(const LumpName& name) {
    std::uint32_t h = 5381;
    for (std::uint8_t byte : name) {
        auto b = static_cast<std::int8_t>(byte);
        h = h * 33 + static_cast<std::uint32_t>(static_cast<std::int32_t>(b));
    }
    return h;
}

namespace {
// Trial division up to the square root gives the same answer as counting every
// divisor, in a fraction of the time for the counts of large archives.
bool isPrime(std::int64_t m) {
    if (m < 2) return false;
    if (m % 2 == 0) return m == 2;
    for (std::int64_t d = 3; d * d <= m; d += 2)
        if (m % d == 0) return false;
    return true;
}
}  // namespace

std::int32_t nextPrime(std::int32_t n) {
    // 2^31 - 1 is prime, so the search ends inside the 32-bit range.
    std::int64_t m = n < 2 ? 2 : n;
    while (!isPrime(m)) ++m;
    return static_cast<std::int32_t>(m);
}

void WadFile::prepareNameIndex() {
    if (indexSize == 0 || nameIndexReady) return;
    nameIndex.resize(indexSize, 0);
    nameIndexReady = true;
}

bool WadFile::claimNameSlot(const LumpName& name) {
    // A table that was never sized, or a size changed after sizing, must not
    // lead outside the table: a slot we cannot see counts as used.
    if (!nameIndexReady || indexSize == 0) return false;
    std::uint32_t slot = hashLumpName(name) % indexSize;
    if (slot >= nameIndex.size()) return false;
    if (nameIndex[slot] != 0) return false;
    nameIndex[slot] = 1;
    return true;
}

}  // namespace lumpweld
