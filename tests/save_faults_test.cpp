// Faults injected into whole runs of the built binary: a save that fails
// half-way under a file-size limit, outputs that cannot or may not be
// replaced, the signals that end a process in the middle of a save, and runs
// under an address-space limit too small for them; some of them again on a
// file system without unnamed temporary files. Every failed save must leave
// the folder exactly as it was: an existing target byte for byte intact,
// with its mode and owner, and no temporary file behind it.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "os/File.h"
#include "support/Platform.h"
#include "support/RunBinary.h"
#include "support/Sanitizer.h"
#include "support/WadBuilder.h"

namespace lumpweld::test {
namespace {

namespace fs = std::filesystem;

void writeOldTarget(const fs::path& path) {
    writeFile(path, toBytes("the old content"));
}

#ifndef _WIN32

// The tests and the binary are built with the same flags. AddressSanitizer
// reserves terabytes of address space at start, so it cannot run under RLIMIT_AS.
#ifdef LUMPWELD_TEST_ASAN
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// SIGXFSZ keeps its default action, which ends the process: the program must
// ignore it itself, so that the write fails instead.
void setFileSizeLimit(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_DFL);
    rlimit limit{bytes, bytes};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
}

void setAddressSpaceLimit(rlim_t bytes) {
    rlimit limit{bytes, bytes};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
}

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

constexpr uid_t kNobody = 65534;

void setMode(const fs::path& path, mode_t mode) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void giveToNobody(const fs::path& path) {
    ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0) << path;
}

void openToEveryone(const fs::path& path) {
    setMode(path, fs::is_directory(path) ? 0755 : 0644);
}

// 64 KiB of data, far more than the file-size limit below lets through.
constexpr rlim_t kFileSizeLimit = 4096;
void writeInput(const TempDir& dir) {
    WadBuilder().add("BIG", std::string(65536, 'x')).add("SMALL", "s").write(dir / "a.wad");
}

// Long enough to write that the run is still saving when its temporary file
// is seen and the signal sent.
void writeLargeInput(const TempDir& dir) {
    WadBuilder().add("HUGE", std::string(64 * kMiB, 'x')).add("SMALL", "s").write(dir / "a.wad");
}

// A directory of 2^26 empty records in a sparse file: the file is valid, the
// list of its entries cannot be had under the limit the run gets.
void writeHugeSparseInput(const TempDir& dir) {
    const std::uint32_t count = 1u << 26;
    Bytes bytes;
    appendHeader(bytes, "PWAD", count, 12);
    writeFile(dir / "a.wad", bytes);
    fs::resize_file(dir / "a.wad", 12 + std::uintmax_t{16} * count);
}

// 250 000 empty entries: the merge, which holds the input's entry list, the
// output's and the names beside, is the largest piece of memory the run needs.
// The save takes less: a buffer of fixed size, once the input's list and the
// merge's tables are gone.
void writeManyEntriesInput(const TempDir& dir) {
    const std::uint32_t count = 250000;
    Bytes bytes;
    appendHeader(bytes, "PWAD", count, 12);
    for (std::uint32_t i = 0; i < count; ++i) appendRecord(bytes, 12, 0, "L" + std::to_string(i));
    writeFile(dir / "a.wad", bytes);
}

enum class Fault {
    none,
    fileSizeLimit,
    unprivileged,
    protectedLinks,
    appendOnlyFolder,
    signal,
    memoryInLoad,
    memoryInMerge
};
// How the run ends: "Error saving file.", the output written (replacing the
// file of that name with its mode and owner), "Error saving file." after the
// output was written in place, the output on standard output and the console
// lines on standard error, ended by the signal, or "Out of memory.".
enum class End { saveError, written, failedInPlace, toConsole, signalled, outOfMemory };

struct SaveFaultCase {
    const char* label;
    std::string output;
    Fault fault;
    std::function<void(const TempDir&)> prepare = {};
    End end = End::saveError;
    int signal = 0;
    bool compact = false;  // -c, whose "Deduplicating..." line follows the "Writing" line
    // The file system has no unnamed temporary files (O_TMPFILE refused by the
    // test's preloaded shim), so that the temporary file has a name at once.
    bool noUnnamedFiles = false;
    bool signalIgnored = false;  // the run starts with the signal ignored
    // Switches of the preloaded shim (support/SaveShim.cpp): write errors
    // that a file system reports late, interrupted calls.
    std::vector<std::pair<std::string, std::string>> shim = {};
    // With a signal: sent once the run stops itself at this call (the
    // shim's LUMPWELD_SHIM_STOP_AT), instead of once its temporary file is open.
    const char* signalAt = nullptr;
};

