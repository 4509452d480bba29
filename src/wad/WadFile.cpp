#include "wad/WadFile.h"

#include <cstring>
#include <stdexcept>
#include <utility>

namespace lumpweld {

WadFile::WadFile(const std::string& path) {
    load(path);
}

WadFile::WadFile(const WadFile& other) : store_(other.store_), dataSources_(other.dataSources_) {
    takeStateOf(other);
}

WadFile::WadFile(WadFile&& other) noexcept {
    *this = std::move(other);
}

WadFile& WadFile::operator=(const WadFile& other) {
    if (this != &other) {
        WadFile copy(other);
        *this = std::move(copy);
    }
    return *this;
}

WadFile& WadFile::operator=(WadFile&& other) noexcept {
    if (this != &other) {
        // Outside a merge step the entries are in order: next_ is empty.
        store_ = std::move(other.store_);
        other.store_.clear();
        dataSources_ = std::move(other.dataSources_);
        other.dataSources_.clear();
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
    laidOutCount_ = other.laidOutCount_;
    tail_ = store_.empty() ? 0 : static_cast<std::uint32_t>(store_.size() - 1);
}

void WadFile::putInOrder() {
    if (next_.empty()) return;
    // In place, from the back: an entry whose place lies at or after its slot
    // is moved there once that place is free; only the entries that move
    // towards the front (those inserted before closing entries) are set aside
    // first. No second list of all entries, which every merge step would pay
    // for (the namespaces case at 10^6 entries: 0.38 s, 0.83 s with one).
    constexpr std::uint32_t kAside = std::uint32_t{1} << 31;
    std::vector<std::uint32_t> from;
    from.reserve(store_.size());
    for (std::uint32_t i = 0; i != kEndOfList; i = next_[i]) from.push_back(i);
    std::vector<LumpEntry> aside;
    for (std::uint32_t k = 0; k < from.size(); ++k) {
        if (from[k] <= k) continue;
        aside.push_back(std::move(store_[from[k]]));
        from[k] = kAside | static_cast<std::uint32_t>(aside.size() - 1);
    }
    for (std::size_t k = from.size(); k-- > 0;) {
        const std::uint32_t f = from[k];
        if (f & kAside)
            store_[k] = std::move(aside[f & ~kAside]);
        else if (f != k)
            store_[k] = std::move(store_[f]);
    }
    // The links keep their room for the next merge step.
    next_.clear();
}

std::vector<LumpEntry>& WadFile::editLumps() {
    names_.clear();
    namesReady_ = false;
    laidOutCount_ = kEndOfList;
    return store_;
}

LumpEntry& WadFile::lumpAt(std::uint32_t index) {
    if (!layoutValid && laidOutCount_ != store_.size()) computeLayout();
    if (index >= lumpCount || index >= store_.size()) throw std::out_of_range("");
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

void WadFile::shareData(std::uint32_t entry, std::uint32_t source) {
    if (dataSources_.size() < store_.size()) dataSources_.resize(store_.size(), kEndOfList);
    LumpEntry& q = store_[entry];
    const LumpEntry& p = store_[source];
    q.data = p.data;
    q.shared = true;
    q.filePos = p.filePos;
    dataSources_[entry] = source;
    laidOutCount_ = kEndOfList;
}

void WadFile::computeLayout() {
    // Positions are 32-bit in the format; the writer refuses a container whose
    // header and data reach 2^31 bytes, so wrapping here is never written out.
    std::uint32_t offset = 12;
    for (std::size_t i = 0; i < store_.size(); ++i) {
        LumpEntry& e = store_[i];
        if (!e.shared) {
            e.filePos = static_cast<std::int32_t>(offset);
            offset += static_cast<std::uint32_t>(e.size);
            continue;
        }
        // The recorded source comes earlier and is laid out already. Should the
        // list have been edited since, a record that no longer names a
        // non-shared entry with these very bytes is passed over.
        const std::uint32_t s = i < dataSources_.size() ? dataSources_[i] : kEndOfList;
        if (s < i && !store_[s].shared && store_[s].size == e.size && store_[s].data == e.data)
            e.filePos = store_[s].filePos;
    }
    directoryOffset = static_cast<std::int32_t>(offset);
    lumpCount = static_cast<std::uint32_t>(store_.size());
    laidOutCount_ = store_.size();
}

}  // namespace lumpweld
