// The in-memory WAD: the empty container, the layout rule, the identification,
// lumpAt on loaded and changed containers, and what copies and moves carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "os/MappedBlock.h"
#include "support/WadBuilder.h"
#include "wad/WadError.h"
#include "wad/WadFile.h"

namespace lumpweld::test {
namespace {

std::vector<std::int32_t> positions(const WadFile& wad) {
    std::vector<std::int32_t> out;
    for (const LumpEntry& e : wad.lumps()) out.push_back(e.filePos);
    return out;
}

void expectOutOfRange(WadFile& wad, std::uint32_t index) {
    try {
        wad.lumpAt(index);
        ADD_FAILURE() << "lumpAt(" << index << ") returned";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "");
    }
}

// Laid out, a new container is a PWAD header alone, and no index reaches an
// entry.
TEST(ContainerEmpty, IsAPwadOfTheHeaderAlone) {
    WadFile wad;
    EXPECT_EQ(wad.wadType(), kWadTypePwad);
    wad.computeLayout();
    EXPECT_EQ(wad.directoryOffset, 12);
    EXPECT_EQ(wad.lumpCount, 0u);
    expectOutOfRange(wad, 0);
}

TEST(ContainerLayout, SharedEntriesTakeTheirSourcePositionAndAddNoData) {
    WadFile wad;
    // B and D first hold bytes of their own, which the layout must not count.
    wad.editLumps() = {makeEntry("A", std::string(10, 'a')), makeEntry("B", std::string(10, 'a')),
                       makeEntry("C", std::string(20, 'c')), makeEntry("D", std::string(20, 'c')),
                       makeEntry("E", std::string(5, 'e'))};
    wad.shareData(1, 0);
    wad.shareData(3, 2);
    EXPECT_EQ(wad.lumps()[3].data, wad.lumps()[2].data);

    wad.computeLayout();
    EXPECT_EQ(positions(wad), (std::vector<std::int32_t>{12, 12, 22, 22, 42}));
    EXPECT_EQ(wad.directoryOffset, 47);
    EXPECT_EQ(wad.lumpCount, 5u);
    EXPECT_FALSE(wad.layoutValid);

    TempDir dir;
    wad.save((dir / "out.wad").string());
    EXPECT_EQ(readFile(dir / "out.wad").size(), 127u);
}

TEST(ContainerLayout, EmptyEntryGetsThePositionOfTheNextData) {
    WadFile wad;
    wad.editLumps() = {makeEntry("X", "abcd"), makeEntry("M"), makeEntry("Y", "efghij"), makeEntry("N")};
    wad.computeLayout();
    EXPECT_EQ(positions(wad), (std::vector<std::int32_t>{12, 16, 16, 22}));
    EXPECT_EQ(wad.directoryOffset, 22);
}

TEST(ContainerData, NewBytesGoToOneEntryOnly) {
    // A and B are records over the same bytes of one input.
    Bytes file;
    appendHeader(file, "PWAD", 3, 22);
    appendText(file, "abcdefghij");
    appendRecord(file, 12, 4, "A");
    appendRecord(file, 12, 4, "B");
    appendRecord(file, 16, 6, "C");
    const WadFile input = loadBytes(file);
    WadFile wad;
    for (const LumpEntry& e : input.lumps()) wad.addLump(e, false);
    wad.computeLayout();

    wad.setLumpData(0, toBytes("longer bytes"));
    EXPECT_EQ(wad.lumpBytes(0), toBytes("longer bytes"));
    EXPECT_EQ(wad.lumpBytes(1), toBytes("abcd"));
    EXPECT_EQ(wad.lumpBytes(2), toBytes("efghij"));
    EXPECT_EQ(wad.lumps()[1].data, input.lumps()[1].data);
    EXPECT_EQ(wad.lumps()[0].size, 12);
    EXPECT_FALSE(wad.layoutValid);
    EXPECT_EQ(wad.lumpAt(2).filePos, 28);  // laid out anew with the longer entry

    TempDir dir;
    wad.save((dir / "out.wad").string());
    Bytes expected;
    appendHeader(expected, "PWAD", 3, 34);
    appendText(expected, "longer bytesabcdefghij");
    appendRecord(expected, 12, 12, "A");
    appendRecord(expected, 24, 4, "B");
    appendRecord(expected, 28, 6, "C");
    EXPECT_EQ(readFile(dir / "out.wad"), expected);

    for (std::uint32_t past : {3u, UINT32_MAX}) {
        EXPECT_THROW(wad.lumpBytes(past), std::out_of_range);
        EXPECT_THROW(wad.setLumpData(past, {}), std::out_of_range);
    }

    // An entry holds at most 2^31 - 1 bytes: more fail the save to come, with
    // the run's own error, and change nothing. Blocks that are never touched
    // cost no memory.
    const std::size_t most = INT32_MAX;
    EXPECT_THROW(wad.setLumpData(1, os::MappedBlock(most + 1), most + 1), WadError);
    EXPECT_EQ(wad.lumpBytes(1), toBytes("abcd"));
    wad.setLumpData(1, os::MappedBlock(most), most);
    EXPECT_EQ(wad.lumps()[1].size, INT32_MAX);
}

TEST(ContainerLumpAt, LoadedContainerUsesItsHeaderCountAndStoredPositions) {
    // The directory first: the stored positions differ from what the layout
    // rule would give, so a layout run would show.
    WadBuilder b;
    b.directoryFirst = true;
    b.add("A", "aaaa").add("B", "bb").add("C", "c");
    WadFile wad = loadBytes(b.build());
    const std::vector<std::int32_t> stored{60, 64, 66};
    ASSERT_EQ(positions(wad), stored);

    EXPECT_EQ(nameText(wad.lumpAt(2).name), "C");
    expectOutOfRange(wad, 3);
    expectOutOfRange(wad, UINT32_MAX);
    EXPECT_TRUE(wad.layoutValid);
    EXPECT_EQ(wad.directoryOffset, 12);
    EXPECT_EQ(wad.lumpCount, 3u);
    EXPECT_EQ(positions(wad), stored);
}

TEST(ContainerLumpAt, AcceptsTheNewLastIndexAfterAnAppend) {
    WadFile wad = loadBytes(WadBuilder().add("A", "aa").add("B", "b").build());
    ASSERT_FALSE(wad.addLump(makeEntry("C", "ccc"), false));
    EXPECT_EQ(nameText(wad.lumpAt(2).name), "C");
    EXPECT_EQ(wad.lumpCount, 3u);
    EXPECT_EQ(wad.lumpAt(2).filePos, 15);
    expectOutOfRange(wad, 3);
}

// Reading a changed container entry by entry lays it out once, not on every
// call: a position set by hand stays until the entry list changes again.
TEST(ContainerLumpAt, LaysOutOnceWhileTheEntriesStayTheSame) {
    WadFile wad = loadBytes(WadBuilder().add("A", "aa").add("B", "b").build());
    ASSERT_FALSE(wad.addLump(makeEntry("C", "ccc"), false));
    ASSERT_FALSE(wad.layoutValid);
    wad.lumpAt(0).filePos = 1000;
    EXPECT_EQ(wad.lumpAt(0).filePos, 1000);
    EXPECT_EQ(wad.lumpAt(2).filePos, 15);

    ASSERT_FALSE(wad.addLump(makeEntry("D", "d"), false));
    EXPECT_EQ(wad.lumpAt(0).filePos, 12);
    EXPECT_EQ(wad.lumpAt(3).filePos, 18);
    wad.editLumps()[1].size = 0;
    EXPECT_EQ(wad.lumpAt(3).filePos, 17);
}

TEST(ContainerType, SetAndReadTheIdentification) {
    struct Case {
        const char* magic;
        WadType set;
        const char* magicAfter;
        WadType typeAfter;
    };
    const std::vector<Case> cases = {
        {"PWAD", 1, "IWAD", 1},  {"IWAD", 2, "PWAD", 2}, {"PWAD", 0, "PWAD", 2}, {"IWAD", 3, "IWAD", 1},
        {"IWAD", -1, "IWAD", 1}, {"iwad", 0, "iwad", 0}, {"ABCD", 3, "ABCD", 0}, {"ABCD", 2, "PWAD", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.magic) + " set " + std::to_string(c.set));
        WadFile wad;
        std::copy_n(c.magic, 4, wad.magic.begin());
        wad.setWadType(c.set);
        EXPECT_EQ(std::string(wad.magic.begin(), wad.magic.end()), c.magicAfter);
        EXPECT_EQ(wad.wadType(), c.typeAfter);
    }
}

