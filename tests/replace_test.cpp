// How a run's output takes its place, as a user meets it: what a replaced
// file keeps (owner, group, mode, ACL and other extended attributes), a save
// without /proc, the output as the process's own standard output, console
// text that cannot be written, an append-only folder, a link that leads
// deeper than PATH_MAX, an output renamed away while it is written, and the
// order in which the data reaches the disk and the output's name.
#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/Platform.h"
#include "support/RunBinary.h"
#include "support/Sanitizer.h"
#include "support/WadBuilder.h"

namespace lumpweld::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

std::string console(const std::string& output, std::size_t fileSize) {
    return bannerText() + "Loading a.wad\n" + writing(output) + summary(2, 0, 0, fileSize);
}

Bytes writeInput(const TempDir& dir) {
    WadBuilder().add("A", "alpha").add("B", "beta").write(dir / "a.wad");
    return readFile(dir / "a.wad");
}

ino_t inodeOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

bool commandExists(const std::string& name) {
    return runProgram("/bin/sh", {"-c", "command -v " + name}, "/").status == 0;
}

RunResult shell(const std::string& command, const fs::path& cwd) {
    return runProgram("/bin/sh", {"-c", command}, cwd);
}

// --- What a replaced file keeps --------------------------------------------

struct AttributeCase {
    const char* label;
    const char* acl;        // setfacl -m entries for the old file, or empty
    const char* folderAcl;  // a default ACL of the folder, or empty
    bool unprivileged;      // run as nobody, in a folder everyone may write
    bool saved;
    const char* refused = "";  // an extended attribute the file system will not set
    mode_t mode = 0640;
    bool ownFile = false;  // unprivileged: the old file is the user's own
    gid_t group = kNobody;
    const char* capability = "";  // setcap's text for the old file, or empty
    bool groupChanges = false;    // saved with the user's group: the old one had no access
};

void PrintTo(const AttributeCase& c, std::ostream* os) {
    *os << c.label;
}

class ReplacedFileKeeps : public testing::TestWithParam<AttributeCase> {};

// getfacl's text of a file (the owner, group and every entry), and the value
// of one extended attribute of its own.
std::string aclOf(const fs::path& path) {
    return runProgram("/usr/bin/getfacl", {"-n", path.filename().string()}, path.parent_path()).out;
}
std::string attributeOf(const fs::path& path, const char* name = "user.origin") {
    char value[64] = {};
    const ssize_t size = ::getxattr(path.c_str(), name, value, sizeof value);
    return size < 0 ? "none" : std::string(value, static_cast<std::size_t>(size));
}

TEST_P(ReplacedFileKeeps, OwnerGroupModeAclAndAttributes) {
    if (kPortable) GTEST_SKIP() << kPortableKeepsLess;
    const AttributeCase& c = GetParam();
    if (!commandExists("setfacl") || !commandExists("getfacl"))
        GTEST_SKIP() << "setfacl is not installed (acl)";
    if (c.unprivileged && ::geteuid() != 0) GTEST_SKIP() << "the unprivileged case needs root to set it up";
    TempDir dir;
    fs::create_directory(dir / "d");
    const Bytes input = writeInput(dir);
    writeFile(dir / "d" / "old.wad", toBytes("the old content"));
    // The owner first: a change of owner clears the set-user and set-group bits.
    ASSERT_EQ(::chown((dir / "d" / "old.wad").c_str(), c.unprivileged && !c.ownFile ? 0 : kNobody, c.group),
              0);
    ASSERT_EQ(::chmod((dir / "d" / "old.wad").c_str(), c.mode), 0);
    if (*c.acl && shell(std::string("setfacl -m ") + c.acl + " d/old.wad", dir.path()).status != 0)
        GTEST_SKIP() << "the file system here has no ACLs";
    if (::setxattr((dir / "d" / "old.wad").c_str(), "user.origin", "mod", 3, 0) != 0)
        GTEST_SKIP() << "the file system here has no user extended attributes";
    if (*c.folderAcl) {
        ASSERT_EQ(shell(std::string("setfacl -d -m ") + c.folderAcl + " d", dir.path()).status, 0);
    }
    if (*c.capability) {
        if (!commandExists("setcap") && !fs::exists("/usr/sbin/setcap") && !fs::exists("/sbin/setcap"))
            GTEST_SKIP() << "setcap is not installed (libcap2-bin)";
        if (shell(std::string("PATH=$PATH:/usr/sbin:/sbin setcap ") + c.capability + " d/old.wad", dir.path())
                .status != 0)
            GTEST_SKIP() << "file capabilities cannot be set here";
    }
    const std::string capability = attributeOf(dir / "d" / "old.wad", "security.capability");
    if (c.unprivileged) {
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod((dir / "d").c_str(), 0777), 0);
        ASSERT_EQ(::chmod((dir / "a.wad").c_str(), 0644), 0);
    }
    std::string acl = aclOf(dir / "d" / "old.wad");
    const FolderTree before = folderTree(dir.path(), TreeDetail::withOwners);

    std::function<void()> setup = [&] {
        if (*c.refused) preloadShim({{"LUMPWELD_SHIM_REFUSE_XATTR", c.refused}});
    };
    RunResult r =
        runBinary({"-i", "a.wad", "-o", "d/old.wad"}, dir.path(), c.unprivileged ? asNobody(setup) : setup);
    if (r.status == 126 && r.out.empty())
        GTEST_SKIP() << "the user nobody cannot be taken on here: " << r.err;
    FolderTree expected = before;
    std::string& entry = expected.at("d/old.wad");
    if (c.groupChanges) {
        const std::string from = ":" + std::to_string(c.group) + " ",
                          to = ":" + std::to_string(kNobody) + " ";
        entry.replace(entry.find(from), from.size(), to);
        acl.replace(acl.find("# group: "), acl.find('\n', acl.find("# group: ")) - acl.find("# group: "),
                    "# group: " + std::to_string(kNobody));
    }
    EXPECT_EQ(aclOf(dir / "d" / "old.wad"), acl);
    EXPECT_EQ(attributeOf(dir / "d" / "old.wad"), "mod");
    EXPECT_EQ(attributeOf(dir / "d" / "old.wad", "security.capability"), capability);
    if (c.saved) {
        expectStreams(r, console("d/old.wad", input.size()).substr(bannerText().size()), 0);
        entry = entry.substr(0, entry.find("file ")) + fileEntry(input);
    } else {
        expectStreams(r, "Loading a.wad\n" + writing("d/old.wad") + "Error saving file. : d/old.wad\n", 1);
    }
    EXPECT_EQ(folderTree(dir.path(), TreeDetail::withOwners), expected);
}