void PrintTo(const SaveFaultCase& c, std::ostream* os) {
    *os << c.label;
}

void oldTargetIn(const TempDir& dir) {
    writeOldTarget(dir / "old.wad");
}

void readOnlyFolder(const fs::path& path, const std::function<void(const fs::path&)>& fill = {}) {
    fs::create_directory(path);
    if (fill) fill(path);
    setMode(path, 0555);
}

const std::string k255ByteName = std::string(251, 'n') + ".wad";

void oldTargetInAppendOnlyFolder(const TempDir& dir) {
    fs::create_directory(dir / "ao");
    writeOldTarget(dir / "ao" / "old.wad");
    setMode(dir / "ao" / "old.wad", 0640);
}

void writableFileInAReadOnlyFolder(const TempDir& dir) {
    readOnlyFolder(dir / "ro", [](const fs::path& ro) {
        writeOldTarget(ro / "old.wad");
        giveToNobody(ro / "old.wad");
        setMode(ro / "old.wad", 0640);
    });
}

const std::pair<std::string, std::string> kCloseFails = {"LUMPWELD_SHIM_FAIL_CLOSE", "EIO"};
const std::pair<std::string, std::string> kFlushFails = {"LUMPWELD_SHIM_FAIL_FSYNC", "EIO"};

// A sticky folder of root's, as /tmp is, with mode, and in it the output's
// name planted by another user: a FIFO, or a regular file everyone may write.
void plantedIn(const TempDir& dir, mode_t folderMode, bool fifo, uid_t owner = kNobody) {
    fs::create_directory(dir / "shared");
    setMode(dir / "shared", folderMode);
    const fs::path planted = dir / "shared" / "out.wad";
    if (fifo) {
        ASSERT_EQ(::mkfifo(planted.c_str(), 0666), 0);
    } else {
        writeOldTarget(planted);
    }
    setMode(planted, 0666);
    ASSERT_EQ(::lchown(planted.c_str(), owner, owner), 0);
}