// A loaded IWAD with a closed namespace and a numbered map.
WadFile loadedSample() {
    WadBuilder b;
    b.magic = "IWAD";
    b.directoryFirst = true;
    b.add("S_START").add("SPR", "sprite").add("S_END").add("MAP01").add("THINGS", "things");
    return loadBytes(b.build());
}

const std::vector<std::int32_t> kSampleEnds{0, 0, 0, 0, 2, 0, 0, 0, 0};

// The table (which a move into place leaves behind) and an index, neither of
// which a copy or a move may take along.
void giveTableAndIndex(WadFile& wad) {
    wad.computeNamespaceEnds();
    wad.setIndexSize(7);
    wad.prepareNameIndex();
    ASSERT_EQ(wad.namespaceEnds, kSampleEnds);
    ASSERT_EQ(wad.nameIndex.size(), 7u);
}

void expectCarriedState(const WadFile& to, const WadFile& from) {
    EXPECT_EQ(to.magic, from.magic);
    EXPECT_EQ(to.lumpCount, from.lumpCount);
    EXPECT_EQ(to.layoutValid, from.layoutValid);
    EXPECT_EQ(to.directoryOffset, from.directoryOffset);
    EXPECT_EQ(to.mapFormat, from.mapFormat);
    EXPECT_TRUE(to.namespaceEnds.empty());
    EXPECT_TRUE(to.nameIndex.empty());
}

