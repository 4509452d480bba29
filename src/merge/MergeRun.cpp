#include "merge/MergeRun.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "merge/MapRules.h"
#include "merge/NameIndex.h"
#include "merge/SpriteFrames.h"
#include "os/MappedBlock.h"

namespace lumpweld {

namespace {

constexpr std::uint64_t kPrefetchDistance = 16;
constexpr std::size_t kReserveLimit = std::size_t{1} << 24;

std::uint64_t nameKey(const LumpName& name) {
    std::uint64_t key;
    std::memcpy(&key, name.data(), sizeof key);
    return key;
}

bool isSpriteEntry(const LumpEntry& entry) {
    return entry.namespaceTag == kSpriteNamespace && !entry.mapData;
}

}  // namespace

MergeRun::MergeRun(WadFile& output)
    : out_(output), store_(output.editLumps()), mapInfoKey_(nameKey(makeLumpName(mapInfoName))) {
    // A copied container carries no table; rebuild it before the first add.
    if (out_.namespaceEnds.size() != kNamespaceCount) out_.computeNamespaceEnds();
}

void MergeRun::finish() {
    if (pending_.empty()) return;
    // From the back: every entry of store_ moves up by the number of pending
    // entries that go before it, and each group of pending entries lands just
    // before its closing entry, in the order it arrived.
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
    pending_.shrink_to_fit();
}

// Entries added as map data never enter the set: they never make a later entry
// a duplicate.
bool MergeRun::outputHasName(const LumpName& name) {
    if (!namesReady_) {
        names_.reserve(
            std::max<std::size_t>(store_.size(), std::min<std::uint32_t>(out_.indexSize, 1u << 22)));
        for (const LumpEntry& e : store_)
            if (!e.mapData) names_.insert(nameKey(e.name));
        for (const PendingEntry& p : pending_)
            if (!p.entry.mapData) names_.insert(nameKey(p.entry.name));
        namesReady_ = true;
    }
    return names_.contains(nameKey(name));
}

void MergeRun::appendLump(LumpEntry entry) {
    // Pending entries always lie before some entry of store_: its last entry
    // is the last one in directory order.
    if (!store_.empty()) {
        const NamespaceTag before = store_.back().namespaceTag;
        if (entry.namespaceTag == kNoNamespace && isNamespaceTag(before)) {
            out_.namespaceEnds[static_cast<std::size_t>(before)] =
                static_cast<std::int32_t>(store_.size() + pending_.size());
            closingAt_[static_cast<std::size_t>(before)] = static_cast<std::uint32_t>(store_.size());
        }
    }
    store_.push_back(std::move(entry));
}

void MergeRun::insertLump(LumpEntry entry, NamespaceTag tag) {
    std::vector<std::int32_t>& ends = out_.namespaceEnds;
    // While nothing is pending, positions are indices in store_.
    if (pending_.empty())
        for (std::size_t u = 0; u < ends.size(); ++u) closingAt_[u] = static_cast<std::uint32_t>(ends[u]);
    const auto t = static_cast<std::size_t>(tag);
    const std::int32_t p = ends[t];
    pending_.push_back({closingAt_[t], std::move(entry)});
    // The closing entry moves to p + 1, and so does every closing entry after it.
    ends[t] = p + 1;
    for (std::size_t u = 0; u < ends.size(); ++u)
        if (u != t && ends[u] > p + 1) ++ends[u];
}

void MergeRun::prefetchName(const LumpName& name) const {
    if (out_.nameIndexReady && out_.indexSize != 0 && out_.nameIndex.size() == out_.indexSize)
        __builtin_prefetch(&out_.nameIndex[hashLumpName(name) % out_.indexSize]);
    names_.prefetch(nameKey(name));
}

MergeRun::NamespaceAnchors MergeRun::noAnchors() {
    NamespaceAnchors anchors;
    anchors.fill(kNoNamespace);
    return anchors;
}

MergeRun::NamespaceAnchors MergeRun::familyAnchors() const {
    // Flats and patches come in families of nested blocks (F_START around
    // F1_START..F1_END, F2_START..F2_END, ...). An entry whose own block the
    // output lacks joins the block of its family that closes last.
    static constexpr std::array<std::pair<NamespaceTag, NamespaceTag>, 2> families = {{{0, 3}, {5, 7}}};
    NamespaceAnchors anchors = noAnchors();
    for (auto [first, last] : families) {
        NamespaceTag anchor = kNoNamespace;
        std::int32_t closing = 0;
        for (NamespaceTag t = first; t <= last; ++t)
            if (out_.namespaceEnds[static_cast<std::size_t>(t)] > closing) {
                closing = out_.namespaceEnds[static_cast<std::size_t>(t)];
                anchor = t;
            }
        for (NamespaceTag t = first; t <= last; ++t) anchors[static_cast<std::size_t>(t)] = anchor;
    }
    return anchors;
}

bool MergeRun::addLump(const LumpEntry& entry, bool allowDuplicates) {
    return add(entry, allowDuplicates, entry.mapData || isMapDataName(entry.name), noAnchors());
}

bool MergeRun::add(const LumpEntry& entry, bool allowDuplicates, bool mapData,
                   const NamespaceAnchors& anchors) {
    // A marker in another spelling goes into the output, and is tested, under
    // its plain one where the run holds that: engines find a namespace by its
    // plain markers, and a mod loaded over an IWAD opens or closes the IWAD's
    // namespace with a spelling they pass over.
    LumpName plain;
    const bool respelled =
        !mapData && plainMarkerSpelling(entry.name, plain) && (plainMarkers_ & plainMarkerBit(plain)) != 0;
    const LumpName& name = respelled ? plain : entry.name;
    // Map data repeats in every map and is never a duplicate.
    if (!allowDuplicates && !mapData) {
        // A free slot proves the name is new; a used one needs the exact answer.
        const bool slotWasFree = out_.indexSize != 0 && out_.claimNameSlot(name);
        if (!slotWasFree && outputHasName(name)) return true;
    }
    LumpEntry copy = entry;
    copy.mapData = mapData;
    copy.name = name;
    NamespaceTag tag = entry.namespaceTag;
    // An entry whose own namespace has no closing entry joins its family's
    // anchor, when the family has one, as an entry of that namespace.
    std::vector<std::int32_t>& ends = out_.namespaceEnds;
    if (isNamespaceTag(tag) && ends[static_cast<std::size_t>(tag)] == 0 &&
        anchors[static_cast<std::size_t>(tag)] != kNoNamespace)
        copy.namespaceTag = tag = anchors[static_cast<std::size_t>(tag)];
    if (isNamespaceTag(tag) && ends[static_cast<std::size_t>(tag)] != 0)
        insertLump(std::move(copy), tag);
    else
        appendLump(std::move(copy));
    if (namesReady_ && !mapData) names_.insert(nameKey(name));
    out_.layoutValid = false;
    return false;
}

void MergeRun::notePlainMarkers(const WadFile& container) {
    for (const LumpEntry& e : container.lumps()) {
        if (plainMarkers_ == kAllPlainMarkers) return;
        plainMarkers_ |= plainMarkerBit(e.name);
    }
}

bool MergeRun::viewsDrawn(const LumpName& name) const {
    const SpriteViews views = spriteViews(name);
    for (std::size_t v = 0; v < views.count; ++v)
        if (!drawnViews_.contains(views.keys[v])) return false;
    return views.count > 0;
}

void MergeRun::noteViews(const LumpName& name) {
    const SpriteViews views = spriteViews(name);
    for (std::size_t v = 0; v < views.count; ++v) drawnViews_.insert(views.keys[v]);
}

void MergeRun::merge(const WadFile& source, bool allowDuplicates) {
    out_.prepareNameIndex();
    // The views of what the output held before the run count as drawn too.
    if (!viewsNoted_) {
        for (const LumpEntry& e : store_)
            if (isSpriteEntry(e)) noteViews(e.name);
        for (const PendingEntry& p : pending_)
            if (isSpriteEntry(p.entry)) noteViews(p.entry.name);
        viewsNoted_ = true;
    }
    const std::vector<LumpEntry>& entries = source.lumps();
    const std::uint64_t count = entries.size();
    // The run sizes the index to the entry count of all its inputs, the most
    // the output can receive: room for that many (within a bound) at the first
    // merge, then for the whole source at once, growing by at least doubling.
    if (store_.capacity() == 0 && out_.indexSize > 0) {
        store_.reserve(std::min<std::size_t>(out_.indexSize, kReserveLimit));
        os::adviseHugePages(store_.data(), store_.capacity() * sizeof(LumpEntry));
    }
    if (store_.capacity() - store_.size() < count)
        store_.reserve(std::max<std::size_t>(store_.size() + count, 2 * store_.capacity()));
    const NamespaceAnchors anchors = allowDuplicates ? noAnchors() : familyAnchors();
    // Takes the map data directly after position i, counting each entry.
    const auto takeMapData = [&](std::uint64_t& i) {
        for (; i + 1 < count && entries[i + 1].mapData; ++i) ++out_.discardedCount;
    };
    // The script sources of the last map kept go in as its map data.
    MapRun kept;
    for (std::uint64_t i = 0; i < count; ++i) {
        // Tables of a large output lie far outside the cache, and each new
        // name touches a random slot of the name index and of the name set:
        // fetch those a few entries ahead, while the current ones are worked on.
        if (!allowDuplicates && i + kPrefetchDistance < count)
            prefetchName(entries[i + kPrefetchDistance].name);
        const LumpEntry& e = entries[i];
        const bool mapData = e.mapData || (i < kept.end && (i == kept.scripts || i == kept.source));
        // A sprite entry whose every view earlier inputs draw already is
        // discarded, as engines take each view from one entry alone. Its name
        // may be new; then it takes no map with it.
        const bool sprite = !mapData && isSpriteEntry(e);
        if (!allowDuplicates && sprite && viewsDrawn(e.name) && !outputHasName(e.name)) {
            ++out_.discardedCount;
            continue;
        }
        // Only an entry followed by map data can own a run.
        const bool mapDataNext = i + 1 < count && entries[i + 1].mapData;
        if (!add(e, allowDuplicates, mapData, anchors)) {
            if (!mapData) {
                noteDirectoryOrigin(e.name);
                if (mapInfoOrigin_ < 0 && nameKey(e.name) == mapInfoKey_) mapInfoOrigin_ = mergesDone_;
                if (mapDataNext) findMapRun(entries, i, kept);
            }
            if (sprite) spritesKept_.push_back(e.name);
            continue;
        }
        // A discarded marker takes its own map with it, and nothing else: a
        // map with map data through its script sources and GL nodes, a UDMF
        // map through its ENDMAP, any other map as far as its map data goes.
        // Each entry taken counts as discarded.
        ++out_.discardedCount;
        if (MapRun run; mapDataNext && findMapRun(entries, i, run)) {
            out_.discardedCount += static_cast<std::int32_t>(run.end - i - 1);
            i = run.end - 1;
            continue;
        }
        if (i + 1 < count && opensUdmfMap(e, entries[i + 1])) {
            static const LumpName endmap = makeLumpName(udmfLastName);
            // The reader marks a UDMF map only where its ENDMAP follows.
            for (++i; i < count; ++i) {
                ++out_.discardedCount;
                if (entries[i].name == endmap) break;
            }
        } else if (takesFollowingMapData(e)) {
            takeMapData(i);
        }
        // The GL nodes of a discarded map go with it: one GL marker directly
        // after the map, and the map data after that marker.
        if ((isNumberedMapMarker(e) || isEpisodeMapMarker(e)) && i + 1 < count &&
            isGlMarker(entries[i + 1].name)) {
            ++i;
            ++out_.discardedCount;
            takeMapData(i);
        }
    }
    for (const LumpName& name : spritesKept_) noteViews(name);
    spritesKept_.clear();
    ++mergesDone_;
}

void MergeRun::noteDirectoryOrigin(const LumpName& name) {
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
