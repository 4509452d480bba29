#include "wad/WadFile.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "wad/LargeTable.h"

namespace lumpweld {

namespace {
constexpr std::uint32_t kEndOfList = UINT32_MAX;
}

WadFile::WadFile(const std::string& path) { load(path); }

WadFile::WadFile(const WadFile& other) : store_(other.lumps()) {
    takeStateOf(other);
}

WadFile::WadFile(WadFile&& other) noexcept { *this = std::move(other); }

WadFile& WadFile::operator=(const WadFile& other) {
    if (this != &other) {
        WadFile copy(other);
        *this = std::move(copy);
    }
    return *this;
}

WadFile& WadFile::operator=(WadFile&& other) noexcept {
    if (this != &other) {
        other.ensureOrdered();
        store_ = std::move(other.store_);
        other.store_.clear();
        other.names_.clear();
        other.namesReady_ = false;
        next_.clear();
        names_.clear();
        namesReady_ = false;
        takeStateOf(other);
        discardedCount = 0;
        dedupCount = 0;
        indexSize = 0;
        nameIndexReady = false;
    }
    return *this;
}

// What a copy or a move carries over; the namespace-end table and the name
// index serve only the output, which is never copied, so both start empty.
void WadFile::takeStateOf(const WadFile& other) {
    namespaceEnds.clear();
    nameIndex.clear();
    magic = other.magic;
    lumpCount = other.lumpCount;
    layoutValid = other.layoutValid;
    directoryOffset = other.directoryOffset;
    mapFormat = other.mapFormat;
    tail_ = store_.empty() ? 0 : static_cast<std::uint32_t>(store_.size() - 1);
}

void WadFile::ensureOrdered() const {
    if (next_.empty()) return;
    // The first entry never moves: an insertion always lands before a closing
    // entry, which has at least one entry before it.
    std::vector<LumpEntry> ordered;
    ordered.reserve(store_.size());
    adviseHugePages(ordered.data(), ordered.capacity() * sizeof(LumpEntry));
    for (std::uint32_t i = 0; i != kEndOfList; i = next_[i]) ordered.push_back(std::move(store_[i]));
    store_ = std::move(ordered);
    next_.clear();
    next_.shrink_to_fit();
}

const std::vector<LumpEntry>& WadFile::lumps() const {
    ensureOrdered();
    return store_;
}

std::vector<LumpEntry>& WadFile::editLumps() {
    ensureOrdered();
    names_.clear();
    namesReady_ = false;
    return store_;
}

LumpEntry& WadFile::lumpAt(std::uint32_t index) {
    if (!layoutValid) computeLayout();
    if (index >= lumpCount || index >= store_.size()) throw std::out_of_range("");
    ensureOrdered();
    return store_[index];
}

WadType WadFile::wadType() const {
    if (std::memcmp(magic.data(), "IWAD", 4) == 0) return kWadTypeIwad;
    if (std::memcmp(magic.data(), "PWAD", 4) == 0) return kWadTypePwad;
    return kWadTypeOther;
}

void WadFile::setWadType(WadType type) {
    if (type == kWadTypeIwad) std::memcpy(magic.data(), "IWAD", 4);
    if (type == kWadTypePwad) std::memcpy(magic.data(), "PWAD", 4);
}

namespace {

// Where the data of each buffer that shared entries hold begins in the file,
// once its data source has been laid out. Open addressing over the buffers of
// the shared entries only, at most half full.
class SourcePositions {
public:
    struct Slot {
        const std::uint8_t* buffer;
        bool used;
        bool placed;
        std::int32_t position;
    };

    explicit SourcePositions(std::size_t count) : slots_(hashTableSlots(count)) {}

    void want(const std::uint8_t* buffer) {
        Slot& s = slot(buffer);
        s.buffer = buffer;
        s.used = true;
    }
    // The slot of a wanted buffer, or nullptr for any other.
    Slot* find(const std::uint8_t* buffer) {
        Slot& s = slot(buffer);
        return s.used ? &s : nullptr;
    }

private:
    Slot& slot(const std::uint8_t* buffer) {
        const std::uint64_t h = mixBits(reinterpret_cast<std::uintptr_t>(buffer));
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = static_cast<std::size_t>(h) & mask;; i = (i + 1) & mask)
            if (!slots_[i].used || slots_[i].buffer == buffer) return slots_[i];
    }

    LargeTable<Slot> slots_;
};

}  // namespace

void WadFile::computeLayout() {
    ensureOrdered();
    // Positions are 32-bit in the format; the writer refuses a container whose
    // header and data reach 2^31 bytes, so wrapping here is never written out.
    std::uint32_t offset = 12;
    std::size_t sharedCount = 0;
    for (const LumpEntry& e : store_) sharedCount += e.shared ? 1 : 0;
    // A shared entry's data source is the first entry that is not shared and
    // holds the same buffer; only the buffers of shared entries are looked for,
    // and nothing at all when no entry is shared.
    SourcePositions sources(sharedCount);
    for (const LumpEntry& e : store_)
        if (e.shared) sources.want(e.data.get());
    for (LumpEntry& e : store_) {
        SourcePositions::Slot* source = sharedCount > 0 ? sources.find(e.data.get()) : nullptr;
        if (e.shared) {
            if (source != nullptr && source->placed) e.filePos = source->position;
            continue;
        }
        e.filePos = static_cast<std::int32_t>(offset);
        if (source != nullptr && !source->placed && e.size > 0) {
            source->placed = true;
            source->position = e.filePos;
        }
        offset += static_cast<std::uint32_t>(e.size);
    }
    directoryOffset = static_cast<std::int32_t>(offset);
    lumpCount = static_cast<std::uint32_t>(store_.size());
}

}  // namespace lumpweld
