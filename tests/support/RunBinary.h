// Runs the built lumpweld binary the way a user does, and other programs the
// same way, and captures what they leave: standard output, standard error and
// the exit status.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace lumpweld::test {

struct RunResult {
    std::string out;
    std::string err;
    // The exit status (0..255), or -1 when the process was ended by a signal.
    // On Windows the exit code in 8 bits, as POSIX sees it, and an NTSTATUS
    // error code (Ctrl+C, a crash) as the signal.
    int status = -1;
    int signal = 0;
};

// True once the process has ended (a zombie waiting for its parent).
bool hasEnded(pid_t pid);

// Path of the lumpweld binary under test.
std::string binaryPath();

// Runs program (a path) with args (not counting the program name) in folder
// cwd, standard input from /dev/null (NUL). childSetup runs in the child just
// before exec, e.g. to set a resource limit or to send standard error to
// standard output; there is none on Windows. whileRunning runs in the caller
// with the child's process id once the child is started, e.g. to send it a
// signal.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::filesystem::path& cwd, const std::function<void()>& childSetup = {},
                     const std::function<void(pid_t)>& whileRunning = {});
// runProgram with the lumpweld binary under test.
RunResult runBinary(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                    const std::function<void()>& childSetup = {},
                    const std::function<void(pid_t)>& whileRunning = {});

// The banner every run begins with.
std::string bannerText();

// The lines of a run: one "Loading" line per input; what comes between them
// and the summary; the summary, whose discarded and deduplicated lines appear
// only when their count is not 0.
std::string loading(const std::vector<std::string>& inputs);
std::string writing(const std::string& outputName);
std::string summary(std::uint64_t lumps, std::int64_t discarded, std::int64_t deduplicated,
                    std::uint64_t fileSize);

// A run that wrote the banner and then tail to standard output, nothing to
// standard error, and ended with status.
void expectStreams(const RunResult& r, const std::string& tail, int status);

#ifndef _WIN32
// A child setup: as root, which passes every permission check, the run drops
// to the user nobody. Does nothing for other users. runBinary with this setup,
// or with one made by asNobody, runs a copy of the binary (and preloads a copy
// of the shim) in a folder that everyone may enter, so that it runs wherever
// the build folder is (under a folder of mode 0700, say). When the child
// cannot become nobody it ends with status 126, and when it cannot start the
// program with 127; either way standard error tells why.
void dropRootPrivileges();
// A child setup that runs before (as root: a shim, a namespace) and then drops
// to the user nobody as dropRootPrivileges does.
std::function<void()> asNobody(std::function<void()> before);

// A child setup that preloads the tests' shim (support/SaveShim.cpp) with
// its switches set: each pair is an environment variable and its value.
void preloadShim(const std::vector<std::pair<std::string, std::string>>& switches);
// A child setup: the file system has no unnamed temporary files (O_TMPFILE).
void refuseUnnamedFiles();
#endif

// Runs the binary with the shim measuring it, and gives the peak resident
// memory of the program itself in KiB, or -1 when it was not measured: the
// kernel's figure for a child (ru_maxrss) also holds the memory of the test
// process it was forked from.
long peakMemoryKiB(const std::vector<std::string>& args, const std::filesystem::path& cwd, RunResult& result);

// Path of a file of the Freedoom game data, or empty when it is not installed.
std::string gameDataPath(const std::string& fileName);

// A path of the Linux file system as the program under test names it: the
// path itself, or under Wine the same on the drive Z:, Wine's name for the
// root.
std::string hostPath(const std::string& path);

#ifdef _WIN32
// A named pipe (\\.\pipe\...) that a run opens as an input, as a FIFO is on
// POSIX.
class InputPipe {
   public:
    InputPipe();
    ~InputPipe();
    InputPipe(const InputPipe&) = delete;
    InputPipe& operator=(const InputPipe&) = delete;
    const std::string& name() const { return name_; }
    // Once the process pid has opened the pipe, runs change, writes bytes
    // and closes it. Nothing is timed: it waits for the open, or for the
    // process to end without it.
    void feedOnceOpened(pid_t pid, const std::vector<std::uint8_t>& bytes,
                        const std::function<void()>& change = {});

   private:
    std::string name_;
    void* pipe_;
};

// A file this process holds open to read, letting other processes do what
// sharing says but never rename or remove it. A running engine holds its
// IWAD as fopen opens it, sharing reads and writes.
class HeldFile {
   public:
    enum class Sharing { none, reads, readsAndWrites };
    HeldFile(const std::filesystem::path& path, Sharing sharing);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    bool isOpen() const;

   private:
    void* file_;
};

// runBinary with standard output on the file at path, made anew, or for an
// empty path on a pipe whose reader is gone. RunResult::out stays empty.
RunResult runBinaryWithStandardOutput(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                                      const std::filesystem::path& standardOutput);

// One word of a command line as Windows programs take it apart (CommandLineToArgvW
// and the C runtime): quoted where it must be, backslashes doubled before quotes.
std::wstring commandLineWord(const std::string& word);
#endif

}  // namespace lumpweld::test
