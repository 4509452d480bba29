// The reader: one WAD file into memory, with every entry tagged by namespace,
// the namespace-end table computed and the map format detected.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>

#include "wad/WadError.h"
#include "wad/WadFile.h"

namespace lumpweld {

namespace {

struct Marker {
    std::string_view text;
    NamespaceTag tag;
};

// Tested in this order, each as a prefix of its own length. An END marker does
// not say which namespace it closes: any of them ends whatever is open, and F3
// and C have none of their own.
constexpr Marker kMarkers[] = {
    {"F_START", 0},  {"F1_START", 1}, {"F2_START", 2}, {"F3_START", 3},
    {"S_START", 4},  {"P_START", 5},  {"P1_START", 6}, {"P2_START", 7},
    {"C_START", 8},  {"F_END", 11},   {"F1_END", 11},  {"F2_END", 11},
    {"S_END", 11},   {"P_END", 11},   {"P1_END", 11},  {"P2_END", 11},
};

NamespaceTag currentTag = kNoNamespace;

bool hasPrefix(const LumpName& name, std::string_view prefix) {
    return std::memcmp(name.data(), prefix.data(), prefix.size()) == 0;
}

// Closes the descriptor on every way out of the load.
class InputFile {
public:
    explicit InputFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~InputFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }

    // Reads exactly size bytes at pos; throws on any shortfall.
    void readAt(std::int64_t pos, std::uint8_t* dest, std::size_t size) const {
        while (size > 0) {
            ssize_t got = ::pread(fd_, dest, size, static_cast<off_t>(pos));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) throw WadError(kErrorReading);
            dest += got;
            pos += got;
            size -= static_cast<std::size_t>(got);
        }
    }

    std::int64_t length() const {
        off_t end = ::lseek(fd_, 0, SEEK_END);
        if (end < 0) throw WadError(kErrorReading);
        return end;
    }

private:
    int fd_;
};

// Small entries usually lie back to back, so they are copied out of one large
// window instead of costing a system call each.
class DataReader {
public:
    explicit DataReader(const InputFile& file, std::int64_t fileLength)
        : file_(file), fileLength_(fileLength) {}

    void read(std::int64_t pos, std::uint8_t* dest, std::size_t size) {
        if (pos >= windowStart_ && pos + static_cast<std::int64_t>(size) <= windowEnd_) {
            std::memcpy(dest, window_.data() + (pos - windowStart_), size);
            return;
        }
        if (size >= kDirectLimit) {
            file_.readAt(pos, dest, size);
            return;
        }
        if (window_.empty()) window_.resize(kWindowSize);
        std::int64_t want = std::min<std::int64_t>(kWindowSize, fileLength_ - pos);
        file_.readAt(pos, window_.data(), static_cast<std::size_t>(want));
        windowStart_ = pos;
        windowEnd_ = pos + want;
        std::memcpy(dest, window_.data(), size);
    }

private:
    static constexpr std::size_t kWindowSize = 1 << 20;
    static constexpr std::size_t kDirectLimit = 1 << 18;
    const InputFile& file_;
    std::int64_t fileLength_;
    std::vector<std::uint8_t> window_;
    std::int64_t windowStart_ = 0;
    std::int64_t windowEnd_ = 0;
};

}  // namespace

NamespaceTag classifyMarker(const LumpEntry& entry) {
    for (const Marker& m : kMarkers) {
        if (hasPrefix(entry.name, m.text)) {
            currentTag = m.tag;
            break;
        }
    }
    return currentTag;
}

void resetMarkerState() { currentTag = kNoNamespace; }

void WadFile::load(const std::string& path) {
    InputFile file(path);
    if (!file.isOpen()) throw WadError(kErrorLoading);
    try {
        std::uint8_t header[kHeaderSize];
        file.readAt(0, header, sizeof header);
        std::memcpy(magic.data(), header, 4);
        lumpCount = readU32le(header + 4);
        directoryOffset = readI32le(header + 8);

        // Every count, offset and size is checked against the file's length
        // before anything is sized from it.
        const std::int64_t fileLength = file.length();
        const std::int64_t directoryBytes = static_cast<std::int64_t>(lumpCount) * kDirectoryRecordSize;
        if (directoryOffset < 0) throw WadError(kErrorReading);
        if (lumpCount > 0 && directoryOffset + directoryBytes > fileLength) throw WadError(kErrorReading);

        std::vector<std::uint8_t> directory(static_cast<std::size_t>(directoryBytes));
        if (!directory.empty()) file.readAt(directoryOffset, directory.data(), directory.size());

        std::vector<LumpEntry> entries;
        entries.reserve(lumpCount);
        for (std::uint32_t i = 0; i < lumpCount; ++i) {
            const std::uint8_t* record = directory.data() + std::size_t{i} * kDirectoryRecordSize;
            LumpEntry& e = entries.emplace_back();
            e.filePos = readI32le(record);
            e.size = readI32le(record + 4);
            std::memcpy(e.name.data(), record + 8, kNameLength);
            e.namespaceTag = classifyMarker(e);
        }

        DataReader reader(file, fileLength);
        for (LumpEntry& e : entries) {
            if (e.filePos < 0 || e.size < 0) throw WadError(kErrorReading);
            if (e.size > 0 && std::int64_t{e.filePos} + e.size > fileLength) throw WadError(kErrorReading);
            auto buffer = std::make_shared_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(e.size));
            if (e.size > 0) reader.read(e.filePos, buffer.get(), static_cast<std::size_t>(e.size));
            e.data = std::move(buffer);
        }
        store_ = std::move(entries);
        next_.clear();
        names_.clear();
        namesReady_ = false;
    } catch (const std::bad_alloc&) {
        throw WadError(kErrorReading);
    } catch (const std::length_error&) {
        throw WadError(kErrorReading);
    }
    computeNamespaceEnds();
    layoutValid = true;
    detectMapFormat();
}

void WadFile::computeNamespaceEnds() {
    const std::vector<LumpEntry>& entries = lumps();
    namespaceEnds.assign(kNamespaceCount, 0);
    for (std::size_t p = 1; p < entries.size(); ++p) {
        NamespaceTag before = entries[p - 1].namespaceTag;
        if (entries[p].namespaceTag == kNoNamespace && isNamespaceTag(before))
            namespaceEnds[static_cast<std::size_t>(before)] = static_cast<std::int32_t>(p);
    }
}

MapFormat WadFile::detectMapFormat() {
    const std::vector<LumpEntry>& entries = lumps();
    mapFormat = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const LumpEntry& e = entries[i];
        if (e.size >= 32) continue;
        if (hasPrefix(e.name, "MAP")) {
            bool behavior = i + 11 < entries.size() && hasPrefix(entries[i + 11].name, "BEHAVIOR");
            mapFormat = behavior ? 11 : 10;
            break;
        }
        if (e.name[0] == 'E' && e.name[2] == 'M') {
            mapFormat = 1;
            break;
        }
    }
    return mapFormat;
}

}  // namespace lumpweld