const AttributeCase kAttributeCases[] = {
    {"AnotherUsersFileWithAnAcl", "u:root:r--,g:root:rw-,m::rw-", "", false, true},
    {"AnotherUsersFileWithoutAnAcl", "", "", false, true},
    // The folder's default ACL would give the new file entries the old lacked.
    {"NoAclFromTheFoldersDefault", "", "u:nobody:rwx,g:root:rwx", false, true},
    {"AclKeptOverTheFoldersDefault", "g:root:r--", "u:nobody:rwx", false, true},
    // Written through its ACL by a user who cannot give the new file its owner:
    // refused, the old file as it was.
    {"OwnerThatCannotBeKept", "u:nobody:rw-", "", true, false},
    // An ACL the new file cannot get would leave it open to more: refused.
    {"AclThatCannotBeSet", "u:root:r--", "", false, false, "system.posix_acl_access"},
    // So would one from the folder's default that it cannot lose.
    {"AclFromTheFoldersDefaultThatCannotBeRemoved", "", "u:nobody:rwx", false, false,
     "system.posix_acl_access"},
    {"AttributeThatCannotBeSet", "", "", false, false, "user.origin"},
    // A write clears these (file capabilities always, the set-user and
    // set-group bits without CAP_FSETID): carried over after the last one.
    {.label = "CapabilitiesOfAFileReplacedByRoot",
     .acl = "",
     .folderAcl = "",
     .unprivileged = false,
     .saved = true,
     .mode = 0755,
     .capability = "cap_net_raw+ep"},
    {.label = "SetUserAndGroupBitsOfAFileReplacedByRoot",
     .acl = "",
     .folderAcl = "",
     .unprivileged = false,
     .saved = true,
     .mode = 06755},
    {.label = "SetUserAndGroupBitsOfAFileReplacedByItsOwner",
     .acl = "",
     .folderAcl = "",
     .unprivileged = true,
     .saved = true,
     .mode = 06755,
     .ownFile = true},
    {.label = "SetGroupBitOfAFileReplacedByItsOwner",
     .acl = "",
     .folderAcl = "",
     .unprivileged = true,
     .saved = true,
     .mode = 02775,
     .ownFile = true},
    // The user's own group stands in for one the user is not in only where
    // that group had no access.
    {.label = "GroupWithAccessThatCannotBeKept",
     .acl = "",
     .folderAcl = "",
     .unprivileged = true,
     .saved = false,
     .ownFile = true,
     .group = 0},
    {.label = "GroupWithoutAccessThatCannotBeKept",
     .acl = "",
     .folderAcl = "",
     .unprivileged = true,
     .saved = true,
     .mode = 0604,
     .ownFile = true,
     .group = 0,
     .groupChanges = true},
};

INSTANTIATE_TEST_SUITE_P(, ReplacedFileKeeps, testing::ValuesIn(kAttributeCases),
                         [](const testing::TestParamInfo<AttributeCase>& info) { return info.param.label; });

// --- The output is standard output -----------------------------------------

enum class Stdout { regularFile, pipe, socket, closed, full, closedPipe };

struct StdoutCase {
    const char* label;
    Stdout kind;
    // "" for the name of the regular file itself; $$ stands for the process
    // id of the run.
    std::string output;
    bool wadSaved;                 // the WAD reaches standard output
    const char* linkTo = nullptr;  // output is a symbolic link to this
};

void PrintTo(const StdoutCase& c, std::ostream* os) {
    *os << c.label;
}

class OutputOnStandardOutput : public testing::TestWithParam<StdoutCase> {};

