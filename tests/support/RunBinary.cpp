/*
 * Starts a program as a child process, collects its two output streams and its ending in a
 * RunResult, and builds the text those streams are compared with. One half of the code serves
 * POSIX with fork and exec, the other Windows with CreateProcessW. In both, runBinary picks the
 * binary and hands over to runProgram, which connects the streams, starts the child, calls
 * whileRunning, reads both streams to their end and only then takes the exit status. On POSIX a
 * childSetup alters the child between fork and exec, and a run that drops root uses a shared copy
 * of the binary and shim, which has to exist before the fork.
 */
#include "support/RunBinary.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <thread>
#else
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "cli/Texts.h"
#ifdef _WIN32
#include "os/windows/Text.h"
#endif

namespace lumpweld::test {

std::string binaryPath() {
#ifdef LUMPWELD_BINARY
    return LUMPWELD_BINARY;
#else
    return "lumpweld";
#endif
}

// Uses the same printBanner call as its source, so the expected text follows the banner when that
// changes.
std::string bannerText() {
    std::ostringstream s;
    printBanner(s);
    return s.str();
}

std::string loading(const std::vector<std::string>& inputs) {
    std::string s;
    for (const std::string& input : inputs) s += "Loading " + input + "\n";
    return s;
}

std::string writing(const std::string& outputName) {
    return "Merging...\nWriting " + outputName + "...\n";
}

// For 3 lumps, 0 discarded, 2 deduplicated and 100 bytes this gives three lines: the lump count,
// "Entries deduplicated : 2" and the file size. The discarded line is left out.
std::string summary(std::uint64_t lumps, std::int64_t discarded, std::int64_t deduplicated,
                    std::uint64_t fileSize) {
    std::string s = "Number of lumps : " + std::to_string(lumps) + "\n";
    if (discarded != 0) s += "Duplicates entries discarded : " + std::to_string(discarded) + "\n";
    if (deduplicated != 0) s += "Entries deduplicated : " + std::to_string(deduplicated) + "\n";
    return s + "Output WAD file size " + std::to_string(fileSize) + " bytes\n";
}

// EXPECT rather than ASSERT lets one failing run report all its differences, so a wrong status
// does not hide what was on standard error.
void expectStreams(const RunResult& r, const std::string& tail, int status) {
    EXPECT_EQ(r.out, bannerText() + tail);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, "");
}

#ifndef _WIN32
bool hasEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The state letter follows the program name, which stands in parentheses and may hold spaces
    // and parentheses itself, so the last one counts: in "42 (a) b) Z 1" it is followed by a space
    // and then Z. When the process is gone the file cannot be read, the text is empty and the
    // answer is true.
    const std::size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' ||
           text[close + 2] == 'X';
}

