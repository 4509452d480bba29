#include "merge/Merge.h"

#include <algorithm>
#include <cstring>

#include "merge/NameIndex.h"
#include "wad/LargeTable.h"
#include "wad/WadFile.h"

namespace lumpweld {

namespace {

constexpr std::uint64_t kPrefetchDistance = 16;
constexpr std::size_t kReserveLimit = std::size_t{1} << 24;

std::uint64_t nameKey(const LumpName& name) {
    std::uint64_t key;
    std::memcpy(&key, name.data(), sizeof key);
    return key;
}

}  // namespace

bool isMapData(const LumpName& name) {
    for (std::string_view m : mapDataNames)
        if (std::memcmp(name.data(), m.data(), m.size()) == 0) return true;
    return false;
}

bool isNumberedMapMarker(const LumpEntry& entry) {
    return std::memcmp(entry.name.data(), "MAP", 3) == 0 && entry.size <= 16;
}

bool isEpisodeMapMarker(const LumpEntry& entry) {
    return entry.name[0] == 'E' && entry.name[2] == 'M' && entry.size <= 16;
}

// Map data never enters the set: a name that begins with a map data name is
// itself map data and is never tested, so leaving them out changes no answer.
bool WadFile::outputHasName(const LumpName& name) {
    if (!namesReady_) {
        names_.reserve(std::max<std::size_t>(store_.size(), std::min<std::uint32_t>(indexSize, 1u << 22)));
        for (const LumpEntry& e : store_)
            if (!isMapData(e.name)) names_.insert(nameKey(e.name));
        namesReady_ = true;
    }
    return names_.contains(nameKey(name));
}

void WadFile::appendLump(const LumpEntry& entry) {
    const auto position = static_cast<std::uint32_t>(store_.size());
    if (position > 0) {
        const std::uint32_t last = next_.empty() ? position - 1 : tail_;
        const NamespaceTag before = store_[last].namespaceTag;
        if (entry.namespaceTag == kNoNamespace && isNamespaceTag(before)) {
            namespaceEnds[static_cast<std::size_t>(before)] = static_cast<std::int32_t>(position);
            beforeClose_[static_cast<std::size_t>(before)] = last;
        }
        if (!next_.empty()) next_[last] = position;
    }
    store_.push_back(entry);
    if (!next_.empty()) next_.push_back(kEndOfList);
    tail_ = position;
}

void WadFile::insertLump(const LumpEntry& entry, NamespaceTag tag) {
    if (next_.empty()) {
        // Switch to linked order: every entry points at the next one, and the
        // entry before each recorded closing entry is known from its position.
        next_.resize(store_.size());
        for (std::uint32_t i = 0; i + 1 < store_.size(); ++i) next_[i] = i + 1;
        next_.back() = kEndOfList;
        tail_ = static_cast<std::uint32_t>(store_.size() - 1);
        for (int t = 0; t < kNamespaceCount; ++t)
            if (namespaceEnds[static_cast<std::size_t>(t)] > 0)
                beforeClose_[static_cast<std::size_t>(t)] =
                    static_cast<std::uint32_t>(namespaceEnds[static_cast<std::size_t>(t)] - 1);
    }
    const auto t = static_cast<std::size_t>(tag);
    const std::int32_t p = namespaceEnds[t];
    const auto node = static_cast<std::uint32_t>(store_.size());
    const std::uint32_t before = beforeClose_[t];
    store_.push_back(entry);
    next_.push_back(next_[before]);
    next_[before] = node;
    beforeClose_[t] = node;
    // The closing entry moves to p + 1, and so does every closing entry after it.
    namespaceEnds[t] = p + 1;
    for (std::size_t u = 0; u < namespaceEnds.size(); ++u)
        if (u != t && namespaceEnds[u] > p + 1) ++namespaceEnds[u];
}

void WadFile::prefetchName(const LumpName& name) const {
    if (nameIndexReady && indexSize != 0 && nameIndex.size() == indexSize)
        __builtin_prefetch(&nameIndex[hashLumpName(name) % indexSize]);
    names_.prefetch(nameKey(name));
}

bool WadFile::addLump(const LumpEntry& entry, bool allowDuplicates) {
    const bool discarded = addEntry(entry, allowDuplicates);
    putInOrder();
    return discarded;
}

bool WadFile::addEntry(const LumpEntry& entry, bool allowDuplicates) {
    // Map data repeats in every map and is never a duplicate.
    const bool mapData = isMapData(entry.name);
    if (!allowDuplicates && !mapData) {
        // A free slot proves the name is new; a used one needs the exact answer.
        const bool slotWasFree = indexSize != 0 && claimNameSlot(entry.name);
        if (!slotWasFree && outputHasName(entry.name)) return true;
    }
    // A copied container carries no table; rebuild it before the first add.
    if (namespaceEnds.size() != kNamespaceCount) computeNamespaceEnds();
    const NamespaceTag tag = entry.namespaceTag;
    if (isNamespaceTag(tag) && namespaceEnds[static_cast<std::size_t>(tag)] != 0)
        insertLump(entry, tag);
    else
        appendLump(entry);
    if (namesReady_ && !mapData) names_.insert(nameKey(entry.name));
    layoutValid = false;
    return false;
}

int WadFile::merge(WadFile& source, bool allowDuplicates) {
    prepareNameIndex();
    const auto count = static_cast<std::uint64_t>(source.entryCount());
    // The run sizes the index to the entry count of all its inputs, the most
    // the output can receive: room for that many (within a bound) at the first
    // merge, then for the whole source at once, growing by at least doubling.
    if (store_.capacity() == 0 && indexSize > 0) {
        store_.reserve(std::min<std::size_t>(indexSize, kReserveLimit));
        adviseHugePages(store_.data(), store_.capacity() * sizeof(LumpEntry));
    }
    if (store_.capacity() - store_.size() < count)
        store_.reserve(std::max<std::size_t>(store_.size() + count, 2 * store_.capacity()));
    if (!next_.empty() && next_.capacity() < store_.capacity()) next_.reserve(store_.capacity());
    // Tables of a large output lie far outside the cache, and each new name
    // touches a random slot of the name index and of the name set: fetch those
    // a few entries ahead, while the current ones are worked on.
    const bool ahead = !allowDuplicates && source.next_.empty() && source.store_.size() == count;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (ahead && i + kPrefetchDistance < count) prefetchName(source.store_[i + kPrefetchDistance].name);
        const LumpEntry& e = source.lumpAt(static_cast<std::uint32_t>(i));
        if (!addEntry(e, allowDuplicates)) continue;
        // A discarded map marker takes the rest of its map with it; the span is
        // counted whole even when it runs past the end of the source.
        if (isNumberedMapMarker(e)) {
            i += static_cast<std::uint64_t>(static_cast<std::int64_t>(source.mapFormat));
            discardedCount += source.mapFormat + 1;
        } else if (isEpisodeMapMarker(e)) {
            i += 10;
            discardedCount += 11;
        } else {
            discardedCount += 1;
        }
    }
    putInOrder();
    return 0;
}

}  // namespace lumpweld
