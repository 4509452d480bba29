#include "merge/Merge.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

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
    static const std::array<LumpName, glNodeNames.size()> glNodes = [] {
        std::array<LumpName, glNodeNames.size()> names{};
        for (std::size_t i = 0; i < names.size(); ++i) names[i] = makeLumpName(glNodeNames[i]);
        return names;
    }();
    for (std::string_view m : mapDataNames)
        if (std::memcmp(name.data(), m.data(), m.size()) == 0) return true;
    for (const LumpName& g : glNodes)
        if (name == g) return true;
    return false;
}

bool isNumberedMapMarker(const LumpEntry& entry) {
    return std::memcmp(entry.name.data(), "MAP", 3) == 0 && entry.size <= 16;
}

bool isEpisodeMapMarker(const LumpEntry& entry) {
    return entry.name[0] == 'E' && entry.name[2] == 'M' && entry.size <= 16;
}

bool isGlMarker(const LumpName& name) {
    return std::memcmp(name.data(), "GL_", 3) == 0 && !isMapData(name);
}

bool takesFollowingMapData(const LumpEntry& entry) {
    return isNumberedMapMarker(entry) || isEpisodeMapMarker(entry) ||
           std::memcmp(entry.name.data(), "GL_", 3) == 0;
}

namespace {

// Where the UDMF maps of a source lie, found while the merge walks it in
// order. visit() must see every position in increasing order; asking for the
// same position again is harmless.
class UdmfMaps {
   public:
    UdmfMaps(WadFile& source, std::uint64_t count) : source_(source), count_(count) {}

    void visit(std::uint64_t i) {
        if (open_ && i <= end_) return;
        if (i + 1 >= count_ || nameAt(i + 1) != kTextmap) return;
        const std::uint64_t end = firstEndmapFrom(i + 2);
        if (end >= count_) return;  // no ENDMAP later: no UDMF map here
        open_ = true;
        marker_ = i;
        end_ = end;
    }
    // The entry at i lies in a UDMF map after its marker.
    bool inside(std::uint64_t i) const { return open_ && marker_ < i && i <= end_; }
    bool isMarker(std::uint64_t i) const { return open_ && marker_ == i; }
    std::uint64_t end() const { return end_; }

   private:
    const LumpName& nameAt(std::uint64_t i) { return source_.lumpAt(static_cast<std::uint32_t>(i)).name; }

    // Asked with increasing positions, so one forward scan serves the whole
    // walk, however many TEXTMAP entries have no ENDMAP after them.
    std::uint64_t firstEndmapFrom(std::uint64_t from) {
        if (endmap_ >= from) return endmap_;
        endmap_ = from;
        while (endmap_ < count_ && nameAt(endmap_) != kEndmap) ++endmap_;
        return endmap_;
    }

    inline static const LumpName kTextmap = makeLumpName(udmfFirstName);
    inline static const LumpName kEndmap = makeLumpName(udmfLastName);

    WadFile& source_;
    std::uint64_t count_;
    bool open_ = false;
    std::uint64_t marker_ = 0;
    std::uint64_t end_ = 0;
    std::uint64_t endmap_ = 0;  // below every position asked for: nothing scanned yet
};

}  // namespace

// Entries added as map data never enter the set: they never make a later entry
// a duplicate.
bool WadFile::outputHasName(const LumpName& name) {
    if (!namesReady_) {
        names_.reserve(std::max<std::size_t>(store_.size(), std::min<std::uint32_t>(indexSize, 1u << 22)));
        for (const LumpEntry& e : store_)
            if (!e.mapData) names_.insert(nameKey(e.name));
        for (const PendingEntry& p : pending_)
            if (!p.entry.mapData) names_.insert(nameKey(p.entry.name));
        namesReady_ = true;
    }
    return names_.contains(nameKey(name));
}

void WadFile::appendLump(LumpEntry entry) {
    // Pending entries always lie before some entry of store_: its last entry
    // is the last one in directory order.
    if (!store_.empty()) {
        const NamespaceTag before = store_.back().namespaceTag;
        if (entry.namespaceTag == kNoNamespace && isNamespaceTag(before)) {
            namespaceEnds[static_cast<std::size_t>(before)] =
                static_cast<std::int32_t>(store_.size() + pending_.size());
            closingAt_[static_cast<std::size_t>(before)] = static_cast<std::uint32_t>(store_.size());
        }
    }
    store_.push_back(std::move(entry));
}