namespace {
// In the child, after fork: the reason goes straight to standard error.
[[noreturn]] void failInChild(const char* what, int code) {
    // Taken before the first write, which could change errno. Plain write and _exit keep the child
    // away from the stream buffers and exit handlers it inherited from the test process, which
    // would otherwise run twice.
    const char* reason = std::strerror(errno);
    for (const char* part : {what, ": ", reason, "\n"}) {
        if (::write(2, part, std::strlen(part)) < 0) break;
    }
    ::_exit(code);
}

// A copy of the binary and of the shim in a fresh folder under the temporary
// folder, all open to everyone, made on first use and removed when the test
// ends. Both link only system libraries, so the copies are all they need.
class OpenBinaryCopy {
   public:
    OpenBinaryCopy() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumpweld-bin-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        // mkdtemp has put the real name in place of the X's in pattern, so the folder can be taken
        // from it only now.
        folder_ = pattern;
        path_ = (folder_ / "lumpweld").string();
        shim_ = (folder_ / std::filesystem::path(LUMPWELD_SHIM).filename()).string();
        // These bits make mode 0755. mkdtemp creates its folder as 0700, which nobody could not
        // enter without this.
        const auto open = std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                          std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                          std::filesystem::perms::others_exec;
        std::filesystem::permissions(folder_, open);
        for (const auto& [from, to] :
             {std::pair(binaryPath(), path_), std::pair<std::string, std::string>(LUMPWELD_SHIM, shim_)}) {
            std::filesystem::copy_file(from, to);
            std::filesystem::permissions(to, open);
        }
    }
    ~OpenBinaryCopy() {
        // With an error code, a failed removal is ignored instead of throwing out of a destructor.
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    // A second object with the same folder would remove it while the first still needs it.
    OpenBinaryCopy(const OpenBinaryCopy&) = delete;
    OpenBinaryCopy& operator=(const OpenBinaryCopy&) = delete;
    const std::string& path() const { return path_; }
    const std::string& shim() const { return shim_; }

   private:
    std::filesystem::path folder_;
    std::string path_;
    std::string shim_;
};

// Set once the copy exists, before any child that preloads the shim as nobody
// is forked; a child only reads it.
const OpenBinaryCopy* openCopy = nullptr;

// A setup that drops to nobody after its own steps; runBinary knows it by its type.
struct AsNobody {
    std::function<void()> before;
    void operator()() const {
        // This step comes first because it may need root, which is gone for good after the next
        // one.
        if (before) before();
        dropRootPrivileges();
    }
};

// target gives a pointer only when the function object holds exactly the type asked for. So
// dropRootPrivileges passed directly and the result of asNobody are recognised, but a lambda that
// calls dropRootPrivileges is not, and its run uses the binary in the build folder. For a user
// other than root the setup changes nothing, so no copy is wanted.
bool dropsRootPrivileges(const std::function<void()>& childSetup) {
    if (::geteuid() != 0) return false;
    const auto* target = childSetup.target<void (*)()>();
    return (target != nullptr && *target == &dropRootPrivileges) || childSetup.target<AsNobody>() != nullptr;
}
}  // namespace

void dropRootPrivileges() {
    if (::geteuid() != 0) return;
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. The first call empties the supplementary groups, which would otherwise keep root's
    // access.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
        failInChild("cannot become the user nobody", 126);
}

std::function<void()> asNobody(std::function<void()> before) {
    // A named type, not a lambda, so that dropsRootPrivileges can find it inside the
    // std::function.
    return AsNobody{std::move(before)};
}

// Changes the environment of the calling process, so it belongs in the child; called in the test
// process it would affect the runs that follow.
void preloadShim(const std::vector<std::pair<std::string, std::string>>& switches) {
    ::setenv("LD_PRELOAD", openCopy != nullptr ? openCopy->shim().c_str() : LUMPWELD_SHIM, 1);
    // A sanitized binary wants its runtime first; the shim brings none.
    ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    // Set last and overwriting, so a switch wins over the two variables above if it has the same
    // name.
    for (const auto& [name, value] : switches) ::setenv(name.c_str(), value.c_str(), 1);
}

void refuseUnnamedFiles() {
    preloadShim({{"LUMPWELD_SHIM_NO_TMPFILE", "1"}});
}

long peakMemoryKiB(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                   RunResult& result) {
    const std::filesystem::path figure = cwd / ".peak";
    // A figure left by an earlier run would otherwise be taken for this one when the shim writes
    // none.
    std::filesystem::remove(figure);
    result = runBinary(args, cwd, [&] { preloadShim({{"LUMPWELD_SHIM_PEAK", figure.string()}}); });
    std::ifstream in(figure);
    long kib = -1;
    // A failed extraction can store 0, which would pass for a measurement.
    if (!(in >> kib)) kib = -1;
    std::filesystem::remove(figure);
    return kib;
}

std::string gameDataPath(const std::string& fileName) {
    std::string path = "/usr/share/games/doom/" + fileName;
    // A file that exists but cannot be read counts as not installed.
    return ::access(path.c_str(), R_OK) == 0 ? path : std::string();
}

