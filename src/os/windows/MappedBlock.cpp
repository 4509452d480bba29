/*
 * Holds a block of bytes in pages from VirtualAlloc: resize stays in the mapping while it is large
 * enough, else copies into a larger one, and release empties the block.
 */
#include "os/MappedBlock.h"

#include <windows.h>

#include <cstring>
#include <new>

namespace lumpweld::os {

void adviseHugePages(void*, std::size_t) {}

void MappedBlock::resize(std::size_t bytes) {
    if (bytes == size_) return;
    if (bytes == 0) {
        release();
        return;
    }
    if (bytes > ~std::size_t{0} - kHugePage) throw std::bad_alloc();
    // Pages of their own, zeroed by the system. A block that grows moves:
    // there is no mremap.
    if (bytes <= mapped_) {
        // The cut tail is zeroed so that growing again within mapped_ shows zeros there, as new
        // pages would.
        if (bytes < size_) std::memset(data_ + bytes, 0, size_ - bytes);
        size_ = bytes;
        return;
    }
    constexpr std::size_t kGranularity = std::size_t{64} << 10;
    // Rounded up to whole 64 KiB: 65537 bytes map 131072.
    const std::size_t mapped = (bytes + kGranularity - 1) & ~(kGranularity - 1);
    void* p = ::VirtualAlloc(nullptr, mapped, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (p == nullptr) throw std::bad_alloc();
    if (data_ != nullptr) std::memcpy(p, data_, size_);
    release();
    data_ = static_cast<std::uint8_t*>(p);
    size_ = bytes;
    mapped_ = mapped;
}

void MappedBlock::release() noexcept {
    if (data_ != nullptr) ::VirtualFree(data_, 0, MEM_RELEASE);
    data_ = nullptr;
    size_ = 0;
    mapped_ = 0;
}

}  // namespace lumpweld::os
