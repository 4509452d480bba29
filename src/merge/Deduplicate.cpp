// Compaction: an entry whose bytes equal those of an earlier entry of the same
// size shares that earlier entry's data, and only one copy is written.
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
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
// Candidates that lie close together in one input are read with one read, the
// small gaps between them included.
constexpr std::int64_t kGapReadThrough = std::int64_t{16} << 10;

// A buffer of kPiece bytes, taken on first use and never cleared: only what
// a read fills is ever looked at, and untouched pages cost nothing.
class Scratch {
   public:
    std::uint8_t* data() {
        if (bytes_ == nullptr) bytes_.reset(new std::uint8_t[kPiece]);
        return bytes_.get();
    }

   private:
    std::unique_ptr<std::uint8_t[]> bytes_;
};

void readOrFail(const LumpData& data, std::size_t at, std::uint8_t* dest, std::size_t n) {
    // An input that gives fewer bytes than at its load fails the save to come.
    if (!data.at(data.pos() + static_cast<std::uint32_t>(at)).read(dest, n)) throw WadError(kErrorSaving);
}

// The bytes of the candidates in entry order: a window of the input read at
// once around the candidates that follow each other in it.
class CandidateBytes {
   public:
    CandidateBytes(const std::vector<LumpEntry>& entries, const std::vector<std::uint32_t>& order,
                   Scratch& window)
        : entries_(entries), order_(order), window_(window) {}

    // The bytes of order[k], which are at most kPiece long and not in memory;
    // k grows from call to call.
    const std::uint8_t* at(std::size_t k) {
        const LumpEntry& e = entries_[order_[k]];
        const LumpSource* source = e.data.source();
        const std::int64_t pos = e.data.pos();
        if (source != source_ || pos < begin_ || pos + e.size > end_) {
            // The window runs on over the next candidates of the same input
            // that lie close behind each other.
            std::int64_t end = pos + e.size;
            for (std::size_t j = k + 1; j < order_.size(); ++j) {
                const LumpEntry& n = entries_[order_[j]];
                const std::int64_t next = n.data.pos();
                if (n.data.source() != source || n.data.memory() != nullptr || next < end ||
                    next - end > kGapReadThrough || next + n.size - pos > static_cast<std::int64_t>(kPiece))
                    break;
                end = next + n.size;
            }
            readOrFail(e.data, 0, window_.data(), static_cast<std::size_t>(end - pos));
            source_ = source;
            begin_ = pos;
            end_ = end;
        }
        return window_.data() + (pos - begin_);
    }

   private:
    const std::vector<LumpEntry>& entries_;
    const std::vector<std::uint32_t>& order_;
    Scratch& window_;
    const LumpSource* source_ = nullptr;
    std::int64_t begin_ = 0;
    std::int64_t end_ = 0;
};

// The content hash and the comparison of whole entries, read a piece at a time.
class ContentReader {
   public:
    std::uint64_t hashLarge(ContentHashKind kind, const LumpEntry& e) {
        const auto size = static_cast<std::size_t>(e.size);
        ContentHasher h(kind);
        for (std::size_t at = 0; at < size; at += kPiece) {
            const std::size_t n = std::min(kPiece, size - at);
            readOrFail(e.data, at, a_.data(), n);
            h.add(a_.data(), n);
        }
        return h.finish();
    }

    // The size bytes of p equal those of q; qBytes holds q's when they are
    // at hand already.
    bool equal(const LumpData& p, const LumpData& q, std::size_t size, const std::uint8_t* qBytes) {
        if (p == q) return true;
        for (std::size_t at = 0; at < size; at += kPiece) {
            const std::size_t n = std::min(kPiece, size - at);
            const std::uint8_t* qs = qBytes != nullptr ? qBytes + at : bytes(q, at, b_, n);
            if (std::memcmp(bytes(p, at, a_, n), qs, n) != 0) return false;
        }
        return true;
    }

   private:
    static const std::uint8_t* bytes(const LumpData& data, std::size_t at, Scratch& buffer, std::size_t n) {
        if (const std::uint8_t* m = data.memory()) return m + at;
        readOrFail(data, at, buffer.data(), n);
        return buffer.data();
    }

    Scratch a_;
    Scratch b_;
};

// Finds, for each candidate in order, the earliest candidate with the same
// size and bytes, into pairs (entry, data source). Keeping the first entry of
// each distinct content in a table keyed by size and a hash of the bytes finds
// that same entry directly. Two contents of one size and hash are two slots:
// the probe goes on past a slot whose bytes differ. Each candidate is read,
// hashed and looked up in one step, while its bytes are at hand. Under the
// fast hash, contents of equal hash and different bytes are taken as crafted
// once a few show up: the result is then false and the pairs incomplete.
bool findDuplicates(const std::vector<LumpEntry>& store, const std::vector<std::uint32_t>& order,
                    ContentHashKind kind, std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs) {
    // Random contents of one size meet an equal 64-bit hash about never.
    constexpr std::size_t kFalseMatchesTaken = 16;
    ContentReader reader;
    Scratch scratch;
    CandidateBytes window(store, order, scratch);
    std::size_t falseMatches = 0;
    LargeTable<ContentSlot> firsts(hashTableSlots(order.size()));
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::uint32_t q = order[k];
        const LumpEntry& entry = store[q];
        const auto size = static_cast<std::size_t>(entry.size);
        // The bytes are in memory, in a window of their input, or (larger than
        // a window) read a piece at a time.
        const std::uint8_t* bytes = entry.data.memory();
        if (bytes == nullptr && size <= kPiece) bytes = window.at(k);
        const std::uint64_t hash =
            bytes != nullptr ? contentHash(kind, bytes, size) : reader.hashLarge(kind, entry);
        ContentSlot& slot = probe(firsts, hash, [&](const ContentSlot& s) {
            if (s.size == 0) return true;
            if (s.size != entry.size || s.hash != hash) return false;
            if (reader.equal(store[s.first].data, entry.data, size, bytes)) return true;
            ++falseMatches;
            return false;
        });
        if (kind == ContentHashKind::fast && falseMatches > kFalseMatchesTaken) return false;
        if (slot.size == 0) {
            slot = ContentSlot{hash, entry.size, q};
            continue;
        }
        if (!entry.shared) pairs.emplace_back(q, slot.first);
    }
    return true;
}

}  // namespace

void WadFile::deduplicate() {
    if (!layoutValid) computeLayout();
    const std::uint64_t seed = hashSeed();
    // Only sizes that occur more than once can hold a duplicate, and only
    // their entries are read and hashed.
    std::vector<std::uint32_t> order;
    {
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
        order.reserve(candidates);
        for (std::size_t q = 0; q < store_.size(); ++q) {
            const LumpEntry& entry = store_[q];
            if (entry.size > 0 && sizeSlot(entry.size).count >= 2)
                order.push_back(static_cast<std::uint32_t>(q));
        }
    }

    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    if (!findDuplicates(store_, order, ContentHashKind::fast, pairs)) {
        pairs.clear();
        findDuplicates(store_, order, ContentHashKind::sip, pairs);
    }
    for (auto [q, p] : pairs) {
        shareData(q, p);
        ++dedupCount;
    }
    layoutValid = false;
}

}  // namespace lumpweld