// The WAD goes to descriptor 1 and every console line, byte for byte, to
// standard error; a WAD that cannot be written there is a failed save.
TEST_P(OutputOnStandardOutput, TakesTheWadAndTheConsoleGoesToStandardError) {
    const StdoutCase& c = GetParam();
    TempDir dir;
    const Bytes input = writeInput(dir);
    const std::string output = c.output.empty() ? "out.wad" : c.output;
    int sockets[2] = {-1, -1};
    if (c.kind == Stdout::socket) {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    }
    std::string fromSocket;
    const fs::path file = dir / "out.wad";
    if (c.linkTo != nullptr) fs::create_symlink(c.linkTo, dir / output);
    // The process id is the shell's, which the binary takes over.
    const std::string ownPid = "exec '" + binaryPath() + "' -i a.wad -o " + output;
    const auto run = [&](const std::function<void()>& setup, const std::function<void(pid_t)>& whileRunning) {
        return output.find("$$") == std::string::npos
                   ? runBinary({"-i", "a.wad", "-o", output}, dir.path(), setup, whileRunning)
                   : runProgram("/bin/sh", {"-c", ownPid}, dir.path(), setup, whileRunning);
    };
    RunResult r = run(
        [&] {
            int fd = -1;
            switch (c.kind) {
                case Stdout::regularFile:
                    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                    break;
                case Stdout::pipe: return;  // the pipe the test reads
                case Stdout::socket: fd = sockets[1]; break;
                case Stdout::closed: ::close(1); return;
                case Stdout::full: fd = ::open("/dev/full", O_WRONLY); break;
                case Stdout::closedPipe: {
                    int p[2];
                    if (::pipe(p) != 0) ::_exit(126);
                    ::close(p[0]);
                    fd = p[1];
                    break;
                }
            }
            if (fd < 0 || ::dup2(fd, 1) != 1) ::_exit(126);
        },
        [&](pid_t) {
            if (c.kind != Stdout::socket) return;
            ::close(sockets[1]);
            char buffer[4096];
            for (ssize_t n; (n = ::read(sockets[0], buffer, sizeof buffer)) > 0;)
                fromSocket.append(buffer, static_cast<std::size_t>(n));
            ::close(sockets[0]);
        });
    ASSERT_NE(r.status, 126) << "standard output could not be set up";
    std::string named = output;
    if (const std::size_t at = named.find("$$"); at != std::string::npos) {
        const std::size_t begin = r.err.find("Writing /proc/") + 14;
        named.replace(at, 2, r.err.substr(begin, r.err.find('/', begin) - begin));
    }
    std::string wad = c.kind == Stdout::socket ? fromSocket : r.out;
    if (c.kind == Stdout::regularFile) {
        EXPECT_EQ(r.out, "");
        const Bytes bytes = fs::exists(file) ? readFile(file) : Bytes();
        wad.assign(bytes.begin(), bytes.end());
    }
    const std::string lines = console(named, input.size());
    if (c.wadSaved) {
        EXPECT_EQ(wad, std::string(input.begin(), input.end()));
        EXPECT_EQ(r.err, lines);
        EXPECT_EQ(r.status, 0);
    } else {
        EXPECT_EQ(wad, "");
        EXPECT_EQ(r.err,
                  lines.substr(0, lines.find("Number of lumps")) + "Error saving file. : " + named + "\n");
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_EQ(r.signal, 0);
    // Nothing else was made beside the input.
    EXPECT_EQ(folderTree(dir.path()).size(), 1u + (c.kind == Stdout::regularFile) + (c.linkTo != nullptr));
}

const StdoutCase kStdoutCases[] = {
    {"RegularFileAsDevStdout", Stdout::regularFile, "/dev/stdout", true},
    {"RegularFileByItsOwnName", Stdout::regularFile, "", true},
    {"PipeAsDevStdout", Stdout::pipe, "/dev/stdout", true},
    {"PipeAsDevFd1", Stdout::pipe, "/dev/fd/1", true},
    {"PipeAsProcSelfFd1", Stdout::pipe, "/proc/self/fd/1", true},
    // Known by what the name leads to, not by its spelling.
    {"PipeAsDoubleSlashDevStdout", Stdout::pipe, "//dev/stdout", true},
    {"PipeAsDevSlashSlashStdout", Stdout::pipe, "/dev//stdout", true},
    {"PipeAsDevDotStdout", Stdout::pipe, "/dev/./stdout", true},
    {"PipeAsDevFdDot1", Stdout::pipe, "/dev/fd/./1", true},
    {"PipeAsProcSelfFdSlashSlash1", Stdout::pipe, "/proc/self/fd//1", true},
    {"PipeAsProcThreadSelfFd1", Stdout::pipe, "/proc/thread-self/fd/1", true},
    {"PipeAsProcPidFd1", Stdout::pipe, "/proc/$$/fd/1", true},
    {"PipeThroughALinkToDevStdout", Stdout::pipe, "link.wad", true, "/dev/stdout"},
    {"SocketAsDevDotStdout", Stdout::socket, "/dev/./stdout", true},
    {"RegularFileAsDevSlashSlashStdout", Stdout::regularFile, "/dev//stdout", true},
    {"Socket", Stdout::socket, "/dev/stdout", true},
    {"Closed", Stdout::closed, "/dev/stdout", false},
    {"Full", Stdout::full, "/dev/stdout", false},
    {"PipeWithoutReader", Stdout::closedPipe, "/dev/stdout", false},
};

INSTANTIATE_TEST_SUITE_P(, OutputOnStandardOutput, testing::ValuesIn(kStdoutCases),
                         [](const testing::TestParamInfo<StdoutCase>& info) { return info.param.label; });

// Console text that cannot be written ends the run with status 1 and one line
// on standard error; the output file is saved whole all the same.
TEST(ConsoleLost, StatusOneAndOneLineOnStandardError) {
    struct Case {
        const char* label;
        std::function<void()> setup;
    };
    const std::vector<Case> cases = {
        {"closed", [] { ::close(1); }},
        {"full", [] { ::dup2(::open("/dev/full", O_WRONLY), 1); }},
        {"pipe without reader",
         [] {
             int p[2];
             if (::pipe(p) != 0) ::_exit(126);
             ::close(p[0]);
             ::dup2(p[1], 1);
         }},
        // With every standard descriptor closed, no file of the run takes
        // their numbers: the console text cannot land in the output.
        {"all three closed",
         [] {
             ::close(0);
             ::close(1);
             ::close(2);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const Bytes input = writeInput(dir);
        RunResult r = runBinary({"-i", "a.wad", "-o", "out.wad"}, dir.path(), c.setup);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err,
                  std::string(c.label) == "all three closed" ? "" : "Error writing the console text.\n");
        EXPECT_EQ(readFile(dir / "out.wad"), input);
        EXPECT_EQ(folderTree(dir.path()).size(), 2u);
    }
}

// --- Without /proc ---------------------------------------------------------

// The tests and the binary are built with the same flags; the sanitizers'
// runtime reads /proc as the process starts and ends.
#ifdef LUMPWELD_TEST_ASAN
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// Skips the test where a run cannot be had without /proc.
#define SKIP_UNLESS_PROC_CAN_GO()                                                                  \
    do {                                                                                           \
        if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace without /proc needs root";        \
        if (kAddressSanitizer) GTEST_SKIP() << "the sanitizers' runtime cannot run without /proc"; \
    } while (false)

// A child setup: a mount namespace of its own without /proc (exit 125 when
// that cannot be had), then the rest of the setup.
std::function<void()> withoutProc(std::function<void()> then = {}) {
    return [then] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::umount2("/proc", MNT_DETACH) != 0 || ::access("/proc/self", F_OK) == 0)
            ::_exit(125);
        if (then) then();
    };
}

struct NoProcCase {
    const char* label;
    std::string output;
    std::function<void(const TempDir&)> prepare;
    std::function<void()> setup;  // in the child, after /proc is gone
    bool saved;
    std::string written;  // where the new file is, "" for the output itself
};

void PrintTo(const NoProcCase& c, std::ostream* os) {
    *os << c.label;
}

void oldFile(const TempDir& dir) {
    writeFile(dir / "old.wad", toBytes("the old content"));
    ::chmod((dir / "old.wad").c_str(), 0604);
}

// SIGXFSZ keeps its default action, which ends the process: the program must
// ignore it itself, so that the write fails instead.
void limitFileSize() {
    std::signal(SIGXFSZ, SIG_DFL);
    rlimit limit{20, 20};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
}

class SaveWithoutProc : public testing::TestWithParam<NoProcCase> {};

TEST_P(SaveWithoutProc, TakesTheSameSafeSteps) {
    const NoProcCase& c = GetParam();
    SKIP_UNLESS_PROC_CAN_GO();
    TempDir dir;
    const Bytes input = writeInput(dir);
    if (c.prepare) c.prepare(dir);
    const fs::path written = dir / (c.written.empty() ? c.output : c.written);
    const ino_t inodeBefore = inodeOf(written);
    FolderTree expected = folderTree(dir.path(), TreeDetail::withOwners);

    RunResult r = runBinary({"-i", "a.wad", "-o", c.output}, dir.path(), withoutProc(c.setup));
    if (r.status == 125 && r.out.empty()) GTEST_SKIP() << "no mount namespace without /proc can be made here";
    if (r.status == 126 && r.out.empty()) GTEST_SKIP() << "the run cannot be set up here";
    if (c.saved) {
        expectStreams(r, "Loading a.wad\n" + writing(c.output) + summary(2, 0, 0, input.size()), 0);
        std::string& entry = expected[fs::relative(written, dir.path()).string()];
        // A new file gets the mode of a new file; an old one keeps its own.
        entry = (entry.empty() ? "0644 0:0 " : entry.substr(0, entry.find("file "))) + fileEntry(input);
        // Replaced by a new file, not written in place.
        EXPECT_NE(inodeOf(written), inodeBefore);
    } else {
        expectStreams(r, "Loading a.wad\n" + writing(c.output) + "Error saving file. : " + c.output + "\n",
                      1);
    }
    EXPECT_EQ(folderTree(dir.path(), TreeDetail::withOwners), expected);
}

const std::vector<NoProcCase> kNoProcCases = {
    {"NewFile", "out.wad", {}, {}, true, ""},
    {"ExistingFile", "old.wad", oldFile, {}, true, ""},
    {"LinkToAnExistingFile",
     "link.wad",
     [](const TempDir& dir) {
         oldFile(dir);
         fs::create_symlink("old.wad", dir / "link.wad");
     },
     {},
     true,
     "old.wad"},
    {"DanglingLink",
     "link.wad",
     [](const TempDir& dir) {
         fs::create_directory(dir / "sub");
         fs::create_symlink("sub/new.wad", dir / "link.wad");
     },
     {},
     true,
     "sub/new.wad"},
    {"WriteFailsHalfWayThroughALink", "link.wad",
     [](const TempDir& dir) {
         oldFile(dir);
         fs::create_symlink("old.wad", dir / "link.wad");
     },
     limitFileSize, false, ""},
    {"WriteFailsHalfWayThroughADanglingLink", "link.wad",
     [](const TempDir& dir) { fs::create_symlink("new.wad", dir / "link.wad"); }, limitFileSize, false, ""},
};

INSTANTIATE_TEST_SUITE_P(, SaveWithoutProc, testing::ValuesIn(kNoProcCases),
                         [](const testing::TestParamInfo<NoProcCase>& info) { return info.param.label; });

// Without /proc an unprivileged user can name an unnamed file only where the
// kernel lets its opener link it (Linux 6.10 on); before, as the shim makes
// it here, its own file is replaced through a named temporary file, which
// does not stay.
TEST(SaveWithoutProcUnprivileged, ReplacesItsOwnFile) {
    SKIP_UNLESS_PROC_CAN_GO();
    for (bool oldKernel : {false, true}) {
        SCOPED_TRACE(oldKernel ? "the opener may not link an open file" : "the opener may link it");
        TempDir dir;
        const Bytes input = writeInput(dir);
        oldFile(dir);
        ASSERT_EQ(::chown((dir / "old.wad").c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod((dir / "a.wad").c_str(), 0644), 0);
        const ino_t before = inodeOf(dir / "old.wad");
        RunResult r =
            runBinary({"-i", "a.wad", "-o", "old.wad"}, dir.path(), asNobody(withoutProc([oldKernel] {
                          if (oldKernel) preloadShim({{"LUMPWELD_SHIM_LINK_NEEDS_CAPABILITY", "1"}});
                      })));
        if (r.status == 125 && r.out.empty())
            GTEST_SKIP() << "no mount namespace without /proc can be made here";
        if (r.status == 126 && r.out.empty())
            GTEST_SKIP() << "the user nobody cannot be taken on here: " << r.err;
        expectStreams(r, "Loading a.wad\n" + writing("old.wad") + summary(2, 0, 0, input.size()), 0);
        EXPECT_EQ(readFile(dir / "old.wad"), input);
        EXPECT_NE(inodeOf(dir / "old.wad"), before);
        EXPECT_EQ(folderTree(dir.path(), TreeDetail::withOwners).at("old.wad").substr(0, 18),
                  "0604 65534:65534 f");
        EXPECT_EQ(folderTree(dir.path()).size(), 2u);
    }
}

// Without /proc, /dev/stdout and /dev/fd/1 lead nowhere: they are known by
// their names.
TEST(SaveWithoutProcToStandardOutput, TheWadGoesToDescriptorOne) {
    SKIP_UNLESS_PROC_CAN_GO();
    for (const char* output : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        SCOPED_TRACE(output);
        TempDir dir;
        const Bytes input = writeInput(dir);
        RunResult r = runBinary({"-i", "a.wad", "-o", output}, dir.path(), withoutProc());
        if (r.status == 125 && r.out.empty())
            GTEST_SKIP() << "no mount namespace without /proc can be made here";
        EXPECT_EQ(r.out, std::string(input.begin(), input.end()));
        EXPECT_EQ(r.err, console(output, input.size()));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(folderTree(dir.path()).size(), 1u);
    }
}

// --- Links followed ---------------------------------------------------------

// As many links as the kernel follows, 40, lead to the file; one more, or a
// loop, is a failed save that makes nothing.
TEST(LinkChain, FortyLinksAreFollowedAndNoMore) {
    struct Case {
        int links;
        bool loop;
        bool saved;
    };
    for (const Case& c : {Case{40, false, true}, Case{41, false, false}, Case{2, true, false}}) {
        SCOPED_TRACE(std::to_string(c.links) + (c.loop ? " links in a loop" : " links"));
        TempDir dir;
        const Bytes input = writeInput(dir);
        for (int i = 1; i <= c.links; ++i) {
            const std::string next =
                i == c.links ? (c.loop ? "link1" : "target.wad") : "link" + std::to_string(i + 1);
            fs::create_symlink(next, dir / ("link" + std::to_string(i)));
        }
        const FolderTree before = folderTree(dir.path());
        RunResult r = runBinary({"-i", "a.wad", "-o", "link1"}, dir.path());
        FolderTree expected = before;
        if (c.saved) {
            expectStreams(r, "Loading a.wad\n" + writing("link1") + summary(2, 0, 0, input.size()), 0);
            expected["target.wad"] = fileEntry(input);
        } else {
            expectStreams(r, "Loading a.wad\n" + writing("link1") + "Error saving file. : link1\n", 1);
        }
        EXPECT_EQ(folderTree(dir.path()), expected);
    }
}

// A name of /proc that leads to a file the run has open: that file is
// replaced, and nothing else that the link's text may name now.
TEST(ProcLink, LeadsToTheOpenFileAlone) {
    if (kPortable)
        GTEST_SKIP() << "the portable path does not know the links of /proc: it follows their text";
    struct Case {
        const char* label;
        bool deleted;
    };
    for (const Case& c :
         {Case{"an open file", false}, Case{"a deleted file, its link's text naming another", true}}) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const Bytes input = writeInput(dir);
        writeFile(dir / "target.wad", toBytes("the old content"));
        RunResult r = runBinary({"-i", "a.wad", "-o", "/proc/self/fd/5"}, dir.path(), [&] {
            const int fd = ::open("target.wad", O_RDONLY);
            if (fd < 0 || ::dup2(fd, 5) != 5) ::_exit(126);
            if (!c.deleted) return;
            // The link of a deleted file reads as its name and " (deleted)".
            ::unlink("target.wad");
            const int decoy = ::open("target.wad (deleted)", O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (decoy < 0 || ::write(decoy, "the decoy", 9) != 9) ::_exit(126);
            ::close(decoy);
        });
        ASSERT_NE(r.status, 126) << "the open file could not be set up";
        if (c.deleted) {
            expectStreams(
                r, "Loading a.wad\n" + writing("/proc/self/fd/5") + "Error saving file. : /proc/self/fd/5\n",
                1);
            EXPECT_EQ(folderTree(dir.path()),
                      (FolderTree{{"a.wad", fileEntry(input)}, {"target.wad (deleted)", "file the decoy"}}));
        } else {
            expectStreams(r, "Loading a.wad\n" + writing("/proc/self/fd/5") + summary(2, 0, 0, input.size()),
                          0);
            EXPECT_EQ(folderTree(dir.path()),
                      (FolderTree{{"a.wad", fileEntry(input)}, {"target.wad", fileEntry(input)}}));
        }
    }
}

// --- Renamed away while it is written --------------------------------------

struct RenamedCase {
    const char* label;
    std::string output;
    const char* stopAt;  // where the run stops while the test renames
    std::string from, to;
    bool unprivileged;
};

void PrintTo(const RenamedCase& c, std::ostream* os) {
    *os << c.label;
}

class RenamedWhileWritten : public testing::TestWithParam<RenamedCase> {};

// Another process renames the output, or its folder, after the data is
// written and before the run is done: the output name no longer leads to the
// new file, and the run must not say it saved it.
TEST_P(RenamedWhileWritten, IsAFailedSave) {
    const RenamedCase& c = GetParam();
    if (c.unprivileged && ::geteuid() != 0) GTEST_SKIP() << "the in-place case needs root to set it up";
    TempDir dir;
    const Bytes input = writeInput(dir);
    fs::create_directory(dir / "sub");
    writeFile(dir / "sub" / "old.wad", toBytes("the old content"));
    if (c.unprivileged) {
        // A file the user may write in a folder the user may not change: written in place.
        ASSERT_EQ(::chown((dir / "sub" / "old.wad").c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod((dir / "sub").c_str(), 0555), 0);
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod((dir / "a.wad").c_str(), 0644), 0);
    }
    bool stopped = false;
    const std::string stopAt =
        std::string(c.stopAt) == "rename" ? namingCall(!fs::exists(dir / c.output)) : c.stopAt;
    const std::function<void()> stop = [&] { preloadShim({{"LUMPWELD_SHIM_STOP_AT", stopAt}}); };
    RunResult r = runBinary(
        {"-i", "a.wad", "-o", c.output}, dir.path(), c.unprivileged ? asNobody(stop) : stop, [&](pid_t pid) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 ||
                info.si_code != CLD_STOPPED)
                return;
            stopped = true;
            fs::rename(dir / c.from, dir / c.to);
            ::kill(pid, SIGCONT);
        });
    if (r.status == 126 && r.out.empty())
        GTEST_SKIP() << "the user nobody cannot be taken on here: " << r.err;
    ASSERT_TRUE(stopped) << r.out;
    expectStreams(r, "Loading a.wad\n" + writing(c.output) + "Error saving file. : " + c.output + "\n", 1);
    EXPECT_FALSE(fs::exists(dir / c.output));
}

