#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace lumpweld {

// Offers huge pages for the whole huge pages inside a block of memory that is
// not touched yet, such as the room a large vector has just reserved. Only a
// hint, for memory that is filled soon after: fewer page faults.
inline void adviseHugePages(void* begin, std::size_t bytes) {
    constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;
    if (bytes < 2 * kHugePage) return;
    const auto first = (reinterpret_cast<std::uintptr_t>(begin) + kHugePage - 1) & ~(kHugePage - 1);
    const auto last = (reinterpret_cast<std::uintptr_t>(begin) + bytes) & ~(kHugePage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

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

// Slots of an open-addressing table for count keys: a power of two, at most
// half full.
inline std::size_t hashTableSlots(std::size_t count) {
    std::size_t n = 16;
    while (n < 2 * count) n *= 2;
    return n;
}

// A zeroed array of plain values for the big hash tables of a run. A table
// that is probed at random slots is as slow as its page misses: a large one
// is mapped on its own and offered huge pages, which the kernel may grant or
// not; either way the memory comes zeroed and is only touched where used.
template <class T>
class LargeTable {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    LargeTable() = default;
    // count zeroed values; throws std::bad_alloc when there is no memory.
    explicit LargeTable(std::size_t count) : size_(count) {
        if (count == 0) return;
        if (count > kMaxBytes / sizeof(T)) throw std::bad_alloc();
        bytes_ = count * sizeof(T);
        if (bytes_ < kMappedFrom) {
            data_ = new T[count]();
            return;
        }
        void* p = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        ::madvise(p, bytes_, MADV_HUGEPAGE);
        data_ = static_cast<T*>(p);
        mapped_ = true;
    }
    ~LargeTable() { release(); }

    LargeTable(LargeTable&& other) noexcept { *this = std::move(other); }
    LargeTable& operator=(LargeTable&& other) noexcept {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            bytes_ = std::exchange(other.bytes_, 0);
            mapped_ = std::exchange(other.mapped_, false);
        }
        return *this;
    }
    LargeTable(const LargeTable&) = delete;
    LargeTable& operator=(const LargeTable&) = delete;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

private:
    static constexpr std::size_t kMappedFrom = std::size_t{1} << 20;
    static constexpr std::size_t kMaxBytes = ~std::size_t{0} >> 1;

    void release() noexcept {
        if (data_ == nullptr) return;
        if (mapped_)
            ::munmap(data_, bytes_);
        else
            delete[] data_;
        data_ = nullptr;
        size_ = 0;
        bytes_ = 0;
        mapped_ = false;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t bytes_ = 0;
    bool mapped_ = false;
};

}  // namespace lumpweld
