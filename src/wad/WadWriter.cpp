// The writer and the run summary.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "wad/FileDescriptor.h"
#include "wad/FileImage.h"
#include "wad/WadError.h"
#include "wad/WadFile.h"

namespace lumpweld {

namespace {

[[noreturn]] void failSave() {
    throw WadError(kErrorSaving);
}

// --- The temporary file and the signals that end the process ---------------

// What the signal handler needs to remove a temporary file that has a name.
// Changed only while the ending signals are blocked, so that the name and the
// flag always agree when a handler runs.
volatile sig_atomic_t tempNamed = 0;
int tempFolder = -1;
// A short name of fixed length, whatever the length of the output's name.
char tempName[32];

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void removeTempAndEnd(int signal) {
    if (tempNamed) ::unlinkat(tempFolder, tempName, 0);
    // The default action is back (SA_RESETHAND) and the signal is not blocked
    // here (SA_NODEFER): raising it again ends the process by it, as callers expect.
    ::raise(signal);
}

// Blocks the ending signals for the life of the object.
class SignalsBlocked {
   public:
    SignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : kEndingSignals) sigaddset(&set, s);
        ::sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsBlocked() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

   private:
    sigset_t old_;
};

// Removes the temporary file when an ending signal arrives while it exists;
// a signal the caller ignores stays ignored.
class SignalCleanup {
   public:
    SignalCleanup() {
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
            ::sigaction(kEndingSignals[i], nullptr, &old_[i]);
            if (old_[i].sa_handler == SIG_IGN) continue;
            struct sigaction action {};
            action.sa_handler = removeTempAndEnd;
            action.sa_flags = SA_RESETHAND | SA_NODEFER;
            sigemptyset(&action.sa_mask);
            ::sigaction(kEndingSignals[i], &action, nullptr);
        }
    }
    ~SignalCleanup() {
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
            ::sigaction(kEndingSignals[i], &old_[i], nullptr);
    }
    SignalCleanup(const SignalCleanup&) = delete;
    SignalCleanup& operator=(const SignalCleanup&) = delete;

   private:
    struct sigaction old_[std::size(kEndingSignals)];
};

// The name under which the kernel shows an open file of this process.
struct SelfPath {
    explicit SelfPath(int fd) { std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd); }
    char text[32];
};

void chooseTempName() {
    std::uint32_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != sizeof value)
        value = static_cast<std::uint32_t>(::getpid()) * 2654435761u ^
                static_cast<std::uint32_t>(::time(nullptr));
    std::snprintf(tempName, sizeof tempName, ".lumpweld-%08x", static_cast<unsigned>(value));
}

void removeTemp() {
    SignalsBlocked blocked;
    if (tempNamed) ::unlinkat(tempFolder, tempName, 0);
    tempNamed = 0;
}

