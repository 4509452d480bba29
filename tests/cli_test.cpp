// The command line as a user meets it: the built binary is run in a folder of
// small WADs, and its whole standard output, its exit status, its standard
// error and the files it leaves behind are compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/RunBinary.h"
#include "support/WadBuilder.h"

namespace lumpweld::test {
namespace {

namespace fs = std::filesystem;

const std::string kUsage =
    "By default, lumpweld will not include duplicate wad lumps.  The first entry\n"
    "encountered will be the one used in the output file.  If the input wads double\n"
    "up on wad data, put the wad with the data to keep first.\n"
    "\n"
    "By default, output wad will be a PWAD, unless at least one of the input wads is\n"
    "an IWAD.  Specify -I or -P to override this behaiviour.\n"
    "\n"
    "Usage : lumpweld [options] -i input1.wad -i input2.wad -i input3 -o output.wad\n"
    "\n"
    "Options :\n"
    " -d Allow duplicate lumps.\t\t-o Output filename.\n"
    " -I Output file is an IWAD.\t\t-P Output file is a PWAD.\n"
    " -i Input Wad filename.\n"
    " -c Compact (deduplicate).  Store multiple lumps with the same data\n"
    "    only once per wad.\n"
    " -V Show license.\n";

const std::string kNoInput = "No input WAD files specified.\n";
const std::string kNoOutput = "No valid output WAD files specified.\n";
const std::string kBothTypes = "Can't set output as both IWAD and PWAD.\n";
std::string unexpected(const std::string& word) {
    return "Unexpected argument " + word + ": give each input with -i and the output with -o.\n";
}

Bytes asIwad(WadBuilder w) {
    w.magic = "IWAD";
    return w.build();
}

// a.wad and b.wad merged with duplicates kept (mergedAB without).
Bytes mergedABWithDuplicates() {
    return WadBuilder().add("PLAYPAL", "abc").add("A", "1").add("PLAYPAL", "abc").add("B", "22").build();
}
// Duplicates kept and compacted: the second PLAYPAL points at the first one's bytes.
Bytes mergedABCompacted() {
    Bytes out;
    appendHeader(out, "PWAD", 4, 18);
    appendText(out, "abc122");
    appendRecord(out, 12, 3, "PLAYPAL");
    appendRecord(out, 15, 1, "A");
    appendRecord(out, 12, 3, "PLAYPAL");
    appendRecord(out, 16, 2, "B");
    return out;
}

const std::string kLoadAB = "Loading a.wad\nLoading b.wad\n";
const std::string kSummaryAB =
    "Number of lumps : 3\nDuplicates entries discarded : 1\nOutput WAD file size 66 bytes\n";
const std::string kSummaryABWithDuplicates = "Number of lumps : 4\nOutput WAD file size 85 bytes\n";
const std::string kSummaryABCompacted =
    "Number of lumps : 4\nEntries deduplicated : 1\nOutput WAD file size 82 bytes\n";
const std::string kSummaryA = "Number of lumps : 2\nOutput WAD file size 48 bytes\n";

// Every run folder holds the same files; a case may name one of them as output.
void fillFolder(const TempDir& dir) {
    wadA().write(dir / "a.wad");
    wadB().write(dir / "b.wad");
    writeFile(dir / "iwad.wad", asIwad(wadA()));
    WadBuilder().add("OLUMP", "o").write(dir / "-o");
    writeFile(dir / "short.wad", toBytes("PWAD\1"));
    fs::create_directory(dir / "dir");
}

TEST(CliTexts, NoArgumentsPrintsBannerAndUsage) {
    TempDir dir;
    RunResult r = runBinary({}, dir.path());
    expectStreams(r, kUsage, 0);

    const std::string banner = bannerText();
    const std::string firstLine = "LUMPWELD: Joins/merges WAD files for Doom and Doom engine based games.\n";
    ASSERT_GE(banner.size(), firstLine.size());
    EXPECT_EQ(banner.substr(0, firstLine.size()), firstLine);
    EXPECT_TRUE(banner.ends_with("\t\tVersion 1.0.0\n\n")) << banner;
    EXPECT_EQ(std::count(banner.begin(), banner.end(), '\n'), 3);
    EXPECT_TRUE(folderTree(dir.path()).empty());
}

TEST(CliTexts, LicenceEndsTheRunWhereverItStands) {
    TempDir dir;
    fillFolder(dir);
    const FolderTree before = folderTree(dir.path());

    RunResult alone = runBinary({"-V"}, dir.path());
    ASSERT_EQ(alone.status, 0);
    ASSERT_TRUE(alone.out.starts_with(bannerText()));
    const std::string licence = alone.out.substr(bannerText().size());
    EXPECT_NE(licence.find("GNU General Public License"), std::string::npos) << licence;
    EXPECT_NE(licence.find("version 3"), std::string::npos) << licence;
    EXPECT_NE(licence.find("any later"), std::string::npos) << licence;
    EXPECT_TRUE(licence.ends_with(".\n")) << licence;
    EXPECT_EQ(alone.err, "");

    // Before an input: nothing after -V is scanned, so nothing is loaded.
    expectStreams(runBinary({"-V", "-i", "a.wad", "-o", "out.wad"}, dir.path()), licence, 0);
    expectStreams(runBinary({"-V", "-i", "missing.wad"}, dir.path()), licence, 0);
    // After an input: it has been loaded, but nothing is merged or written.
    expectStreams(runBinary({"-i", "a.wad", "-V", "-o", "out.wad"}, dir.path()), "Loading a.wad\n" + licence,
                  0);
    // In a group, the letters before it have been taken; those after it have not.
    expectStreams(runBinary({"-xVy"}, dir.path()), "illegal option -- 120\n" + licence, 0);
    EXPECT_EQ(folderTree(dir.path()), before);
}

struct CliCase {
    const char* label;
    std::vector<std::string> args;
    std::string tail;  // stdout after the banner
    int status;
    std::string output = {};  // the file the run creates, if any
    Bytes outputBytes = {};
};

void PrintTo(const CliCase& c, std::ostream* os) {
    *os << c.label;
}

class CliRun : public testing::TestWithParam<CliCase> {};

TEST_P(CliRun, MatchesStdoutStatusAndFiles) {
    const CliCase& c = GetParam();
    TempDir dir;
    fillFolder(dir);
    // The inputs stay as they were; the output, if any, is a new file.
    FolderTree expected = folderTree(dir.path());
    if (!c.output.empty()) {
        EXPECT_TRUE(expected.emplace(c.output, fileEntry(c.outputBytes)).second)
            << "the output must be a new file";
    }

    RunResult r = runBinary(c.args, dir.path());
    expectStreams(r, c.tail, c.status);
    EXPECT_EQ(folderTree(dir.path()), expected);
}

const std::vector<CliCase> kCliCases = {
    // Any argument suppresses the usage text.
    {"SingleWordThatIsNoOption", {"a.wad"}, kNoInput, 255},
    {"SingleEmptyWord", {""}, kNoInput, 255},
    {"FlagsOnly", {"-d", "-c"}, kNoInput, 255},
    {"NoInputBeforeNoOutput", {"-o", ""}, kNoInput, 255},
    {"OutputWithoutInput", {"-o", "out.wad"}, kNoInput, 255},

    // Letters grouped in one word; an unknown letter costs a message and nothing more.
    {"GroupedFlags",
     {"-dc", "-i", "a.wad", "-i", "b.wad", "-o", "out.wad"},
     kLoadAB + writing("out.wad") + "Deduplicating...\n" + kSummaryABCompacted,
     0,
     "out.wad",
     mergedABCompacted()},
    {"GroupWithUnknownLetter",
     {"-dxc", "-i", "a.wad", "-i", "b.wad", "-o", "out.wad"},
     "illegal option -- 120\n" + kLoadAB + writing("out.wad") + "Deduplicating...\n" + kSummaryABCompacted,
     0,
     "out.wad",
     mergedABCompacted()},
    {"GroupWithBytesAbove127",
     {std::string("-d\xc3\xa9") + "c", "-i", "a.wad", "-i", "b.wad", "-o", "out.wad"},
     "illegal option -- -61\nillegal option -- -87\n" + kLoadAB + writing("out.wad") + "Deduplicating...\n" +
         kSummaryABCompacted,
     0,
     "out.wad",
     mergedABCompacted()},
    {"ColonIsNoOption",
     {"-:", "-i", "a.wad", "-o", "out.wad"},
     "illegal option -- 58\nLoading a.wad\n" + writing("out.wad") + kSummaryA,
     0,
     "out.wad",
     wadA().build()},

    // Arguments attached or in the next word, whatever that word looks like.
    {"AttachedArguments",
     {"-ia.wad", "-oout.wad"},
     "Loading a.wad\n" + writing("out.wad") + kSummaryA,
     0,
     "out.wad",
     wadA().build()},
    {"OutputNamedLikeAnOption",
     {"-i", "a.wad", "-i", "b.wad", "-o", "-d"},
     kLoadAB + writing("-d") + kSummaryAB,
     0,
     "-d",
     mergedAB()},
    {"InputNamedLikeAnOption",
     {"-i", "-o", "-o", "out.wad"},
     "Loading -o\n" + writing("out.wad") + "Number of lumps : 1\nOutput WAD file size 29 bytes\n",
     0,
     "out.wad",
     WadBuilder().add("OLUMP", "o").build()},
    {"SameInputTwice",
     {"-i", "a.wad", "-i", "a.wad", "-o", "out.wad"},
     "Loading a.wad\nLoading a.wad\n" + writing("out.wad") +
         "Number of lumps : 2\nDuplicates entries discarded : 2\nOutput WAD file size 48 bytes\n",
     0,
     "out.wad",
     wadA().build()},

    // A missing argument: a message, and the option has no effect.
    {"InputOptionLast", {"-i"}, "option requires an argument -- 105\n" + kNoInput, 255},
    {"InputOptionLastAfterARealRun",
     {"-i", "a.wad", "-o", "out.wad", "-i"},
     "Loading a.wad\noption requires an argument -- 105\n" + writing("out.wad") + kSummaryA,
     0,
     "out.wad",
     wadA().build()},
    {"OutputOptionLastKeepsEarlierName",
     {"-o", "out.wad", "-i", "a.wad", "-o"},
     "Loading a.wad\noption requires an argument -- 111\n" + writing("out.wad") + kSummaryA,
     0,
     "out.wad",
     wadA().build()},

    // Words that end the options. A missing input or output is reported before
    // the words left over.
    {"DoubleDash", {"-i", "a.wad", "--", "-o", "out.wad"}, "Loading a.wad\n" + kNoOutput, 255},
    {"WordBeginningWithDoubleDash",
     {"-i", "a.wad", "--x", "-o", "out.wad"},
     "Loading a.wad\n" + kNoOutput,
     255},
    {"LoneDash", {"-i", "a.wad", "-", "-o", "out.wad"}, "Loading a.wad\n" + kNoOutput, 255},
    {"WordThatIsNoOption", {"-i", "a.wad", "extra", "-o", "out.wad"}, "Loading a.wad\n" + kNoOutput, 255},
    {"DoubleDashLastLeavesNothingOver",
     {"-i", "a.wad", "-i", "b.wad", "-o", "out.wad", "-d", "--"},
     kLoadAB + writing("out.wad") + kSummaryABWithDuplicates,
     0,
     "out.wad",
     mergedABWithDuplicates()},

    // A word left where the options ended is refused, whatever follows it,
    // and nothing is merged or written; a failed load is still reported first.
    {"SecondInputWithoutOption",
     {"-o", "out.wad", "-i", "a.wad", "b.wad"},
     "Loading a.wad\n" + unexpected("b.wad"),
     255},
    {"WordBeforeMoreOptions",
     {"-i", "a.wad", "-o", "out.wad", "a.wad", "b.wad", "-c"},
     "Loading a.wad\n" + unexpected("a.wad"),
     255},
    {"WordAfterDoubleDash",
     {"-i", "a.wad", "-o", "out.wad", "--", "x"},
     "Loading a.wad\n" + unexpected("x"),
     255},
    {"LoneDashLeftOver", {"-i", "a.wad", "-o", "out.wad", "-"}, "Loading a.wad\n" + unexpected("-"), 255},
    {"DashInsideGroup",
     {"-i", "a.wad", "-i", "b.wad", "-o", "out.wad", "-d-c"},
     kLoadAB + unexpected("-d-c"),
     255},
    {"EmptyWordLeftOver", {"-i", "a.wad", "-o", "out.wad", ""}, "Loading a.wad\n" + unexpected(""), 255},
    {"NoInputBeforeLeftOverWord", {"-o", "out.wad", "--", "x"}, kNoInput, 255},
    {"FailedLoadBeforeLeftOverWord",
     {"-o", "out.wad", "-i", "missing.wad", "extra"},
     "Loading missing.wad\nError loading file. : missing.wad\n",
     1},

    // Forced types.
    {"IwadThenPwad", {"-I", "-P", "-i", "a.wad", "-o", "out.wad"}, kBothTypes, 1},
    {"PwadThenIwadAfterAnInput",
     {"-i", "a.wad", "-P", "-I", "-o", "out.wad"},
     "Loading a.wad\n" + kBothTypes,
     1},
    {"BothTypesInOneGroup", {"-PdI", "-i", "a.wad", "-o", "out.wad"}, kBothTypes, 1},
    {"IwadTwice",
     {"-I", "-I", "-i", "a.wad", "-o", "out.wad"},
     "Loading a.wad\n" + writing("out.wad") + kSummaryA,
     0,
     "out.wad",
     asIwad(wadA())},
    {"PwadTwiceOverAnIwadInput",
     {"-P", "-P", "-i", "iwad.wad", "-o", "out.wad"},
     "Loading iwad.wad\n" + writing("out.wad") + kSummaryA,
     0,
     "out.wad",
     wadA().build()},

    // Inputs that cannot be loaded end the run at once.
    {"MissingInputAfterAGoodOne",
     {"-i", "a.wad", "-i", "missing.wad", "-o", "out.wad"},
     "Loading a.wad\nLoading missing.wad\nError loading file. : missing.wad\n",
     1},
    {"FolderAsInput", {"-i", "dir", "-o", "out.wad"}, "Loading dir\nError reading file. : dir\n", 1},
    {"InputShorterThanAHeader",
     {"-i", "short.wad", "-i", "a.wad", "-o", "out.wad"},
     "Loading short.wad\nError reading file. : short.wad\n",
     1},

    // The output name.
    {"NoOutput", {"-i", "a.wad", "-i", "b.wad"}, kLoadAB + kNoOutput, 255},
    {"EmptyOutputName", {"-i", "a.wad", "-o", ""}, "Loading a.wad\n" + kNoOutput, 255},
    {"LaterEmptyOutputNameWins",
     {"-o", "out.wad", "-i", "a.wad", "-o", ""},
     "Loading a.wad\n" + kNoOutput,
     255},
    {"LaterOutputNameWins",
     {"-o", "first.wad", "-i", "a.wad", "-o", "second.wad"},
     "Loading a.wad\n" + writing("second.wad") + kSummaryA,
     0,
     "second.wad",
     wadA().build()},
};

INSTANTIATE_TEST_SUITE_P(, CliRun, testing::ValuesIn(kCliCases),
                         [](const testing::TestParamInfo<CliCase>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
}  // namespace lumpweld::test
