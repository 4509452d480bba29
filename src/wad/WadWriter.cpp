// The writer and the run summary.
#include <limits.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "wad/ReplaceFile.h"
#include "wad/WadError.h"
#include "wad/WadFile.h"

namespace lumpweld {

namespace {

[[noreturn]] void failSave() {
    throw WadError(kErrorSaving);
}

// The whole output file, written in one pass straight from the entries'
// buffers, many pieces per system call. Everything it needs is allocated when
// it is made, before any file is touched, so that running out of memory
// changes nothing on disk.
class FileImage {
   public:
    explicit FileImage(WadFile& wad) : entries_(wad.lumps()) {
        // Only a loaded container can hold positions with gaps or overlaps; the
        // file is always written as the layout rule lays it out.
        if (!wad.layoutValid || !backToBack(wad)) wad.computeLayout();
        // The format's positions are signed 32-bit: header and data must stay
        // below 2^31 bytes. Refused before anything is written.
        std::int64_t end = kHeaderSize;
        for (const LumpEntry& e : entries_)
            if (!e.shared) end += e.size;
        if (end >= (std::int64_t{1} << 31)) failSave();

        std::memcpy(header_, wad.magic.data(), 4);
        writeU32le(header_ + 4, static_cast<std::uint32_t>(entries_.size()));
        writeI32le(header_ + 8, wad.directoryOffset);
        part_.resize(std::min(entries_.size(), kRecordsPerPart) * kDirectoryRecordSize);
        pieces_.reserve(kBatch);
    }

    // Writes the file from the descriptor's current position on.
    void writeTo(int fd) {
        fd_ = fd;
        pieces_.clear();
        add(header_, sizeof header_);
        for (const LumpEntry& e : entries_)
            if (!e.shared) add(e.data.get(), static_cast<std::size_t>(e.size));
        // The directory is built and written a part at a time.
        for (std::size_t first = 0; first < entries_.size(); first += kRecordsPerPart) {
            add(part_.data(), fillPart(first));
            flush();
        }
        flush();
    }

   private:
    static constexpr std::size_t kBatch = IOV_MAX < 1024 ? IOV_MAX : 1024;
    static constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

    static bool backToBack(const WadFile& wad) {
        std::int64_t end = kHeaderSize;
        for (const LumpEntry& e : wad.lumps()) {
            if (e.shared) continue;
            if (e.filePos != end) return false;
            end += e.size;
        }
        return wad.directoryOffset == end && wad.lumpCount == wad.lumps().size();
    }

    std::size_t fillPart(std::size_t first) {
        const std::size_t count = std::min(entries_.size() - first, kRecordsPerPart);
        for (std::size_t i = 0; i < count; ++i) {
            const LumpEntry& e = entries_[first + i];
            std::uint8_t* record = part_.data() + i * kDirectoryRecordSize;
            writeI32le(record, e.filePos);
            writeI32le(record + 4, e.size);
            std::memcpy(record + 8, e.name.data(), kNameLength);
        }
        return count * kDirectoryRecordSize;
    }

    void add(const std::uint8_t* data, std::size_t size) {
        if (size == 0) return;
        // Buffers that follow each other in memory (entries loaded from one
        // stretch of a file) go out as one piece.
        if (!pieces_.empty()) {
            iovec& last = pieces_.back();
            if (static_cast<const std::uint8_t*>(last.iov_base) + last.iov_len == data &&
                last.iov_len <= kMaxPiece - size) {
                last.iov_len += size;
                return;
            }
        }
        pieces_.push_back({const_cast<std::uint8_t*>(data), size});
        if (pieces_.size() == kBatch) flush();
    }

    void flush() {
        std::size_t first = 0;
        while (first < pieces_.size()) {
            int count = static_cast<int>(std::min(pieces_.size() - first, kBatch));
            ssize_t done = ::writev(fd_, pieces_.data() + first, count);
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) failSave();
            // Step past what was written; a partial write leaves the rest of a piece.
            auto left = static_cast<std::size_t>(done);
            while (left > 0 && left >= pieces_[first].iov_len) left -= pieces_[first++].iov_len;
            if (left > 0) {
                pieces_[first].iov_base = static_cast<std::uint8_t*>(pieces_[first].iov_base) + left;
                pieces_[first].iov_len -= left;
            }
        }
        pieces_.clear();
    }

    const std::vector<LumpEntry>& entries_;
    std::uint8_t header_[kHeaderSize];
    std::vector<std::uint8_t> part_;
    std::vector<iovec> pieces_;
    int fd_ = -1;
};

}  // namespace

void WadFile::save(const std::string& path) {
    // Everything the image needs is allocated before the output is touched.
    FileImage image(*this);
    ReplaceFile file(path);
    image.writeTo(file.fd());
    file.commit();
}

void WadFile::printSummary(std::ostream& out) const {
    out << "Number of lumps : " << lumpCount << '\n' << std::flush;
    if (discardedCount != 0) out << "Duplicates entries discarded : " << discardedCount << '\n' << std::flush;
    if (dedupCount != 0) out << "Entries deduplicated : " << dedupCount << '\n' << std::flush;
    const std::uint32_t fileSize = lumpCount * 16u + static_cast<std::uint32_t>(directoryOffset);
    out << "Output WAD file size " << fileSize << " bytes" << '\n' << std::flush;
}

}  // namespace lumpweld