const std::vector<SaveFaultCase> kSaveFaults = {
    {"WriteFailsHalfWay", "out.wad", Fault::fileSizeLimit},
    {"WriteFailsHalfWayOverAnExistingFile", "old.wad", Fault::fileSizeLimit, oldTargetIn},
    {"WriteFailsHalfWayOverTheInput", "a.wad", Fault::fileSizeLimit},
    {"WriteFailsHalfWayThroughALinkToTheInput", "link.wad", Fault::fileSizeLimit,
     [](const TempDir& dir) { fs::create_symlink("a.wad", dir / "link.wad"); }},
    // No empty file is left where the link points.
    {"WriteFailsHalfWayThroughADanglingLink", "link.wad", Fault::fileSizeLimit,
     [](const TempDir& dir) { fs::create_symlink("new.wad", dir / "link.wad"); }},
    {"WriteFailsHalfWayWithoutUnnamedFiles",
     "out.wad",
     Fault::fileSizeLimit,
     {},
     End::saveError,
     0,
     false,
     true},
    {"WriteFailsHalfWayOverAnExistingFileWithoutUnnamedFiles", "old.wad", Fault::fileSizeLimit, oldTargetIn,
     End::saveError, 0, false, true},
    {"ReadOnlyFolder", "ro/out.wad", Fault::unprivileged,
     [](const TempDir& dir) { readOnlyFolder(dir / "ro"); }},
    {"ReadOnlyFolderAndTarget", "ro/old.wad", Fault::unprivileged,
     [](const TempDir& dir) {
         readOnlyFolder(dir / "ro", [](const fs::path& ro) {
             writeOldTarget(ro / "old.wad");
             setMode(ro / "old.wad", 0444);
         });
     }},
    {"MissingFolder", "missing/out.wad", Fault::none},
    {"OutputIsAFolder", "out.wad", Fault::none,
     [](const TempDir& dir) {
         fs::create_directory(dir / "out.wad");
         writeOldTarget(dir / "out.wad" / "inside.wad");
     }},
    // Replaced by a rename, these would lose their protection or change owner.
    {"ReadOnlyOwnFile", "old.wad", Fault::unprivileged,
     [](const TempDir& dir) {
         oldTargetIn(dir);
         giveToNobody(dir / "old.wad");
         setMode(dir / "old.wad", 0444);
         setMode(dir.path(), 0777);
     }},
    {"AnotherUsersFileInAnOpenFolder", "open/old.wad", Fault::unprivileged,
     [](const TempDir& dir) {
         fs::create_directory(dir / "open");
         writeOldTarget(dir / "open" / "old.wad");
         setMode(dir / "open" / "old.wad", 0644);
         setMode(dir / "open", 0777);
     }},
    // Writable, but its owner cannot be kept: the user would own the new file.
    {"AnotherUsersWritableFileInAnOpenFolder", "open/old.wad", Fault::unprivileged,
     [](const TempDir& dir) {
         fs::create_directory(dir / "open");
         writeOldTarget(dir / "open" / "old.wad");
         setMode(dir / "open" / "old.wad", 0666);
         setMode(dir / "open", 0777);
     }},
    // Replaced by a new file: another name of the old one keeps the old content.
    {"HardLinkedFile", "old.wad", Fault::none,
     [](const TempDir& dir) {
         oldTargetIn(dir);
         fs::create_hard_link(dir / "old.wad", dir / "other.wad");
     },
     End::written},
    // Replaced by root, another user's file keeps its owner and group.
    {"AnotherUsersFile", "old.wad", Fault::none,
     [](const TempDir& dir) {
         oldTargetIn(dir);
         giveToNobody(dir / "old.wad");
         setMode(dir / "old.wad", 0640);
     },
     End::written},
    // Another user's link in a sticky world-writable folder, as in /tmp,
    // pointing at a file of the user who runs the program.
    {"PlantedLinkInASharedFolder", "shared/out.wad", Fault::protectedLinks,
     [](const TempDir& dir) {
         oldTargetIn(dir);
         fs::create_directory(dir / "shared");
         setMode(dir / "shared", 01777);
         fs::create_symlink("../old.wad", dir / "shared" / "out.wad");
         giveToNobody(dir / "shared" / "out.wad");
     }},
    // The one case written in place: no temporary file can be made beside it.
    {"WritableFileInAReadOnlyFolder", "ro/old.wad", Fault::unprivileged, writableFileInAReadOnlyFolder,
     End::written},
    // Written in place, it is reported as damaged when its close fails.
    {.label = "FileWrittenInPlaceWhoseCloseFails",
     .output = "ro/old.wad",
     .fault = Fault::unprivileged,
     .prepare = writableFileInAReadOnlyFolder,
     .end = End::failedInPlace,
     .shim = {kCloseFails}},
    // The old file is longer than the new one, which ends where its data ends.
    {"LongerWritableFileInAReadOnlyFolder", "ro/old.wad", Fault::unprivileged,
     [](const TempDir& dir) {
         readOnlyFolder(dir / "ro", [](const fs::path& ro) {
             writeFile(ro / "old.wad", Bytes(200000, 'o'));
             giveToNobody(ro / "old.wad");
             setMode(ro / "old.wad", 0640);
         });
     },
     End::written},
    // A sticky folder lets only the owner replace the file, which the user may write.
    {"AnotherUsersWritableFileInAStickyFolder", "shared/old.wad", Fault::unprivileged,
     [](const TempDir& dir) {
         fs::create_directory(dir / "shared");
         writeOldTarget(dir / "shared" / "old.wad");
         setMode(dir / "shared" / "old.wad", 0666);
         setMode(dir / "shared", 01777);
     },
     End::written},
    // An append-only folder lets no name be replaced, and a file written in
    // place would be damaged by a failure half-way.
    {"WritableFileInAnAppendOnlyFolder", "ao/old.wad", Fault::appendOnlyFolder, oldTargetInAppendOnlyFolder},
    {.label = "WritableFileInAnAppendOnlyFolderWithoutUnnamedFiles",
     .output = "ao/old.wad",
     .fault = Fault::appendOnlyFolder,
     .prepare = oldTargetInAppendOnlyFolder,
     .noUnnamedFiles = true},
    {"NameOf255Bytes", k255ByteName, Fault::none,
     [](const TempDir& dir) {
         writeOldTarget(dir / k255ByteName);
         setMode(dir / k255ByteName, 0604);
     },
     End::written},
    // A FIFO with a reader, a file that would keep its planter as owner: a
    // shell's redirect is refused there too (Debian's fs.protected_fifos=1,
    // fs.protected_regular=2).
    {"PlantedFifoInASharedFolder", "shared/out.wad", Fault::none,
     [](const TempDir& dir) { plantedIn(dir, 01777, true); }},
    {"PlantedFileInASharedFolder", "shared/out.wad", Fault::none,
     [](const TempDir& dir) { plantedIn(dir, 01777, false); }},
    {"PlantedFileInAFolderItsGroupShares", "shared/out.wad", Fault::none,
     [](const TempDir& dir) { plantedIn(dir, 01770, false); }},
    // Planted by a third user: not written in place either.
    {"ThirdUsersFileInASharedFolder", "shared/out.wad", Fault::unprivileged,
     [](const TempDir& dir) { plantedIn(dir, 01777, false, 1); }},
    // The user's own file there is replaced as anywhere.
    {"OwnFileInASharedFolder", "shared/out.wad", Fault::unprivileged,
     [](const TempDir& dir) {
         plantedIn(dir, 01777, false);
         setMode(dir / "shared" / "out.wad", 0640);
     },
     End::written},
    // Write errors that a file system reports only at close or at the flush,
    // as NFS does: no new name is left, no old file replaced.
    {.label = "NewOutputWhoseCloseFails", .output = "new.wad", .fault = Fault::none, .shim = {kCloseFails}},
    {.label = "NewOutputWhoseCloseFailsWithoutUnnamedFiles",
     .output = "new.wad",
     .fault = Fault::none,
     .noUnnamedFiles = true,
     .shim = {kCloseFails}},
    {.label = "ReplacementWhoseCloseFails",
     .output = "old.wad",
     .fault = Fault::none,
     .prepare = oldTargetIn,
     .shim = {kCloseFails}},
    {.label = "ReplacementWhoseCloseFailsWithoutUnnamedFiles",
     .output = "old.wad",
     .fault = Fault::none,
     .prepare = oldTargetIn,
     .noUnnamedFiles = true,
     .shim = {kCloseFails}},
    {.label = "DeviceWhoseCloseFails", .output = "/dev/null", .fault = Fault::none, .shim = {kCloseFails}},
    {.label = "ReplacementWhoseFlushFails",
     .output = "old.wad",
     .fault = Fault::none,
     .prepare = oldTargetIn,
     .shim = {kFlushFails}},
    // An append-only folder could never lose the name again.
    {.label = "NewOutputInAnAppendOnlyFolderWhoseFlushAndCloseFail",
     .output = "ao/new.wad",
     .fault = Fault::appendOnlyFolder,
     .prepare = [](const TempDir& dir) { fs::create_directory(dir / "ao"); },
     .shim = {kFlushFails, kCloseFails}},
    // An interrupted write is written again.
    {.label = "WriteInterrupted",
     .output = "old.wad",
     .fault = Fault::none,
     .prepare = oldTargetIn,
     .end = End::written,
     .shim = {{"LUMPWELD_SHIM_WRITE_EINTR", "1"}}},
    {"StandardOutputIntoAPipe", "/dev/stdout", Fault::none, {}, End::toConsole},
    {"StandardOutputIntoAPipeWithCompaction", "/dev/stdout", Fault::none, {}, End::toConsole, 0, true},
    {"Interrupted", "old.wad", Fault::signal, oldTargetIn, End::signalled, SIGINT},
    {"InterruptedWithoutUnnamedFiles", "old.wad", Fault::signal, oldTargetIn, End::signalled, SIGINT, false,
     true},
    // Started with interrupts ignored (as by nohup or a shell's background job),
    // the run goes on and saves.
    {"InterruptIgnored", "old.wad", Fault::signal, oldTargetIn, End::written, SIGINT, false, false, true},
    {"Terminated", "old.wad", Fault::signal, oldTargetIn, End::signalled, SIGTERM},
    {"HungUp", "old.wad", Fault::signal, oldTargetIn, End::signalled, SIGHUP},
    {"Quit", "old.wad", Fault::signal, oldTargetIn, End::signalled, SIGQUIT},
    // Not even this leaves a file behind where the temporary file has no name.
    {"Killed", "old.wad", Fault::signal, oldTargetIn, End::signalled, SIGKILL},
    // Up to the rename the old file stays; from the rename on the save
    // finishes and the run ends as a success.
    {.label = "TerminatedJustBeforeTheRename",
     .output = "old.wad",
     .fault = Fault::signal,
     .prepare = oldTargetIn,
     .end = End::signalled,
     .signal = SIGTERM,
     .signalAt = "fsync"},
    {.label = "TerminatedJustBeforeTheRenameWithoutUnnamedFiles",
     .output = "old.wad",
     .fault = Fault::signal,
     .prepare = oldTargetIn,
     .end = End::signalled,
     .signal = SIGTERM,
     .noUnnamedFiles = true,
     .signalAt = "fsync"},
    {.label = "TerminatedDuringTheRename",
     .output = "old.wad",
     .fault = Fault::signal,
     .prepare = oldTargetIn,
     .end = End::written,
     .signal = SIGTERM,
     .signalAt = "rename"},
    {.label = "InterruptedDuringTheRenameOfANewOutput",
     .output = "new.wad",
     .fault = Fault::signal,
     .end = End::written,
     .signal = SIGINT,
     .signalAt = "rename"},
    {"OutOfMemoryInTheLoad", "old.wad", Fault::memoryInLoad, oldTargetIn, End::outOfMemory},
    {"OutOfMemoryInTheMerge", "old.wad", Fault::memoryInMerge, oldTargetIn, End::outOfMemory},
};

