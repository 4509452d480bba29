// The reader: one WAD file into memory, with every entry tagged by namespace,
// the namespace-end table computed and the map format detected.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "wad/FileDescriptor.h"
#include "wad/LargeTable.h"
#include "wad/WadError.h"
#include "wad/WadFile.h"

namespace lumpweld {

namespace {

struct Marker {
    std::string_view text;
    NamespaceTag tag;
    // For the spellings that DeuTex and many mods use (FF_START for F_START):
    // the plain spelling an entry of exactly that name takes in the output,
    // the only one every engine reads. Empty for the plain markers.
    std::string_view plain = {};
};

// Tested in this order, each as a prefix of its own length. An END marker does
// not say which namespace it closes: any of them ends whatever is open, and F3
// and C have none of their own.
constexpr Marker kMarkers[] = {
    {"F_START", 0},
    {"F1_START", 1},
    {"F2_START", 2},
    {"F3_START", 3},
    {"S_START", 4},
    {"P_START", 5},
    {"P1_START", 6},
    {"P2_START", 7},
    {"C_START", 8},
    {"F_END", 11},
    {"F1_END", 11},
    {"F2_END", 11},
    {"S_END", 11},
    {"P_END", 11},
    {"P1_END", 11},
    {"P2_END", 11},
    {"FF_START", 0, "F_START"},
    {"FF_END", 11, "F_END"},
    {"SS_START", 4, "S_START"},
    {"SS_END", 11, "S_END"},
    {"PP_START", 5, "P_START"},
    {"PP_END", 11, "P_END"},
};

NamespaceTag currentTag = kNoNamespace;

bool hasPrefix(const LumpName& name, std::string_view prefix) {
    return std::memcmp(name.data(), prefix.data(), prefix.size()) == 0;
}

// The input, open for reading and closed on every way out of the load. A file
// that cannot seek (a pipe, a FIFO, a terminal) is read whole first and then
// read from memory like any other.
class InputFile {
   public:
    // Throws WadError(kErrorLoading) when the file cannot be opened.
    explicit InputFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (!fd_.isOpen()) throw WadError(kErrorLoading);
        const off_t end = ::lseek(fd_.get(), 0, SEEK_END);
        if (end >= 0) {
            length_ = end;
            return;
        }
        if (errno != ESPIPE) throw WadError(kErrorReading);
        auto whole = std::make_shared<MappedBlock>(std::size_t{1} << 20);
        std::size_t used = 0;
        for (;;) {
            if (used == whole->size()) whole->resize(2 * whole->size());
            const ssize_t got = ::read(fd_.get(), whole->data() + used, whole->size() - used);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw WadError(kErrorReading);
            if (got == 0) break;
            used += static_cast<std::size_t>(got);
        }
        if (used > 0) whole->resize(used);
        length_ = static_cast<std::int64_t>(used);
        whole_ = std::move(whole);
    }

    std::int64_t length() const { return length_; }

    // Reads exactly size bytes at pos; throws on any shortfall.
    void readAt(std::int64_t pos, std::uint8_t* dest, std::size_t size) const {
        if (whole_ != nullptr) {
            if (pos > length_ || static_cast<std::int64_t>(size) > length_ - pos)
                throw WadError(kErrorReading);
            std::memcpy(dest, whole_->data() + pos, size);
            return;
        }
        while (size > 0) {
            const ssize_t got = ::pread(fd_.get(), dest, size, static_cast<off_t>(pos));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) throw WadError(kErrorReading);
            dest += got;
            pos += got;
            size -= static_cast<std::size_t>(got);
        }
    }

    // The bytes from begin to end, which lie inside the file, in memory: read
    // into a buffer of their own with a few large reads, or a view of the file
    // read whole. Handles into the result keep it alive.
    std::shared_ptr<const std::uint8_t> bytes(std::int64_t begin, std::int64_t end) const {
        if (whole_ != nullptr) return {whole_, whole_->data() + begin};
        auto block = std::make_shared<MappedBlock>(static_cast<std::size_t>(end - begin));
        if (block->size() > 0) readAt(begin, block->data(), block->size());
        return {block, block->data()};
    }

