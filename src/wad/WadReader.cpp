// The reader: one WAD file into memory, with every entry tagged by namespace,
// the namespace-end table computed and the map format detected.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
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

// The input, open for reading; closed on every way out of the load.
class InputFile {
public:
    explicit InputFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

    bool isOpen() const { return fd_.isOpen(); }

    // Reads exactly size bytes at pos; throws on any shortfall.
    void readAt(std::int64_t pos, std::uint8_t* dest, std::size_t size) const {
        while (size > 0) {
            ssize_t got = ::pread(fd_.get(), dest, size, static_cast<off_t>(pos));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) throw WadError(kErrorReading);
            dest += got;
            pos += got;
            size -= static_cast<std::size_t>(got);
        }
    }

    std::int64_t length() const {
        off_t end = ::lseek(fd_.get(), 0, SEEK_END);
        if (end < 0) throw WadError(kErrorReading);
        return end;
    }

private:
    FileDescriptor fd_;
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
        // A small file needs no more window than its own length.
        if (window_.empty()) window_.resize(static_cast<std::size_t>(std::min<std::int64_t>(kWindowSize, fileLength_)));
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

// The buffers of one loaded file, carved from one memory mapping: the data of
// the entries in one region, laid out as in the file, and their counts in
// another. Loading was dominated by page faults, one per 4 KiB of fresh heap; a
// mapping that the kernel may back with huge pages takes one per 2 MiB. Every
// buffer keeps its own count and is a separate array; the mapping goes when the
// last buffer carved from it is freed and the load that made it has ended.
class BufferArena {
public:
    // Worth it from about one huge page on; smaller files use the heap.
    static constexpr std::size_t kMinimum = std::size_t{2} << 20;
    // Room for the count of one buffer, as a shared handle keeps it (40 bytes
    // with the standard library of GCC 12, rounded up to 16). Should a count
    // need more, the counts that do not fit go to the heap.
    static constexpr std::size_t kControlBytes = 48;

    // nullptr when no mapping can be had; the buffers then come from the heap.
    static BufferArena* create(std::size_t dataBytes, std::size_t controlBytes) {
        // The counts hold pointers and atomics: their region starts on a
        // 16-byte boundary whatever the size of the data before it.
        const std::size_t controlStart = (dataBytes + 15) & ~std::size_t{15};
        const std::size_t capacity = controlStart + controlBytes;
        const std::size_t length = capacity + kHugePage;
        void* base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) return nullptr;
        auto start = reinterpret_cast<std::uintptr_t>(base);
        start = (start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
        auto* begin = reinterpret_cast<std::uint8_t*>(start);
        auto* arena = new (std::nothrow) BufferArena(static_cast<std::uint8_t*>(base), length);
        if (arena == nullptr) {
            ::munmap(base, length);
            return nullptr;
        }
        // Data first: it fills its region exactly, and whatever the counts
        // leave unused lies at the end, never touched.
        arena->data_ = {begin, dataBytes};
        arena->control_ = {begin + controlStart, controlBytes};
        // Only a hint: without huge pages the mapping works all the same.
        ::madvise(begin, capacity, MADV_HUGEPAGE);
        return arena;
    }

    BufferArena(const BufferArena&) = delete;
    BufferArena& operator=(const BufferArena&) = delete;

