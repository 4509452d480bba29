// The flat open-addressing tables of the merge and of compaction: their
// sizing, their memory and their probe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "os/MappedBlock.h"

namespace lumpweld {

// Slots of an open-addressing table for count keys: a power of two, at most
// half full.
inline std::size_t hashTableSlots(std::size_t count) {
    std::size_t n = 16;
    while (n < 2 * count) n *= 2;
    return n;
}

// A zeroed array of plain values for the big hash tables of a run, probed at
// random slots: a large one is mapped on its own (MappedBlock), so that it
// costs page faults only where it is touched.
template <class T>
class LargeTable {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

   public:
    LargeTable() = default;
    // count zeroed values; throws std::bad_alloc when there is no memory.
    explicit LargeTable(std::size_t count) {
        if (count > ~std::size_t{0} / 2 / sizeof(T)) throw std::bad_alloc();
        block_.resize(count * sizeof(T));
        size_ = count;
    }
    LargeTable(LargeTable&& other) noexcept
        : block_(std::move(other.block_)), size_(std::exchange(other.size_, 0)) {}
    LargeTable& operator=(LargeTable&& other) noexcept {
        if (this != &other) {
            block_ = std::move(other.block_);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return data()[i]; }
    const T& operator[](std::size_t i) const { return data()[i]; }
    T* begin() { return data(); }
    T* end() { return data() + size_; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }

   private:
    T* data() const { return reinterpret_cast<T*>(block_.data()); }

    os::MappedBlock block_;
    std::size_t size_ = 0;
};

// Linear probing in a power-of-two table: the first slot, from the one hash
// picks, that is free or matches.
template <class Table, class Stop>
auto& probe(Table& table, std::uint64_t hash, Stop stop) {
    const std::size_t mask = table.size() - 1;
    for (std::size_t s = static_cast<std::size_t>(hash) & mask;; s = (s + 1) & mask)
        if (stop(table[s])) return table[s];
}

// Frees the used slot hole of such a table: the used slots after it in its
// run move back where their probe, from the slot home gives them, would stop
// before the freed slot.
template <class Table, class Used, class Home>
void freeSlot(Table& table, std::size_t hole, Used used, Home home) {
    const std::size_t mask = table.size() - 1;
    for (std::size_t next = (hole + 1) & mask; used(table[next]); next = (next + 1) & mask) {
        // A slot stays where its own home lies after the hole, up to it.
        const std::size_t at = static_cast<std::size_t>(home(table[next])) & mask;
        if (((next - at) & mask) < ((next - hole) & mask)) continue;
        table[hole] = table[next];
        hole = next;
    }
    table[hole] = {};
}

}  // namespace lumpweld
