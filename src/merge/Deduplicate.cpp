// Compaction: an entry whose bytes equal those of an earlier entry of the same
// size shares that earlier entry's data, and only one copy is written.
#include <algorithm>
#include <cstring>
#include <vector>

#include "merge/ContentHash.h"
#include "merge/HashTable.h"
#include "merge/Hashing.h"
#include "wad/WadError.h"
#include "wad/WadFile.h"

namespace lumpweld {

namespace {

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

// Bytes are read from the inputs a piece at a time, through buffers of a
// bounded size, whatever the size of the entries.
constexpr std::size_t kPiece = std::size_t{1} << 20;

class ContentReader {
   public:
    ContentReader() : a_(kPiece), b_(kPiece) {}

    std::uint64_t hash(const LumpEntry& e) {
        const auto size = static_cast<std::size_t>(e.size);
        if (const std::uint8_t* bytes = e.data.memory()) return contentHash(bytes, size);
        if (size <= kPiece) {
            read(e.data, 0, a_.data(), size);
            return contentHash(a_.data(), size);
        }
        ContentHasher h;
        for (std::size_t at = 0; at < size; at += kPiece) {
            const std::size_t n = std::min(kPiece, size - at);
            read(e.data, at, a_.data(), n);
            h.add(a_.data(), n);
        }
        return h.finish();
    }

    // The size bytes of both are equal.
    bool equal(const LumpData& p, const LumpData& q, std::size_t size) {
        if (p == q) return true;
        for (std::size_t at = 0; at < size; at += kPiece) {
            const std::size_t n = std::min(kPiece, size - at);
            if (std::memcmp(bytes(p, at, a_, n), bytes(q, at, b_, n), n) != 0) return false;
        }
        return true;
    }

   private:
    static void read(const LumpData& data, std::size_t at, std::uint8_t* dest, std::size_t n) {
        // An input that gives fewer bytes than at its load fails the save to come.
        if (!data.at(data.pos() + static_cast<std::uint32_t>(at)).read(dest, n)) throw WadError(kErrorSaving);
    }
    static const std::uint8_t* bytes(const LumpData& data, std::size_t at, std::vector<std::uint8_t>& buffer,
                                     std::size_t n) {
        if (const std::uint8_t* m = data.memory()) return m + at;
        read(data, at, buffer.data(), n);
        return buffer.data();
    }

    std::vector<std::uint8_t> a_;
    std::vector<std::uint8_t> b_;
};

}  // namespace

// Comparing every pair finds, for each entry, the earliest entry with the same
// size and bytes. Keeping the first entry of each distinct content in a table
// keyed by size and a hash of the bytes finds that same entry directly. Two
// contents of one size and hash are two slots: the probe goes on past a slot
// whose bytes differ.
void WadFile::deduplicate() {
    if (!layoutValid) computeLayout();
    const std::uint64_t seed = hashSeed();
    // Only sizes that occur more than once can hold a duplicate, and only
    // their entries are read and hashed.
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
    // fetch the slot it needs a few entries ahead.
    ContentReader reader;
    std::vector<std::uint32_t> order;
    std::vector<std::uint64_t> hashes;
    order.reserve(candidates);
    hashes.reserve(candidates);
    for (std::size_t q = 0; q < store_.size(); ++q) {
        const LumpEntry& entry = store_[q];
        if (entry.size <= 0 || sizeSlot(entry.size).count < 2) continue;
        order.push_back(static_cast<std::uint32_t>(q));
        hashes.push_back(reader.hash(entry));
    }
    sizes = LargeTable<SizeSlot>();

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
            return s.size == entry.size && s.hash == hash && reader.equal(store_[s.first].data, entry.data, size);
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