const RenamedCase kRenamedCases[] = {
    {"FileWrittenInPlace", "sub/old.wad", "ftruncate", "sub/old.wad", "sub/moved.wad", true},
    {"FolderOfAReplacedFile", "sub/old.wad", "fsync", "sub", "moved", false},
    {"FolderOfANewOutput", "sub/new.wad", "rename", "sub", "moved", false},
};

INSTANTIATE_TEST_SUITE_P(, RenamedWhileWritten, testing::ValuesIn(kRenamedCases),
                         [](const testing::TestParamInfo<RenamedCase>& info) { return info.param.label; });

// --- Another process meanwhile ---------------------------------------------

struct MeanwhileCase {
    const char* label;
    std::string output;
    std::function<void(const TempDir&)> prepare;
    // The run stops at this call (the shim's LUMPWELD_SHIM_STOP_AT) while
    // another process does what meanwhile does; nullptr for no stop.
    const char* stopAt;
    std::function<void(const TempDir&, pid_t)> meanwhile;
    std::vector<std::pair<std::string, std::string>> shim;
    bool unprivileged;
    bool saved;
    // What the folder holds afterwards, beside the input.
    std::function<void(const TempDir&)> check;
};

void PrintTo(const MeanwhileCase& c, std::ostream* os) {
    *os << c.label;
}

