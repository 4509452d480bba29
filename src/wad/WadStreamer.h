// Streams a laid-out output through one buffer into an open file: the header,
// the kept bytes of every entry, read from its input as they go out, and the
// directory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/File.h"
#include "os/MappedBlock.h"
#include "wad/WadFile.h"

namespace lumpweld {

class WadStreamer {
   public:
    // Lays the container out as it will be written and takes everything the
    // writing needs, before any file is touched: throws WadError(kErrorSaving)
    // when header and data would reach 2^31 bytes, std::bad_alloc when there is
    // no memory.
    explicit WadStreamer(WadFile& wad);

    // Writes the whole file into file from its current position on, in one
    // sequential pass; it may be a pipe. The kept bytes of a file are read into
    // the buffer and written from it (copy_file_range between the two
    // files is slower: bench/DEVICES.md). Throws WadError(kErrorSaving) when a
    // write fails or an input gives fewer bytes than it had at its load.
    void writeTo(os::NativeFile file);

    // The most that one write hands the kernel: writes of 4 MiB made the page
    // cache take large folios, each slow to make ready (bench/DEVICES.md).
    static constexpr std::size_t kBufferSize = std::size_t{512} << 10;

   private:
    void put(const std::uint8_t* bytes, std::size_t size);
    void putFile(const LumpSource& source, std::int64_t pos, std::size_t size);
    void putData(const LumpSource* source, std::int64_t pos, std::size_t size);
    void flush();

    WadFile& wad_;
    os::MappedBlock buffer_;
    std::size_t used_ = 0;
    os::NativeFile file_ = os::kNoFile;
};

}  // namespace lumpweld