TEST(ContainerCopy, SharesEveryBufferAndLeavesTheTableAndIndexBehind) {
    WadFile original = loadedSample();
    giveTableAndIndex(original);
    ASSERT_EQ(original.mapFormat, 10);
    const std::vector<LumpEntry> before = original.lumps();

    for (bool assign : {false, true}) {
        SCOPED_TRACE(assign ? "copy assignment" : "copy construction");
        {
            std::optional<WadFile> made;
            if (assign) {
                made.emplace();
                *made = original;
            } else {
                made.emplace(original);
            }
            const WadFile& copy = *made;
            expectCarriedState(copy, original);
            ASSERT_EQ(copy.entryCount(), original.entryCount());
            for (std::size_t i = 0; i < before.size(); ++i) {
                const LumpEntry& c = copy.lumps()[i];
                EXPECT_EQ(c.name, before[i].name);
                EXPECT_EQ(c.filePos, before[i].filePos);
                EXPECT_EQ(c.size, before[i].size);
                EXPECT_EQ(c.namespaceTag, before[i].namespaceTag);
                // The very bytes, not a copy of them.
                EXPECT_EQ(c.data, before[i].data);
            }
        }
        // The copy is gone and the original still reads its data.
        EXPECT_EQ(textOf(original.lumps()[1]), "sprite");
        EXPECT_EQ(original.namespaceEnds, kSampleEnds);
        EXPECT_EQ(original.nameIndex.size(), 7u);
    }
}

TEST(ContainerMove, TakesTheEntriesAndLeavesTheSourceEmpty) {
    for (bool assign : {false, true}) {
        SCOPED_TRACE(assign ? "move assignment" : "move construction");
        std::optional<WadFile> original(loadedSample());
        giveTableAndIndex(*original);
        const WadFile reference = *original;

        std::optional<WadFile> target;
        if (assign) {
            target.emplace();
            *target = std::move(*original);
        } else {
            target.emplace(std::move(*original));
        }
        expectCarriedState(*target, reference);
        EXPECT_EQ(original->entryCount(), 0);
        // The source keeps its own table and index; it is only destroyed.
        EXPECT_EQ(original->namespaceEnds, kSampleEnds);
        EXPECT_EQ(original->nameIndex.size(), 7u);

        original.reset();
        ASSERT_EQ(target->entryCount(), reference.entryCount());
        for (std::size_t i = 0; i < reference.lumps().size(); ++i)
            EXPECT_EQ(target->lumps()[i].data, reference.lumps()[i].data);
        EXPECT_EQ(textOf(target->lumps()[4]), "things");
    }
}

}  // namespace
}  // namespace lumpweld::test
