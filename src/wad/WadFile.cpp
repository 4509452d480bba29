#include "wad/WadFile.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "wad/ReplaceFile.h"
#include "wad/WadError.h"
#include "wad/WadFormat.h"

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
        store_ = std::move(other.store_);
        other.store_.clear();
        dataSources_ = std::move(other.dataSources_);
        other.dataSources_.clear();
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
}

std::vector<LumpEntry>& WadFile::editLumps() {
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
    return e.data.bytes(e.size);
}

void WadFile::setLumpData(std::uint32_t index, std::vector<std::uint8_t> bytes) {
    const std::size_t size = bytes.size();
    checkNewData(index, size);
    replaceData(index, LumpData::ofBytes(std::move(bytes)), size);
}

void WadFile::setLumpData(std::uint32_t index, os::MappedBlock bytes, std::size_t size) {
    size = std::min(size, bytes.size());
    checkNewData(index, size);
    replaceData(index, LumpData::ofBlock(std::move(bytes), size), size);
}

void WadFile::checkNewData(std::uint32_t index, std::size_t size) const {
    if (index >= store_.size()) throw std::out_of_range("");
    // Entry sizes are signed 32-bit in the format: the one test of every pass
    // that gives an entry new bytes.
    if (size > kLargestEntrySize) throw WadError(kErrorSaving);
}

void WadFile::replaceData(std::uint32_t index, LumpData data, std::size_t size) {
    LumpEntry& e = store_[index];
    e.size = static_cast<std::int32_t>(size);
    e.data = std::move(data);
    e.shared = false;
    if (index < dataSources_.size()) dataSources_[index] = kEndOfList;
    layoutValid = false;
    laidOutCount_ = kEndOfList;
}

WadType WadFile::wadType() const {
    if (std::memcmp(magic.data(), kIwadMagic.data(), magic.size()) == 0) return kWadTypeIwad;
    if (std::memcmp(magic.data(), kPwadMagic.data(), magic.size()) == 0) return kWadTypePwad;
    return kWadTypeOther;
}

void WadFile::setWadType(WadType type) {
    if (type == kWadTypeIwad) std::memcpy(magic.data(), kIwadMagic.data(), magic.size());
    if (type == kWadTypePwad) std::memcpy(magic.data(), kPwadMagic.data(), magic.size());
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

void WadFile::holdBytesOverwrittenBy(const ReplaceFile& output) {
    // Entries of one input follow each other: one look per run of them.
    const LumpSource* last = nullptr;
    bool lastIsThatFile = false;
    const auto fromThatFile = [&](const LumpData& data) {
        if (data.source() == last) return lastIsThatFile;
        last = data.source();
        lastIsThatFile = last != nullptr && last->file() != os::kNoFile && output.sameFile(last->file());
        return lastIsThatFile;
    };
    // A shared entry writes no bytes of its own.
    for (LumpEntry& e : store_)
        if (!e.shared && fromThatFile(e.data)) e.data = LumpData::ofBytes(e.data.bytes(e.size));
}

void WadFile::computeLayout() {
    // Positions are 32-bit in the format; the writer refuses a container whose
    // header and data reach 2^31 bytes, so wrapping here is never written out.
    std::uint32_t offset = kHeaderSize;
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
