// The writer: the exact bytes of saved files, what happens to an existing
// target, the refusals, and the summary lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/Platform.h"
#include "support/WadBuilder.h"
#include "wad/WadError.h"
#include "wad/WadFile.h"

namespace lumpweld::test {
namespace {

// The text comes from the counts and the directory offset held in the WadFile, not from its list
// of entries, so the save tests call this after save() has settled those fields.
std::string summaryOf(const WadFile& wad) {
    std::ostringstream out;
    wad.printSummary(out);
    return out.str();
}

// A 0-byte entry between two others: data at 12, 16 and 16, directory at 22.
WadFile threeEntries() {
    WadFile wad;
    // LONGNAME has eight characters and so fills a record's name field to the last byte, with no
    // room for a terminating zero.
    wad.editLumps() = {makeEntry("A", "abcd"), makeEntry("EMPTY"), makeEntry("LONGNAME", "efghij")};
    return wad;
}

// The expected file is put together by hand, without the writer, so that a mistake in save()
// cannot also slip into the value it is compared with. The records take position, size and name in
// that order. EMPTY carries position 16, where the next data starts, although it adds no byte
// there.
Bytes threeEntriesFile() {
    Bytes b;
    appendHeader(b, "PWAD", 3, 22);  // identification, count, directory offset
    appendText(b, "abcdefghij");     // data of A (12..15) and LONGNAME (16..21)
    appendRecord(b, 12, 4, "A");
    appendRecord(b, 16, 0, "EMPTY");
    appendRecord(b, 16, 6, "LONGNAME");
    return b;
}

TEST(WriterSave, HeaderDataAndDirectoryBackToBack) {
    TempDir dir;
    WadFile wad = threeEntries();
    wad.save((dir / "out.wad").string());
    EXPECT_EQ(readFile(dir / "out.wad"), threeEntriesFile());
    // Entries put in through editLumps() leave layoutValid false, and the save does not turn it
    // on; a container that is loaded and saved unedited keeps it true.
    EXPECT_FALSE(wad.layoutValid);
    EXPECT_EQ(wad.lumpCount, 3u);
    EXPECT_EQ(wad.directoryOffset, 22);
    // 22 bytes of header and data, then 3 records of 16 bytes: 22 + 48 = 70.
    EXPECT_EQ(summaryOf(wad), "Number of lumps : 3\nOutput WAD file size 70 bytes\n");
}

// With no entries the directory offset is still set, to 12, just past the header. Both types are
// tried because the identification is the one part that differs between the two files.
TEST(WriterSave, EmptyOutputIsTheHeaderAlone) {
    for (WadType type : {kWadTypePwad, kWadTypeIwad}) {
        TempDir dir;
        WadFile wad;
        wad.setWadType(type);
        wad.save((dir / "out.wad").string());
        Bytes expected;
        appendHeader(expected, type == kWadTypeIwad ? "IWAD" : "PWAD", 0, 12);
        EXPECT_EQ(readFile(dir / "out.wad"), expected);
        EXPECT_EQ(summaryOf(wad), "Number of lumps : 0\nOutput WAD file size 12 bytes\n");
    }
}

TEST(WriterSave, SharedEntriesGetARecordAndNoData) {
    WadFile wad;
    wad.editLumps() = {makeEntry("A", std::string(10, 'a')), makeEntry("B", std::string(10, 'a')),
                       makeEntry("C", std::string(20, 'c')), makeEntry("D", std::string(20, 'c')),
                       makeEntry("E", "eeeee")};
    // Each call ties together two entries with equal bytes, B with A and D with C. Size and name
    // stay per entry, so all five still get their own record.
    wad.shareData(1, 0);
    wad.shareData(3, 2);

    TempDir dir;
    wad.save((dir / "out.wad").string());
    Bytes expected;
    // Three blocks are stored: A at 12..21, C at 22..41 and E at 42..46, which puts the directory
    // at 47. Five records of 16 bytes then end the file at 47 + 80 = 127. B repeats position 12
    // and D repeats 22.
    appendHeader(expected, "PWAD", 5, 47);
    appendText(expected, std::string(10, 'a') + std::string(20, 'c') + "eeeee");
    appendRecord(expected, 12, 10, "A");
    appendRecord(expected, 12, 10, "B");
    appendRecord(expected, 22, 20, "C");
    appendRecord(expected, 22, 20, "D");
    appendRecord(expected, 42, 5, "E");
    EXPECT_EQ(readFile(dir / "out.wad"), expected);
    EXPECT_EQ(expected.size(), 127u);
    EXPECT_EQ(summaryOf(wad), "Number of lumps : 5\nOutput WAD file size 127 bytes\n");
}

TEST(WriterSave, LongerTargetThatWasAnInputIsReplacedWhole) {
    TempDir dir;
    const auto path = dir / "same.wad";
    WadBuilder big;
    // The old file takes 12 + 20 * 50 + 20 * 16 = 1332 bytes against 70 for the new one, so any
    // tail left from it would show in the comparison of the whole file.
    for (int i = 0; i < 20; ++i) big.add("L" + std::to_string(i), std::string(50, 'x'));
    big.write(path);
    // The loaded container stays alive across the save, so the path is replaced while the object
    // that read it still exists.
    WadFile input(path.string());
    ASSERT_EQ(input.entryCount(), 20);

    WadFile wad = threeEntries();
    wad.save(path.string());
    EXPECT_EQ(readFile(path), threeEntriesFile());
}

// A loaded container whose stored positions already follow the layout rule
// is written as it stands; one laid out otherwise (here the directory first)
// is written under the layout rule.
TEST(WriterSave, LoadedContainerIsWrittenUnderTheLayoutRule) {
    for (bool directoryFirst : {false, true}) {
        WadBuilder b;
        b.magic = "IWAD";
        b.directoryFirst = directoryFirst;
        b.add("A", "first").add("M").add("B", "second");
        WadFile wad = loadBytes(b.build());
        TempDir dir;
        wad.save((dir / "copy.wad").string());
        // The expected bytes are built with the directory last in both rounds. Data of 5, 0 and 6
        // bytes after the header puts it at 12 + 11 = 23, wherever the loaded file had it.
        b.directoryFirst = false;
        EXPECT_EQ(readFile(dir / "copy.wad"), b.build()) << directoryFirst;
        EXPECT_TRUE(wad.layoutValid);
        EXPECT_EQ(wad.directoryOffset, 23);
    }
}

// The kernel follows the link and makes the file where it points; the link stays.
TEST(WriterSave, LinkToAFileYetToBeMadeGetsItsFile) {
    TempDir dir;
    std::filesystem::create_directory(dir / "real");
    std::error_code made;
    // The link's target is relative to the folder that holds the link, and does not exist yet. The
    // error code overload lets Windows, where making links can need a privilege, skip the test;
    // elsewhere a failure here fails it.
    std::filesystem::create_symlink("real/new.wad", dir / "out.wad", made);
    if (kWindows && made) GTEST_SKIP() << "no symbolic link can be made here: " << made.message();
    ASSERT_FALSE(made) << made.message();
    WadFile wad = threeEntries();
    wad.save((dir / "out.wad").string());
    EXPECT_EQ(readFile(dir / "real" / "new.wad"), threeEntriesFile());
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "out.wad"));
    // The three names are real, real/new.wad and out.wad; a temporary file left in either folder
    // would make a fourth.
    EXPECT_EQ(folderTree(dir.path()).size(), 3u);
}