namespace {
// Waits on both pipes at once. Reading one to its end first could hang: the child would block on
// the other once that pipe is full, and so never close the first. Closes both descriptors as they
// end.
void drain(int outFd, int errFd, std::string& out, std::string& err) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = 2;
    char buf[65536];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN: a hang-up without data shows up as a
            // read of 0 bytes, which ends that stream.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll skips negative descriptors, so the finished stream keeps its slot and its
                // index into sinks. An interrupted read does not get here and is tried again in
                // the next round.
                fds[i].fd = -1;
                --open;
            }
        }
    }
}
}  // namespace

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::filesystem::path& cwd, const std::function<void()>& childSetup,
                     const std::function<void(pid_t)>& whileRunning) {
    int outPipe[2], errPipe[2];
    // The child's pipe ends close at exec by this flag, while the copies dup2 makes as 1 and 2 do
    // not carry it and stay open.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    // argv points into these strings, so words must not change once argv is filled. The null
    // pointer at the end is how execv finds the end of the list.
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0) ::dup2(devNull, 0);
        // Done before the setup, so while still root if the test is: the folder need not be open
        // to nobody. The streams are already in place, so a message from failInChild ends up in
        // the captured standard error.
        if (::chdir(cwd.c_str()) != 0) failInChild("cannot enter the run's folder", 127);
        if (childSetup) childSetup();
        ::execv(program.c_str(), argv.data());
        // Reached only when execv fails, since on success it does not return.
        failInChild(program.c_str(), 127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // Nothing reads the pipes until this returns, so it must not wait for a child to finish that
    // may write more than they hold. The parent's write ends are closed above, as drain would
    // otherwise never see the end of a stream.
    if (whileRunning) whileRunning(pid);
    RunResult result;
    drain(outPipe[0], errPipe[0], result.out, result.err);
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // Just one field is set: an exit with 3 gives status 3 and signal 0, a kill by signal 9 gives
    // status -1 and signal 9.
    if (WIFEXITED(wstatus)) {
        result.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        result.signal = WTERMSIG(wstatus);
    }
    return result;
}

RunResult runBinary(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                    const std::function<void()>& childSetup, const std::function<void(pid_t)>& whileRunning) {
    // The copy is made in the parent and shared by later runs of this kind. openCopy must be set
    // before runProgram forks, because the child sees the memory as it was at that moment.
    if (dropsRootPrivileges(childSetup)) {
        // The build folder may lie under one that nobody cannot enter.
        static const OpenBinaryCopy copy;
        openCopy = &copy;
        return runProgram(copy.path(), args, cwd, childSetup, whileRunning);
    }
    return runProgram(binaryPath(), args, cwd, childSetup, whileRunning);
}

#else  // Windows: CreateProcessW with pipes for the two streams.

bool hasEnded(pid_t pid) {
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    // A process that cannot be opened is taken as ended.
    if (process == nullptr) return true;
    // A timeout of 0 only asks: the handle is signaled once the process has ended.
    const bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return ended;
}

std::string gameDataPath(const std::string& fileName) {
    const std::string path = hostPath("/usr/share/games/doom/" + fileName);
    return std::filesystem::exists(path) ? path : std::string();
}

