// Where the bytes of the output file are written: the header, the kept bytes
// of every entry, read from its input as they are written, and the directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wad/WadFile.h"

namespace lumpweld {

class FileImage {
   public:
    // How the kept bytes of a file go into the output.
    enum class Copy {
        // pread into the image's buffer and write from it.
        buffered,
        // copy_file_range between the two files where the kernel can, the
        // buffer elsewhere (an output that is a pipe, bytes in memory).
        inKernel,
    };

    // Lays the container out as it will be written and takes everything the
    // writing needs, before any file is touched: throws WadError(kErrorSaving)
    // when header and data would reach 2^31 bytes, std::bad_alloc when there is
    // no memory.
    explicit FileImage(WadFile& wad, Copy copy = kDefaultCopy);

    // Writes the whole file into fd from its current position on, in one
    // sequential pass; fd may be a pipe. Throws WadError(kErrorSaving) when a
    // write fails or an input gives fewer bytes than it had at its load.
    void writeTo(int fd);

    static const Copy kDefaultCopy;
    static constexpr std::size_t kBufferSize = std::size_t{4} << 20;
    // Below this a piece goes through the buffer even when the kernel copies.
    static constexpr std::size_t kMinKernelCopy = std::size_t{64} << 10;

   private:
    void put(const std::uint8_t* bytes, std::size_t size);
    void putFile(const LumpSource& source, std::int64_t pos, std::size_t size);
    void putData(const LumpSource* source, std::int64_t pos, std::size_t size);
    void flush();
    // copy_file_range for as much as it takes; false when the kernel cannot
    // copy between these two files, and the rest goes through the buffer.
    bool copyInKernel(const LumpSource& source, std::int64_t& pos, std::size_t& size);

    WadFile& wad_;
    Copy copy_;
    bool kernelCopies_ = false;
    std::vector<std::uint8_t> buffer_;
    std::size_t used_ = 0;
    int fd_ = -1;
};

}  // namespace lumpweld