// One target is a folder, the other lies in a folder that does not exist, which the save must not
// create. The message carries no path.
TEST(WriterSave, UnwritableTargetsAreRefused) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    for (const auto& path : {dir / "folder", dir / "missing" / "out.wad"}) {
        SCOPED_TRACE(path.string());
        WadFile wad = threeEntries();
        try {
            wad.save(path.string());
            ADD_FAILURE() << "saved";
        } catch (const WadError& e) {
            EXPECT_STREQ(e.what(), "Error saving file.");
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir / "folder"));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// Entries edited by hand whose bytes are not all there: no byte is read from
// beyond them, and the save fails.
TEST(WriterSave, EntriesWithoutAllTheirBytesAreRefused) {
    for (bool source : {false, true}) {
        SCOPED_TRACE(source ? "fewer bytes than its size" : "no bytes at all");
        WadFile wad = threeEntries();
        // LONGNAME holds 6 bytes, so a size of 7 claims one more than there is. The other round
        // drops its data altogether and keeps that size.
        wad.editLumps()[2].size = 7;
        if (!source) wad.editLumps()[2].data = LumpData();
        TempDir dir;
        EXPECT_THROW(wad.save((dir / "out.wad").string()), WadError);
        // The throw must leave nothing behind, neither a partial output nor a temporary file
        // beside it.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

TEST(WriterSummary, LinesAndNumbers) {
    struct Case {
        std::uint32_t lumpCount;
        std::int32_t directoryOffset;
        std::int32_t discarded;
        std::int32_t deduplicated;
        const char* text;
    };
    // The length is the directory offset, taken as unsigned 32 bits, plus 16 bytes per entry,
    // summed in more than 32 bits. An offset of -1 counts as 4294967295, and one record makes it
    // 4294967311. The discarded and deduplicated lines appear for any count but zero, so negative
    // ones are printed too.
    const std::vector<Case> cases = {
        {3, 22, 0, 0, "Number of lumps : 3\nOutput WAD file size 70 bytes\n"},
        {3, 22, 2, 0,
         "Number of lumps : 3\nDuplicates entries discarded : 2\nOutput WAD file size 70 bytes\n"},
        {3, 22, 0, 5, "Number of lumps : 3\nEntries deduplicated : 5\nOutput WAD file size 70 bytes\n"},
        {3, 22, 12, 1000,
         "Number of lumps : 3\nDuplicates entries discarded : 12\nEntries deduplicated : 1000\n"
         "Output WAD file size 70 bytes\n"},
        {1, 12, -1, -2,
         "Number of lumps : 1\nDuplicates entries discarded : -1\nEntries deduplicated : -2\n"
         "Output WAD file size 28 bytes\n"},
        // The directory alone takes a file past 4 GiB: its true length.
        {0x0FFFFFFFu, 15, 0, 0, "Number of lumps : 268435455\nOutput WAD file size 4294967295 bytes\n"},
        {0x0FFFFFFFu, 31, 0, 0, "Number of lumps : 268435455\nOutput WAD file size 4294967311 bytes\n"},
        {0x10000000u, 12, 0, 0, "Number of lumps : 268435456\nOutput WAD file size 4294967308 bytes\n"},
        {0xFFFFFFFFu, 20, 0, 0, "Number of lumps : 4294967295\nOutput WAD file size 68719476740 bytes\n"},
        // The directory offset as the header's 32 bits hold it.
        {1, -1, 0, 0, "Number of lumps : 1\nOutput WAD file size 4294967311 bytes\n"},
        {0, INT32_MAX, 0, 0, "Number of lumps : 0\nOutput WAD file size 2147483647 bytes\n"},
        {1, INT32_MIN, 0, 0, "Number of lumps : 1\nOutput WAD file size 2147483664 bytes\n"},
    };
    for (const Case& c : cases) {
        // The fields are set directly and no entry is added, which allows counts such as
        // 0xFFFFFFFF that no test could build as real entries.
        WadFile wad;
        wad.lumpCount = c.lumpCount;
        wad.directoryOffset = c.directoryOffset;
        wad.discardedCount = c.discarded;
        wad.dedupCount = c.deduplicated;
        EXPECT_EQ(summaryOf(wad), c.text);
    }
}

}  // namespace
}  // namespace lumpweld::test
