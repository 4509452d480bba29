// Malformed inputs as a user meets them: the built binary loads a broken file
// and must stop right after its "Loading" line with the reader's message, status
// 1 and no output file, whatever field is broken. Beside them, near misses that
// sit exactly on a limit and must load.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/MalformedFiles.h"
#include "support/RunBinary.h"
#include "support/WadBuilder.h"

namespace lumpweld::test {
namespace {

namespace fs = std::filesystem;

class MalformedInput : public testing::TestWithParam<MalformedFile> {};

// A good input goes first, so that a refused file must also stop a run under
// way; a file that loads is merged with it and written.
TEST_P(MalformedInput, StopsAfterItsLoadingLineOrIsWritten) {
    const MalformedFile& c = GetParam();
    TempDir dir;
    WadBuilder().add("GOOD", "good").write(dir / "good.wad");
    writeFile(dir / "x.wad", c.bytes);
    FolderTree expected = folderTree(dir.path());

    RunResult r = runBinary({"-i", "good.wad", "-i", "x.wad", "-o", "out.wad"}, dir.path());
    if (!c.loads) {
        expectStreams(r, "Loading good.wad\nLoading x.wad\nError reading file. : x.wad\n", 1);
        EXPECT_EQ(folderTree(dir.path()), expected);
        return;
    }
    // GOOD adds one entry, four bytes of data and a record.
    expectStreams(r,
                  "Loading good.wad\nLoading x.wad\n" + writing("out.wad") +
                      summary(c.entries + 1, 0, 0, c.outputSize + 4 + 16),
                  0);
    ASSERT_TRUE(fs::is_regular_file(dir / "out.wad"));
    EXPECT_EQ(fs::file_size(dir / "out.wad"), c.outputSize + 4 + 16);
}

// Read through a pipe, which the reader takes in whole before it looks at
// anything, every file ends the run exactly as it does read from a file.
TEST_P(MalformedInput, EndsTheSameThroughAPipe) {
    const MalformedFile& c = GetParam();
    TempDir dir;
    WadBuilder().add("GOOD", "good").write(dir / "good.wad");
    writeFile(dir / "x.wad", c.bytes);
    const RunResult fromFile = runBinary({"-i", "good.wad", "-i", "x.wad", "-o", "file.wad"}, dir.path());

#ifdef _WIN32
    // A named pipe: Windows has no name for standard input.
    InputPipe pipe;
    const std::string piped = pipe.name();
    const RunResult fromPipe = runBinary({"-i", "good.wad", "-i", piped, "-o", "pipe.wad"}, dir.path(), {},
                                         [&](pid_t pid) { pipe.feedOnceOpened(pid, c.bytes); });
#else
    const std::string piped = "/dev/stdin";
    int feed[2];
    ASSERT_EQ(::pipe2(feed, O_CLOEXEC), 0);
    // The run may stop reading early; the rest of the file is then not wanted.
    std::signal(SIGPIPE, SIG_IGN);
    std::thread writer([&] {
        for (std::size_t done = 0; done < c.bytes.size();) {
            const ssize_t n = ::write(feed[1], c.bytes.data() + done, c.bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(feed[1]);
    });
    const RunResult fromPipe = runBinary({"-i", "good.wad", "-i", "/dev/stdin", "-o", "pipe.wad"}, dir.path(),
                                         [&] { ::dup2(feed[0], 0); });
    writer.join();
    ::close(feed[0]);
#endif

    std::string expected = fromFile.out;
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"x.wad", piped}, {"file.wad", "pipe.wad"}})
        for (std::size_t at = 0; (at = expected.find(from, at)) != std::string::npos; at += to.size())
            expected.replace(at, from.size(), to);
    EXPECT_EQ(fromPipe.out, expected);
    EXPECT_EQ(fromPipe.status, fromFile.status);
    EXPECT_EQ(fromPipe.err, fromFile.err);
    EXPECT_EQ(fs::exists(dir / "pipe.wad"), fs::exists(dir / "file.wad"));
    if (fs::exists(dir / "file.wad")) {
        EXPECT_EQ(readFile(dir / "pipe.wad"), readFile(dir / "file.wad"));
    }
}

INSTANTIATE_TEST_SUITE_P(, MalformedInput, testing::ValuesIn(malformedFiles()),
                         [](const testing::TestParamInfo<MalformedFile>& info) { return info.param.label; });

TEST(MalformedInputFile, DirectoryGivenAsAnInputIsNotReadable) {
    TempDir dir;
    fs::create_directory(dir / "x.wad");
    const FolderTree before = folderTree(dir.path());

    RunResult r = runBinary({"-i", "x.wad", "-o", "out.wad"}, dir.path());
    expectStreams(r, "Loading x.wad\nError reading file. : x.wad\n", 1);
    EXPECT_EQ(folderTree(dir.path()), before);
}

// Root reads every file, so as root the run drops to the unprivileged user
// nobody in the child; the folder must then be open to everyone. On Windows
// another program holds the file open and lets nobody read it.
TEST(MalformedInputFile, UnreadableFileCannotBeLoaded) {
    TempDir dir;
#ifdef _WIN32
    WadBuilder().add("A", "a").write(dir / "x.wad");
    const HeldFile held(dir / "x.wad", HeldFile::Sharing::none);
    ASSERT_TRUE(held.isOpen());
    const FolderTree before = folderTree(dir.path());
    RunResult r = runBinary({"-i", "x.wad", "-o", "out.wad"}, dir.path());
#else
    WadBuilder().add("A", "a").write(dir / "x.wad");
    fs::permissions(dir / "x.wad", fs::perms::none);
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const FolderTree before = folderTree(dir.path());
    RunResult r = runBinary({"-i", "x.wad", "-o", "out.wad"}, dir.path(), dropRootPrivileges);
    if (::geteuid() == 0 && (r.status == 126 || r.status == 127) && r.out.empty())
        GTEST_SKIP() << "running as root, and the binary cannot be run as the user nobody here: " << r.err;
#endif
    expectStreams(r, "Loading x.wad\nError loading file. : x.wad\n", 1);
    EXPECT_EQ(folderTree(dir.path()), before);
}

}  // namespace
}  // namespace lumpweld::test