std::wstring commandLineWord(const std::string& word) {
    const std::wstring wide = os::widen(word);
    // An empty word needs its quotes or it would vanish from the command line. Backslashes alone
    // need none, so C:\a\b passes unchanged.
    if (!wide.empty() && wide.find_first_of(L" \t\n\v\"") == std::wstring::npos) return wide;
    // Backslashes count only before a quote, where each is doubled, and
    // before the closing quote.
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : wide) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character shows what they mean. For the word
        // a\"b one is pending at the quote, so 2 * 1 + 1 = 3 are written before it: two stand for
        // the backslash, the third escapes the quote. Before any other character they go out as
        // they were.
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(2 * backslashes, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

// OPEN_EXISTING creates nothing, and a failed open does not throw, so a test has to ask isOpen.
// Leaving out FILE_SHARE_DELETE is what stops others from renaming or removing the file.
HeldFile::HeldFile(const std::filesystem::path& path, Sharing sharing)
    : file_(::CreateFileW(path.c_str(), GENERIC_READ,
                          sharing == Sharing::none ? 0
                          : sharing == Sharing::reads ? FILE_SHARE_READ
                                                      : FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}

HeldFile::~HeldFile() {
    if (isOpen()) ::CloseHandle(file_);
}

bool HeldFile::isOpen() const {
    return file_ != INVALID_HANDLE_VALUE;
}

InputPipe::InputPipe() {
    static int made = 0;
    // The process id keeps test processes running side by side apart, the counter the pipes within
    // one process.
    name_ = "\\\\.\\pipe\\lumpweld-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
            std::to_string(++made);
    // Overlapped, so that feedOnceOpened can wait for the reader and for the end of its process
    // together. A single instance allows one reader.
    pipe_ = ::CreateNamedPipeW(os::widen(name_).c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED,
                               PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 16, 1 << 16, 0, nullptr);
    if (pipe_ == INVALID_HANDLE_VALUE) throw std::runtime_error("CreateNamedPipeW");
}

InputPipe::~InputPipe() {
    if (pipe_ != INVALID_HANDLE_VALUE) ::CloseHandle(pipe_);
}

// Works once per pipe, since it closes the handle at the end; the destructor then finds
// INVALID_HANDLE_VALUE and does not close it again.
void InputPipe::feedOnceOpened(pid_t pid, const std::vector<std::uint8_t>& bytes,
                               const std::function<void()>& change) {
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    OVERLAPPED step{};
    step.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // ERROR_PIPE_CONNECTED means the reader came before this call, which counts as opened.
    // ERROR_IO_PENDING means it is still awaited.
    bool opened = ::ConnectNamedPipe(pipe_, &step) != 0 || ::GetLastError() == ERROR_PIPE_CONNECTED;
    if (!opened && ::GetLastError() == ERROR_IO_PENDING) {
        const HANDLE either[] = {step.hEvent, process};
        // The event stands first, so it decides when both are signaled. Without a process handle
        // only the event is waited for.
        opened =
            ::WaitForMultipleObjects(process != nullptr ? 2 : 1, either, FALSE, INFINITE) == WAIT_OBJECT_0;
        if (!opened) {
            ::CancelIo(pipe_);
            // The system may still write to step, which lives on this stack, so the cancelled
            // operation must be over before the function goes on.
            DWORD ignored = 0;
            ::GetOverlappedResult(pipe_, &step, &ignored, TRUE);
        }
    }
    if (opened) {
        if (change) change();
        for (std::size_t done = 0; done < bytes.size();) {
            DWORD n = 0;
            ::ResetEvent(step.hEvent);
            // At most 65536 bytes per write: 150000 bytes go as 65536, 65536 and 18928 when each
            // write is taken whole.
            const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 16));
            if (!::WriteFile(pipe_, bytes.data() + done, ask, nullptr, &step) &&
                ::GetLastError() != ERROR_IO_PENDING)
                break;
            // Stops when the reader has gone, and on 0 bytes, which would otherwise repeat the
            // loop without end.
            if (!::GetOverlappedResult(pipe_, &step, &n, TRUE) || n == 0) break;
            done += n;
        }
        // The reader has every byte before the pipe closes, which it then
        // sees as the end of the input.
        ::FlushFileBuffers(pipe_);
    }
    ::CloseHandle(std::exchange(pipe_, INVALID_HANDLE_VALUE));
    ::CloseHandle(step.hEvent);
    if (process != nullptr) ::CloseHandle(process);
}

namespace {

// Reads a pipe to its end into text.
void drainPipe(HANDLE pipe, std::string& text) {
    // ReadFile fails once the last write end is closed, which is the normal end here. The handle
    // is closed for the caller.
    char buf[65536];
    DWORD got = 0;
    while (::ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) text.append(buf, got);
    ::CloseHandle(pipe);
}

}  // namespace

