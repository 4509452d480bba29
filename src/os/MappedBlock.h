// Zeroed memory of its own for the big blocks of a run (an input read at once,
// hash tables, the writer's buffer), and the huge-page hint for memory that
// is filled soon after.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace lumpweld::os {

inline constexpr std::size_t kHugePage = std::size_t{1} << 21;

// Offers huge pages for the whole huge pages inside a block of memory that is
// not touched yet, such as the room a large vector has just reserved. Only a
// hint, for memory that is filled soon after: fewer page faults
// (bench/DEVICES.md). Nothing on Windows, whose large pages need a privilege.
void adviseHugePages(void* begin, std::size_t bytes);

// A block of zeroed memory of its own mapping (mmap, VirtualAlloc), offered
// huge pages: filling fresh memory costs one page fault per page, and a huge
// page is 512 small ones (bench/DEVICES.md). From one huge page on the mapping
// is a whole number of them, which the kernel places on a huge-page boundary;
// the rest beyond size() is never touched. On Linux it grows without copying.
// Throws std::bad_alloc when there is no memory for it.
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
    void resize(std::size_t bytes);

   private:
    void release() noexcept;

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;
};

}  // namespace lumpweld::os
