// Faults injected into whole runs of the built binary: a save that fails
// half-way under a file-size limit, outputs that cannot be created, and runs
// under an address-space limit too small for their inputs. Every one must end
// with a message on standard output and status 1, never with a signal, and a
// failed save must leave the folder exactly as it was: an existing target
// byte-for-byte intact, no temporary file behind it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/RunBinary.h"
#include "support/WadBuilder.h"

#if defined(__SANITIZE_ADDRESS__)
#define LUMPWELD_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMPWELD_TEST_ASAN 1
#endif
#endif

namespace lumpweld::test {
namespace {

namespace fs = std::filesystem;

// The tests and the binary are built with the same flags. AddressSanitizer
// reserves terabytes of address space at start, so it cannot run under RLIMIT_AS.
#ifdef LUMPWELD_TEST_ASAN
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

void setFileSizeLimit(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{bytes, bytes};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
}

void setAddressSpaceLimit(rlim_t bytes) {
    rlimit limit{bytes, bytes};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
}

void openToEveryone(const fs::path& path) {
    using fs::perms;
    const perms read = perms::owner_read | perms::group_read | perms::others_read;
    const perms exec = perms::owner_exec | perms::group_exec | perms::others_exec;
    fs::permissions(path,
                    fs::is_directory(path) ? read | exec | perms::owner_write : read | perms::owner_write);
}

// 64 KiB of data, far more than the file-size limit below lets through.
constexpr rlim_t kFileSizeLimit = 4096;
void writeInput(const TempDir& dir) {
    WadBuilder().add("BIG", std::string(65536, 'x')).add("SMALL", "s").write(dir / "a.wad");
}

enum class Fault { none, fileSizeLimit, unprivileged };

struct SaveFaultCase {
    const char* label;
    std::string output;
    Fault fault;
    std::function<void(const TempDir&)> prepare = {};
};

void PrintTo(const SaveFaultCase& c, std::ostream* os) {
    *os << c.label;
}

void writeOldTarget(const fs::path& path) {
    writeFile(path, toBytes("the old content"));
}

const std::vector<SaveFaultCase> kSaveFaults = {
    {"WriteFailsHalfWay", "out.wad", Fault::fileSizeLimit},
    {"WriteFailsHalfWayOverAnExistingFile", "old.wad", Fault::fileSizeLimit,
     [](const TempDir& dir) { writeOldTarget(dir / "old.wad"); }},
    {"WriteFailsHalfWayOverTheInput", "a.wad", Fault::fileSizeLimit},
    {"WriteFailsHalfWayThroughALinkToTheInput", "link.wad", Fault::fileSizeLimit,
     [](const TempDir& dir) { fs::create_symlink("a.wad", dir / "link.wad"); }},
    {"ReadOnlyFolder", "ro/out.wad", Fault::unprivileged,
     [](const TempDir& dir) { fs::create_directory(dir / "ro"); }},
    {"ReadOnlyFolderAndTarget", "ro/old.wad", Fault::unprivileged,
     [](const TempDir& dir) {
         fs::create_directory(dir / "ro");
         writeOldTarget(dir / "ro" / "old.wad");
         fs::permissions(dir / "ro" / "old.wad",
                         fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
     }},
    {"MissingFolder", "missing/out.wad", Fault::none},
    {"OutputIsAFolder", "out.wad", Fault::none,
     [](const TempDir& dir) {
         fs::create_directory(dir / "out.wad");
         writeOldTarget(dir / "out.wad" / "inside.wad");
     }},
};

class SaveFault : public testing::TestWithParam<SaveFaultCase> {};

TEST_P(SaveFault, ReportsAndLeavesTheFolderAsItWas) {
    const SaveFaultCase& c = GetParam();
    TempDir dir;
    writeInput(dir);
    if (c.prepare) c.prepare(dir);
    std::function<void()> setup;
    if (c.fault == Fault::fileSizeLimit) setup = [] { setFileSizeLimit(kFileSizeLimit); };
    if (c.fault == Fault::unprivileged) {
        openToEveryone(dir.path());
        openToEveryone(dir / "a.wad");
        fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
        setup = dropRootPrivileges;
    }
    const FolderTree before = folderTree(dir.path());

    RunResult r = runBinary({"-i", "a.wad", "-o", c.output}, dir.path(), setup);
    if ((r.status == 126 || r.status == 127) && r.out.empty())
        GTEST_SKIP() << "the fault cannot be set up here (no resource limit or no user nobody)";
    EXPECT_EQ(r.out, bannerText() + "Loading a.wad\nMerging...\nWriting " + c.output +
                         "...\nError saving file. : " + c.output + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(folderTree(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(, SaveFault, testing::ValuesIn(kSaveFaults),
                         [](const testing::TestParamInfo<SaveFaultCase>& info) { return info.param.label; });

// The same limit is no fault for an output that fits under it.
TEST(SaveFaultLimit, OutputBelowTheFileSizeLimitIsWritten) {
    TempDir dir;
    WadBuilder().add("A", "a").write(dir / "a.wad");
    RunResult r =
        runBinary({"-i", "a.wad", "-o", "out.wad"}, dir.path(), [] { setFileSizeLimit(kFileSizeLimit); });
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(dir / "out.wad"), readFile(dir / "a.wad"));
}

// --- Memory exhaustion -----------------------------------------------------

constexpr rlim_t kMiB = 1 << 20;

// The smallest address-space limit, in steps of 8 MiB, under which the binary
// starts and merges an empty input: below it the loader itself fails, which
// says nothing about the program.
rlim_t workingFloor(const TempDir& dir) {
    writeFile(dir / "tiny.wad", WadBuilder().build());
    for (rlim_t limit = 8 * kMiB; limit <= 512 * kMiB; limit += 8 * kMiB) {
        RunResult r = runBinary({"-i", "tiny.wad", "-o", "tiny-out.wad"}, dir.path(),
                                [limit] { setAddressSpaceLimit(limit); });
        if (r.status == 0) {
            fs::remove(dir / "tiny-out.wad");
            return limit;
        }
    }
    return 0;
}

TEST(MemoryExhaustion, InputTooLargeForTheAddressSpaceIsReported) {
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
    TempDir dir;
    const rlim_t floor = workingFloor(dir);
    ASSERT_NE(floor, 0u);
    // One entry of 1.5 GiB in a sparse file: the file is valid, its entry's
    // buffer cannot be had under the limit.
    const std::int32_t size = 0x60000000;
    Bytes bytes;
    appendHeader(bytes, "PWAD", 1, 12);
    appendRecord(bytes, 28, size, "HUGE");
    writeFile(dir / "big.wad", bytes);
    fs::resize_file(dir / "big.wad", 28 + static_cast<std::uintmax_t>(size));

    RunResult r = runBinary({"-i", "big.wad", "-o", "out.wad"}, dir.path(),
                            [floor] { setAddressSpaceLimit(floor + 64 * kMiB); });
    EXPECT_EQ(r.out, bannerText() + "Loading big.wad\nOut of memory.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(dir / "out.wad"));
}

// Half a million entries loaded and then merged:
// the limit is raised step by step from where the binary just starts to where
// the run completes, so that memory runs out in the load, in the merge and
// after. Every step must end in one of the orderly ways.
TEST(MemoryExhaustion, EveryLimitEndsWithAMessageOrTheOutput) {
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
    TempDir dir;
    const rlim_t floor = workingFloor(dir);
    ASSERT_NE(floor, 0u);
    const std::uint32_t count = (1u << 19) + 1000;
    Bytes bytes;
    bytes.reserve(12 + std::size_t{16} * count);
    appendHeader(bytes, "PWAD", count, 12);
    for (std::uint32_t i = 0; i < count; ++i) appendRecord(bytes, 12, 0, "L" + std::to_string(i));
    writeFile(dir / "many.wad", bytes);

    const std::string loading = bannerText() + "Loading many.wad\n";
    const std::string writing = loading + "Merging...\nWriting out.wad...\n";
    const std::string done = writing + "Number of lumps : " + std::to_string(count) +
                             "\nOutput WAD file size " + std::to_string(bytes.size()) + " bytes\n";
    std::map<std::string, int> seen;
    bool completed = false;
    for (rlim_t limit = floor; limit <= floor + 1024 * kMiB && !completed; limit += 8 * kMiB) {
        SCOPED_TRACE(std::to_string(limit / kMiB) + " MiB");
        RunResult r = runBinary({"-i", "many.wad", "-o", "out.wad"}, dir.path(),
                                [limit] { setAddressSpaceLimit(limit); });
        ASSERT_EQ(r.signal, 0) << r.out;
        EXPECT_EQ(r.err, "");
        const std::map<std::string, std::string> outcomes = {
            {loading + "Out of memory.\n", "load"},
            {loading + "Merging...\nOut of memory.\n", "merge"},
            {writing + "Out of memory.\n", "save"},
            {done, "done"},
        };
        const auto it = outcomes.find(r.out);
        ASSERT_NE(it, outcomes.end()) << r.out;
        ++seen[it->second];
        completed = it->second == "done";
        EXPECT_EQ(r.status, completed ? 0 : 1);
        EXPECT_EQ(fs::exists(dir / "out.wad"), completed);
        EXPECT_EQ(folderTree(dir.path()).size(), completed ? 3u : 2u) << "a temporary file was left behind";
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(seen["load"], 0);
    EXPECT_GT(seen["merge"], 0);
}

}  // namespace
}  // namespace lumpweld::test
