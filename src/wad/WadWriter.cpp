// The writer and the run summary.
#include <cstdint>
#include <ostream>
#include <string>

#include "wad/ReplaceFile.h"
#include "wad/WadError.h"
#include "wad/WadFile.h"
#include "wad/WadStreamer.h"

namespace lumpweld {

void WadFile::save(const std::string& path) {
    // Everything the streaming needs is allocated before the output is touched.
    WadStreamer streamer(*this);
    ReplaceFile file(path);
    // The output itself is overwritten as the new bytes arrive: the bytes the
    // entries still take from that very file are read first.
    if (file.inPlace()) holdBytesOverwrittenBy(file);
    streamer.writeTo(file.fd());
    file.commit();
}

void WadFile::printSummary(std::ostream& out) const {
    out << "Number of lumps : " << lumpCount << '\n' << std::flush;
    if (discardedCount != 0) out << "Duplicates entries discarded : " << discardedCount << '\n' << std::flush;
    if (dedupCount != 0) out << "Entries deduplicated : " << dedupCount << '\n' << std::flush;
    // The directory alone may take the file past 4 GiB.
    const std::uint64_t fileSize =
        std::uint64_t{lumpCount} * kDirectoryRecordSize + static_cast<std::uint32_t>(directoryOffset);
    out << "Output WAD file size " << fileSize << " bytes" << '\n' << std::flush;
}

}  // namespace lumpweld