    std::size_t dataLeft() const { return data_.size - data_.used; }
    // The next bytes of the data region; the caller checks dataLeft(). skip
    // bytes stay unused, so that the data keeps the gaps of the file.
    std::uint8_t* takeData(std::size_t skip, std::size_t bytes) {
        std::uint8_t* p = data_.begin + data_.used + skip;
        data_.used += skip + bytes;
        live_.fetch_add(1, std::memory_order_relaxed);
        return p;
    }
    // nullptr when the control region is full.
    void* takeControl(std::size_t bytes) {
        bytes = (bytes + 15) & ~std::size_t{15};
        if (bytes > control_.size - control_.used) return nullptr;
        void* p = control_.begin + control_.used;
        control_.used += bytes;
        live_.fetch_add(1, std::memory_order_relaxed);
        return p;
    }
    // True when p was carved from the control region; the arena may be gone
    // afterwards.
    bool releaseControl(const void* p) {
        auto* byte = static_cast<const std::uint8_t*>(p);
        if (byte < control_.begin || byte >= control_.begin + control_.size) return false;
        drop();
        return true;
    }
    // Ends the hold of one data block, or that of the load.
    void drop() {
        if (live_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

private:
    static constexpr std::size_t kHugePage = std::size_t{1} << 21;

    struct Region {
        std::uint8_t* begin = nullptr;
        std::size_t size = 0;
        std::size_t used = 0;
    };

    BufferArena(std::uint8_t* base, std::size_t length) : base_(base), length_(length) {}
    ~BufferArena() { ::munmap(base_, length_); }

    std::uint8_t* base_;
    std::size_t length_;
    Region control_;
    Region data_;
    // Data blocks and counts still held, plus one for the load while it runs.
    std::atomic<std::size_t> live_{1};
};

// Allocates the counts of arena buffers in the arena while it has room, and on
// the heap after.
template <class T>
class ControlAllocator {
public:
    using value_type = T;

    explicit ControlAllocator(BufferArena* arena) noexcept : arena_(arena) {}
    template <class U>
    ControlAllocator(const ControlAllocator<U>& other) noexcept : arena_(other.arena()) {}

    T* allocate(std::size_t n) {
        static_assert(alignof(T) <= 16, "control blocks are aligned to 16 bytes");
        if (void* p = arena_->takeControl(n * sizeof(T))) return static_cast<T*>(p);
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (!arena_->releaseControl(p)) std::allocator<T>().deallocate(p, n);
    }

    BufferArena* arena() const noexcept { return arena_; }
    template <class U>
    bool operator==(const ControlAllocator<U>& other) const noexcept {
        return arena_ == other.arena();
    }

private:
    BufferArena* arena_;
};

// Frees an arena data block: the bytes stay until the whole arena goes.
struct ArenaRelease {
    BufferArena* arena;
    void operator()(const std::uint8_t*) const noexcept { arena->drop(); }
};

// Ends the load's hold on its arena on every way out of the load.
class ArenaHold {
public:
    explicit ArenaHold(BufferArena* arena) : arena_(arena) {}
    ~ArenaHold() {
        if (arena_ != nullptr) arena_->drop();
    }
    ArenaHold(const ArenaHold&) = delete;
    ArenaHold& operator=(const ArenaHold&) = delete;

private:
    BufferArena* arena_;
};

// Entries whose data follows the previous entry's in the file, after a gap of
// at most this many bytes, continue its stretch: they are placed after it in
// the arena, gap included, and the whole stretch is read with one call.
constexpr std::int64_t kMaxGap = 64;

// Follows the stretches of the file as entries are placed.
struct Stretch {
    std::int64_t fileStart = 0;
    std::int64_t fileEnd = -1;
    std::uint8_t* dest = nullptr;

    bool continuedBy(std::int64_t pos) const { return fileEnd >= 0 && pos >= fileEnd && pos - fileEnd <= kMaxGap; }
};

// Places loaded data in an arena, reading whole stretches of the file at once,
// and gives heap buffers filled through the window when there is no arena or
// it is full.
class BufferMaker {
public:
    BufferMaker(const InputFile& file, std::int64_t fileLength, BufferArena* arena)
        : file_(file), reader_(file, fileLength), arena_(arena) {}

    // The arena room that place() will use for these entries: their sizes and
    // the gaps inside stretches.
    static std::int64_t arenaBytes(const std::vector<LumpEntry>& entries, std::int64_t fileLength) {
        std::int64_t bytes = 0;
        Stretch stretch;
        for (const LumpEntry& e : entries) {
            if (e.filePos < 0 || e.size <= 0 || std::int64_t{e.filePos} + e.size > fileLength) continue;
            if (stretch.continuedBy(e.filePos)) bytes += e.filePos - stretch.fileEnd;
            bytes += e.size;
            stretch.fileEnd = std::int64_t{e.filePos} + e.size;
        }
        return bytes;
    }

    LumpData make(std::int64_t pos, std::size_t size) {
        if (arena_ != nullptr && size > 0) {
            const std::int64_t gap = stretch_.continuedBy(pos) ? pos - stretch_.fileEnd : -1;
            if (gap < 0) flush();
            const std::size_t skip = gap < 0 ? 0 : static_cast<std::size_t>(gap);
            if (skip + size <= arena_->dataLeft()) {
                std::uint8_t* p = arena_->takeData(skip, size);
                if (gap < 0) {
                    stretch_.fileStart = pos;
                    stretch_.dest = p;
                }
                stretch_.fileEnd = pos + static_cast<std::int64_t>(size);
                // Should the count not fit, the constructor frees the block.
                return LumpData(p, ArenaRelease{arena_}, ControlAllocator<std::uint8_t>(arena_));
            }
            flush();
        }
        auto buffer = std::make_shared_for_overwrite<std::uint8_t[]>(size);
        if (size > 0) reader_.read(pos, buffer.get(), size);
        return buffer;
    }

    // Reads the stretch still pending; every buffer is filled afterwards.
    void flush() {
        if (stretch_.fileEnd >= 0)
            file_.readAt(stretch_.fileStart, stretch_.dest, static_cast<std::size_t>(stretch_.fileEnd - stretch_.fileStart));
        stretch_ = Stretch{};
    }

private:
    const InputFile& file_;
    DataReader reader_;
    BufferArena* arena_;
    Stretch stretch_;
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

        std::vector<LumpEntry> entries;
        entries.reserve(lumpCount);
        adviseHugePages(entries.data(), entries.capacity() * sizeof(LumpEntry));

        // The directory is read a part at a time.
        std::vector<std::uint8_t> part(std::size_t{std::min<std::size_t>(lumpCount, kRecordsPerPart)} * kDirectoryRecordSize);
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

        // The arena holds what the valid entries need, but never more than the
        // file: entries that share bytes of the file get heap buffers once it
        // is full. Invalid entries are refused in the loop below.
        const auto dataBytes = static_cast<std::size_t>(std::min(BufferMaker::arenaBytes(entries, fileLength), fileLength));
        const std::size_t controlBytes = entries.size() * BufferArena::kControlBytes;
        BufferArena* arena =
            dataBytes + controlBytes >= BufferArena::kMinimum ? BufferArena::create(dataBytes, controlBytes) : nullptr;
        ArenaHold hold(arena);

        BufferMaker maker(file, fileLength, arena);
        for (LumpEntry& e : entries) {
            if (e.filePos < 0 || e.size < 0) throw WadError(kErrorReading);
            if (e.size > 0 && std::int64_t{e.filePos} + e.size > fileLength) throw WadError(kErrorReading);
            e.data = maker.make(e.filePos, static_cast<std::size_t>(e.size));
        }
        maker.flush();
        store_ = std::move(entries);
        next_.clear();
        names_.clear();
        namesReady_ = false;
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
