// Malformed inputs as a user meets them: the built binary loads a broken file
// and must stop right after its "Loading" line with the reader's message, status
// 1 and no output file, whatever field is broken. Beside them, near misses that
// sit exactly on a limit and must load.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/RunBinary.h"
#include "support/WadBuilder.h"

namespace lumpweld::test {
namespace {

namespace fs = std::filesystem;

Bytes header(std::uint32_t count, std::int32_t directoryOffset) {
    Bytes b;
    appendHeader(b, "PWAD", count, directoryOffset);
    return b;
}

// Header, then the records right after it, then the data.
Bytes withRecords(std::uint32_t count, std::initializer_list<std::pair<std::int32_t, std::int32_t>> records,
                  std::string_view data = {}) {
    Bytes b = header(count, 12);
    std::string name = "LUMP0";
    for (auto [pos, size] : records) {
        appendRecord(b, pos, size, name);
        ++name.back();
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

struct MalformedCase {
    const char* label;
    Bytes bytes;
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.label; }

// Offsets below: the header is 12 bytes, so one record right after it ends at
// 28, where its data begins.
const std::vector<MalformedCase> kMalformed = {
    {"EmptyFile", {}},
    {"ShorterThanTheHeader", toBytes(std::string_view("PWAD\1\0\0\0\14\0\0", 11))},
    {"HeaderOnlyWithACount", header(1, 12)},
    {"NegativeDirectoryOffsetWithoutEntries", header(0, -1)},
    {"NegativeDirectoryOffset", [] {
         Bytes b = header(1, INT32_MIN);
         appendRecord(b, 12, 0, "LUMP");
         return b;
     }()},
    {"DirectoryPastTheEnd", withRecords(2, {{28, 0}})},
    {"DirectoryOneBytePastTheEnd", [] {
         Bytes b = withRecords(1, {{12, 0}});
         b.pop_back();
         return b;
     }()},
    {"DirectoryOffsetPastTheEnd", [] {
         Bytes b = header(1, 1 << 20);
         appendRecord(b, 12, 0, "LUMP");
         return b;
     }()},
    {"CountNearTwoToThe32", withRecords(0xFFFFFFFFu, {{28, 0}})},
    {"CountReachingTwoToThe28Records", withRecords(1u << 28, {{28, 0}})},
    {"NegativeSize", withRecords(1, {{28, -1}}, "abcd")},
    {"MostNegativeSize", withRecords(1, {{28, INT32_MIN}}, "abcd")},
    {"SizeNearTwoToThe31", withRecords(1, {{28, INT32_MAX}}, "abcd")},
    {"SizeReachingPastAPositionNearTwoToThe31", withRecords(1, {{INT32_MAX - 2, 4}}, "abcd")},
    {"NegativePosition", withRecords(1, {{-1, 4}}, "abcd")},
    {"NegativePositionOfAnEmptyEntry", withRecords(1, {{-1, 0}})},
    {"DataPastTheEnd", withRecords(1, {{28, 100}}, "abcd")},
    {"DataOneBytePastTheEnd", withRecords(1, {{28, 5}}, "abcd")},
    {"LastOfManyEntriesPastTheEnd", withRecords(3, {{60, 2}, {62, 2}, {63, 2}}, "abcd")},
};

class MalformedInput : public testing::TestWithParam<MalformedCase> {};

// A good input goes first, so the failure must also stop a run under way.
TEST_P(MalformedInput, StopsAfterItsLoadingLine) {
    TempDir dir;
    WadBuilder().add("GOOD", "good").write(dir / "good.wad");
    writeFile(dir / "x.wad", GetParam().bytes);
    const std::set<std::string> before = folderNames(dir.path());

    RunResult r = runBinary({"-i", "good.wad", "-i", "x.wad", "-o", "out.wad"}, dir.path());
    EXPECT_EQ(r.out, bannerText() + "Loading good.wad\nLoading x.wad\nError reading file. : x.wad\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(folderNames(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(, MalformedInput, testing::ValuesIn(kMalformed),
                         [](const testing::TestParamInfo<MalformedCase>& info) { return info.param.label; });

constexpr std::int32_t kLargeOdd = (4 << 20) + 5;

struct NearMissCase {
    const char* label;
    Bytes bytes;
    std::uint32_t lumps;     // entries in the output
    std::uint32_t fileSize;  // bytes of the output
};

void PrintTo(const NearMissCase& c, std::ostream* os) { *os << c.label; }

const std::vector<NearMissCase> kNearMisses = {
    // Without entries the directory is never read, wherever it lies.
    {"NoEntriesDirectoryFarPastTheEnd", header(0, INT32_MAX), 0, 12},
    {"DirectoryEndsAtTheLastByte", withRecords(1, {{12, 0}}), 1, 28},
    // An empty entry reads nothing, so its position may lie anywhere.
    {"EmptyEntryFarPastTheEnd", withRecords(1, {{INT32_MAX, 0}}), 1, 28},
    {"DataEndsAtTheLastByte", withRecords(2, {{44, 4}, {47, 1}}, "abcd"), 2, 49},
    {"EntriesShareAndOverlapTheirBytes", withRecords(3, {{60, 4}, {60, 4}, {61, 2}}, "abcd"), 3, 70},
    // Large inputs take another path in the reader, which keeps the counts of
    // the buffers after their data: they must be aligned after data of any
    // length (a sanitizer build reports it otherwise).
    {"LargeDataOfAnOddLength", withRecords(1, {{28, kLargeOdd}}, std::string(kLargeOdd, 'd')), 1, 12 + kLargeOdd + 16},
};

class NearMissInput : public testing::TestWithParam<NearMissCase> {};

TEST_P(NearMissInput, LoadsAndIsWritten) {
    const NearMissCase& c = GetParam();
    TempDir dir;
    writeFile(dir / "x.wad", c.bytes);

    RunResult r = runBinary({"-i", "x.wad", "-o", "out.wad"}, dir.path());
    EXPECT_EQ(r.out, bannerText() + "Loading x.wad\nMerging...\nWriting out.wad...\nNumber of lumps : " +
                         std::to_string(c.lumps) + "\nOutput WAD file size " + std::to_string(c.fileSize) + " bytes\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(fs::is_regular_file(dir / "out.wad"));
    EXPECT_EQ(fs::file_size(dir / "out.wad"), c.fileSize);
}

INSTANTIATE_TEST_SUITE_P(, NearMissInput, testing::ValuesIn(kNearMisses),
                         [](const testing::TestParamInfo<NearMissCase>& info) { return info.param.label; });

TEST(MalformedInputFile, DirectoryGivenAsAnInputIsNotReadable) {
    TempDir dir;
    fs::create_directory(dir / "x.wad");

    RunResult r = runBinary({"-i", "x.wad", "-o", "out.wad"}, dir.path());
    EXPECT_EQ(r.out, bannerText() + "Loading x.wad\nError reading file. : x.wad\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(folderNames(dir.path()), std::set<std::string>{"x.wad"});
}

// Root reads every file, so as root the run drops to the unprivileged user
// nobody in the child; the folder must then be open to everyone.
TEST(MalformedInputFile, UnreadableFileCannotBeLoaded) {
    TempDir dir;
    WadBuilder().add("A", "a").write(dir / "x.wad");
    fs::permissions(dir / "x.wad", fs::perms::none);
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    RunResult r = runBinary({"-i", "x.wad", "-o", "out.wad"}, dir.path(), dropRootPrivileges);
    if (::geteuid() == 0 && (r.status == 126 || r.status == 127) && r.out.empty())
        GTEST_SKIP() << "running as root, and the binary cannot be run as the user nobody here";
    EXPECT_EQ(r.out, bannerText() + "Loading x.wad\nError loading file. : x.wad\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(folderNames(dir.path()), std::set<std::string>{"x.wad"});
}

}  // namespace
}  // namespace lumpweld::test