// Sends the signal once the run's temporary file is open: a descriptor of the
// process that points into the folder at anything but the input and the old
// output. Nothing is timed: the signal waits for the file to appear.
void signalOnceTheTemporaryFileIsOpen(pid_t pid, int signal, const fs::path& folder) {
    const fs::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
    const std::string inside = folder.string() + "/";
    while (!hasEnded(pid)) {
        std::error_code error;
        for (const auto& e : fs::directory_iterator(descriptors, error)) {
            const std::string target = fs::read_symlink(e.path(), error).string();
            if (target.rfind(inside, 0) == 0 && target != inside + "a.wad" && target != inside + "old.wad") {
                ::kill(pid, signal);
                return;
            }
        }
    }
}

// The child starts with the default action for the signals of the test and a
// core dump of no size.
void defaultSignals() {
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
}

// Clears the flag before the folder is removed, however the test ends.
struct AppendOnlyFolder {
    fs::path folder;
    ~AppendOnlyFolder() {
        if (!folder.empty()) setAppendOnly(folder, AppendOnly::clear);
    }
};

bool hasUnnamedFiles(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

bool switchOnProtectedLinks() {
    // Left on: it is the kernel's safe setting, and switching it back could
    // pull it from under a run of this test in parallel.
    std::ofstream setting("/proc/sys/fs/protected_symlinks");
    setting << "1\n";
    setting.close();
    std::ifstream check("/proc/sys/fs/protected_symlinks");
    int value = 0;
    return check >> value && value == 1;
}

bool completes(const RunResult& r) {
    return r.status == 0 && r.out.find("Output WAD file size") != std::string::npos;
}

// The largest address-space limit, to the page, under which the run fails
// while it completes a page above; prepare puts the folder back after a run
// that completed.
rlim_t largestFailingLimit(const TempDir& dir, const SaveFaultCase& c, rlim_t floor) {
    rlim_t fails = floor;
    rlim_t works = floor + 256 * kMiB;
    const rlim_t page = static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    while (works - fails > page) {
        const rlim_t limit = fails + (works - fails) / 2 / page * page;
        if (completes(runBinary({"-i", "a.wad", "-o", c.output}, dir.path(),
                                [limit] { setAddressSpaceLimit(limit); }))) {
            works = limit;
            c.prepare(dir);
        } else {
            fails = limit;
        }
    }
    return fails;
}

class SaveFault : public testing::TestWithParam<SaveFaultCase> {};

TEST_P(SaveFault, ReportsAndLeavesTheFolderAsItWas) {
    const SaveFaultCase& c = GetParam();
    const bool memory = c.fault == Fault::memoryInLoad || c.fault == Fault::memoryInMerge;
    if (memory && kAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
    TempDir dir;
    if (c.fault == Fault::signal && c.signalAt == nullptr)
        writeLargeInput(dir);
    else if (c.fault == Fault::memoryInLoad)
        writeHugeSparseInput(dir);
    else if (c.fault == Fault::memoryInMerge)
        writeManyEntriesInput(dir);
    else
        writeInput(dir);
    if (c.fault == Fault::unprivileged) {
        openToEveryone(dir.path());
        openToEveryone(dir / "a.wad");
    }
    if (c.prepare) c.prepare(dir);

    std::function<void()> setup = defaultSignals;
    if (c.signalIgnored)
        setup = [s = c.signal] {
            defaultSignals();
            std::signal(s, SIG_IGN);
        };
    std::function<void(pid_t)> whileRunning;
    if (c.fault == Fault::fileSizeLimit) setup = [] { setFileSizeLimit(kFileSizeLimit); };
    if (c.fault == Fault::protectedLinks && (::geteuid() != 0 || !switchOnProtectedLinks()))
        GTEST_SKIP() << "protected symbolic links cannot be switched on here";
    AppendOnlyFolder appendOnly;
    if (c.fault == Fault::appendOnlyFolder) {
        if (!setAppendOnly(dir / "ao", AppendOnly::set))
            GTEST_SKIP() << "folders cannot be made append-only here";
        appendOnly.folder = dir / "ao";
    }
    if (kPortable && c.fault == Fault::appendOnlyFolder) GTEST_SKIP() << kPortableNoAppendOnly;
    if (kPortable && c.signal == SIGKILL)
        GTEST_SKIP() << "the portable path names its temporary file at once: SIGKILL can leave it";
    if (c.signal == SIGKILL && !hasUnnamedFiles(dir.path()))
        GTEST_SKIP() << "the file system here has no unnamed temporary files";
    std::vector<std::pair<std::string, std::string>> switches = c.shim;
    if (c.noUnnamedFiles) switches.emplace_back("LUMPWELD_SHIM_NO_TMPFILE", "1");
    if (c.signalAt != nullptr)
        switches.emplace_back("LUMPWELD_SHIM_STOP_AT", std::string(c.signalAt) == "rename"
                                                           ? namingCall(!fs::exists(dir / c.output))
                                                           : c.signalAt);
    if (!switches.empty())
        setup = [setup, switches] {
            preloadShim(switches);
            setup();
        };
    if (c.fault == Fault::unprivileged) setup = asNobody(setup);
    bool stopped = false;
    if (c.fault == Fault::signal && c.signalAt == nullptr)
        whileRunning = [&](pid_t pid) { signalOnceTheTemporaryFileIsOpen(pid, c.signal, dir.path()); };
    if (c.signalAt != nullptr)
        whileRunning = [&](pid_t pid) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 ||
                info.si_code != CLD_STOPPED)
                return;
            stopped = true;
            ::kill(pid, c.signal);
            ::kill(pid, SIGCONT);
        };
    // A FIFO gets a reader, which must receive nothing; it reads while the
    // run goes on, so that a run that writes into it ends.
    os::File reader;
    std::string received;
    std::error_code noFile;
    if (fs::is_fifo(fs::symlink_status(dir / c.output, noFile))) {
        reader = os::File(::open((dir / c.output).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_TRUE(reader.isOpen());
        whileRunning = [&](pid_t pid) {
            for (bool ended = false; !ended;) {
                ended = hasEnded(pid);
                pollfd ready{reader.get(), POLLIN, 0};
                ::poll(&ready, 1, 10);
                char buffer[65536];
                for (ssize_t n; (n = ::read(reader.get(), buffer, sizeof buffer)) > 0;)
                    received.append(buffer, static_cast<std::size_t>(n));
            }
        };
    }
    if (memory) {
        const rlim_t floor = workingFloor(dir);
        ASSERT_NE(floor, 0u);
        const rlim_t limit =
            c.fault == Fault::memoryInLoad ? floor + 64 * kMiB : largestFailingLimit(dir, c, floor);
        setup = [limit] { setAddressSpaceLimit(limit); };
    }
    // The sparse input is only ever read by the run.
    const Bytes input = c.fault == Fault::memoryInLoad ? Bytes() : readFile(dir / "a.wad");
    FolderTree expected = folderTree(dir.path(), TreeDetail::withOwners);

    std::vector<std::string> args = {"-i", "a.wad", "-o", c.output};
    if (c.compact) args.push_back("-c");
    RunResult r = runBinary(args, dir.path(), setup, whileRunning);
    if ((r.status == 126 || r.status == 127) && r.out.empty())
        GTEST_SKIP() << "the fault cannot be set up here: " << (r.err.empty() ? "no resource limit" : r.err);
    if (c.signalAt != nullptr) {
        EXPECT_TRUE(stopped) << "the run did not stop at " << c.signalAt;
    }
    EXPECT_EQ(received.size(), 0u) << "the FIFO received the WAD";

    const std::string loading = bannerText() + "Loading a.wad\n";
    const std::string writing =
        loading + "Merging...\nWriting " + c.output + "...\n" + (c.compact ? "Deduplicating...\n" : "");
    // The two entries of writeInput, written back as they were read.
    const std::string summary = test::summary(2, 0, 0, input.size());
    std::string out = writing + "Error saving file. : " + c.output + "\n";
    std::string err;
    int status = 1;
    int signal = 0;
    switch (c.end) {
        case End::saveError: break;
        case End::written:
        case End::failedInPlace: {
            if (c.end == End::written) {
                out = writing + summary;
                status = 0;
            }
            // A new output has the mode of a new file.
            std::string& entry = expected[c.output];
            entry = (entry.empty() ? "0644 0:0 " : entry.substr(0, entry.find("file "))) + fileEntry(input);
            break;
        }
        case End::toConsole:
            out = std::string(input.begin(), input.end());
            err = writing + summary;
            status = 0;
            break;
        case End::signalled:
            out = writing;
            status = -1;
            signal = c.signal;
            break;
        case End::outOfMemory:
            out = (c.fault == Fault::memoryInLoad ? loading : loading + "Merging...\n") + "Out of memory.\n";
            break;
    }
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.signal, signal);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(folderTree(dir.path(), TreeDetail::withOwners), expected);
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

#endif

// --- Sizes the format cannot hold ------------------------------------------

// A sparse input of one file: the header, its directory right after it, then
// the data that the records point into, size bytes of zeros.
void writeSparseInput(const fs::path& path, const std::vector<std::pair<std::string, std::int32_t>>& records,
                      std::uint32_t size) {
    Bytes bytes;
    appendHeader(bytes, "PWAD", static_cast<std::uint32_t>(records.size()), 12);
    const auto data = static_cast<std::int32_t>(12 + 16 * records.size());
    for (const auto& [name, length] : records) appendRecord(bytes, data, length, name);
    writeFile(path, bytes);
    fs::resize_file(path, static_cast<std::uintmax_t>(data) + size);
}

// A patch list of the one name A, and a texture directory of one texture
// with one patch, its number 0.
Bytes patchListAndDirectory() {
    Bytes list, directory;
    appendLe32(list, 1);
    appendName8(list, "A");
    appendLe32(directory, 1);     // one texture
    appendLe32(directory, 8);     // its record's offset
    appendName8(directory, "T");  // name
    appendLe32(directory, 0);     // masked
    appendLe16(directory, 64);    // width
    appendLe16(directory, 64);    // height
    appendLe32(directory, 0);     // column directory
    appendLe16(directory, 1);     // one patch
    for (std::uint16_t field : {0, 0, 0, 1, 0})
        appendLe16(directory, field);  // x, y, patch 0, step, colormap
    WadBuilder b;
    b.add("PNAMES", list).add("TEXTURE1", directory);
    return b.build();
}

// An entry holds at most 2^31 - 1 bytes, header and data together less than
// 2^31. Past that the run fails before anything is written, and the old
// output stays; at the limit the output is written. The inputs are sparse:
// nothing of them is on the disk.
constexpr std::int32_t kMost = INT32_MAX;
constexpr std::int32_t kGiB = 1 << 30;

TEST(FormatLimit, SizesTheFormatCannotHoldFailTheSave) {
    struct Case {
        const char* label;
        std::function<void(const TempDir&)> write;
        std::string output;
        bool saved;
        const char* failsIn;  // the line after which the error comes
    };
    const Case cases[] = {
        // The first input's patch list is kept, and the second input's
        // texture directory adds the name A to it.
        {"a patch list that grows past 2^31 - 1 bytes",
         [](const TempDir& dir) {
             writeSparseInput(dir / "a.wad", {{"PNAMES", kMost}}, kMost);
             writeFile(dir / "b.wad", patchListAndDirectory());
         },
         "old.wad", false, "Merging...\n"},
        {"header and data of 2^31 bytes",
         [](const TempDir& dir) {
             writeSparseInput(dir / "a.wad", {{"A", kGiB}, {"B", kGiB - 12}}, kGiB);
             writeFile(dir / "b.wad", WadBuilder().build());
         },
         "old.wad", false, "Writing old.wad...\n"},
        {"header and data of 2^31 - 1 bytes",
         [](const TempDir& dir) {
             writeSparseInput(dir / "a.wad", {{"A", kGiB}, {"B", kGiB - 13}}, kGiB);
             writeFile(dir / "b.wad", WadBuilder().build());
         },
         kWindows ? "NUL" : "/dev/null", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        c.write(dir);
        writeOldTarget(dir / "old.wad");
        const FolderTree before = folderTree(dir.path());
        const RunResult r = runBinary({"-i", "a.wad", "-i", "b.wad", "-o", c.output}, dir.path());
        const std::string start = loading({"a.wad", "b.wad"}) + writing(c.output);
        if (c.saved) {
            expectStreams(r, start + test::summary(2, 0, 0, std::uint64_t{kMost} + 32), 0);
        } else {
            expectStreams(r,
                          start.substr(0, start.find(c.failsIn) + std::strlen(c.failsIn)) +
                              "Error saving file. : " + c.output + "\n",
                          1);
        }
        EXPECT_EQ(folderTree(dir.path()), before);
    }
}

#ifndef _WIN32
// --- Memory exhaustion -----------------------------------------------------

// One entry of 1.5 GiB in a sparse file goes into the output a buffer at a
// time, under a limit that leaves the run 64 MiB above what the binary needs
// to start.
TEST(MemoryBound, AnEntryOf1_5GiBIsCopiedUnderALimitFarBelowItsSize) {
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
    TempDir dir;
    const rlim_t floor = workingFloor(dir);
    ASSERT_NE(floor, 0u);
    const std::int32_t size = 0x60000000;
    Bytes bytes;
    appendHeader(bytes, "PWAD", 1, 12);
    appendRecord(bytes, 28, size, "HUGE");
    writeFile(dir / "huge.wad", bytes);
    fs::resize_file(dir / "huge.wad", 28 + static_cast<std::uintmax_t>(size));
    const rlim_t limit = floor + 64 * kMiB;
    const RunResult r = runBinary({"-i", "huge.wad", "-o", "/dev/null"}, dir.path(),
                                  [limit] { setAddressSpaceLimit(limit); });
    expectStreams(r,
                  loading({"huge.wad"}) + writing("/dev/null") +
                      test::summary(1, 0, 0, 12 + static_cast<std::uint64_t>(size) + 16),
                  0);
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
    const std::string done = writing + test::summary(count, 0, 0, bytes.size());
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

#else  // Windows
// Every fault of this file but the sizes the format cannot hold is staged
// with POSIX means. Those of the Windows save are tested in windows_test.cpp;
// here each of these says why it does not run.

TEST(SaveFault, ReportsAndLeavesTheFolderAsItWas) {
    GTEST_SKIP() << "these faults are staged with POSIX resource limits, signals, modes, protected links and "
                    "the preload shim (LD_PRELOAD); the faults of the Windows save are tested by "
                    "WindowsSave.FailedSaveLeavesTheFolderAsItWas";
}

TEST(SaveFaultLimit, OutputBelowTheFileSizeLimitIsWritten) {
    GTEST_SKIP() << "the file-size limit (RLIMIT_FSIZE) is POSIX's";
}

TEST(MemoryBound, AnEntryOf1_5GiBIsCopiedUnderALimitFarBelowItsSize) {
    GTEST_SKIP() << "the address-space limit (RLIMIT_AS) is POSIX's";
}

TEST(MemoryExhaustion, EveryLimitEndsWithAMessageOrTheOutput) {
    GTEST_SKIP() << "the address-space limit (RLIMIT_AS) is POSIX's";
}
#endif

}  // namespace
}  // namespace lumpweld::test
