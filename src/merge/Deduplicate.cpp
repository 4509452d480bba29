// Compaction: an entry whose bytes equal those of an earlier entry of the same
// size shares that earlier entry's data, and only one copy is written.
#include <cstring>
#include <unordered_map>
#include <vector>

#include "wad/WadFile.h"

namespace lumpweld {

namespace {

std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

// A fast content hash; equal hashes are always confirmed by comparing bytes.
std::uint64_t hashBytes(const std::uint8_t* p, std::size_t n) {
    std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ n;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t v;
        std::memcpy(&v, p + i, 8);
        h = (h ^ mix(v)) * 0x100000001b3ULL;
        h = (h << 29) | (h >> 35);
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, p + i, n - i);
    return mix(h ^ mix(tail ^ (n << 56)));
}

struct GroupKey {
    std::int32_t size;
    std::uint64_t hash;
    bool operator==(const GroupKey&) const = default;
};

struct GroupKeyHash {
    std::size_t operator()(const GroupKey& k) const { return mix(k.hash ^ static_cast<std::uint32_t>(k.size)); }
};

}  // namespace

// Comparing every pair finds, for each entry, the earliest entry with the same
// size and bytes. Grouping by size, then by a hash of the bytes, and keeping
// the first entry of each distinct content finds that same entry directly.
void WadFile::deduplicate() {
    if (!layoutValid) computeLayout();
    std::vector<LumpEntry>& entries = editLumps();

    // Only sizes that occur more than once can hold a duplicate; the others are
    // never hashed.
    std::unordered_map<std::int32_t, std::uint32_t> sizeCounts;
    for (const LumpEntry& e : entries)
        if (e.size > 0) ++sizeCounts[e.size];

    // The first entry of each distinct content, by group.
    std::unordered_map<GroupKey, std::vector<std::uint32_t>, GroupKeyHash> firsts;
    for (std::uint32_t q = 0; q < entries.size(); ++q) {
        LumpEntry& entry = entries[q];
        if (entry.size <= 0 || sizeCounts[entry.size] < 2) continue;
        const auto size = static_cast<std::size_t>(entry.size);
        GroupKey key{entry.size, hashBytes(entry.data.get(), size)};
        std::vector<std::uint32_t>& group = firsts[key];
        const LumpEntry* source = nullptr;
        for (std::uint32_t p : group) {
            const LumpEntry& candidate = entries[p];
            if (candidate.data == entry.data || std::memcmp(candidate.data.get(), entry.data.get(), size) == 0) {
                source = &candidate;
                break;
            }
        }
        if (source == nullptr) {
            group.push_back(q);
            continue;
        }
        if (entry.shared) continue;
        entry.data = source->data;
        entry.shared = true;
        entry.filePos = source->filePos;
        ++dedupCount;
    }
    layoutValid = false;
}

}  // namespace lumpweld
