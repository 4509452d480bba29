#include "support/RunBinary.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "cli/Texts.h"

namespace lumpweld::test {

bool hasEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' ||
           text[close + 2] == 'X';
}

std::string binaryPath() {
#ifdef LUMPWELD_BINARY
    return LUMPWELD_BINARY;
#else
    return "lumpweld";
#endif
}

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

std::string summary(std::uint64_t lumps, std::int64_t discarded, std::int64_t deduplicated,
                    std::uint64_t fileSize) {
    std::string s = "Number of lumps : " + std::to_string(lumps) + "\n";
    if (discarded != 0) s += "Duplicates entries discarded : " + std::to_string(discarded) + "\n";
    if (deduplicated != 0) s += "Entries deduplicated : " + std::to_string(deduplicated) + "\n";
    return s + "Output WAD file size " + std::to_string(fileSize) + " bytes\n";
}

void expectStreams(const RunResult& r, const std::string& tail, int status) {
    EXPECT_EQ(r.out, bannerText() + tail);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, "");
}

namespace {
// In the child, after fork: the reason goes straight to standard error.
[[noreturn]] void failInChild(const char* what, int code) {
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
        folder_ = pattern;
        path_ = (folder_ / "lumpweld").string();
        shim_ = (folder_ / std::filesystem::path(LUMPWELD_SHIM).filename()).string();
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
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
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
        if (before) before();
        dropRootPrivileges();
    }
};

bool dropsRootPrivileges(const std::function<void()>& childSetup) {
    if (::geteuid() != 0) return false;
    const auto* target = childSetup.target<void (*)()>();
    return (target != nullptr && *target == &dropRootPrivileges) || childSetup.target<AsNobody>() != nullptr;
}
}  // namespace

void dropRootPrivileges() {
    if (::geteuid() != 0) return;
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
        failInChild("cannot become the user nobody", 126);
}

std::function<void()> asNobody(std::function<void()> before) {
    return AsNobody{std::move(before)};
}

void preloadShim(const std::vector<std::pair<std::string, std::string>>& switches) {
    ::setenv("LD_PRELOAD", openCopy != nullptr ? openCopy->shim().c_str() : LUMPWELD_SHIM, 1);
    // A sanitized binary wants its runtime first; the shim brings none.
    ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    for (const auto& [name, value] : switches) ::setenv(name.c_str(), value.c_str(), 1);
}

void refuseUnnamedFiles() {
    preloadShim({{"LUMPWELD_SHIM_NO_TMPFILE", "1"}});
}

long peakMemoryKiB(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                   RunResult& result) {
    const std::filesystem::path figure = cwd / ".peak";
    std::filesystem::remove(figure);
    result = runBinary(args, cwd, [&] { preloadShim({{"LUMPWELD_SHIM_PEAK", figure.string()}}); });
    std::ifstream in(figure);
    long kib = -1;
    if (!(in >> kib)) kib = -1;
    std::filesystem::remove(figure);
    return kib;
}

std::string gameDataPath(const std::string& fileName) {
    std::string path = "/usr/share/games/doom/" + fileName;
    return ::access(path.c_str(), R_OK) == 0 ? path : std::string();
}

namespace {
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
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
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
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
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
        if (::chdir(cwd.c_str()) != 0) failInChild("cannot enter the run's folder", 127);
        if (childSetup) childSetup();
        ::execv(program.c_str(), argv.data());
        failInChild(program.c_str(), 127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (whileRunning) whileRunning(pid);
    RunResult result;
    drain(outPipe[0], errPipe[0], result.out, result.err);
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus)) {
        result.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        result.signal = WTERMSIG(wstatus);
    }
    return result;
}

RunResult runBinary(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                    const std::function<void()>& childSetup, const std::function<void(pid_t)>& whileRunning) {
    if (dropsRootPrivileges(childSetup)) {
        // The build folder may lie under one that nobody cannot enter.
        static const OpenBinaryCopy copy;
        openCopy = &copy;
        return runProgram(copy.path(), args, cwd, childSetup, whileRunning);
    }
    return runProgram(binaryPath(), args, cwd, childSetup, whileRunning);
}

}  // namespace lumpweld::test
