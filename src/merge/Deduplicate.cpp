// Compaction: an entry whose bytes equal those of an earlier entry of the same
// size shares that earlier entry's data, and only one copy is written.
#include <cstring>
#include <vector>

#include "wad/LargeTable.h"
#include "wad/WadFile.h"

namespace lumpweld {

namespace {

std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

std::uint64_t rotl(std::uint64_t v, int r) {
    return (v << r) | (v >> (64 - r));
}

// A fast content hash, seeded per run; equal hashes are always confirmed by
// comparing bytes. Four independent lanes over 32-byte blocks keep the
// multiplier busy, so a lump is hashed about as fast as it can be read.
std::uint64_t hashBytes(const std::uint8_t* p, std::size_t n, std::uint64_t seed) {
    constexpr std::uint64_t k1 = 0x9e3779b185ebca87ULL;
    constexpr std::uint64_t k2 = 0xc2b2ae3d27d4eb4fULL;
    std::uint64_t lanes[4] = {seed + k1 + k2, seed + k2, seed, seed - k1};
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32)
        for (int l = 0; l < 4; ++l)
            lanes[l] = rotl(lanes[l] + load64(p + i + 8 * static_cast<std::size_t>(l)) * k2, 31) * k1;
    std::uint64_t h = mixBits(seed ^ (n * k1));
    for (int l = 0; l < 4; ++l) h = mixBits(h ^ lanes[l]) + static_cast<std::uint64_t>(l);
    for (; i + 8 <= n; i += 8) h = rotl(h ^ (load64(p + i) * k2), 27) * k1;
    std::uint64_t tail = 0;
    std::memcpy(&tail, p + i, n - i);
    return mixBits(h ^ mixBits(tail ^ (std::uint64_t{n - i} << 56)));
}

// How many entries have a given size above 0; size 0 marks a free slot.
struct SizeSlot {
    std::int32_t size;
    std::uint32_t count;
};

// The first entry of a distinct content; size 0 marks a free slot.
struct ContentSlot {
    std::uint64_t hash;
    std::int32_t size;
    std::uint32_t first;
};

}  // namespace

// Comparing every pair finds, for each entry, the earliest entry with the same
// size and bytes. Keeping the first entry of each distinct content in a table
// keyed by size and a hash of the bytes finds that same entry directly; the
// table is flat (the compact case at 10^6 entries: 1.1 s, 1.5 s with
// std::unordered_multimap). Two contents of one size and hash are two slots:
// the probe goes on past a slot whose bytes differ.
void WadFile::deduplicate() {
    if (!layoutValid) computeLayout();
    const std::uint64_t seed = hashSeed();
    // Only sizes that occur more than once can hold a duplicate, and only
    // their entries are hashed (Freedoom: compaction 2 ms, 6 ms hashing all).
    LargeTable<SizeSlot> sizes(hashTableSlots(store_.size()));
    auto sizeSlot = [&](std::int32_t size) -> SizeSlot& {
        return probe(sizes, mixBits(static_cast<std::uint32_t>(size) ^ seed),
                     [size](const SizeSlot& s) { return s.size == 0 || s.size == size; });
    };
    std::size_t candidates = 0;
    for (const LumpEntry& e : store_) {
        if (e.size <= 0) continue;
        SizeSlot& slot = sizeSlot(e.size);
        slot.size = e.size;
        candidates += ++slot.count == 2 ? 2 : slot.count > 2 ? 1 : 0;
    }

    // The candidates are hashed first, so that the walk over the table can
    // fetch the slot it needs a few entries ahead (compact case at 10^6
    // entries: compaction 250 ms, 450 ms hashing and probing in one walk).
    std::vector<std::uint32_t> order;
    std::vector<std::uint64_t> hashes;
    order.reserve(candidates);
    hashes.reserve(candidates);
    for (std::size_t q = 0; q < store_.size(); ++q) {
        const LumpEntry& entry = store_[q];
        if (entry.size <= 0 || sizeSlot(entry.size).count < 2) continue;
        order.push_back(static_cast<std::uint32_t>(q));
        hashes.push_back(hashBytes(entry.data.get(), static_cast<std::size_t>(entry.size), seed));
    }

    constexpr std::size_t kAhead = 8;
    LargeTable<ContentSlot> firsts(hashTableSlots(candidates));
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k + kAhead < order.size()) __builtin_prefetch(&firsts[hashes[k + kAhead] & (firsts.size() - 1)]);
        const std::uint32_t q = order[k];
        const std::uint64_t hash = hashes[k];
        const LumpEntry& entry = store_[q];
        const auto size = static_cast<std::size_t>(entry.size);
        ContentSlot& slot = probe(firsts, hash, [&](const ContentSlot& s) {
            if (s.size == 0) return true;
            if (s.size != entry.size || s.hash != hash) return false;
            const LumpEntry& p = store_[s.first];
            return p.data == entry.data || std::memcmp(p.data.get(), entry.data.get(), size) == 0;
        });
        if (slot.size == 0) {
            slot = ContentSlot{hash, entry.size, q};
            continue;
        }
        if (entry.shared) continue;
        shareData(q, slot.first);
        ++dedupCount;
    }
    layoutValid = false;
}

}  // namespace lumpweld
