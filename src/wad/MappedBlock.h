// Zeroed anonymous memory for the big blocks of a run (an input read at once,
// hash tables, the writer's buffer), and the huge-page hint for memory that
// is filled soon after.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace lumpweld {

inline constexpr std::size_t kHugePage = std::size_t{1} << 21;

// Offers huge pages for the whole huge pages inside a block of memory that is
// not touched yet, such as the room a large vector has just reserved. Only a
// hint, for memory that is filled soon after: fewer page faults
// (bench/DEVICES.md).
inline void adviseHugePages(void* begin, std::size_t bytes) {
    if (bytes < 2 * kHugePage) return;
    const auto first = (reinterpret_cast<std::uintptr_t>(begin) + kHugePage - 1) & ~(kHugePage - 1);
    const auto last = (reinterpret_cast<std::uintptr_t>(begin) + bytes) & ~(kHugePage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// A block of zeroed anonymous memory of its own mapping, offered huge pages:
// filling fresh memory costs one page fault per page, and a huge page is 512
// small ones (bench/DEVICES.md). From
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

}  // namespace lumpweld
