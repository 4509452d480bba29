#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "wad/ExactNameSet.h"
#include "wad/LumpEntry.h"

namespace lumpweld {

// The identification as a number: 0 neither, 1 "IWAD", 2 "PWAD".
using WadType = std::int32_t;
inline constexpr WadType kWadTypeOther = 0;
inline constexpr WadType kWadTypeIwad = 1;
inline constexpr WadType kWadTypePwad = 2;

// 0 no maps, 1 episode maps (ExMy), 10 numbered maps, 11 numbered maps with
// BEHAVIOR; the numbered forms count the map data entries after a marker.
using MapFormat = std::int32_t;

// Gives the namespace tag of an entry and updates the marker state, which lasts
// for the whole run: a namespace left open at the end of one input goes on into
// the next one.
NamespaceTag classifyMarker(const LumpEntry& entry);
// True for a name that is exactly one of the other spellings of a marker
// (FF_START, FF_END, SS_START, SS_END, PP_START, PP_END, all 8 bytes); plain
// then holds the plain spelling (F_START, ...), which the output's copy takes.
bool plainMarkerSpelling(const LumpName& name, LumpName& plain);
// Puts the marker state back to "outside every namespace", as at program start.
void resetMarkerState();

// A whole WAD in memory. Inputs are loaded from a path and only read; the output
// starts empty and is filled by merge(), compacted by deduplicate() and written
// by save().
class WadFile {
   public:
    // Position in lumps() of the entry that closes namespace t, 0 for none.
    std::vector<std::int32_t> namespaceEnds = std::vector<std::int32_t>(kNamespaceCount, 0);
    std::array<std::uint8_t, 4> magic{'P', 'W', 'A', 'D'};
    std::uint32_t lumpCount = 0;
    // True: positions, directoryOffset and lumpCount are current and used as they
    // stand. False: the layout rule recomputes them wherever they are needed.
    bool layoutValid = false;
    std::int32_t directoryOffset = 12;
    std::uint32_t indexSize = 0;
    std::int32_t discardedCount = 0;
    std::int32_t dedupCount = 0;
    MapFormat mapFormat = 0;
    std::vector<std::uint32_t> nameIndex;
    bool nameIndexReady = false;

    WadFile() = default;
    // Loads the file at path; throws WadError ("Error loading file." or
    // "Error reading file.") and leaves no container when the load fails.
    explicit WadFile(const std::string& path);
    // Copies and moves carry the entries, the identification, the header values,
    // the layout state and the map format; the namespace-end table and the name
    // index stay behind (both empty in the new container).
    WadFile(const WadFile& other);
    WadFile(WadFile&& other) noexcept;
    WadFile& operator=(const WadFile& other);
    WadFile& operator=(WadFile&& other) noexcept;
    ~WadFile() = default;

    // The entries in directory order.
    const std::vector<LumpEntry>& lumps() const { return store_; }
    // The entries for direct editing (tests and tools that build a container by
    // hand). The caller keeps namespaceEnds and layoutValid as it needs them.
    std::vector<LumpEntry>& editLumps();
    std::int32_t entryCount() const { return static_cast<std::int32_t>(store_.size()); }
    // Runs the layout rule first when the layout is not valid and the entry
    // list changed since the last run; throws std::out_of_range with an empty
    // message when index >= lumpCount.
    LumpEntry& lumpAt(std::uint32_t index);
    // A copy of the bytes of the entry at index; throws std::out_of_range with
    // an empty message when index is too large.
    std::vector<std::uint8_t> lumpBytes(std::uint32_t index) const;
    // Gives the entry at index bytes of its own, which no other entry holds,
    // before compaction makes entries share; throws std::out_of_range with an
    // empty message when index is too large.
    void setLumpData(std::uint32_t index, std::vector<std::uint8_t> bytes);
    WadType wadType() const;
    void setWadType(WadType type);
    void setIndexSize(std::uint32_t size) { indexSize = size; }

    // The layout rule: header, then the data of the entries that are not shared
    // back to back, then the directory.
    void computeLayout();