class AnotherProcessMeanwhile : public testing::TestWithParam<MeanwhileCase> {};

// The file the run writes: its descriptor into the folder that is neither
// the input nor the old output.
std::string writtenFileOf(pid_t pid, const TempDir& dir) {
    const fs::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
    const std::string inside = dir.path().string() + "/";
    std::error_code error;
    for (const auto& e : fs::directory_iterator(descriptors, error)) {
        const std::string target = fs::read_symlink(e.path(), error).string();
        if (target.rfind(inside, 0) == 0 && target != inside + "a.wad" && target != inside + "old.wad")
            return e.path().string();
    }
    return "";
}

mode_t modeWhileWritten = 0;

void recordModeWhileWritten(const TempDir& dir, pid_t pid) {
    struct stat info {};
    const std::string file = writtenFileOf(pid, dir);
    modeWhileWritten = !file.empty() && ::stat(file.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

void madeMeanwhile(const TempDir& dir, pid_t) {
    writeFile(dir / "new.wad", toBytes("made meanwhile"));
}

void keepsWhatWasMadeMeanwhile(const TempDir& dir) {
    EXPECT_EQ(folderTree(dir.path()), (FolderTree{{"a.wad", fileEntry(readFile(dir / "a.wad"))},
                                                  {"new.wad", "file made meanwhile"}}));
}

void victimIntact(const TempDir& dir) {
    EXPECT_EQ(readFile(dir / "victim.wad"), toBytes("the victim"));
}

void writeVictim(const TempDir& dir) {
    writeFile(dir / "victim.wad", toBytes("the victim"));
}

TEST_P(AnotherProcessMeanwhile, CannotTurnTheSaveAgainstTheUser) {
    const MeanwhileCase& c = GetParam();
    if (c.unprivileged && ::geteuid() != 0) GTEST_SKIP() << "the unprivileged case needs root to set it up";
    TempDir dir;
    const Bytes input = writeInput(dir);
    if (c.prepare) c.prepare(dir);
    std::vector<std::pair<std::string, std::string>> switches = c.shim;
    if (c.stopAt != nullptr)
        switches.emplace_back("LUMPWELD_SHIM_STOP_AT", std::string(c.stopAt) == "rename"
                                                           ? namingCall(!fs::exists(dir / c.output))
                                                           : c.stopAt);
    const std::function<void()> shim = [switches] { preloadShim(switches); };
    bool stopped = false;
    RunResult r = runBinary(
        {"-i", "a.wad", "-o", c.output}, dir.path(), c.unprivileged ? asNobody(shim) : shim, [&](pid_t pid) {
            siginfo_t info{};
            if (c.stopAt == nullptr ||
                ::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 ||
                info.si_code != CLD_STOPPED)
                return;
            stopped = true;
            c.meanwhile(dir, pid);
            ::kill(pid, SIGCONT);
        });
    if (r.status == 126 && r.out.empty())
        GTEST_SKIP() << "the user nobody cannot be taken on here: " << r.err;
    EXPECT_EQ(stopped, c.stopAt != nullptr) << r.out;
    if (c.saved) {
        expectStreams(r, "Loading a.wad\n" + writing(c.output) + summary(2, 0, 0, input.size()), 0);
    } else {
        expectStreams(r, "Loading a.wad\n" + writing(c.output) + "Error saving file. : " + c.output + "\n",
                      1);
    }
    c.check(dir);
}

const MeanwhileCase kMeanwhileCases[] = {
    // A new output does not replace a file made under its name meanwhile,
    // also where the file system cannot rename without replacing.
    {"NameTakenBeforeTheRename",
     "new.wad",
     {},
     "rename",
     madeMeanwhile,
     {},
     false,
     false,
     keepsWhatWasMadeMeanwhile},
    {"NameTakenWhereRenamesReplace",
     "new.wad",
     {},
     "rename",
     madeMeanwhile,
     {{"LUMPWELD_SHIM_NO_RENAME_NOREPLACE", "1"}},
     false,
     false,
     keepsWhatWasMadeMeanwhile},
    {"NewOutputWhereRenamesReplace",
     "new.wad",
     {},
     nullptr,
     {},
     {{"LUMPWELD_SHIM_NO_RENAME_NOREPLACE", "1"}},
     false,
     true,
     [](const TempDir& dir) {
         EXPECT_EQ(readFile(dir / "new.wad"), readFile(dir / "a.wad"));
         EXPECT_EQ(folderTree(dir.path()).size(), 2u) << "a temporary file was left behind";
     }},
    // A link put in place of the output after the path was followed is not
    // followed: here it would lead the in-place write to another file.
    {"LinkSwappedInAfterTheWalk",
     "ro/old.wad",
     [](const TempDir& dir) {
         writeVictim(dir);
         fs::create_directory(dir / "ro");
         writeFile(dir / "ro" / "old.wad", toBytes("the old content"));
         for (const fs::path& p : {dir / "victim.wad", dir / "ro" / "old.wad"}) {
             ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0);
         }
         ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
         ASSERT_EQ(::chmod((dir / "a.wad").c_str(), 0644), 0);
         ASSERT_EQ(::chmod((dir / "ro").c_str(), 0555), 0);
     },
     "open-to-write",
     [](const TempDir& dir, pid_t) {
         fs::remove(dir / "ro" / "old.wad");
         fs::create_symlink("../victim.wad", dir / "ro" / "old.wad");
     },
     {},
     true,
     false,
     victimIntact},
    // A link planted under the name of the temporary file is not followed:
    // another name is taken.
    {"LinkPlantedUnderTheTemporaryName",
     "old.wad",
     [](const TempDir& dir) {
         writeVictim(dir);
         writeFile(dir / "old.wad", toBytes("the old content"));
     },
     nullptr,
     {},
     {{"LUMPWELD_SHIM_NO_TMPFILE", "1"}, {"LUMPWELD_SHIM_PLANT_LINK", "victim.wad"}},
     false,
     true,
     [](const TempDir& dir) {
         victimIntact(dir);
         EXPECT_EQ(readFile(dir / "old.wad"), readFile(dir / "a.wad"));
         FolderTree tree = folderTree(dir.path());
         ASSERT_EQ(tree.size(), 4u);
         // Names that begin with a dot come first.
         EXPECT_EQ(tree.begin()->first.substr(0, 10), ".lumpweld-");
         EXPECT_EQ(tree.begin()->second, "-> victim.wad");
     }},
    // A replacement is open to its user alone until it has the old file's
    // mode, which here lets no one else read it either; a new file has a new
    // file's mode from the start.
    {"ReplacementWhileItIsWritten",
     "old.wad",
     [](const TempDir& dir) {
         writeFile(dir / "old.wad", toBytes("the old content"));
         ASSERT_EQ(::chmod((dir / "old.wad").c_str(), 0600), 0);
     },
     "write",
     recordModeWhileWritten,
     {},
     false,
     true,
     [](const TempDir&) { EXPECT_EQ(modeWhileWritten, 0600u); }},
    {"NewFileWhileItIsWritten",
     "new.wad",
     {},
     "write",
     recordModeWhileWritten,
     {},
     false,
     true,
     [](const TempDir&) { EXPECT_EQ(modeWhileWritten, 0644u); }},
};

INSTANTIATE_TEST_SUITE_P(, AnotherProcessMeanwhile, testing::ValuesIn(kMeanwhileCases),
                         [](const testing::TestParamInfo<MeanwhileCase>& info) { return info.param.label; });

// --- The data reaches the disk before the name -----------------------------

// The old file goes at the rename: the new one's data must be on the disk
// before it, or a crash in between leaves an empty file under the name. Every
// step that can fail, the close among them, comes before the rename; a new
// output owes no flush.
TEST(ReplaceOrder, DataIsFlushedAndClosedBeforeTheFileTakesTheOutputsName) {
    struct Case {
        const char* label;
        std::string output;
        bool unnamed;
        const char* calls;
    };
    // The portable path has no unnamed files, and gives a new output its
    // name with link, which replaces nothing.
    const Case cases[] = {
        {"a replacement from an unnamed file", "old.wad", true,
         kPortable ? "fsync\nclose\nrename\n" : "fsync\nlink\nclose\nrename\n"},
        {"a replacement from a named file", "old.wad", false, "fsync\nclose\nrename\n"},
        {"a new output from an unnamed file", "new.wad", true,
         kPortable ? "close\nlink\n" : "link\nclose\nrename\n"},
        {"a new output from a named file", "new.wad", false, kPortable ? "close\nlink\n" : "close\nrename\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const Bytes input = writeInput(dir);
        writeFile(dir / "old.wad", toBytes("the old content"));
        const fs::path log = dir / "calls.log";
        RunResult r = runBinary({"-i", "a.wad", "-o", c.output}, dir.path(), [&] {
            preloadShim({{"LUMPWELD_SHIM_LOG", log.string()}});
            if (!c.unnamed) ::setenv("LUMPWELD_SHIM_NO_TMPFILE", "1", 1);
        });
        expectStreams(r, "Loading a.wad\n" + writing(c.output) + summary(2, 0, 0, input.size()), 0);
        EXPECT_EQ(readFile(dir / c.output), input);
        std::ifstream in(log);
        const std::string calls((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(calls, c.calls);
    }
}

// --- Append-only folders ---------------------------------------------------

// An append-only folder on a small ext4 file system of its own, mounted from
// an image through a loop device; where that cannot be had, on the test's own
// file system if it has the flag. skipReason says why there is none.
class AppendOnlyFolder {
   public:
    AppendOnlyFolder(const TempDir& dir, const std::function<void(const fs::path&)>& fill) {
        mount_ = dir / "mnt";
        fs::create_directory(mount_);
        std::string why;
        if (::geteuid() != 0) {
            why = "mounting an ext4 image needs root";
        } else if (!commandExists("mkfs.ext4") && !fs::exists("/usr/sbin/mkfs.ext4") &&
                   !fs::exists("/sbin/mkfs.ext4")) {
            why = "mkfs.ext4 is not installed (e2fsprogs)";
        } else if (shell("truncate -s 8M ext4.img && PATH=$PATH:/usr/sbin:/sbin mkfs.ext4 -q -F ext4.img",
                         dir.path())
                       .status != 0) {
            why = "mkfs.ext4 cannot make an image here";
        } else if (shell("mount -o loop ext4.img mnt", dir.path()).status != 0) {
            why = "no loop device can be mounted here";
        } else {
            mounted_ = true;
        }
        folder_ = mounted_ ? mount_ / "ao" : dir / "ao";
        fs::create_directory(folder_);
        if (fill) fill(folder_);
        if (!setAppendOnly(folder_, AppendOnly::set))
            skipReason = why + ", and the test's own file system has no append-only folders";
        else
            flagged_ = true;
    }
    ~AppendOnlyFolder() {
        if (flagged_) setAppendOnly(folder_, AppendOnly::clear);
        if (mounted_) ::umount2(mount_.c_str(), MNT_DETACH);
    }
    AppendOnlyFolder(const AppendOnlyFolder&) = delete;
    AppendOnlyFolder& operator=(const AppendOnlyFolder&) = delete;

    const fs::path& path() const { return folder_; }
    FolderTree tree() const { return folderTree(folder_); }
    std::string skipReason;

   private:
    fs::path mount_, folder_;
    bool mounted_ = false, flagged_ = false;
};

// Such a folder takes a new name but lets none be replaced or removed: a new
// output takes its name straight from an unnamed file; an existing one stays.
TEST(AppendOnly, NewOutputIsMadeAndAnExistingOneIsRefused) {
    if (kPortable) GTEST_SKIP() << kPortableNoAppendOnly;
    struct Case {
        const char* label;
        bool oldFile;
        bool noUnnamedFiles;
        bool saved;
    };
    const Case cases[] = {
        {"new output", false, false, true},
        {"existing output", true, false, false},
        // A named temporary file could never be removed there.
        {"new output without unnamed files", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const Bytes input = writeInput(dir);
        AppendOnlyFolder ao(dir, [&](const fs::path& folder) {
            if (c.oldFile) writeFile(folder / "out.wad", toBytes("the old content"));
        });
        if (!ao.skipReason.empty()) GTEST_SKIP() << ao.skipReason;
        const FolderTree before = ao.tree();
        const std::string output = fs::relative(ao.path() / "out.wad", dir.path()).string();
        RunResult r =
            runBinary({"-i", "a.wad", "-o", output}, dir.path(),
                      c.noUnnamedFiles ? std::function<void()>(refuseUnnamedFiles) : std::function<void()>());
        if (c.saved) {
            expectStreams(r, "Loading a.wad\n" + writing(output) + summary(2, 0, 0, input.size()), 0);
            EXPECT_EQ(ao.tree(), (FolderTree{{"out.wad", fileEntry(input)}}));
        } else {
            expectStreams(r, "Loading a.wad\n" + writing(output) + "Error saving file. : " + output + "\n",
                          1);
            EXPECT_EQ(ao.tree(), before);
        }
    }
}

// --- A link that leads deeper than PATH_MAX --------------------------------

constexpr int kLevels = 20;
const std::string kLevelName(240, 'f');

// out.wad -> 10 levels/second -> 10 more levels/old.wad: each link is short
// enough to be made, the path it leads to is some 4900 bytes long. Made and
// read one folder at a time, as no path that long can be given to the kernel.
std::string tenLevels() {
    std::string text;
    for (int i = 0; i < kLevels / 2; ++i) text += kLevelName + "/";
    return text;
}

int openLevel(const TempDir& dir, int levels) {
    int fd = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < levels && fd >= 0; ++i) {
        const int next = ::openat(fd, kLevelName.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return fd;
}

void makeDeepLink(const TempDir& dir) {
    int fd = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < kLevels; ++i) {
        if (i == kLevels / 2) {
            ASSERT_EQ(::symlinkat((tenLevels() + "old.wad").c_str(), fd, "second"), 0);
        }
        ASSERT_EQ(::mkdirat(fd, kLevelName.c_str(), 0755), 0);
        const int next = ::openat(fd, kLevelName.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
    }
    const int dirFd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int file = ::openat(dirFd, "old.wad", O_WRONLY | O_CREAT | O_CLOEXEC, 0604);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "the old content", 15), 15);
    ::close(file);
    ::close(dirFd);
    ::close(fd);
    fs::create_symlink(tenLevels() + "second", dir / "out.wad");
}

// The names in the deepest folder, each with its content; and the inode of old.wad.
std::map<std::string, Bytes> deepestFolder(const TempDir& dir, ino_t* inode) {
    std::map<std::string, Bytes> names;
    const int path = openLevel(dir, kLevels);
    const int fd = ::openat(path, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(path);
    DIR* folder = ::fdopendir(fd);
    if (folder == nullptr) return names;
    while (const dirent* e = ::readdir(folder)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const int file = ::openat(::dirfd(folder), e->d_name, O_RDONLY | O_CLOEXEC);
        Bytes bytes;
        char buffer[4096];
        for (ssize_t n; file >= 0 && (n = ::read(file, buffer, sizeof buffer)) > 0;)
            bytes.insert(bytes.end(), buffer, buffer + n);
        struct stat info {};
        if (name == "old.wad" && ::fstat(file, &info) == 0) *inode = info.st_ino;
        if (file >= 0) ::close(file);
        names[name] = bytes;
    }
    ::closedir(folder);
    return names;
}

// Removes the levels from the deepest up, which TempDir could not reach.
void removeDeepLevels(const TempDir& dir) {
    for (int level = kLevels; level > 0; --level) {
        const int fd = openLevel(dir, level - 1);
        const int inner = ::openat(fd, kLevelName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (const char* name : {"old.wad", "second"}) ::unlinkat(inner, name, 0);
        if (DIR* folder = ::fdopendir(::dup(inner))) {
            while (const dirent* e = ::readdir(folder))
                if (e->d_name[0] == '.' && e->d_name[1] == 'l') ::unlinkat(inner, e->d_name, 0);
            ::closedir(folder);
        }
        ::close(inner);
        ::unlinkat(fd, kLevelName.c_str(), AT_REMOVEDIR);
        ::close(fd);
    }
}

// Replaced by a new file, safely, however long the path it leads to; a
// failure half-way leaves it as it was.
TEST(LinkBeyondPathMax, TheFileItLeadsToIsReplacedSafely) {
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "write fails half-way" : "saved");
        TempDir dir;
        const Bytes input = writeInput(dir);
        makeDeepLink(dir);
        ino_t before = 0, after = 0;
        deepestFolder(dir, &before);
        RunResult r = runBinary({"-i", "a.wad", "-o", "out.wad"}, dir.path(),
                                fails ? std::function<void()>(limitFileSize) : std::function<void()>());
        const std::map<std::string, Bytes> names = deepestFolder(dir, &after);
        if (fails) {
            expectStreams(r, "Loading a.wad\n" + writing("out.wad") + "Error saving file. : out.wad\n", 1);
            EXPECT_EQ(names, (std::map<std::string, Bytes>{{"old.wad", toBytes("the old content")}}));
            EXPECT_EQ(after, before);
        } else {
            expectStreams(r, "Loading a.wad\n" + writing("out.wad") + summary(2, 0, 0, input.size()), 0);
            EXPECT_EQ(names, (std::map<std::string, Bytes>{{"old.wad", input}}));
            EXPECT_NE(after, before);
        }
        EXPECT_TRUE(fs::is_symlink(dir / "out.wad"));
        removeDeepLevels(dir);
    }
}

}  // namespace
}  // namespace lumpweld::test

#else  // Windows
// What this file tests is the POSIX save. The Windows save has its tests in
// windows_test.cpp; here each of these says why it does not run.
#include <gtest/gtest.h>

namespace lumpweld::test {
namespace {

TEST(ReplacedFileKeeps, OwnerGroupModeAclAndAttributes) {
    GTEST_SKIP()
        << "POSIX owners, groups, modes, ACLs and extended attributes: on Windows ReplaceFileW keeps the old "
           "file's attributes, ACL and streams, and Wine keeps no Windows ACLs that could show it";
}

TEST(OutputOnStandardOutput, TakesTheWadAndTheConsoleGoesToStandardError) {
    GTEST_SKIP()
        << "/dev/stdout, /dev/fd/1, /proc/self/fd/1, sockets and /dev/full are POSIX's; a standard output "
           "that is the output file is tested by WindowsConsole.StandardOutputThatIsTheOutputTakesTheWad";
}

TEST(ConsoleLost, StatusOneAndOneLineOnStandardError) {
    GTEST_SKIP() << "closed descriptors and /dev/full are POSIX's; a console pipe without reader is tested "
                    "by WindowsConsole.LostConsoleIsStatusOne";
}

TEST(SaveWithoutProc, TakesTheSameSafeSteps) {
    GTEST_SKIP() << "/proc and mount namespaces are Linux's";
}

TEST(SaveWithoutProcUnprivileged, ReplacesItsOwnFile) {
    GTEST_SKIP() << "/proc, mount namespaces and the user nobody are Linux's";
}

TEST(SaveWithoutProcToStandardOutput, TheWadGoesToDescriptorOne) {
    GTEST_SKIP() << "/proc, mount namespaces and /dev/stdout are Linux's";
}

TEST(LinkChain, FortyLinksAreFollowedAndNoMore) {
    GTEST_SKIP() << "the limit of 40 symbolic links is the Linux kernel's";
}

TEST(RenamedWhileWritten, IsAFailedSave) {
    GTEST_SKIP()
        << "the rename is staged by the preload shim (LD_PRELOAD), which a Windows program does not take";
}

TEST(ReplaceOrder, DataIsFlushedAndClosedBeforeTheFileTakesTheOutputsName) {
    GTEST_SKIP()
        << "the order of fsync, close and rename is watched by the preload shim (LD_PRELOAD), which a "
           "Windows program does not take";
}

TEST(ProcLink, LeadsToTheOpenFileAlone) {
    GTEST_SKIP() << "/proc is Linux's";
}

TEST(AnotherProcessMeanwhile, CannotTurnTheSaveAgainstTheUser) {
    GTEST_SKIP()
        << "the save is stopped at a call by the preload shim (LD_PRELOAD), which a Windows program does "
           "not take, while another process changes links, modes and owners of POSIX";
}

TEST(AppendOnly, NewOutputIsMadeAndAnExistingOneIsRefused) {
    GTEST_SKIP() << "an append-only folder is a flag of Linux file systems";
}

TEST(LinkBeyondPathMax, TheFileItLeadsToIsReplacedSafely) {
    GTEST_SKIP() << "PATH_MAX and chains of symbolic links are POSIX's; long paths on Windows are tested by "
                    "WindowsNames.OutputDeeperThanMaxPathIsSaved";
}

}  // namespace
}  // namespace lumpweld::test

#endif