   private:
    FileDescriptor fd_;
    std::int64_t length_ = 0;
    std::shared_ptr<MappedBlock> whole_;
};

}  // namespace

NamespaceTag classifyMarker(const LumpEntry& entry) {
    // Every marker has its '_' second or third: other names leave at once.
    if (entry.name[1] != '_' && entry.name[2] != '_') return currentTag;
    for (const Marker& m : kMarkers) {
        if (hasPrefix(entry.name, m.text)) {
            currentTag = m.tag;
            break;
        }
    }
    return currentTag;
}

bool plainMarkerSpelling(const LumpName& name, LumpName& plain) {
    // Every other spelling doubles its first letter: most names leave here.
    if (name[2] != '_' || name[0] != name[1]) return false;
    for (const Marker& m : kMarkers) {
        if (m.plain.empty() || name != makeLumpName(m.text)) continue;
        plain = makeLumpName(m.plain);
        return true;
    }
    return false;
}

void resetMarkerState() {
    currentTag = kNoNamespace;
}

void WadFile::load(const std::string& path) {
    InputFile file(path);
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

    std::vector<LumpEntry> entries;
    entries.reserve(lumpCount);
    adviseHugePages(entries.data(), entries.capacity() * sizeof(LumpEntry));

    // The directory is read a part at a time, and classified whole before any
    // data is read.
    std::vector<std::uint8_t> part(std::min<std::size_t>(lumpCount, kRecordsPerPart) * kDirectoryRecordSize);
    for (std::uint32_t i = 0; i < lumpCount; ++i) {
        const std::size_t inPart = i % kRecordsPerPart;
        if (inPart == 0) {
            const std::size_t records = std::min<std::size_t>(lumpCount - i, kRecordsPerPart);
            file.readAt(directoryOffset + std::int64_t{i} * std::int64_t{kDirectoryRecordSize}, part.data(),
                        records * kDirectoryRecordSize);
        }
        const std::uint8_t* record = part.data() + inPart * kDirectoryRecordSize;
        LumpEntry& e = entries.emplace_back();
        e.filePos = readI32le(record);
        e.size = readI32le(record + 4);
        std::memcpy(e.name.data(), record + 8, kNameLength);
        e.namespaceTag = classifyMarker(e);
    }

    // The data of all entries is the one stretch of the file from the first
    // byte an entry covers to the last: never more than the file, however many
    // entries point into the same bytes. Every entry's handle is a view into it.
    std::int64_t begin = fileLength;
    std::int64_t end = 0;
    for (const LumpEntry& e : entries) {
        if (e.filePos < 0 || e.size < 0) throw WadError(kErrorReading);
        if (e.size == 0) continue;
        if (std::int64_t{e.filePos} + e.size > fileLength) throw WadError(kErrorReading);
        begin = std::min<std::int64_t>(begin, e.filePos);
        end = std::max<std::int64_t>(end, std::int64_t{e.filePos} + e.size);
    }
    // Entries of size 0 hold it too, without bytes: every entry of an input
    // shares its one buffer.
    if (begin > end) begin = end;
    const std::shared_ptr<const std::uint8_t> bytes = file.bytes(begin, end);
    for (LumpEntry& e : entries)
        e.data = LumpData(bytes, e.size > 0 ? bytes.get() + (e.filePos - begin) : bytes.get());
    store_ = std::move(entries);
    pending_.clear();
    dataSources_.clear();
    names_.clear();
    namesReady_ = false;
    laidOutCount_ = kEndOfList;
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
        // A map marker holds no data. Text entries whose names also begin
        // with "MAP" (MAPINFO and the like) are passed over once they hold 32
        // bytes or more, while a marker with a few stray bytes still counts.
        // The merge has a limit of its own for the markers it discards (at
        // most 16 bytes); the two are separate rules.
        if (e.size >= 32) continue;
        if (hasPrefix(e.name, "MAP")) {
            // BEHAVIOR is the last of the eleven map data names, so a map in
            // the format that has it holds it eleven entries after its marker.
            // The first map decides for the whole file.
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
