// Whole runs of the built binary on small WADs: the merge rules as they reach
// the output file, the output's type, compaction, and what happens to the
// file system around the output.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "support/Platform.h"
#include "support/RunBinary.h"
#include "support/WadBuilder.h"

namespace lumpweld::test {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
// Gives the permission bits with setuid, setgid and sticky, but without the file type. stat
// follows links, so a link yields its target's mode. A failed stat is recorded by the non-fatal
// EXPECT_EQ and the zeroed struct makes the result 0.
unsigned fileMode(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}
#endif

TEST(EndToEndMerge, FirstEntryOfANameWins) {
    TempDir dir;
    // The first four entries survive and the second COLORMAP is dropped in favour of "cm". Names
    // with an inner zero byte need a string_view with an explicit length, since a plain literal
    // would be cut at "AB".
    WadBuilder()
        .add("PLAYPAL", "pal-a")
        .add("COLORMAP", "cm")
        .add(std::string_view("AB\0X", 4), "x")
        .add("DEMO1", "d1")
        .add("COLORMAP", "again")  // a duplicate within the same input
        .write(dir / "a.wad");
    WadBuilder b;
    // Only b sets directoryFirst, so the two inputs differ in arrangement, while the expected
    // output has one fixed order: header, data, directory.
    b.directoryFirst = true;
    b.add("PLAYPAL", "pal-b")
        .add(std::string_view("AB\0Y", 4), "y")  // differs from AB\0X after the zero byte only
        .add("TEXTURE1", "tex")
        .add("DEMO1", "d1b")
        .write(dir / "b.wad");

    RunResult r = runBinary({"-i", "a.wad", "-i", "b.wad", "-o", "out.wad"}, dir.path());
    // Six entries are kept. Three are discarded: the second COLORMAP of a, and PLAYPAL and DEMO1
    // of b. The size is 26 bytes of header and data plus 6 records of 16, which makes 122.
    expectStreams(r, loading({"a.wad", "b.wad"}) + writing("out.wad") + summary(6, 3, 0, 122), 0);

    Bytes expected;
    // The directory offset is the 12 bytes of the header plus 14 bytes of data, so 26. The records
    // below are spelled out by hand instead of coming from WadBuilder, which checks exact
    // positions independently of the builder.
    appendHeader(expected, "PWAD", 6, 26);
    appendText(expected, "pal-acmxd1ytex");  // pal-a cm x d1 y tex, from 12 to 26
    appendRecord(expected, 12, 5, "PLAYPAL");
    appendRecord(expected, 17, 2, "COLORMAP");
    appendRecord(expected, 19, 1, std::string_view("AB\0X", 4));
    appendRecord(expected, 20, 2, "DEMO1");
    appendRecord(expected, 22, 1, std::string_view("AB\0Y", 4));
    appendRecord(expected, 23, 3, "TEXTURE1");
    EXPECT_EQ(readFile(dir / "out.wad"), expected);
}

// One map layout to test. With behavior set, a map has eleven data entries instead of ten, so
// discarded is 12 instead of 11, the marker included.
struct MapCase {
    const char* label;
    const char* firstMap;
    const char* secondMap;
    bool behavior;
    int discarded;  // the duplicate marker and the entries of its map
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of MapCase. Without it a failure would show the raw bytes of the struct.
void PrintTo(const MapCase& c, std::ostream* os) {
    *os << c.label;
}

class EndToEndMaps : public testing::TestWithParam<MapCase> {};

// A map of the given marker, its data bytes naming their input.
void addMap(WadBuilder& w, const MapCase& c, const std::string& marker, const std::string& from) {
    // The marker itself is empty. Each data entry holds its input's tag and its own name, so an
    // entry taken from the wrong input or put under the wrong name changes the output bytes.
    w.add(marker);
    for (std::size_t i = 0; i < (c.behavior ? 11u : 10u); ++i)
        w.add(kMapDataNames[i], from + ":" + std::string(kMapDataNames[i]));
}

TEST_P(EndToEndMaps, DuplicateMapIsSkippedWhole) {
    const MapCase& c = GetParam();
    TempDir dir;
    WadBuilder a, b, expected;
    addMap(a, c, c.firstMap, "a");
    a.write(dir / "a.wad");
    // b's first map is a duplicate; the entry right after its span is not part of it.
    addMap(b, c, c.firstMap, "b");
    // BLUMP stands directly behind the duplicate map. If the skipped span ran one entry too far,
    // BLUMP would be lost; if it ended too early, an entry tagged "b:" would be left in the
    // output.
    b.add("BLUMP", "b");
    addMap(b, c, c.secondMap, "b2");
    b.write(dir / "b.wad");

    // Without the behavior entry this makes 11 + 1 + 11 = 23 entries kept and 11 discarded, which
    // together are the 34 entries of both inputs.
    addMap(expected, c, c.firstMap, "a");
    expected.add("BLUMP", "b");
    addMap(expected, c, c.secondMap, "b2");

    RunResult r = runBinary({"-i", "a.wad", "-i", "b.wad", "-o", "out.wad"}, dir.path());
    const Bytes bytes = expected.build();
    // The entry count and file size come from the expected container, so they follow the
    // parameter. Only the discarded count is written out in each case, because the expected
    // container cannot tell it.
    expectStreams(r,
                  loading({"a.wad", "b.wad"}) + writing("out.wad") +
                      summary(static_cast<unsigned>(expected.lumps.size()), c.discarded, 0,
                              static_cast<unsigned>(bytes.size())),
                  0);
    EXPECT_EQ(readFile(dir / "out.wad"), bytes);
}

// The empty first argument leaves the suite without a prefix, so the labels alone tell the cases
// apart. They must be unique and made of letters and digits, as GoogleTest builds the test names
// from them.
INSTANTIATE_TEST_SUITE_P(, EndToEndMaps,
                         testing::Values(MapCase{"Numbered", "MAP01", "MAP02", false, 11},
                                         MapCase{"NumberedWithBehavior", "MAP01", "MAP02", true, 12},
                                         MapCase{"Episode", "E1M1", "E1M2", false, 11}),
                         [](const testing::TestParamInfo<MapCase>& info) {
                             return std::string(info.param.label);
                         });

TEST(EndToEndMerge, NamespacesOfAllInputsAreJoined) {
    TempDir dir;
    // This input fixes the order of the output: flats first, then sprites. c has its sprites
    // before its flats, yet its entries are expected in the sections opened here.
    WadBuilder()
        .addAll({"F_START"})
        .add("FLAT1", "f1")
        .addAll({"F_END", "S_START"})
        .add("SPR1", "s1")
        .addAll({"S_END"})
        .write(dir / "a.wad");
    // PLAYPAL lies outside any section, so it is appended after a's S_END, while FLAT2 goes in
    // front of a's F_END.
    WadBuilder()
        .addAll({"F_START"})
        .add("FLAT2", "f2")
        .addAll({"F_END"})
        .add("PLAYPAL", "pal")
        .write(dir / "b.wad");
    WadBuilder()
        .addAll({"S_START"})
        .add("SPR2", "s2")
        .addAll({"S_END", "F_START"})
        .add("FLAT3", "f3")
        .addAll({"F_END"})
        .write(dir / "c.wad");

    RunResult r = runBinary({"-i", "a.wad", "-i", "b.wad", "-i", "c.wad", "-o", "out.wad"}, dir.path());
    // The inputs hold 6 + 4 + 6 = 16 entries, of which 10 are kept and 6 discarded. Inside a
    // section, the entries keep the order of their inputs: FLAT1, FLAT2, FLAT3.
    const Bytes expected = WadBuilder()
                               .addAll({"F_START"})
                               .add("FLAT1", "f1")
                               .add("FLAT2", "f2")
                               .add("FLAT3", "f3")
                               .addAll({"F_END", "S_START"})
                               .add("SPR1", "s1")
                               .add("SPR2", "s2")
                               .addAll({"S_END"})
                               .add("PLAYPAL", "pal")
                               .build();
    // Discarded: F_START and F_END of b, all four markers of c.
    expectStreams(r,
                  loading({"a.wad", "b.wad", "c.wad"}) + writing("out.wad") +
                      summary(10, 6, 0, static_cast<unsigned>(expected.size())),
                  0);
    EXPECT_EQ(readFile(dir / "out.wad"), expected);
}

// A spelling takes its plain name when any input of the run holds it, the
// later ones too, with -d as well; a sprite entry whose views an earlier input
// draws goes; C_END closes the colormaps.
TEST(EndToEndMerge, SpellingsSpritesAndColormapsFollowTheWholeRun) {
    TempDir dir;
    // SS_START and SS_END come out as S_START and S_END because b holds the plain names. FF_START
    // and FF_END stay as they are, since neither input has F_START or F_END.
    WadBuilder()
        .add("SS_START")
        .add("TROOA0", "a0")
        .addAll({"SS_END", "FF_START"})
        .add("FLAT", "fa")
        .addAll({"FF_END", "C_START"})
        .add("BLUEMAP", "bm")
        .add("C_END")
        .write(dir / "a.wad");
    // TROOA1 is dropped because TROOA0 in a already covers frame A: rotation 0 stands for every
    // view. TROOB1 is another frame and stays.
    WadBuilder()
        .add("S_START")
        .add("TROOA1", "a1")
        .add("TROOB1", "b1")
        .addAll({"S_END", "C_START"})
        .add("GREENMAP", "gm")
        .add("C_END")
        .write(dir / "b.wad");
    // The inputs hold 9 + 7 = 16 entries together, so the entries in expected and the discarded
    // count must add up to 16: 11 + 5 without -d, 16 + 0 with it.
    struct Case {
        bool allowDuplicates;
        WadBuilder expected;
        int discarded;
    };
    // The five discarded entries of the first case are TROOA1 and b's four markers. In the second
    // case b's start markers and contents still go in front of the end markers of a's sections,
    // and the surplus S_END and C_END land at the very end.
    const std::vector<Case> cases = {
        {false,
         WadBuilder()
             .add("S_START")
             .add("TROOA0", "a0")
             .add("TROOB1", "b1")
             .addAll({"S_END", "FF_START"})
             .add("FLAT", "fa")
             .addAll({"FF_END", "C_START"})
             .add("BLUEMAP", "bm")
             .add("GREENMAP", "gm")
             .add("C_END"),
         5},
        {true,
         WadBuilder()
             .add("S_START")
             .add("TROOA0", "a0")
             .add("S_START")
             .add("TROOA1", "a1")
             .add("TROOB1", "b1")
             .addAll({"S_END", "FF_START"})
             .add("FLAT", "fa")
             .addAll({"FF_END", "C_START"})
             .add("BLUEMAP", "bm")
             .add("C_START")
             .add("GREENMAP", "gm")
             .addAll({"C_END", "S_END", "C_END"}),
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.allowDuplicates ? "-d" : "no -d");
        std::vector<std::string> args = {"-i", "a.wad", "-i", "b.wad", "-o", "out.wad"};
        if (c.allowDuplicates) args.insert(args.begin(), "-d");
        RunResult r = runBinary(args, dir.path());
        const Bytes expected = c.expected.build();
        expectStreams(r,
                      loading({"a.wad", "b.wad"}) + writing("out.wad") +
                          summary(c.expected.lumps.size(), c.discarded, 0, expected.size()),
                      0);
        EXPECT_EQ(readFile(dir / "out.wad"), expected);
    }
}

TEST(EndToEndMerge, AllowDuplicatesKeepsEveryEntryInInputOrder) {
    TempDir dir;
    // Neither input has section markers, so -d gives plain concatenation here. With sections,
    // entries are still moved into them, as the -d case of the test above shows.
    WadBuilder().add("PLAYPAL", "1").add("MAP01").add("THINGS", "a").write(dir / "a.wad");
    WadBuilder().add("PLAYPAL", "2").add("MAP01").add("THINGS", "b").write(dir / "b.wad");

    RunResult r = runBinary({"-d", "-i", "a.wad", "-i", "b.wad", "-o", "out.wad"}, dir.path());
    const Bytes expected = WadBuilder()
                               .add("PLAYPAL", "1")
                               .add("MAP01")
                               .add("THINGS", "a")
                               .add("PLAYPAL", "2")
                               .add("MAP01")
                               .add("THINGS", "b")
                               .build();
    // All 6 entries stay, also the second MAP01 and its THINGS. The size is 12 + 4 bytes of data +
    // 6 * 16 = 112.
    expectStreams(r, loading({"a.wad", "b.wad"}) + writing("out.wad") + summary(6, 0, 0, 112), 0);
    EXPECT_EQ(readFile(dir / "out.wad"), expected);
}

TEST(EndToEndCompact, EqualDataIsStoredOnceAtTheFirstCopy) {
    TempDir dir;
    // Here M1 is an empty entry between two with data, so it takes the position where B's data
    // starts, 19, without moving it.
    WadBuilder().add("PLAYPAL", "pal").add("A", "same").add("M1").add("B", "other").write(dir / "a.wad");
    WadBuilder()
        .add("PLAYPAL", "xyz")  // discarded by name before compaction
        .add("C", "same")
        .add("M2")
        .add("D", "other")
        .add("E", "samex")  // the size of "other", other bytes
        .add("F", "sam")    // a prefix of "same"
        .write(dir / "b.wad");

    RunResult r = runBinary({"-i", "a.wad", "-i", "b.wad", "-c", "-o", "out.wad"}, dir.path());
    // The 1 is the PLAYPAL of b, dropped by name; the 2 are C and D, which share data. Shared
    // entries still count among the 9 written, as each keeps its own directory record.
    expectStreams(
        r, loading({"a.wad", "b.wad"}) + writing("out.wad") + "Deduplicating...\n" + summary(9, 1, 2, 176),
        0);

    Bytes expected;
    appendHeader(expected, "PWAD", 9, 32);
    appendText(expected, "palsameothersamexsam");  // pal same other samex sam, from 12 to 32
    appendRecord(expected, 12, 3, "PLAYPAL");
    appendRecord(expected, 15, 4, "A");
    appendRecord(expected, 19, 0, "M1");
    appendRecord(expected, 19, 5, "B");
    appendRecord(expected, 15, 4, "C");   // shares A's bytes
    appendRecord(expected, 24, 0, "M2");  // empty entries are never shared
    appendRecord(expected, 19, 5, "D");   // shares B's bytes
    appendRecord(expected, 24, 5, "E");
    appendRecord(expected, 29, 3, "F");
    const Bytes written = readFile(dir / "out.wad");
    EXPECT_EQ(written, expected);
    // The data ends at 32, where the directory starts, and a record takes 16 bytes, so 32 + 144 =
    // 176, the size the summary reports.
    EXPECT_EQ(written.size(), 32u + 16u * 9u);
}

TEST(EndToEndCompact, WithoutEqualDataOnlyTheLineIsAdded) {
    TempDir dir;
    WadBuilder().add("A", "one").add("B", "two").write(dir / "a.wad");
    WadBuilder().add("C", "three").write(dir / "b.wad");
    // The expected text is split here because compaction prints its line between the writing line
    // and the summary. The size is 12 + 11 bytes of data + 3 * 16 = 71 with and without -c.
    const std::string head = loading({"a.wad", "b.wad"}) + writing("out.wad");
    const std::string tail = summary(3, 0, 0, 71);

    RunResult plain = runBinary({"-i", "a.wad", "-i", "b.wad", "-o", "out.wad"}, dir.path());
    expectStreams(plain, head + tail, 0);
    const Bytes plainBytes = readFile(dir / "out.wad");

    RunResult compacted = runBinary({"-i", "a.wad", "-i", "b.wad", "-o", "out.wad", "-c"}, dir.path());
    expectStreams(compacted, head + "Deduplicating...\n" + tail, 0);
    EXPECT_EQ(readFile(dir / "out.wad"), plainBytes);
    // Comparing with a built file as well makes sure that the two runs are not merely wrong in the
    // same way.
    EXPECT_EQ(plainBytes, WadBuilder().add("A", "one").add("B", "two").add("C", "three").build());
}

// One combination of input types and options. The args must name w0.wad, w1.wad and so on in index
// order, because the test builds its expected entries and loading lines in that order.
struct TypeCase {
    const char* label;
    std::vector<std::string> magics;  // of w0.wad, w1.wad, ...
    std::vector<std::string> args;    // the whole command line
    std::string expected;
};

// As with MapCase, GoogleTest needs this overload beside the type to print a readable parameter.
void PrintTo(const TypeCase& c, std::ostream* os) {
    *os << c.label;
}

class EndToEndTypes : public testing::TestWithParam<TypeCase> {};

TEST_P(EndToEndTypes, OutputTypeFollowsInputsAndOptions) {
    const TypeCase& c = GetParam();
    TempDir dir;
    WadBuilder expected;
    expected.magic = c.expected;
    std::string tail;
    // Each input gets one entry with a name of its own, L0, L1 and so on, so none is discarded.
    // The data is equal throughout but stored each time, as no case passes -c. Two inputs give 12
    // + 2 * 4 + 2 * 16 = 52 bytes.
    for (std::size_t i = 0; i < c.magics.size(); ++i) {
        WadBuilder w;
        w.magic = c.magics[i];
        const std::string name = "w" + std::to_string(i) + ".wad";
        w.add("L" + std::to_string(i), "data").write(dir / name);
        expected.add("L" + std::to_string(i), "data");
        tail += "Loading " + name + "\n";
    }
    const Bytes bytes = expected.build();
    const auto count = static_cast<unsigned>(c.magics.size());
    tail += writing("out.wad") + summary(count, 0, 0, static_cast<unsigned>(bytes.size()));

    expectStreams(runBinary(c.args, dir.path()), tail, 0);
    EXPECT_EQ(readFile(dir / "out.wad"), bytes);
}

// An IWAD at any place among the inputs makes the output an IWAD, unless -P or -I decides it.
// Those options are tried before, between and after the inputs, so their place must not matter.
// Lower-case "iwad" does not count as IWAD.
INSTANTIATE_TEST_SUITE_P(
    , EndToEndTypes,
    testing::Values(
        TypeCase{"OnlyPwads", {"PWAD", "PWAD"}, {"-i", "w0.wad", "-i", "w1.wad", "-o", "out.wad"}, "PWAD"},
        TypeCase{"IwadFirst", {"IWAD", "PWAD"}, {"-i", "w0.wad", "-i", "w1.wad", "-o", "out.wad"}, "IWAD"},
        TypeCase{"IwadLast",
                 {"PWAD", "PWAD", "IWAD"},
                 {"-i", "w0.wad", "-i", "w1.wad", "-i", "w2.wad", "-o", "out.wad"},
                 "IWAD"},
        TypeCase{"OtherIdentificationsCountAsPwad",
                 {"ABCD", "iwad"},
                 {"-i", "w0.wad", "-i", "w1.wad", "-o", "out.wad"},
                 "PWAD"},
        TypeCase{"ForcedPwadOverAnIwad",
                 {"IWAD", "PWAD"},
                 {"-P", "-i", "w0.wad", "-i", "w1.wad", "-o", "out.wad"},
                 "PWAD"},
        TypeCase{"ForcedPwadGivenLast",
                 {"PWAD", "IWAD"},
                 {"-i", "w0.wad", "-i", "w1.wad", "-o", "out.wad", "-P"},
                 "PWAD"},
        TypeCase{"ForcedIwadOverPwads",
                 {"PWAD", "PWAD"},
                 {"-i", "w0.wad", "-I", "-i", "w1.wad", "-o", "out.wad"},
                 "IWAD"}),
    [](const testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.label); });

TEST(EndToEndMerge, InputsWithoutEntriesGiveAHeaderOnly) {
    TempDir dir;
    WadBuilder().write(dir / "a.wad");
    WadBuilder iwad;
    iwad.magic = "IWAD";
    iwad.write(dir / "b.wad");

    // The same file is given twice, which is allowed and loads it twice. With no data the
    // directory offset is 12, right behind the header, and the whole file is those 12 bytes.
    RunResult r = runBinary({"-i", "a.wad", "-i", "a.wad", "-o", "out.wad"}, dir.path());
    expectStreams(r, loading({"a.wad", "a.wad"}) + writing("out.wad") + summary(0, 0, 0, 12), 0);
    Bytes expected;
    appendHeader(expected, "PWAD", 0, 12);
    EXPECT_EQ(readFile(dir / "out.wad"), expected);

    // b has no entries, yet its type alone turns the output into an IWAD. Compaction must also
    // cope with an empty list, and it still prints its line.
    r = runBinary({"-c", "-i", "a.wad", "-i", "b.wad", "-o", "out.wad"}, dir.path());
    expectStreams(
        r, loading({"a.wad", "b.wad"}) + writing("out.wad") + "Deduplicating...\n" + summary(0, 0, 0, 12), 0);
    expected.clear();
    appendHeader(expected, "IWAD", 0, 12);
    EXPECT_EQ(readFile(dir / "out.wad"), expected);
}

void writeInputsAB(const TempDir& dir) {
    wadA().write(dir / "a.wad");
    wadB().write(dir / "b.wad");
}

// The lines a run on a.wad and b.wad prints first. The writing line is left to the tests, because
// the output's name differs between them.
const std::string kRunAB = loading({"a.wad", "b.wad"});

// The file at the output's name, or at the end of a link there, takes the
// merge's bytes, however long it was; nothing else changes.
TEST(EndToEndOutput, AnExistingTargetGetsReplaced) {
    const struct {
        const char* what;
        const char* output;  // the name given to -o
        const char* target;  // the file that takes the merge's bytes
    } cases[] = {
        {"an input", "a.wad", "a.wad"},
        {"a longer file", "out.wad", "out.wad"},
        {"a link to a longer file", "out.wad", "real/target.wad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeInputsAB(dir);
        const fs::path target = dir / c.target;
        // For the input case the file is already there. The others get 5000 bytes, far more than
        // the 66 of the merge, so a target overwritten without being cut short would keep a tail
        // of 0xAA and fail.
        if (!fs::exists(target)) {
            fs::create_directories(target.parent_path());
            writeFile(target, Bytes(5000, 0xAA));
        }
        // Only the link case has an output name that differs from its target. The link's text is
        // relative and is resolved from the folder that holds the link, which is dir.
        if (std::string(c.output) != c.target) {
            std::error_code made;
            fs::create_symlink(c.target, dir / c.output, made);
            // On Windows creating a link can need a privilege, so a failure there only leaves this
            // case out. Elsewhere it fails the test.
            if (kWindows && made) {
                std::cout << "[          ] " << c.what << " is left out: no symbolic link can be made here ("
                          << made.message() << ")\n";
                continue;
            }
            ASSERT_FALSE(made) << made.message();
        }
        // Taken after the set-up and before the run, with just the target's entry changed. A
        // leftover temporary file, a link replaced by a file or a changed input therefore shows up
        // as a difference.
        FolderTree expected = folderTree(dir.path());
        expected[c.target] = fileEntry(mergedAB());

        RunResult r = runBinary({"-i", "a.wad", "-i", "b.wad", "-o", c.output}, dir.path());
        expectStreams(r, kRunAB + writing(c.output) + summary(3, 1, 0, 66), 0);
        EXPECT_EQ(folderTree(dir.path()), expected);
    }
}

TEST(EndToEndOutput, UnwritableOutputChangesNothing) {
    // An existing folder, a missing folder, and a missing folder inside an existing one. None of
    // them may be created or removed by the failed run.
    for (const std::string name : {"sub", "missing/out.wad", "sub/missing/out.wad"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        writeInputsAB(dir);
        fs::create_directory(dir / "sub");
        writeFile(dir / "sub" / "keep.txt", toBytes("kept"));
        const FolderTree before = folderTree(dir.path());

        RunResult r = runBinary({"-i", "a.wad", "-i", "b.wad", "-o", name}, dir.path());
        // The writing line comes before the attempt to save, so it is printed even though saving
        // fails. The error takes the place of the summary and the exit code is 1.
        expectStreams(r, kRunAB + writing(name) + "Error saving file. : " + name + "\n", 1);
        EXPECT_EQ(folderTree(dir.path()), before);
    }
}

TEST(EndToEndOutput, NewFilesFollowTheUmaskExistingFilesKeepTheirMode) {
#ifdef _WIN32
    GTEST_SKIP() << kPosixModes;
#else
    struct ModeCase {
        mode_t umask;
        int existingMode;  // -1: no file before the run
        unsigned expected;
    };
    // New files get 0666 without the bits of the umask: 022 gives 0644 and 077 gives 0600.
    // Existing files keep their mode: 0664 stays 0664 even under 077, which would have made a new
    // file 0600.
    const ModeCase cases[] = {
        {022, -1, 0644},   {077, -1, 0600}, {0, -1, 0666},
        {022, 0600, 0600}, {0, 0640, 0640}, {077, 0664, 0664},
    };
    for (const ModeCase& c : cases) {
        // std::oct stays in force for the second number too, so the -1 of a case without a file is
        // shown as a long octal number.
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << c.umask << " existing " << c.existingMode);
        TempDir dir;
        writeInputsAB(dir);
        if (c.existingMode >= 0) {
            writeFile(dir / "out.wad", Bytes(10, 1));
            // The mode is set explicitly after writing, so it does not depend on the umask the
            // tests themselves run under.
            fs::permissions(dir / "out.wad", static_cast<fs::perms>(c.existingMode));
        }
        const mode_t mask = c.umask;
        RunResult r =
            runBinary({"-i", "a.wad", "-i", "b.wad", "-o", "out.wad"}, dir.path(), [mask] { ::umask(mask); });
        expectStreams(r, kRunAB + writing("out.wad") + summary(3, 1, 0, 66), 0);
        EXPECT_EQ(fileMode(dir / "out.wad"), c.expected);
        EXPECT_EQ(readFile(dir / "out.wad"), mergedAB());
    }
#endif
}

// Windows calls it NUL.
TEST(EndToEndOutput, DevNullAcceptsTheOutput) {
    const std::string null = kWindows ? "NUL" : "/dev/null";
    TempDir dir;
    writeInputsAB(dir);
    const FolderTree before = folderTree(dir.path());
    RunResult r = runBinary({"-i", "a.wad", "-i", "b.wad", "-c", "-o", null}, dir.path());
    // The summary reports the 66 bytes of the merge although nothing can be read back from the
    // device.
    expectStreams(r, kRunAB + writing(null) + "Deduplicating...\n" + summary(3, 1, 0, 66), 0);
    if (!kWindows) {
        // Makes sure the device was written to and not replaced: a save that renames a finished
        // file over the target would leave a regular file here.
        EXPECT_TRUE(fs::is_character_file(null));
    }
    // The working folder must stay as it was, so no file named after the device and no temporary
    // file may appear in it.
    EXPECT_EQ(folderTree(dir.path()), before);
}

}  // namespace
}  // namespace lumpweld::test
