// Memory for the big blocks of a run (input data, hash tables) and the one
// open-addressing helper the hash tables share.
#pragma once

#include <sys/mman.h>
#include <sys/random.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace lumpweld {

inline constexpr std::size_t kHugePage = std::size_t{1} << 21;

// Offers huge pages for the whole huge pages inside a block of memory that is
// not touched yet, such as the room a large vector has just reserved. Only a
// hint, for memory that is filled soon after: fewer page faults (the entry
// lists of 10^6 unique entries: 175 ms, 239 ms without).
inline void adviseHugePages(void* begin, std::size_t bytes) {
    if (bytes < 2 * kHugePage) return;
    const auto first = (reinterpret_cast<std::uintptr_t>(begin) + kHugePage - 1) & ~(kHugePage - 1);
    const auto last = (reinterpret_cast<std::uintptr_t>(begin) + bytes) & ~(kHugePage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// A block of zeroed anonymous memory of its own mapping, offered huge pages:
// filling fresh memory costs one page fault per page, and a huge page is 512
// small ones (Freedoom merges in 41 ms with the advice, 80 ms without). From
// one huge page on the mapping is a whole number of them, which the kernel
// places on a huge-page boundary; the rest beyond size() is never touched. It
// grows without copying. Throws std::bad_alloc when there is no memory for it.
class MappedBlock {
   public:
    MappedBlock() = default;
    explicit MappedBlock(std::size_t bytes) { resize(bytes); }
    ~MappedBlock() { release(); }
    MappedBlock(MappedBlock&& other) noexcept { *this = std::move(other); }
    MappedBlock& operator=(MappedBlock&& other) noexcept {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            mapped_ = std::exchange(other.mapped_, 0);
        }
        return *this;
    }
    MappedBlock(const MappedBlock&) = delete;
    MappedBlock& operator=(const MappedBlock&) = delete;

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

    // Keeps the first min(size(), bytes) bytes; the rest is zero.
    void resize(std::size_t bytes) {
        if (bytes == size_) return;
        if (bytes == 0) {
            release();
            return;
        }
        if (bytes > ~std::size_t{0} - kHugePage) throw std::bad_alloc();
        const std::size_t mapped = bytes < kHugePage ? bytes : (bytes + kHugePage - 1) & ~(kHugePage - 1);
        void* p = data_ == nullptr
                      ? ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                      : ::mremap(data_, mapped_, mapped, MREMAP_MAYMOVE);
        if (p == MAP_FAILED) throw std::bad_alloc();
        ::madvise(p, mapped, MADV_HUGEPAGE);
        data_ = static_cast<std::uint8_t*>(p);
        size_ = bytes;
        mapped_ = mapped;
    }

   private:
    void release() noexcept {
        if (data_ != nullptr) ::munmap(data_, mapped_);
        data_ = nullptr;
        size_ = 0;
        mapped_ = 0;
    }

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;
};

// Spreads the bits of a key over the whole word (the finaliser of MurmurHash3),
// so that keys with patterns still fill an open-addressing table evenly.
inline std::uint64_t mixBits(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

// A random value drawn once per run and mixed into every hash of names and
// contents: the mixer alone can be inverted, so a crafted input could send
// every key to one slot and make each lookup walk the whole table.
inline std::uint64_t hashSeed() {
    static const std::uint64_t seed = [] {
        std::uint64_t s = 0;
        if (::getrandom(&s, sizeof s, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof s))
            s = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        return mixBits(s ^ reinterpret_cast<std::uintptr_t>(&s));
    }();
    return seed;
}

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

    MappedBlock block_;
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

}  // namespace lumpweld
