// The reader: namespace tags and the namespace-end table, the map format, the
// raw name bytes and data buffers, and every kind of file it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/MalformedFiles.h"
#include "support/Platform.h"
#include "support/RunBinary.h"
#include "support/Sanitizer.h"
#include "support/WadBuilder.h"
#include "wad/WadError.h"
#include "wad/WadFile.h"

namespace lumpweld::test {
namespace {

// Gives one tag for each directory entry, in directory order, so a single comparison checks the
// whole classification, markers included.
std::vector<NamespaceTag> tagsOf(const WadFile& wad) {
    std::vector<NamespaceTag> tags;
    for (const LumpEntry& e : wad.lumps()) tags.push_back(e.namespaceTag);
    return tags;
}

// The 9 slots from a few non-zero ones.
std::vector<std::int32_t> ends(std::initializer_list<std::pair<int, std::int32_t>> set) {
    // Slots that are not named stay 0, so comparing with this table also checks that no other slot
    // was written: ends({{4, 6}}) has 6 in slot 4 and 0 in the other eight, and ends({}) is the
    // table of a file that recorded nothing.
    std::vector<std::int32_t> slots(kNamespaceCount, 0);
    for (auto [slot, value] : set) slots[static_cast<std::size_t>(slot)] = value;
    return slots;
}

// With the default state the load starts with no namespace open. Passing carried keeps what the
// load before it left open, so the order of such calls within a test matters.
WadFile loadNames(std::initializer_list<std::string_view> names, MarkerState state = MarkerState::reset) {
    return loadBytes(WadBuilder().addAll(names).build(), state);
}

// tags holds one value for each name, in the same order, with 11 for an entry outside any
// namespace.
struct NamespaceCase {
    const char* what;
    std::vector<std::string_view> names;
    std::vector<NamespaceTag> tags;
    // The whole table, not just the slots that were set. Slot t holds the index of the entry at
    // which a block with tag t last changed to tag 11, so a later block overwrites an earlier one.
    std::vector<std::int32_t> ends;
};

TEST(ReaderNamespaces, TagsAndClosingEntries) {
    // In the first case F1_START replaces the open tag 0 by 1, and F1_END at index 3 changes it to
    // 11, so slot 1 gets 3. Nothing is stacked: y gets 11 and not the outer 0. F_END at index 5
    // then follows an entry that already has tag 11, so slot 0 stays 0. A START that follows
    // another START changes the tag without recording an end.
    const std::vector<NamespaceCase> cases = {
        {"an inner namespace closes, the outer END follows a tag-11 entry",
         {"F_START", "F1_START", "x", "F1_END", "y", "F_END"},
         {0, 1, 1, 11, 11, 11},
         ends({{1, 3}})},
        {"a block at 3..6",
         {"A", "B", "C", "S_START", "a", "b", "S_END"},
         {11, 11, 11, 4, 4, 4, 11},
         ends({{4, 6}})},
        {"a later block moves the slot",
         {"A", "B", "C", "S_START", "a", "b", "S_END", "c", "S_START", "d", "S_END", "e"},
         {11, 11, 11, 4, 4, 4, 11, 11, 4, 4, 11, 11},
         ends({{4, 10}})},
        {"any END closes whatever is open", {"S_START", "a", "P_END"}, {4, 4, 11}, ends({{4, 2}})},
        {"C_END closes, a name beginning with it too; F3_END is an ordinary name; a START directly after "
         "records nothing",
         {"C_START", "x", "C_END", "y", "F3_START", "F3_END", "z", "S_END", "C_START", "c", "C_ENDX",
          "c_end"},
         {8, 8, 11, 11, 3, 3, 3, 11, 8, 8, 11, 11},
         ends({{3, 7}, {8, 10}})},
        {"C_END closes whatever is open, and C_EN does not close",
         {"S_START", "s", "C_END", "C_START", "C_EN", "C"},
         {4, 4, 11, 8, 8, 8},
         ends({{4, 2}})},
        {"a namespace running to the last entry records nothing",
         {"A", "P_START", "p", "q"},
         {11, 5, 5, 5},
         ends({})},
        {"markers are prefixes", {"F_STARTX", "a", "S_ENDING", "b"}, {0, 0, 11, 11}, ends({{0, 2}})},
        {"near-markers and lower case change nothing",
         {"S_START", "FF_STAR", "SS_EN", "PP_STAR", "s_end", "ff_end", "F_EN", "S_STAR"},
         {4, 4, 4, 4, 4, 4, 4, 4},
         ends({})},
        {"the doubled spellings are markers, prefixes too",
         {"FF_START", "a", "FF_END", "SS_START", "b", "SS_END", "PP_START", "c", "PP_END", "FF_ENDX",
          "S_START", "SS_ENDX", "PP_STARTX"},
         {0, 0, 11, 4, 4, 11, 5, 5, 11, 11, 4, 11, 5},
         ends({{0, 2}, {4, 11}, {5, 8}})},
        {"every START marker gives its own tag",
         {"F_START", "F1_START", "F2_START", "F3_START", "S_START", "P_START", "P1_START", "P2_START",
          "C_START", "F2_END"},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 11},
         ends({{8, 9}})},
        {"every END marker ends a namespace",
         {"F_START", "F_END", "F_START", "F1_END", "F_START", "F2_END", "F_START", "S_END", "S_START",
          "P_END", "P_START", "P1_END", "P1_START", "P2_END", "C_START", "C_END"},
         {0, 11, 0, 11, 0, 11, 0, 11, 4, 11, 5, 11, 6, 11, 8, 11},
         ends({{0, 7}, {4, 9}, {5, 11}, {6, 13}, {8, 15}})},
    };
    for (const NamespaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        WadBuilder b;
        for (std::string_view n : c.names) b.add(n);
        // Each load has to start with no namespace open, since some cases end inside one: the C_EN
        // case leaves tag 8 open, and the A that begins the next case must still get 11.
        WadFile wad = loadBytes(b.build());
        EXPECT_EQ(tagsOf(wad), c.tags);
        EXPECT_EQ(wad.namespaceEnds, c.ends);
    }
}

// The loads in this test depend on their order, because the open namespace outlives the WadFile
// that opened it.
TEST(ReaderNamespaces, MarkerStateCarriesIntoTheNextInput) {
    WadFile first = loadNames({"A", "P_START"});
    EXPECT_EQ(tagsOf(first), (std::vector<NamespaceTag>{11, 5}));

    // P_START in the first file left tag 5 open, so C and D get 5 without any marker of their own.
    // P_END closes it at index 2, counted within this second file, and slot 5 gets 2.
    WadFile second = loadNames({"C", "D", "P_END", "E"}, MarkerState::carried);
    EXPECT_EQ(tagsOf(second), (std::vector<NamespaceTag>{5, 5, 11, 11}));
    EXPECT_EQ(second.namespaceEnds, ends({{5, 2}}));

    // An END as the first entry closes the carried namespace but is not recorded.
    loadNames({"S_START"});
    WadFile third = loadNames({"S_END", "A"}, MarkerState::carried);
    EXPECT_EQ(tagsOf(third), (std::vector<NamespaceTag>{11, 11}));
    EXPECT_EQ(third.namespaceEnds, ends({}));

    // The carried load does no reset of its own, so without resetMarkerState the entry C would get
    // the tag 4 that S_START left open.
    loadNames({"S_START"});
    resetMarkerState();
    EXPECT_EQ(tagsOf(loadNames({"C"}, MarkerState::carried)), std::vector<NamespaceTag>{11});
}

TEST(ReaderNamespaces, WholeDirectoryIsClassifiedBeforeDataIsRead) {
    // The first record's data lies past the end; the second is a marker. The
    // load fails, but only after the marker has set the state.
    Bytes bytes;
    // Two records directly after the 12-byte header make a file of 12 + 2 * 16 = 44 bytes, while
    // the first record claims the bytes from 12 to 1012.
    appendHeader(bytes, "PWAD", 2, 12);
    appendRecord(bytes, 12, 1000, "A");
    appendRecord(bytes, 0, 0, "S_START");
    // The state is cleared here and the failing load then runs as carried, so the tag 4 that B
    // gets below can come from nothing but the S_START of the refused file.
    resetMarkerState();
    EXPECT_THROW(loadBytes(bytes, MarkerState::carried), WadError);
    EXPECT_EQ(tagsOf(loadNames({"B"}, MarkerState::carried)), std::vector<NamespaceTag>{4});
}

using SizedNames = std::vector<std::pair<std::string_view, std::size_t>>;  // name, data size

// head, then the first n map data names without data, then tail.
SizedNames withMapData(SizedNames head, std::size_t n, const SizedNames& tail = {}) {
    // Name i lands i + 1 places after the last entry of head. So n = 11 puts BEHAVIOR exactly 11
    // places after the marker, and n = 10 stops just before it. n must not exceed the length of
    // kMapDataNames.
    for (std::size_t i = 0; i < n; ++i) head.emplace_back(kMapDataNames[i], 0);
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Entries carry a data size because the size takes part in the decision: a name beginning with MAP
// is passed over from 32 bytes on.
struct MapCase {
    const char* what;
    SizedNames entries;
    // 0 when no marker is found, 1 for an episode marker, 10 for a MAP marker, and 11 for a MAP
    // marker with BEHAVIOR 11 places after it.
    MapFormat format;
};

TEST(ReaderMapFormat, FirstMapMarkerDecides) {
    // The sizes 31 and 32 sit on both sides of the limit: MAP01 with 31 bytes gives 10, with 32
    // bytes the search goes on to E1M1 and gives 1. In the case with BEHAVIOR 10 places on, the
    // list has 11 entries and the marker is at index 0, so index 11 does not exist and the look
    // ahead must stop at the end of the list.
    const std::vector<MapCase> cases = {
        {"no entries", {}, 0},
        {"no marker", {{"PLAYPAL", 10}, {"MAPX", 40}}, 0},
        {"BEHAVIOR 11 places on", withMapData({{"MAP01", 0}}, 11), 11},
        {"no BEHAVIOR", withMapData({{"MAP01", 0}}, 10, {{"MAP02", 0}}), 10},
        {"BEHAVIOR 10 places on, the list ends before the 11th",
         withMapData({{"MAP01", 0}}, 9, {{"BEHAVIOR", 0}}), 10},
        {"BEHAVIO is another name", withMapData({{"MAP01", 0}}, 10, {{"BEHAVIO", 0}}), 10},
        {"episode map", {{"PLAYPAL", 10}, {"E1M1", 0}}, 1},
        {"second and fourth bytes of an episode marker are not examined", {{"EXMY", 0}}, 1},
        {"E?X? is no marker", {{"E1X1", 0}}, 0},
        {"the first marker wins", {{"E1M1", 0}, {"MAP01", 0}}, 1},
        {"a MAP01 of 32 bytes is passed over", {{"MAP01", 32}, {"E1M1", 0}}, 1},
        {"a MAP01 of 31 bytes counts", {{"MAP01", 31}, {"E1M1", 0}}, 10},
        {"a short MAPINFO before any map counts", {{"MAPINFO", 20}, {"E1M1", 0}}, 10},
        {"a short MAPINFO with BEHAVIOR 11 places on", withMapData({{"MAPINFO", 20}}, 11), 11},
        {"a long MAPINFO is passed over", {{"MAPINFO", 40}, {"E1M1", 0}}, 1},
        {"case matters", {{"map01", 0}, {"e1m1", 0}}, 0},
    };
    for (const MapCase& c : cases) {
        SCOPED_TRACE(c.what);
        WadBuilder b;
        // The content is filler; just its length matters here.
        for (auto [name, size] : c.entries) b.add(name, std::string(size, 'm'));
        WadFile wad = loadBytes(b.build());
        EXPECT_EQ(wad.mapFormat, c.format);
        // Asking again after the load must give the stored result, so detection can be repeated on
        // a loaded file.
        EXPECT_EQ(wad.detectMapFormat(), c.format);
    }
}

TEST(ReaderEntries, NamesAndDataAreKeptExactly) {
    // The length is given because the text holds zero bytes; built from the bare literal, the view
    // would end after AB.
    const std::string_view oddName("AB\0CD\0\xff", 7);
    Bytes bytes;
    // Four records start at 24, after the header and 12 bytes of data, so the file is 24 + 4 * 16
    // = 88 bytes long.
    appendHeader(bytes, "ZZZZ", 4, 24);
    bytes.insert(bytes.end(), {'d', 'a', 't', 'a', 'x', 'y', 'z', 'w', 'v', 'u', 't', 's'});  // 12..23
    appendRecord(bytes, 12, 4, "FULLNAME");  // 8 bytes, no terminator
    appendRecord(bytes, 16, 2, oddName);
    appendRecord(bytes, 12, 4, "SAME");  // the same bytes as the first record
    // An empty entry has no bytes to read, so a position far past the end of the 88 bytes is
    // accepted and kept as it stands.
    appendRecord(bytes, 100000, 0, "EMPTY");
    WadFile wad = loadBytes(bytes);

    EXPECT_EQ(std::string(wad.magic.begin(), wad.magic.end()), "ZZZZ");
    EXPECT_EQ(wad.wadType(), kWadTypeOther);
    EXPECT_EQ(wad.lumpCount, 4u);
    EXPECT_EQ(wad.directoryOffset, 24);
    EXPECT_TRUE(wad.layoutValid);
    const std::vector<LumpEntry>& lumps = wad.lumps();
    ASSERT_EQ(lumps.size(), 4u);
    EXPECT_EQ(lumps[0].name, makeLumpName("FULLNAME"));
    // The bytes after the first zero are kept, not cleared, and the seven given bytes are filled
    // up to eight with a zero.
    EXPECT_EQ(lumps[1].name, (LumpName{'A', 'B', 0, 'C', 'D', 0, 0xff, 0}));
    const std::vector<std::pair<std::int32_t, std::string>> expected = {
        {12, "data"}, {16, "xy"}, {12, "data"}, {100000, ""}};
    for (std::size_t i = 0; i < lumps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lumps[i].filePos, expected[i].first);
        EXPECT_EQ(lumps[i].size, static_cast<std::int32_t>(expected[i].second.size()));
        EXPECT_EQ(textOf(lumps[i]), expected[i].second);
        // Records 0 and 2 name the same bytes, yet loading does not mark them as shared.
        EXPECT_FALSE(lumps[i].shared);
    }
    // Nothing is read yet: every entry's handle points at its place in the one
    // open input, so records over the same bytes hold equal handles.
    EXPECT_EQ(lumps[0].data, lumps[2].data);
    EXPECT_EQ(lumps[1].data.source(), lumps[0].data.source());
    // Record 1 starts at 16 and record 0 at 12. The test compares the distance, not the absolute
    // position.
    EXPECT_EQ(lumps[1].data.pos(), lumps[0].data.pos() + 4);
}

TEST(ReaderEntries, DirectoryBeforeTheData) {
    WadBuilder b;
    b.directoryFirst = true;
    b.add("A", "first").add("M").add("B", "second");
    WadFile wad = loadBytes(b.build());
    EXPECT_EQ(wad.directoryOffset, 12);
    const std::vector<LumpEntry>& lumps = wad.lumps();
    ASSERT_EQ(lumps.size(), 3u);
    // The header and three records take 12 + 3 * 16 = 60 bytes, so the data starts there. The 5
    // bytes of "first" put "second" at 65, as M between them has no data.
    EXPECT_EQ(lumps[0].filePos, 60);
    EXPECT_EQ(lumps[2].filePos, 65);
    EXPECT_EQ(textOf(lumps[0]), "first");
    EXPECT_EQ(textOf(lumps[2]), "second");
}

// The list also holds odd files that must load, so each case states its expected outcome, and both
// paths out of the try block check it.
TEST(ReaderErrors, MalformedFiles) {
    for (const MalformedFile& c : malformedFiles()) {
        SCOPED_TRACE(c.label);
        try {
            WadFile wad = loadBytes(c.bytes);
            EXPECT_TRUE(c.loads) << "loaded";
            EXPECT_EQ(static_cast<std::uint32_t>(wad.entryCount()), c.entries);
            // A file without entries must leave the derived values at their zero state, not just
            // give an empty list.
            if (c.entries == 0) {
                EXPECT_EQ(wad.namespaceEnds, ends({}));
                EXPECT_EQ(wad.mapFormat, 0);
            }
        } catch (const WadError& e) {
            EXPECT_FALSE(c.loads) << "refused";
            // Each refused file in the list gives this same text, which differs from the one for a
            // file that is not there.
            EXPECT_STREQ(e.what(), "Error reading file.");
        }
    }
}

TEST(ReaderErrors, MissingFile) {
    TempDir dir;
    try {
        WadFile wad((dir / "absent.wad").string());
        ADD_FAILURE() << "loaded";
    } catch (const WadError& e) {
        EXPECT_STREQ(e.what(), "Error loading file.");
    }
}

// Records that all point into the same stretch of a file cost its bytes once:
// the binary's peak memory stays near the file's size, whether the merge keeps
// one of them or, with -d -c, keeps and compares all of them.
TEST(ReaderMemory, RecordsOverTheSameBytesCostThemOnce) {
    // An ordinary if keeps the rest of the test compiled on Windows too, and GTEST_SKIP returns
    // from the test body.
    if (kWindows)
        GTEST_SKIP() << "the peak memory is measured by the preload shim (LD_PRELOAD), which a "
                        "Windows program does not take, and Wine gives none of another process";
#ifdef LUMPWELD_TEST_ASAN
    GTEST_SKIP() << "AddressSanitizer's own memory hides the program's";
#endif
    // Holding the stretch once for each record would take about 2000 MiB, far above the limit
    // below, so a copy per record cannot go unnoticed.
    constexpr std::int32_t kStretch = 1 << 20;
    constexpr std::uint32_t kRecords = 2000;
    Bytes bytes;
    appendHeader(bytes, "PWAD", kRecords, 12 + kStretch);
    // i * 131 alone would repeat every 256 bytes. Adding i >> 9 shifts the pattern every 512
    // bytes, so it repeats only after 131072, and data copied from a wrong offset shows up in the
    // final comparison. The largest product, about 137 million, fits in 32 bits.
    for (std::int32_t i = 0; i < kStretch; ++i)
        bytes.push_back(static_cast<std::uint8_t>(i * 131 + (i >> 9)));
    for (std::uint32_t i = 0; i < kRecords; ++i) appendRecord(bytes, 12, kStretch, "L");
    TempDir dir;
    writeFile(dir / "shared.wad", bytes);

    for (bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "-d -c" : "plain");
        std::vector<std::string> args = {"-i", "shared.wad", "-o", "out.wad"};
        if (compact) args.insert(args.begin(), {"-d", "-c"});
        RunResult r;
        const long peakKiB = peakMemoryKiB(args, dir.path(), r);
        // The status comes first, since a run that stopped early would use little memory and seem
        // to meet the limit.
        ASSERT_EQ(r.status, 0) << r.out;
        ASSERT_GE(peakKiB, 0) << "the peak memory could not be measured";
        // The file has 12 + 1048576 + 32000 = 1080588 bytes, about 1055 KiB. With a tenth added
        // and 32 MiB for the program itself, the limit is about 33900 KiB.
        const double limitKiB = 1.1 * static_cast<double>(bytes.size()) / 1024 + 32 * 1024;
        EXPECT_LT(static_cast<double>(peakKiB), limitKiB);
        const Bytes out = readFile(dir / "out.wad");
        // The stretch is stored once in both runs and the directory alone differs: one record
        // gives 1048604 bytes, 2000 records give 1080588.
        EXPECT_EQ(out.size(), 12 + std::size_t{kStretch} + 16u * (compact ? kRecords : 1u));
        EXPECT_TRUE(std::equal(bytes.begin() + 12, bytes.begin() + 12 + kStretch, out.begin() + 12));
    }
}

