#include "wad/WadFile.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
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
        // Outside a merge step no entry is pending.
        store_ = std::move(other.store_);
        other.store_.clear();
        dataSources_ = std::move(other.dataSources_);
        other.dataSources_.clear();
        other.names_.clear();
        other.namesReady_ = false;
        pending_.clear();
        names_.clear();
        namesReady_ = false;
        takeStateOf(other);
        discardedCount = 0;
        dedupCount = 0;
        directoryOrigins_.fill(-1);
        mergesDone_ = 0;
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
}

void WadFile::putInOrder() {
    if (pending_.empty()) return;
    // From the back: every entry of store_ moves up by the number of pending
    // entries that go before it, and each group of pending entries lands just
    // before its closing entry, in the order it arrived. The merge step has
    // reserved the room.
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const PendingEntry& a, const PendingEntry& b) { return a.before < b.before; });
    std::size_t from = store_.size();
    store_.resize(store_.size() + pending_.size());
    std::size_t to = store_.size();
    for (std::size_t j = pending_.size(); j-- > 0;) {
        while (from > pending_[j].before) store_[--to] = std::move(store_[--from]);
        store_[--to] = std::move(pending_[j].entry);
    }
    pending_.clear();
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

std::vector<std::uint8_t> WadFile::lumpBytes(std::uint32_t index) const {
    if (index >= store_.size()) throw std::out_of_range("");
    const LumpEntry& e = store_[index];
    if (e.size <= 0) return {};
    return {e.data.get(), e.data.get() + e.size};
}

void WadFile::setLumpData(std::uint32_t index, std::vector<std::uint8_t> bytes) {
    if (index >= store_.size()) throw std::out_of_range("");
    // Entry sizes are signed 32-bit in the format.
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) throw std::length_error("entry too large");
    auto owner = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
    LumpEntry& e = store_[index];
    e.size = static_cast<std::int32_t>(owner->size());
    e.data = LumpData(owner, owner->data());
    e.shared = false;
    if (index < dataSources_.size()) dataSources_[index] = kEndOfList;
    layoutValid = false;
    laidOutCount_ = kEndOfList;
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
