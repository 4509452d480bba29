// The merge's working state, alive for one run: the entries that wait to go
// before a closing entry, the names the output holds, the sprite views it
// draws, the plain marker spellings the run holds, and what the duplicate and
// namespace rules need to place each entry.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "merge/NameSet.h"
#include "wad/WadFile.h"

namespace lumpweld {

class MergeRun {
   public:
    // A run that adds to output as it stands now.
    explicit MergeRun(WadFile& output);
    MergeRun(const MergeRun&) = delete;
    MergeRun& operator=(const MergeRun&) = delete;

    // Notes the plain marker spellings (F_START, F_END, S_START, S_END,
    // P_START, P_END) that container holds under exactly that name, map data
    // or not. An entry of another spelling takes its plain one only where a
    // container noted holds it, so a run notes all it draws on before its
    // first merge.
    void notePlainMarkers(const WadFile& container);
    // Merges the entries of source in directory order under the duplicate,
    // map, sprite frame and namespace rules. Raises nothing but
    // std::bad_alloc.
    void merge(const WadFile& source, bool allowDuplicates);
    // Offers one entry; true when it was discarded as a duplicate.
    bool addLump(const LumpEntry& entry, bool allowDuplicates);
    // The merge, counted from 0 in the order of this run's merges, that added
    // the first entry under the name textureDirectoryNames[which] (PNAMES,
    // TEXTURE1, TEXTURE2) as no map data; -1 when none did.
    std::int32_t directoryOrigin(std::size_t which) const { return directoryOrigins_[which]; }
    // The same for the first UMAPINFO added as no map data.
    std::int32_t mapInfoOrigin() const { return mapInfoOrigin_; }
    // Puts the entries that wait before closing entries into place. Until then
    // the output's entry list lacks them; its namespace-end table, its counts
    // and the position of every later add are as if they were in place.
    void finish();

   private:
    // For each tag, the namespace its entries join when their own namespace
    // has no closing entry in the output; kNoNamespace where they are appended.
    using NamespaceAnchors = std::array<NamespaceTag, kNamespaceCount>;
    NamespaceAnchors familyAnchors() const;
    // No anchors: every entry goes by its own namespace alone (duplicates
    // kept, or an add outside a merge).
    static NamespaceAnchors noAnchors();

    bool add(const LumpEntry& entry, bool allowDuplicates, bool mapData, const NamespaceAnchors& anchors);
    void appendLump(LumpEntry entry);
    void insertLump(LumpEntry entry, NamespaceTag tag);
    bool outputHasName(const LumpName& name);
    void noteDirectoryOrigin(const LumpName& name);
    void prefetchName(const LumpName& name) const;
    bool viewsDrawn(const LumpName& name) const;
    void noteViews(const LumpName& name);

    WadFile& out_;
    std::vector<LumpEntry>& store_;

    // Insertions into the middle of a long output would move every later
    // entry each time, so the entries inserted before closing entries wait in
    // pending_, each with the index in store_ of the entry it goes before, and
    // all go into place in one pass when the run finishes.
    struct PendingEntry {
        std::uint32_t before;
        LumpEntry entry;
    };
    std::vector<PendingEntry> pending_;
    // Index in store_ of each recorded closing entry, while entries are pending.
    std::array<std::uint32_t, kNamespaceCount> closingAt_{};

    // Names of the entries in the output (map data aside), built on first use:
    // an exact answer to "does the output hold this name" without a scan.
    ExactNameSet names_;
    bool namesReady_ = false;

    // The plain spellings that entries of another spelling may take.
    PlainMarkers plainMarkers_ = 0;

    // The views drawn by the sprite entries of the output that earlier merges
    // kept (and those the output held before the run), and the names of the
    // sprite entries this merge keeps: entries of one input never discard one
    // another, so their views count from the next merge on.
    ExactNameSet drawnViews_;
    std::vector<LumpName> spritesKept_;
    bool viewsNoted_ = false;

    // What directoryOrigin() and mapInfoOrigin() give, and the number of
    // merges so far.
    std::array<std::int32_t, textureDirectoryNames.size()> directoryOrigins_{-1, -1, -1};
    std::int32_t mapInfoOrigin_ = -1;
    std::uint64_t mapInfoKey_;
    std::int32_t mergesDone_ = 0;
};

}  // namespace lumpweld
