// The bytes of the inputs stay in their files until the output is written:
// an input that changes under the run fails the save and leaves the old
// output as it was, and an input that is also the output written in place
// gives the bytes it still owes before they are overwritten.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/Platform.h"
#include "support/RunBinary.h"
#include "support/WadBuilder.h"
#include "wad/WadStreamer.h"

namespace lumpweld::test {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
// Feeds bytes into the FIFO once the run opens it for reading, which it does
// only after the inputs named before it are loaded; before that, change runs.
// Nothing is timed: the open waits for the reader.
void feedOnceOpened(pid_t pid, const fs::path& fifo, const Bytes& bytes,
                    const std::function<void()>& change) {
    int fd = -1;
    while (fd < 0 && !hasEnded(pid)) fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    change();
    ::fcntl(fd, F_SETFL, 0);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}
#endif

// An input of some size, so that the cut takes bytes the output needs.
WadBuilder bigInput() {
    return WadBuilder().add("PLAYPAL", std::string(5000, 'p')).add("COLORMAP", std::string(8000, 'c'));
}

TEST(DataPath, AnInputCutBetweenLoadAndSaveFailsTheSaveAndLeavesTheOldOutput) {
    for (const char* flags : {"", "-c"}) {
        SCOPED_TRACE(flags);
        TempDir dir;
        bigInput().write(dir / "a.wad");
        writeFile(dir / "out.wad", toBytes("the old content"));
#ifdef _WIN32
        InputPipe pipe;
        const std::string late = pipe.name();
#else
        const std::string late = "late.wad";
        ASSERT_EQ(::mkfifo((dir / late).c_str(), 0600), 0);
#endif
        Bytes cut = readFile(dir / "a.wad");
        cut.resize(6000);
        std::vector<std::string> args = {"-i", "a.wad", "-i", late, "-o", "out.wad"};
        if (*flags != '\0') args.insert(args.begin(), flags);
        const RunResult r = runBinary(args, dir.path(), {}, [&](pid_t pid) {
#ifdef _WIN32
            pipe.feedOnceOpened(pid, wadB().build(), [&] { writeFile(dir / "a.wad", cut); });
#else
            feedOnceOpened(pid, dir / late, wadB().build(), [&] { writeFile(dir / "a.wad", cut); });
#endif
        });
        const std::string compact = *flags != '\0' ? "Deduplicating...\n" : "";
        expectStreams(
            r, loading({"a.wad", late}) + writing("out.wad") + compact + "Error saving file. : out.wad\n", 1);
        EXPECT_EQ(readFile(dir / "out.wad"), toBytes("the old content"));
        if (!kWindows) fs::remove(dir / late);
        FolderTree tree = folderTree(dir.path());
        EXPECT_EQ(tree.size(), 2u) << "a temporary file was left behind";
    }
}

// An input whose read fails after its load fails the save, and the old
// output stays; a read that is only interrupted is made again. The shim fails
// the first read at one offset once, as a disk may.
TEST(DataPath, AReadOfAnInputThatFailsFailsTheSave) {
#ifdef _WIN32
    GTEST_SKIP()
        << "the failed read is staged by the preload shim (LD_PRELOAD), which a Windows program does "
           "not take";
#else
    struct Case {
        const char* label;
        const char* flags;
        const char* fault;  // the shim's LUMPWELD_SHIM_PREAD_FAIL
        bool saved;
    };
    // SAME and OTHER have one size, so that -c compares them; a filler keeps
    // OTHER far enough from SAME to be read on its own.
    const WadBuilder input = WadBuilder()
                                 .add("SAME", std::string(2000, 's'))
                                 .add("FILLER", std::string(20000, 'f'))
                                 .add("OTHER", std::string(2000, 'o'));
    const std::string other = std::to_string(12 + 2000 + 20000);
    const Case cases[] = {
        {"compaction's read fails", "-c", nullptr, false},
        {"compaction's read is interrupted", "-c", nullptr, true},
        {"the writer's read fails", "", "12:EIO", false},
        {"the writer's read is interrupted", "", "12:EINTR", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string fault = c.fault != nullptr ? c.fault : other + (c.saved ? ":EINTR" : ":EIO");
        TempDir dir;
        input.write(dir / "a.wad");
        writeFile(dir / "out.wad", toBytes("the old content"));
        std::vector<std::string> args = {"-i", "a.wad", "-o", "out.wad"};
        if (*c.flags != '\0') args.insert(args.begin(), c.flags);
        const RunResult r = runBinary(args, dir.path(), [&] {
            preloadShim({{"LUMPWELD_SHIM_PREAD_FAIL", fault}});
        });
        const std::string compact = *c.flags != '\0' ? "Deduplicating...\n" : "";
        if (c.saved) {
            expectStreams(
                r, loading({"a.wad"}) + writing("out.wad") + compact + summary(3, 0, 0, 22012 + 2000 + 48),
                0);
            EXPECT_EQ(readFile(dir / "out.wad"), readFile(dir / "a.wad"));
        } else {
            expectStreams(
                r, loading({"a.wad"}) + writing("out.wad") + compact + "Error saving file. : out.wad\n", 1);
            EXPECT_EQ(readFile(dir / "out.wad"), toBytes("the old content"));
        }
        EXPECT_EQ(folderTree(dir.path()).size(), 2u) << "a temporary file was left behind";
    }
#endif
}

// An output that is also an input and is written in place: the one case of a
// file the run may write in a folder that takes no new file, or standard
// output open on the input itself. The bytes it still owes are read first,
// and a read of them that fails fails the save before anything is written.
// The outputs are larger than the writer's buffer, so that it writes before
// it has read all. As root, which passes every permission check, the run in
// the read-only folder goes on as the user nobody.
TEST(DataPath, AnInputWrittenInPlaceGivesItsBytesBeforeTheyAreOverwritten) {
#ifdef _WIN32
    // Wine runs as root and keeps no ACLs: the build's fixture makes the
    // folder (tests/windows_folders.sh).
    const fs::path locked = hostPath(LUMPWELD_LOCKED_FOLDER);
    if (!fs::exists(locked / "ready")) GTEST_SKIP() << "no folder that takes no new file could be made here";
    const std::string both = hostPath(LUMPWELD_LOCKED_FOLDER "/both.wad");
    for (const char* flags : {"", "-c"}) {
        SCOPED_TRACE(flags);
        TempDir dir;
        const std::size_t big = WadStreamer::kBufferSize + (1 << 20);
        const WadBuilder first = WadBuilder().add("FIRST", std::string(big, 'f')).add("DUP", "same");
        const WadBuilder second = bigInput().add("DUP2", "same").add("LAST", std::string(100, 'l'));
        first.write(dir / "first.wad");
        second.write(dir / "copy.wad");
        second.write(both);
        std::vector<std::string> args = {"-i", "first.wad", "-i", "copy.wad", "-o", "expected.wad"};
        if (*flags != '\0') args.insert(args.begin(), flags);
        ASSERT_EQ(runBinary(args, dir.path()).status, 0);
        args = {"-i", "first.wad", "-i", both, "-o", both};
        if (*flags != '\0') args.insert(args.begin(), flags);
        const RunResult r = runBinary(args, dir.path());
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(readFile(both), readFile(dir / "expected.wad"));
        EXPECT_EQ(folderTree(locked).size(), 2u) << "a new file was made in a folder that takes none";
    }
#else
    enum class Where { readOnlyFolder, standardOutput };
    struct Case {
        const char* label;
        Where where;
        const char* flags;
        const char* fault;  // the shim's LUMPWELD_SHIM_PREAD_FAIL, or empty
        bool saved;
    };
    const Case cases[] = {
        {"in a read-only folder", Where::readOnlyFolder, "", "", true},
        {"in a read-only folder, with -c", Where::readOnlyFolder, "-c", "", true},
        {"as standard output", Where::standardOutput, "", "", true},
        {"as standard output, with -c", Where::standardOutput, "-c", "", true},
        // The first entry it owes lies at 12.
        {"a read of what it owes fails", Where::readOnlyFolder, "", "12:EIO", false},
        {"a read of what it owes is interrupted", Where::readOnlyFolder, "", "12:EINTR", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        // The second input's bytes move on in the output: the first input's
        // data is written over where they lay.
        const std::size_t big = WadStreamer::kBufferSize + (1 << 20);
        const WadBuilder first = WadBuilder().add("FIRST", std::string(big, 'f')).add("DUP", "same");
        const WadBuilder second = bigInput().add("DUP2", "same").add("LAST", std::string(100, 'l'));
        first.write(dir / "first.wad");
        fs::create_directory(dir / "ro");
        second.write(dir / "ro" / "both.wad");
        second.write(dir / "copy.wad");
        std::vector<std::string> args = {"-i", "first.wad", "-i", "copy.wad", "-o", "expected.wad"};
        if (*c.flags != '\0') args.insert(args.begin(), c.flags);
        ASSERT_EQ(runBinary(args, dir.path()).status, 0);

        const bool folder = c.where == Where::readOnlyFolder;
        if (folder && ::geteuid() == 0) {
            ASSERT_EQ(::chown((dir / "ro" / "both.wad").c_str(), 65534, 65534), 0);
            fs::permissions(dir.path(), fs::perms(0755));
            fs::permissions(dir / "first.wad", fs::perms(0644));
        }
        fs::permissions(dir / "ro" / "both.wad", fs::perms(0644));
        fs::permissions(dir / "ro", fs::perms(folder ? 0555 : 0755));
        const std::string output = folder ? "ro/both.wad" : "/dev/stdout";
        args = {"-i", "first.wad", "-i", "ro/both.wad", "-o", output};
        if (*c.flags != '\0') args.insert(args.begin(), c.flags);
        const std::function<void()> setup = [&] {
            if (*c.fault != '\0') preloadShim({{"LUMPWELD_SHIM_PREAD_FAIL", c.fault}});
            if (folder) return;
            // Read and written, not cut: a shell's 1<>.
            const int fd = ::open("ro/both.wad", O_RDWR);
            if (fd < 0 || ::dup2(fd, 1) != 1) ::_exit(126);
        };
        const Bytes before = readFile(dir / "ro" / "both.wad");
        const RunResult r = runBinary(args, dir.path(), folder ? asNobody(setup) : setup);
        fs::permissions(dir / "ro", fs::perms(0755));
        if (r.status == 126 && r.out.empty())
            GTEST_SKIP() << "the user nobody cannot be taken on here: " << r.err;
        if (c.saved) {
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(readFile(dir / "ro" / "both.wad"), readFile(dir / "expected.wad"));
        } else {
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_NE(r.out.find("Error saving file. : ro/both.wad\n"), std::string::npos) << r.out;
            EXPECT_EQ(readFile(dir / "ro" / "both.wad"), before);
        }
        EXPECT_EQ(folderTree(dir / "ro").size(), 1u) << "a temporary file was left behind";
    }
#endif
}

// Every input stays open until the output is written. Under a small limit on
// open files, the inputs that come beyond what the run may keep open are read
// whole at their load instead; the output is the same.
TEST(DataPath, InputsBeyondTheOpenFileLimitAreReadWhole) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows limits the handles of a process by its memory alone: there is no limit to set";
#else
    TempDir dir;
    std::vector<std::string> args;
    for (int n = 0; n < 100; ++n) {
        const std::string name = "in" + std::to_string(n) + ".wad";
        WadBuilder()
            .add("SHARED", "from " + name)
            .add("OWN" + std::to_string(n), std::string(100 + n, static_cast<char>('a' + n % 26)))
            .write(dir / name);
        args.insert(args.end(), {"-i", name});
    }
    std::vector<std::string> expectedArgs = args;
    expectedArgs.insert(expectedArgs.end(), {"-o", "expected.wad"});
    const RunResult expected = runBinary(expectedArgs, dir.path());
    ASSERT_EQ(expected.status, 0) << expected.out;

    args.insert(args.end(), {"-o", "out.wad"});
    const RunResult r = runBinary(args, dir.path(), [] {
        // Room for about 16 inputs beside what the run keeps for itself: far
        // fewer than could all be open at once.
        rlimit limit{80, 80};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
    });
    if (r.status == 126 && r.out.empty()) GTEST_SKIP() << "the limit on open files cannot be set here";
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(dir / "out.wad"), readFile(dir / "expected.wad"));
#endif
}

}  // namespace
}  // namespace lumpweld::test