void WadFile::insertLump(LumpEntry entry, NamespaceTag tag) {
    // While nothing is pending, positions are indices in store_.
    if (pending_.empty())
        for (std::size_t u = 0; u < namespaceEnds.size(); ++u)
            closingAt_[u] = static_cast<std::uint32_t>(namespaceEnds[u]);
    const auto t = static_cast<std::size_t>(tag);
    const std::int32_t p = namespaceEnds[t];
    pending_.push_back({closingAt_[t], std::move(entry)});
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

WadFile::NamespaceAnchors WadFile::noAnchors() {
    NamespaceAnchors anchors;
    anchors.fill(kNoNamespace);
    return anchors;
}

WadFile::NamespaceAnchors WadFile::familyAnchors() const {
    // Flats and patches come in families of nested blocks (F_START around
    // F1_START..F1_END, F2_START..F2_END, ...). An entry whose own block the
    // output lacks joins the block of its family that closes last.
    static constexpr std::array<std::pair<NamespaceTag, NamespaceTag>, 2> families = {{{0, 3}, {5, 7}}};
    NamespaceAnchors anchors = noAnchors();
    for (auto [first, last] : families) {
        NamespaceTag anchor = kNoNamespace;
        std::int32_t closing = 0;
        for (NamespaceTag t = first; t <= last; ++t)
            if (namespaceEnds[static_cast<std::size_t>(t)] > closing) {
                closing = namespaceEnds[static_cast<std::size_t>(t)];
                anchor = t;
            }
        for (NamespaceTag t = first; t <= last; ++t) anchors[static_cast<std::size_t>(t)] = anchor;
    }
    return anchors;
}

bool WadFile::addLump(const LumpEntry& entry, bool allowDuplicates) {
    const bool discarded = addLumpAs(entry, allowDuplicates, isMapData(entry.name), noAnchors());
    putInOrder();
    return discarded;
}

// addLump without putting the entries in order, for the merge's loop.
bool WadFile::addLumpAs(const LumpEntry& entry, bool allowDuplicates, bool mapData,
                        const NamespaceAnchors& anchors) {
    // A marker in another spelling goes into the output, and is tested, under
    // its plain one.
    LumpName plain;
    const bool respelled = !mapData && plainMarkerSpelling(entry.name, plain);
    const LumpName& name = respelled ? plain : entry.name;
    // Map data repeats in every map and is never a duplicate.
    if (!allowDuplicates && !mapData) {
        // A free slot proves the name is new; a used one needs the exact answer.
        const bool slotWasFree = indexSize != 0 && claimNameSlot(name);
        if (!slotWasFree && outputHasName(name)) return true;
    }
    // A copied container carries no table; rebuild it before the first add.
    if (namespaceEnds.size() != kNamespaceCount) computeNamespaceEnds();
    LumpEntry copy = entry;
    copy.mapData = mapData;
    copy.name = name;
    NamespaceTag tag = entry.namespaceTag;
    // An entry whose own namespace has no closing entry joins its family's
    // anchor, when the family has one, as an entry of that namespace.
    if (isNamespaceTag(tag) && namespaceEnds[static_cast<std::size_t>(tag)] == 0 &&
        anchors[static_cast<std::size_t>(tag)] != kNoNamespace)
        copy.namespaceTag = tag = anchors[static_cast<std::size_t>(tag)];
    if (isNamespaceTag(tag) && namespaceEnds[static_cast<std::size_t>(tag)] != 0)
        insertLump(std::move(copy), tag);
    else
        appendLump(std::move(copy));
    if (namesReady_ && !mapData) names_.insert(nameKey(name));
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
    // Tables of a large output lie far outside the cache, and each new name
    // touches a random slot of the name index and of the name set: fetch those
    // a few entries ahead, while the current ones are worked on (10^6
    // unique entries: 214 ms, 283 ms without).
    const bool ahead = !allowDuplicates && source.store_.size() == count;
    if (namespaceEnds.size() != kNamespaceCount) computeNamespaceEnds();
    const NamespaceAnchors anchors = allowDuplicates ? noAnchors() : familyAnchors();
    UdmfMaps udmf(source, count);
    const auto mapDataAt = [&](std::uint64_t i, const LumpEntry& e) {
        udmf.visit(i);
        return udmf.inside(i) || isMapData(e.name);
    };
    // Takes the map data directly after position i, counting each entry.
    const auto takeMapData = [&](std::uint64_t& i) {
        for (; i + 1 < count && mapDataAt(i + 1, source.lumpAt(static_cast<std::uint32_t>(i + 1))); ++i)
            ++discardedCount;
    };
    for (std::uint64_t i = 0; i < count; ++i) {
        if (ahead && i + kPrefetchDistance < count) prefetchName(source.store_[i + kPrefetchDistance].name);
        const LumpEntry& e = source.lumpAt(static_cast<std::uint32_t>(i));
        const bool mapData = mapDataAt(i, e);
        if (!addLumpAs(e, allowDuplicates, mapData, anchors)) {
            if (!mapData) noteDirectoryOrigin(e.name);
            continue;
        }
        // A discarded marker takes its own map with it, and nothing else: a
        // UDMF map through its ENDMAP, any other map as far as its map data
        // goes. Each entry taken counts as discarded.
        ++discardedCount;
        if (udmf.isMarker(i)) {
            discardedCount += static_cast<std::int32_t>(udmf.end() - i);
            i = udmf.end();
        } else if (takesFollowingMapData(e)) {
            takeMapData(i);
        }
        // The GL nodes of a discarded map go with it: one GL marker directly
        // after the map, and the map data after that marker.
        if ((isNumberedMapMarker(e) || isEpisodeMapMarker(e)) && i + 1 < count &&
            isGlMarker(source.lumpAt(static_cast<std::uint32_t>(i + 1)).name)) {
            ++i;
            ++discardedCount;
            udmf.visit(i);
            takeMapData(i);
        }
    }
    putInOrder();
    ++mergesDone_;
    return 0;
}

void WadFile::noteDirectoryOrigin(const LumpName& name) {
    static const std::array<std::uint64_t, textureDirectoryNames.size()> keys = [] {
        std::array<std::uint64_t, textureDirectoryNames.size()> k{};
        for (std::size_t d = 0; d < k.size(); ++d) k[d] = nameKey(makeLumpName(textureDirectoryNames[d]));
        return k;
    }();
    const std::uint64_t key = nameKey(name);
    for (std::size_t d = 0; d < keys.size(); ++d)
        if (key == keys[d] && directoryOrigins_[d] < 0) directoryOrigins_[d] = mergesDone_;
}

}  // namespace lumpweld