    // Reader. Throws WadError.
    void load(const std::string& path);
    void computeNamespaceEnds();
    MapFormat detectMapFormat();

    // Merge engine. A discarded or skipped entry is no failure: both raise
    // nothing but std::bad_alloc, when memory for the output runs out.
    int merge(WadFile& source, bool allowDuplicates);
    bool addLump(const LumpEntry& entry, bool allowDuplicates);
    // The input, counted from 0 in the order of the merges into this output,
    // of the first entry that a merge added under the name
    // textureDirectoryNames[which] (PNAMES, TEXTURE1, TEXTURE2) as no map
    // data; -1 when there is none.
    std::int32_t directoryOrigin(std::size_t which) const { return directoryOrigins_[which]; }

    // Lump name index.
    void prepareNameIndex();
    bool claimNameSlot(const LumpName& name);

    // Compaction: entries whose data equals an earlier entry's share it.
    void deduplicate();
    // Makes the entry at index entry share the data of the earlier entry at
    // index source, as compaction does: the handle, the position and the shared
    // flag, and source recorded as its data source for the layout rule.
    void shareData(std::uint32_t entry, std::uint32_t source);

    // Writer. Throws WadError("Error saving file."), or std::bad_alloc before
    // any file is touched.
    void save(const std::string& path);
    void printSummary(std::ostream& out) const;

   private:
    static constexpr std::uint32_t kEndOfList = UINT32_MAX;

    // For each tag, the namespace its entries join when their own namespace
    // has no closing entry in the output; kNoNamespace where they are appended.
    using NamespaceAnchors = std::array<NamespaceTag, kNamespaceCount>;
    NamespaceAnchors familyAnchors() const;
    // No anchors: every entry goes by its own namespace alone (duplicates
    // kept, or an add outside a merge).
    static NamespaceAnchors noAnchors();
    // addLump for the merge's walk: the walk knows which entries are map data
    // (those inside a UDMF map too) and notes the anchors when it starts.
    bool addLumpAs(const LumpEntry& entry, bool allowDuplicates, bool mapData,
                   const NamespaceAnchors& anchors);

    // Puts the pending entries into place; run at the end of every merge step,
    // so lumps() is always in order.
    void putInOrder();
    void appendLump(LumpEntry entry);
    void insertLump(LumpEntry entry, NamespaceTag tag);
    bool outputHasName(const LumpName& name);
    void prefetchName(const LumpName& name) const;
    void takeStateOf(const WadFile& other);

    // The entries in directory order. Insertions into the middle of a long
    // output would move every later entry each time, so during a merge step
    // the entries inserted before closing entries wait in pending_, each with
    // the index in store_ of the entry it goes before, and all go into place
    // in one pass at the end of the step (the namespaces case at 10^6 entries
    // takes 0.28 s; inserting each in place would move some 10^11 entries).
    struct PendingEntry {
        std::uint32_t before;
        LumpEntry entry;
    };
    std::vector<LumpEntry> store_;
    std::vector<PendingEntry> pending_;
    // Index in store_ of each recorded closing entry, while entries are pending.
    std::array<std::uint32_t, kNamespaceCount> closingAt_{};

    // Names of the entries in the output (map data aside), built on first use:
    // an exact answer to "does the output hold this name" without a scan.
    ExactNameSet names_;
    bool namesReady_ = false;

    // What directoryOrigin() gives, and the number of merges so far.
    std::array<std::int32_t, 3> directoryOrigins_{-1, -1, -1};
    std::int32_t mergesDone_ = 0;
    void noteDirectoryOrigin(const LumpName& name);

    // The data source of each shared entry by position (kEndOfList for the
    // others); empty while no entry was made shared.
    std::vector<std::uint32_t> dataSources_;
    // The entry count at the last run of the layout rule, kEndOfList when the
    // entry list changed in another way since: lumpAt lays out only anew.
    std::size_t laidOutCount_ = kEndOfList;
};

}  // namespace lumpweld