namespace {

// Starts program with its standard output on out, a handle the child
// inherits, or on a pipe that is read into the result when out is null.
RunResult runWith(const std::string& program, const std::vector<std::string>& args,
                  const std::filesystem::path& cwd, HANDLE out,
                  const std::function<void(pid_t)>& whileRunning) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = out, errRead, errWrite;
    if ((out == nullptr && !::CreatePipe(&outRead, &outWrite, &inherit, 0)) ||
        !::CreatePipe(&errRead, &errWrite, &inherit, 0))
        throw std::runtime_error("CreatePipe");
    // The child inherits every inheritable handle, and the read ends are for this process alone.
    if (outRead != nullptr) ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    const HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                     OPEN_EXISTING, 0, nullptr);

    // CreateProcessW takes one string that it may write to, hence a local one built word by word,
    // with the program as the first word.
    std::wstring commandLine = commandLineWord(program);
    for (const std::string& arg : args) commandLine += L" " + commandLineWord(arg);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION process{};
    const std::wstring folder = cwd.wstring();
    // Wine now and then fails a start with ERROR_INTERNAL_ERROR while many
    // processes start at once; such a start is made again.
    BOOL started = FALSE;
    DWORD startError = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        started = ::CreateProcessW(os::widen(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                   nullptr, folder.c_str(), &startup, &process);
        // Read at once, before another call can replace it; it is used only when the start failed.
        startError = ::GetLastError();
        if (started || startError != ERROR_INTERNAL_ERROR) break;
        ::Sleep(100);
    }
    // This process must not keep a write end, or the reads below would never end. A handle given
    // by the caller stays open for the caller to close.
    if (out == nullptr) ::CloseHandle(outWrite);
    ::CloseHandle(errWrite);
    if (nul != INVALID_HANDLE_VALUE) ::CloseHandle(nul);
    RunResult result;
    if (!started) {
        if (outRead != nullptr) ::CloseHandle(outRead);
        ::CloseHandle(errRead);
        // The same status that a program which cannot be started gets on POSIX.
        result.status = 127;
        result.err = program + ": cannot be started, error " + std::to_string(startError) + "\n";
        return result;
    }
    ::CloseHandle(process.hThread);
    if (whileRunning) whileRunning(static_cast<pid_t>(process.dwProcessId));
    // Standard error gets its own thread so that neither pipe can fill up while the other is being
    // read. std::ref is needed because a thread copies its arguments, and the join has to come
    // before result is returned.
    std::thread errReader(drainPipe, errRead, std::ref(result.err));
    if (outRead != nullptr) drainPipe(outRead, result.out);
    errReader.join();
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hProcess);
    // An NTSTATUS error (0xC...) ends a process as a signal ends it on POSIX:
    // Ctrl+C, an access violation. Other codes are seen as POSIX sees an
    // exit value, in 8 bits: -1 as 255.
    if ((code & 0xF0000000u) == 0xC0000000u) {
        // 0xC0000005 gives the signal -1073741819 and leaves status at -1. An exit code of -1 is
        // 0xFFFFFFFF, whose top four bits are F and not C, so it goes to the other branch.
        result.signal = static_cast<int>(code);
    } else {
        result.status = static_cast<int>(code & 0xFF);
    }
    return result;
}

}  // namespace

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::filesystem::path& cwd, const std::function<void()>& childSetup,
                     const std::function<void(pid_t)>& whileRunning) {
    // Throws rather than run the program without the setup a test relies on.
    if (childSetup) throw std::logic_error("a child setup runs in a forked child, which Windows has not");
    return runWith(program, args, cwd, nullptr, whileRunning);
}

long peakMemoryKiB(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                   RunResult& result) {
    // The shim that measures it is a POSIX thing, and Wine gives no peak
    // memory of another process.
    result = runBinary(args, cwd);
    return -1;
}

RunResult runBinaryWithStandardOutput(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                                      const std::filesystem::path& standardOutput) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = INVALID_HANDLE_VALUE;
    if (standardOutput.empty()) {
        // With the read end closed before the child starts, its writes to standard output fail.
        HANDLE read = nullptr;
        if (!::CreatePipe(&read, &out, &inherit, 0)) throw std::runtime_error("CreatePipe");
        ::CloseHandle(read);
    } else {
        out = ::CreateFileW(standardOutput.c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE) throw std::runtime_error("CreateFileW");
    }
    // Since out is not null, runWith reads no standard output and leaves the handle to be closed
    // here.
    RunResult r = runWith(binaryPath(), args, cwd, out, {});
    ::CloseHandle(out);
    return r;
}

RunResult runBinary(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                    const std::function<void()>& childSetup, const std::function<void(pid_t)>& whileRunning) {
    return runProgram(binaryPath(), args, cwd, childSetup, whileRunning);
}

#endif

// Changes only paths that begin with a slash, and only on Windows: /usr/a becomes Z:/usr/a, while
// a relative path comes back as given.
std::string hostPath(const std::string& path) {
#ifdef _WIN32
    // Wine gives the root of the Linux file system the drive Z:.
    if (path.starts_with('/')) return "Z:" + path;
#endif
    return path;
}

}  // namespace lumpweld::test
