// Compaction: an entry whose bytes equal those of an earlier entry of the same
// size shares that earlier entry's data, and only one copy is written.
#include <cstring>
#include <unordered_map>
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

std::uint64_t rotl(std::uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }

// A fast content hash; equal hashes are always confirmed by comparing bytes.
// Four independent lanes over 32-byte blocks keep the multiplier busy, so a
// lump is hashed about as fast as it can be read from memory.
std::uint64_t hashBytes(const std::uint8_t* p, std::size_t n) {
    constexpr std::uint64_t k1 = 0x9e3779b185ebca87ULL;
    constexpr std::uint64_t k2 = 0xc2b2ae3d27d4eb4fULL;
    std::uint64_t lanes[4] = {k1 + k2, k2, 0, 0 - k1};
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32)
        for (int l = 0; l < 4; ++l) lanes[l] = rotl(lanes[l] + load64(p + i + 8 * static_cast<std::size_t>(l)) * k2, 31) * k1;
    std::uint64_t h = n * k1;
    for (int l = 0; l < 4; ++l) h = mixBits(h ^ lanes[l]) + static_cast<std::uint64_t>(l);
    for (; i + 8 <= n; i += 8) h = rotl(h ^ (load64(p + i) * k2), 27) * k1;
    std::uint64_t tail = 0;
    std::memcpy(&tail, p + i, n - i);
    return mixBits(h ^ mixBits(tail ^ (std::uint64_t{n - i} << 56)));
}

// Open addressing with linear probing in a power-of-two table kept at most
// half full: the slot that matches, or the free slot (size 0) where it belongs.
template <class Slot, class Match>
Slot& probe(LargeTable<Slot>& table, std::uint64_t hash, Match match) {
    const std::size_t mask = table.size() - 1;
    for (std::size_t s = static_cast<std::size_t>(hash) & mask;; s = (s + 1) & mask)
        if (table[s].size == 0 || match(table[s])) return table[s];
}

// How far ahead the walks over the entries fetch table slots.
constexpr std::size_t kAhead = 8;

// How many entries have a given size above 0.
struct SizeSlot {
    std::int32_t size;
    std::uint32_t count;
};

// The first entry of a distinct content.
struct ContentSlot {
    std::uint64_t hash;
    std::int32_t size;
    std::uint32_t first;
};

bool sameBytes(const LumpEntry& a, const LumpEntry& b, std::size_t size) {
    return a.data == b.data || std::memcmp(a.data.get(), b.data.get(), size) == 0;
}

}  // namespace

// Comparing every pair finds, for each entry, the earliest entry with the same
// size and bytes. Grouping by size, then by a hash of the bytes, and keeping
// the first entry of each distinct content finds that same entry directly.
void WadFile::deduplicate() {
    if (!layoutValid) computeLayout();
    std::vector<LumpEntry>& entries = editLumps();
    const std::size_t count = entries.size();

    // Only sizes that occur more than once can hold a duplicate; the others are
    // never hashed. Both tables are probed at random slots, so each walk fetches
    // the slot it needs a few entries ahead.
    LargeTable<SizeSlot> sizes(hashTableSlots(count));
    auto sizeHash = [](std::int32_t size) { return mixBits(static_cast<std::uint32_t>(size)); };
    auto sizeSlot = [&](std::int32_t size) -> SizeSlot& {
        return probe(sizes, sizeHash(size), [size](const SizeSlot& s) { return s.size == size; });
    };
    auto fetchSizeSlot = [&](std::size_t i) {
        if (i < count && entries[i].size > 0) __builtin_prefetch(&sizes[sizeHash(entries[i].size) & (sizes.size() - 1)]);
    };
    for (std::size_t i = 0; i < count; ++i) {
        fetchSizeSlot(i + kAhead);
        const LumpEntry& e = entries[i];
        if (e.size <= 0) continue;
        SizeSlot& slot = sizeSlot(e.size);
        slot.size = e.size;
        ++slot.count;
    }

    // The entries that may be duplicates, in order, with the hashes of their bytes.
    std::vector<std::uint32_t> candidates;
    std::vector<std::uint64_t> hashes;
    for (std::size_t i = 0; i < count; ++i) {
        fetchSizeSlot(i + kAhead);
        const LumpEntry& e = entries[i];
        if (e.size <= 0 || sizeSlot(e.size).count < 2) continue;
        candidates.push_back(static_cast<std::uint32_t>(i));
        hashes.push_back(hashBytes(e.data.get(), static_cast<std::size_t>(e.size)));
    }

    // The first entry of each distinct content, found by size and hash. A
    // content whose size and hash equal those of an earlier, different one is
    // chained after it (a hash collision: rare).
    LargeTable<ContentSlot> firsts(hashTableSlots(candidates.size()));
    std::unordered_map<std::uint32_t, std::uint32_t> nextDistinct;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        if (k + kAhead < candidates.size()) __builtin_prefetch(&firsts[hashes[k + kAhead] & (firsts.size() - 1)]);
        const std::uint32_t q = candidates[k];
        const std::uint64_t hash = hashes[k];
        LumpEntry& entry = entries[q];
        const auto size = static_cast<std::size_t>(entry.size);
        ContentSlot& slot = probe(firsts, hash, [&](const ContentSlot& s) { return s.size == entry.size && s.hash == hash; });
        if (slot.size == 0) {
            slot = ContentSlot{hash, entry.size, q};
            continue;
        }
        const LumpEntry* source = nullptr;
        for (std::uint32_t p = slot.first;;) {
            if (sameBytes(entries[p], entry, size)) {
                source = &entries[p];
                break;
            }
            auto next = nextDistinct.find(p);
            if (next == nextDistinct.end()) {
                nextDistinct.emplace(p, q);
                break;
            }
            p = next->second;
        }
        if (source == nullptr || entry.shared) continue;
        entry.data = source->data;
        entry.shared = true;
        entry.filePos = source->filePos;
        ++dedupCount;
    }
    layoutValid = false;
}

}  // namespace lumpweld