// Makes a file under a free temporary name in the folder with make(name),
// which returns false with errno set on failure, and records the name for
// removal. False with errno set when no name could be made.
template <class Make>
bool makeTempName(int folder, Make make) {
    for (int tries = 0; tries < 100; ++tries) {
        chooseTempName();
        SignalsBlocked blocked;
        if (make(tempName)) {
            tempFolder = folder;
            tempNamed = 1;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

// Gives the unnamed temporary file a free name in the folder.
void nameTemp(int folder, int fd) {
    const SelfPath self(fd);
    if (!makeTempName(folder, [&](const char* name) {
            return ::linkat(AT_FDCWD, self.text, folder, name, AT_SYMLINK_FOLLOW) == 0;
        }))
        failSave();
}

// A new file in the folder, unnamed where the file system has them, so that
// not even SIGKILL can leave it behind; otherwise named at once. Returns -1
// with errno set when the folder takes no new file.
int openTemp(int folder, mode_t mode, bool& named) {
    named = false;
    int fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    // These say the file system or the kernel has no unnamed files.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    named = makeTempName(folder, [&](const char* name) {
        fd = ::openat(folder, name, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
        return fd >= 0;
    });
    return named ? fd : -1;
}

// An append-only folder takes a new file but lets no name be replaced or
// removed: a temporary file in it could never go.
bool appendOnly(int folder) {
    struct statx info {};
    return ::statx(folder, "", AT_EMPTY_PATH, 0, &info) == 0 &&
           (info.stx_attributes_mask & STATX_ATTR_APPEND) && (info.stx_attributes & STATX_ATTR_APPEND);
}

// Writes the file under a temporary name beside base and puts it in base's
// place once it is whole: a failure half-way, such as a full disk, leaves the
// old file exactly as it was, even when it is an input. old is the file being
// replaced, whose mode and owner the new one keeps, or nullptr. False when the
// folder takes no temporary file or does not let the old file be replaced.
bool writeBeside(FileImage& image, int folder, const std::string& base, const struct stat* old) {
    if (appendOnly(folder)) return false;
    SignalCleanup cleanup;
    bool named = false;
    FileDescriptor temp(openTemp(folder, old != nullptr ? 0600 : 0666, named));
    if (!temp.isOpen()) {
        if (errno == EACCES || errno == EPERM || errno == EROFS) return false;
        failSave();
    }
    try {
        if (old != nullptr) {
            // The owner can only be kept where that is permitted; the mode always.
            if (::fchown(temp.get(), old->st_uid, old->st_gid) != 0) {
                // Not permitted: the file belongs to whoever replaces it.
            }
            if (::fchmod(temp.get(), old->st_mode & 07777) != 0) failSave();
        }
        image.writeTo(temp.get());
        // The old file is about to go; its replacement must be on disk first.
        if (old != nullptr && ::fsync(temp.get()) != 0) failSave();
        if (!named) nameTemp(folder, temp.get());
        if (!temp.close()) failSave();
        SignalsBlocked blocked;
        if (::renameat(folder, tempName, folder, base.c_str()) != 0) {
            // A folder may let no one but the file's owner replace it (another
            // user's file in a sticky folder such as /tmp).
            if (old == nullptr || (errno != EPERM && errno != EACCES)) failSave();
            removeTemp();
            return false;
        }
        tempNamed = 0;
    } catch (...) {
        removeTemp();
        throw;
    }
    return true;
}

// Splits a path's text into its folder, opened, and its last name.
bool openFolderOf(const std::string& path, FileDescriptor& folder, std::string& base) {
    const std::size_t slash = path.rfind('/');
    base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (base.empty() || base == "." || base == "..") return false;
    folder = FileDescriptor(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return folder.isOpen();
}

// The folder that holds the opened file, and the file's name in it. The path
// as given serves when its last name is the file itself; a link is followed
// by asking the kernel where the opened file lies, never by reading the link.
bool findFolder(const std::string& path, int fd, const struct stat& info, FileDescriptor& folder,
                std::string& base) {
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) {
        std::string where(PATH_MAX, '\0');
        const ssize_t length = ::readlink(SelfPath(fd).text, where.data(), where.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= where.size() || where.front() != '/')
            return false;
        where.resize(static_cast<std::size_t>(length));
        if (!openFolderOf(where, folder, base)) return false;
    } else if (!openFolderOf(path, folder, base)) {
        return false;
    }
    // The name must still be this very file, not one made or moved there since.
    return ::fstatat(folder.get(), base.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           named.st_dev == info.st_dev && named.st_ino == info.st_ino;
}

}  // namespace

void WadFile::save(const std::string& path) {
    FileImage image(*this);
    // Only a file this process may write is replaced, reached the way the
    // kernel follows links, under its own checks (such as protected symbolic
    // links in shared folders). Nothing is cut or written yet.
    FileDescriptor target(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (!target.isOpen()) {
        if (errno != ENOENT) failSave();
        FileDescriptor folder;
        std::string base;
        if (!openFolderOf(path, folder, base)) failSave();
        struct stat info {};
        if (::fstatat(folder.get(), base.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !writeBeside(image, folder.get(), base, nullptr)) failSave();
            return;
        }
        // A link to a file yet to be made: the kernel makes it where the link points.
        target = FileDescriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
        if (!target.isOpen()) failSave();
    }
    struct stat info {};
    if (::fstat(target.get(), &info) != 0) failSave();
    // A pipe, a FIFO or a device is written as it comes.
    if (!S_ISREG(info.st_mode)) {
        image.writeTo(target.get());
        if (!target.close()) failSave();
        return;
    }
    FileDescriptor folder;
    std::string base;
    if (findFolder(path, target.get(), info, folder, base) && writeBeside(image, folder.get(), base, &info))
        return;
    // It cannot be replaced in its folder: the one case written in place. The
    // bytes the entries still take from that very file are read first.
    holdBytesOf(info);
    if (::ftruncate(target.get(), 0) != 0) failSave();
    image.writeTo(target.get());
    if (!target.close()) failSave();
}

void WadFile::printSummary(std::ostream& out) const {
    out << "Number of lumps : " << lumpCount << '\n' << std::flush;
    if (discardedCount != 0) out << "Duplicates entries discarded : " << discardedCount << '\n' << std::flush;
    if (dedupCount != 0) out << "Entries deduplicated : " << dedupCount << '\n' << std::flush;
    const std::uint32_t fileSize = lumpCount * 16u + static_cast<std::uint32_t>(directoryOffset);
    out << "Output WAD file size " << fileSize << " bytes" << '\n' << std::flush;
}

}  // namespace lumpweld
