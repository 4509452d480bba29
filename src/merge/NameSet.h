#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "merge/HashTable.h"
#include "merge/Hashing.h"

namespace lumpweld {

// A set of 8-byte names held as 64-bit keys, for the merge's exact "is this
// name in the output" test. One flat table with linear probing, at most half
// full: no allocation per name, and freeing it is one call (bench/DEVICES.md
// has what it saves against std::unordered_set). The keys are mixed
// with the run's seed before they pick a slot, so that names that share a slot
// of the name index, or names crafted to collide, still spread over the table.
class ExactNameSet {
   public:
    // Room for count names without growing.
    void reserve(std::size_t count) {
        const std::size_t slots = hashTableSlots(count);
        if (slots > keys_.size()) rehash(slots);
    }

    std::size_t size() const { return count_ + (hasZero_ ? 1 : 0); }

    bool contains(std::uint64_t key) const {
        if (key == 0) return hasZero_;
        if (keys_.empty()) return false;
        return probe(keys_, mix(key), [key](std::uint64_t k) { return k == key || k == 0; }) == key;
    }

    // A hint that key is about to be looked up: its slot is fetched into the
    // cache meanwhile.
    void prefetch(std::uint64_t key) const {
        if (!keys_.empty()) __builtin_prefetch(&keys_[mix(key) & (keys_.size() - 1)]);
    }

    // True when the key was not in the set yet.
    bool insert(std::uint64_t key) {
        if (key == 0) return !std::exchange(hasZero_, true);
        if (2 * (count_ + 1) > keys_.size()) rehash(keys_.empty() ? 16 : 2 * keys_.size());
        if (!place(keys_, key)) return false;
        ++count_;
        return true;
    }

    // Takes the key out.
    void erase(std::uint64_t key) {
        if (key == 0) {
            hasZero_ = false;
            return;
        }
        if (keys_.empty()) return;
        std::uint64_t& slot = probe(keys_, mix(key), [key](std::uint64_t k) { return k == key || k == 0; });
        if (slot == 0) return;
        freeSlot(
            keys_, static_cast<std::size_t>(&slot - keys_.begin()), [](std::uint64_t k) { return k != 0; },
            mix);
        --count_;
    }

   private:
    using Table = LargeTable<std::uint64_t>;

    static std::uint64_t mix(std::uint64_t key) { return mixBits(key ^ hashSeed()); }

    // True when the key was not there yet.
    static bool place(Table& keys, std::uint64_t key) {
        std::uint64_t& slot = probe(keys, mix(key), [key](std::uint64_t k) { return k == key || k == 0; });
        if (slot == key) return false;
        slot = key;
        return true;
    }

    void rehash(std::size_t slots) {
        Table bigger(slots);
        for (std::uint64_t key : keys_)
            if (key != 0) place(bigger, key);
        keys_ = std::move(bigger);
    }

    // 0 marks a free slot; the key 0 (eight zero bytes) is kept apart.
    Table keys_;
    std::size_t count_ = 0;
    bool hasZero_ = false;
};

}  // namespace lumpweld
