#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "wad/LumpEntry.h"

namespace lumpweld {

class ReplaceFile;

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
// then holds the plain spelling (F_START, ...), which the output's copy takes
// where the run holds that plain name.
bool plainMarkerSpelling(const LumpName& name, LumpName& plain);
// One bit for each plain spelling that another one stands for (F_START,
// F_END, S_START, S_END, P_START, P_END).
using PlainMarkers = std::uint8_t;
inline constexpr PlainMarkers kAllPlainMarkers = 0x3f;
// The bit of the plain spelling that name is exactly (all 8 bytes), 0 for
// every other name.
PlainMarkers plainMarkerBit(const LumpName& name);
// Puts the marker state back to "outside every namespace", as at program start.
void resetMarkerState();

// A whole WAD: its directory in memory, the bytes of its entries where they
// lie (LumpData). Inputs are loaded from a path and only read; the output
// starts empty and is filled by the merge, compacted by deduplicate() and
// written by save().
class WadFile {
   public:
    // Position in lumps() of the entry that closes namespace t, 0 for none.
    std::vector<std::int32_t> namespaceEnds = std::vector<std::int32_t>(kNamespaceCount, 0);
    std::array<std::uint8_t, 4> magic{kPwadMagic[0], kPwadMagic[1], kPwadMagic[2], kPwadMagic[3]};
    std::uint32_t lumpCount = 0;
    // True: positions, directoryOffset and lumpCount are current and used as they
    // stand. False: the layout rule recomputes them wherever they are needed.
    bool layoutValid = false;
    std::int32_t directoryOffset = kHeaderSize;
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
    // The entries for direct editing (the merge, and tests that build a
    // container by hand). The caller keeps namespaceEnds and layoutValid as it
    // needs them.
    std::vector<LumpEntry>& editLumps();
    std::int32_t entryCount() const { return static_cast<std::int32_t>(store_.size()); }
    // Runs the layout rule first when the layout is not valid and the entry
    // list changed since the last run; throws std::out_of_range with an empty
    // message when index >= lumpCount.
    LumpEntry& lumpAt(std::uint32_t index);
    // A copy of the bytes of the entry at index, read from its input when they
    // are not in memory; throws std::out_of_range with an empty message when
    // index is too large, WadError("Error saving file.") when the input can no
    // longer give them.
    std::vector<std::uint8_t> lumpBytes(std::uint32_t index) const;
    // Gives the entry at index bytes of its own in memory, which no other
    // entry holds, before compaction makes entries share; throws
    // std::out_of_range with an empty message when index is too large, and
    // WadError("Error saving file.") when the bytes are more than an entry of
    // the format holds (2^31 - 1), so that a pass that gives new bytes
    // through here raises nothing else.
    void setLumpData(std::uint32_t index, std::vector<std::uint8_t> bytes);
    // The same with the first size bytes of a block.
    void setLumpData(std::uint32_t index, os::MappedBlock bytes, std::size_t size);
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

    // Merge engine (merge/): one source merged into this output as a run of
    // its own, which takes the output's entries as those of earlier inputs
    // (merge/Merge.cpp says what that decides); the driver runs all its
    // inputs through one MergeRun instead.
    // A discarded or skipped entry is no failure: both raise nothing but
    // std::bad_alloc, when memory for the output runs out.
    int merge(WadFile& source, bool allowDuplicates);
    bool addLump(const LumpEntry& entry, bool allowDuplicates);

    // Lump name index.
    void prepareNameIndex();
    bool claimNameSlot(const LumpName& name);

    // Compaction: entries whose data equals an earlier entry's share it.
    // Throws WadError("Error saving file.") when an input can no longer give
    // the bytes it had at its load.
    void deduplicate();
    // Makes the entry at index entry share the data of the earlier entry at
    // index source, as compaction does: the handle, the position and the shared
    // flag, and source recorded as its data source for the layout rule.
    void shareData(std::uint32_t entry, std::uint32_t source);

    // Reads into memory the bytes that entries take from the file that output
    // overwrites in place, before its old bytes are overwritten. Throws
    // WadError(kErrorSaving) when that file can no longer give them.
    void holdBytesOverwrittenBy(const ReplaceFile& output);

    // Writer. Throws WadError("Error saving file."), or std::bad_alloc before
    // any file is touched.
    void save(const std::string& path);
    void printSummary(std::ostream& out) const;

   private:
    static constexpr std::uint32_t kEndOfList = UINT32_MAX;

    void takeStateOf(const WadFile& other);
    // Throws as setLumpData does, before anything changes.
    void checkNewData(std::uint32_t index, std::size_t size) const;
    void replaceData(std::uint32_t index, LumpData data, std::size_t size);

    std::vector<LumpEntry> store_;
    // The data source of each shared entry by position (kEndOfList for the
    // others), which the layout rule gives the shared entry's position; empty
    // while no entry was made shared.
    std::vector<std::uint32_t> dataSources_;
    // The entry count at the last run of the layout rule, kEndOfList when the
    // entry list changed in another way since: lumpAt lays out only anew.
    std::size_t laidOutCount_ = kEndOfList;
};

}  // namespace lumpweld
