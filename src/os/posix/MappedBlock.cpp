/*
 * Holds one resizable block, from calloc or from mmap and mremap as the build chooses. size_ is
 * what was asked for and mapped_ what is held, which may be more. A resize that finds no memory
 * throws before it changes either, so the old block stays usable. Growing may move the block, so
 * pointers into it must be taken again.
 */
#include "os/MappedBlock.h"

#if LUMPWELD_PORTABLE
#include <cstdlib>
#include <cstring>
#else
#include <sys/mman.h>
#endif

#include <new>

namespace lumpweld::os {

#if LUMPWELD_PORTABLE
// POSIX.1-2008 has neither anonymous mappings nor huge pages: calloc, whose
// large blocks are fresh zero pages on the systems at hand, touched only where
// filled; a block that grows moves.
void adviseHugePages(void*, std::size_t) {}

void MappedBlock::resize(std::size_t bytes) {
    if (bytes == size_) return;
    if (bytes == 0) {
        release();
        return;
    }
    if (bytes <= mapped_) {
        // Growing again within mapped_ clears nothing, so the cut tail is zeroed now: from 80 to
        // 50, bytes 50 to 79.
        if (bytes < size_) std::memset(data_ + bytes, 0, size_ - bytes);
        size_ = bytes;
        return;
    }
    void* p = std::calloc(bytes, 1);
    if (p == nullptr) throw std::bad_alloc();
    if (data_ != nullptr) std::memcpy(p, data_, size_);
    release();
    data_ = static_cast<std::uint8_t*>(p);
    size_ = bytes;
    mapped_ = bytes;
}

void MappedBlock::release() noexcept {
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
    mapped_ = 0;
}
#else
void adviseHugePages(void* begin, std::size_t bytes) {
    if (bytes < 2 * kHugePage) return;
    // The start rounds up and the end down, so only whole huge pages inside the range are advised:
    // two pages' length starting half a page in leaves one.
    const auto first = (reinterpret_cast<std::uintptr_t>(begin) + kHugePage - 1) & ~(kHugePage - 1);
    const auto last = (reinterpret_cast<std::uintptr_t>(begin) + bytes) & ~(kHugePage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void MappedBlock::resize(std::size_t bytes) {
    if (bytes == size_) return;
    if (bytes == 0) {
        release();
        return;
    }
    // Keeps the rounding below from wrapping past zero.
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

void MappedBlock::release() noexcept {
    if (data_ != nullptr) ::munmap(data_, mapped_);
    data_ = nullptr;
    size_ = 0;
    mapped_ = 0;
}
#endif

}  // namespace lumpweld::os