// An input that cannot seek is read into memory first and then loaded like a
// file: the output and the console lines are those of the plain run. It is
// read as far as its header and directory name bytes and no further, however
// long the stream goes on: the feeder is cut off (and says so in a file named
// cut) before it has written all of 64 MiB more.
TEST(ReaderPipes, InputThatCannotSeekLoadsLikeAFile) {
    WadBuilder b;
    // With the directory ahead of the data, the end of the directory is not the end of the WAD, so
    // how far to read has to come from the records.
    b.directoryFirst = true;
    // 70000 bytes are more than the 65536 a Linux pipe holds by default, so the file cannot lie in
    // the pipe as a whole and has to arrive in pieces.
    b.add("S_START").add("SPR", "sprite").add("S_END").add("E1M1").add("THINGS", std::string(70000, 't'));
    TempDir dir;
    b.write(dir / "a.wad");
    const RunResult plain = runBinary({"-c", "-i", "a.wad", "-o", "out.wad"}, dir.path());
    ASSERT_EQ(plain.status, 0) << plain.out;
    // Taken now because the later runs write to the same out.wad.
    const Bytes plainOut = readFile(dir / "out.wad");

#ifdef _WIN32
    // Windows has neither /dev/stdin nor FIFOs: a named pipe, which may go on
    // after the WAD.
    for (const bool goesOn : {false, true}) {
        SCOPED_TRACE(goesOn ? "and 64 MiB after it" : "the WAD alone");
        Bytes bytes = readFile(dir / "a.wad");
        // The added bytes are zeros and belong to no record, so neither the output nor the console
        // lines may change.
        if (goesOn) bytes.resize(bytes.size() + (64 << 20));
        InputPipe pipe;
        const RunResult piped = runBinary({"-c", "-i", pipe.name(), "-o", "out.wad"}, dir.path(), {},
                                          [&](pid_t pid) { pipe.feedOnceOpened(pid, bytes); });
        std::string expected = plain.out;
        // 13 is the length of "Loading a.wad". The name of the input is the one difference allowed
        // in the console text.
        expected.replace(expected.find("Loading a.wad"), 13, "Loading " + pipe.name());
        EXPECT_EQ(piped.out, expected);
        EXPECT_EQ(piped.status, 0);
        EXPECT_EQ(readFile(dir / "out.wad"), plainOut);
    }
#else
    // When the reader closes its end early, head fails to write and the shell creates cut. If all
    // 64 MiB are taken, head succeeds and no such file appears.
    const std::string endless = "{ cat a.wad; head -c 64M /dev/zero || touch cut; }";
    struct Case {
        const char* what;
        std::string input;
        // It ends in | or &&, or in variable settings for the binary, so that the binary's own
        // command line can follow directly.
        std::string feed;  // a shell command run before the binary, its output piped in
        bool goesOn;       // the stream goes on after the WAD
    };
    const std::vector<Case> cases = {
        {"standard input from a pipe", "/dev/stdin", "cat a.wad |", false},
        {"a FIFO", "fifo", "mkfifo fifo && (cat a.wad > fifo &) &&", false},
        // Through the test's shim: the first read is interrupted.
        {"a FIFO whose read is interrupted", "fifo",
         "mkfifo fifo && (cat a.wad > fifo &) && LD_PRELOAD='" + std::string(LUMPWELD_SHIM) +
             "' LUMPWELD_SHIM_READ_EINTR=1 ASAN_OPTIONS=verify_asan_link_order=0",
         false},
        {"standard input that goes on", "/dev/stdin", endless + " |", true},
        {"a FIFO that goes on", "fifo", "mkfifo fifo && { " + endless + " > fifo & } &&", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Files from the case before are removed first, so an old out.wad or cut cannot satisfy
        // the checks. The binary's status is saved in s because wait would replace it, and wait
        // lets a feeder started in the background by this shell finish before the test looks for
        // cut.
        const std::string command = "rm -f fifo out.wad cut && " + c.feed + " '" + binaryPath() + "' -c -i " +
                                    c.input + " -o out.wad; s=$?; wait; exit $s";
        const RunResult piped = runProgram("/bin/sh", {"-c", command}, dir.path());
        std::string expected = plain.out;
        expected.replace(expected.find("Loading a.wad"), 13, "Loading " + c.input);
        EXPECT_EQ(piped.out, expected);
        EXPECT_EQ(piped.status, 0);
        EXPECT_EQ(readFile(dir / "out.wad"), plainOut);
        // The feeds that end with the WAD never create cut, so the file must be absent for them
        // and present for the two that go on.
        EXPECT_EQ(std::filesystem::exists(dir / "cut"), c.goesOn) << "the stream after the WAD was read";
    }
#endif
}

TEST(ReaderRealData, Freedoom2LoadsEveryEntryOfItsHeader) {
    const std::filesystem::path path = "/usr/share/games/doom/freedoom2.wad";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not installed";
    // The header is read here without WadFile, so the expected count, at byte 4, and directory
    // offset, at byte 8, do not depend on the code under test.
    Bytes head(12);
    {
        std::ifstream f(path, std::ios::binary);
        f.read(reinterpret_cast<char*>(head.data()), 12);
        ASSERT_TRUE(f);
    }
    const std::uint32_t count = le32At(head.data() + 4);
    // The file is opened directly by its path, not through loadBytes, so the marker state has to
    // be cleared by hand.
    resetMarkerState();
    WadFile wad(path.string());
    EXPECT_EQ(wad.lumpCount, count);
    // lumpCount repeats the header, while entryCount tells how many entries are held; both must
    // match, so no record was dropped.
    EXPECT_EQ(static_cast<std::uint32_t>(wad.entryCount()), count);
    EXPECT_EQ(wad.directoryOffset, static_cast<std::int32_t>(le32At(head.data() + 8)));
    EXPECT_EQ(wad.wadType(), kWadTypeIwad);
    EXPECT_EQ(wad.mapFormat, 10);
    // Leaves no open namespace behind for a later load in the same process.
    resetMarkerState();
}

}  // namespace
}  // namespace lumpweld::test
