// The writer and the run summary.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "wad/FileDescriptor.h"
#include "wad/WadError.h"
#include "wad/WadFile.h"

namespace lumpweld {

namespace {

[[noreturn]] void failSave() { throw WadError(kErrorSaving); }

// Writes whole pieces straight from their buffers, many per system call.
class SequentialWriter {
public:
    explicit SequentialWriter(int fd) : fd_(fd) {}

    void add(const std::uint8_t* data, std::size_t size) {
        if (size == 0) return;
        // Buffers that follow each other in memory (entries loaded from one
        // stretch of a file) go out as one piece.
        if (!pieces_.empty()) {
            iovec& last = pieces_.back();
            if (static_cast<const std::uint8_t*>(last.iov_base) + last.iov_len == data && last.iov_len <= kMaxPiece - size) {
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

private:
    static constexpr std::size_t kBatch = IOV_MAX < 1024 ? IOV_MAX : 1024;
    static constexpr std::size_t kMaxPiece = std::size_t{1} << 30;
    int fd_;
    std::vector<iovec> pieces_;
};

void writeAt(int fd, const std::uint8_t* data, std::size_t size, std::int64_t pos) {
    if (pos < 0) failSave();
    while (size > 0) {
        ssize_t done = ::pwrite(fd, data, size, static_cast<off_t>(pos));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) failSave();
        data += done;
        pos += done;
        size -= static_cast<std::size_t>(done);
    }
}


// Follows symbolic links so that the file a link points to is replaced and the
// link itself stays. Sets exists and info for the final target.
std::string resolveTarget(const std::string& path, bool& exists, struct stat& info) {
    std::string target = path;
    for (int hops = 0; hops < 40; ++hops) {
        if (::lstat(target.c_str(), &info) != 0) {
            if (errno != ENOENT) failSave();
            exists = false;
            return target;
        }
        if (!S_ISLNK(info.st_mode)) {
            exists = true;
            return target;
        }
        std::vector<char> link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
        ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<std::size_t>(n) >= link.size()) failSave();
        std::string next(link.data(), static_cast<std::size_t>(n));
        if (next.empty()) failSave();
        if (next.front() != '/') {
            std::size_t slash = target.rfind('/');
            if (slash != std::string::npos) next = target.substr(0, slash + 1) + next;
        }
        target = next;
    }
    failSave();
}

mode_t creationMode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

void WadFile::save(const std::string& path) {
    try {
        bool exists = false;
        struct stat info {};
        const std::string target = resolveTarget(path, exists, info);
        if (exists && S_ISDIR(info.st_mode)) failSave();

        // A device or a FIFO cannot be replaced: write to it directly.
        if (exists && !S_ISREG(info.st_mode)) {
            FileDescriptor fd(::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
            if (fd.get() < 0) failSave();
            writeTo(fd.get());
            if (!fd.close()) failSave();
            return;
        }

        // Everything goes to a temporary file beside the target, which replaces
        // the target only once it is whole: a failure half-way, such as a full
        // disk, leaves the old file exactly as it was, even when it is an input.
        const std::size_t slash = target.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
        std::string temp = folder + "." + base + ".XXXXXX";
        FileDescriptor fd(::mkstemp(temp.data()));
        if (fd.get() < 0) failSave();
        try {
            if (exists) {
                // The owner can only be kept where that is permitted; the mode always.
                if (::fchown(fd.get(), info.st_uid, info.st_gid) != 0) {
                    // Not permitted: the file belongs to whoever replaces it.
                }
                if (::fchmod(fd.get(), info.st_mode & 07777) != 0) failSave();
            } else if (::fchmod(fd.get(), creationMode()) != 0) {
                failSave();
            }
            writeTo(fd.get());
            // The old file is about to go; its replacement must be on disk first.
            if (exists && ::fsync(fd.get()) != 0) failSave();
            if (!fd.close()) failSave();
            if (::rename(temp.c_str(), target.c_str()) != 0) failSave();
        } catch (...) {
            ::unlink(temp.c_str());
            throw;
        }
    } catch (const std::bad_alloc&) {
        failSave();
    }
}

void WadFile::writeTo(int fd) {
    if (!layoutValid) computeLayout();
    const std::vector<LumpEntry>& entries = lumps();

    // The format's positions are signed 32-bit: header and data must stay
    // below 2^31 bytes. Refused before anything is written.
    bool sequential = true;
    std::int64_t end = kHeaderSize;
    for (const LumpEntry& e : entries) {
        if (e.shared) continue;
        sequential = sequential && e.filePos == end;
        end += e.size;
    }
    if (!layoutValid && end >= (std::int64_t{1} << 31)) failSave();
    sequential = sequential && directoryOffset == end;

    std::uint8_t header[kHeaderSize];
    std::memcpy(header, magic.data(), 4);
    writeU32le(header + 4, static_cast<std::uint32_t>(entries.size()));
    writeI32le(header + 8, directoryOffset);

    // The directory is built and written a part at a time.
    std::vector<std::uint8_t> part(std::min(entries.size(), kRecordsPerPart) * kDirectoryRecordSize);
    auto fillPart = [&](std::size_t first) {
        const std::size_t count = std::min(entries.size() - first, kRecordsPerPart);
        for (std::size_t i = 0; i < count; ++i) {
            const LumpEntry& e = entries[first + i];
            std::uint8_t* record = part.data() + i * kDirectoryRecordSize;
            writeI32le(record, e.filePos);
            writeI32le(record + 4, e.size);
            std::memcpy(record + 8, e.name.data(), kNameLength);
        }
        return count * kDirectoryRecordSize;
    };

    if (sequential) {
        SequentialWriter out(fd);
        out.add(header, sizeof header);
        for (const LumpEntry& e : entries)
            if (!e.shared) out.add(e.data.get(), static_cast<std::size_t>(e.size));
        for (std::size_t first = 0; first < entries.size(); first += kRecordsPerPart) {
            out.add(part.data(), fillPart(first));
            out.flush();
        }
        out.flush();
        return;
    }
    // A loaded container keeps the positions of its own file, gaps and all.
    writeAt(fd, header, sizeof header, 0);
    for (const LumpEntry& e : entries)
        if (!e.shared) writeAt(fd, e.data.get(), static_cast<std::size_t>(e.size), e.filePos);
    for (std::size_t first = 0; first < entries.size(); first += kRecordsPerPart)
        writeAt(fd, part.data(), fillPart(first),
                std::int64_t{directoryOffset} + static_cast<std::int64_t>(first * kDirectoryRecordSize));
}

void WadFile::printSummary(std::ostream& out) const {
    out << "Number of lumps : " << lumpCount << '\n' << std::flush;
    if (discardedCount != 0) out << "Duplicates entries discarded : " << discardedCount << '\n' << std::flush;
    if (dedupCount != 0) out << "Entries deduplicated : " << dedupCount << '\n' << std::flush;
    const std::uint32_t fileSize = lumpCount * 16u + static_cast<std::uint32_t>(directoryOffset);
    out << "Output WAD file size " << fileSize << " bytes" << '\n' << std::flush;
}

}  // namespace lumpweld
