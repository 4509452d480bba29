// Where a save writes, and how the written file takes the output's name.
#include "wad/ReplaceFile.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <iterator>

#include "wad/WadError.h"

namespace lumpweld {

namespace {

[[noreturn]] void failSave() {
    throw WadError(kErrorSaving);
}

// --- The signals that end the process during a save ------------------------

// A temporary file that has a name, as the signal handler needs it.
struct TempName {
    int folder = -1;
    // A short name of fixed length, whatever the length of the output's name.
    char text[32] = {};
};

// The one temporary file a signal handler must remove. A lock-free pointer,
// set and cleared only while the ending signals are blocked, so that a
// handler sees a whole name or none.
std::atomic<const TempName*> pendingTemp{nullptr};
static_assert(std::atomic<const TempName*>::is_always_lock_free);

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void removeTempAndEnd(int signal) {
    if (const TempName* temp = pendingTemp.load()) ::unlinkat(temp->folder, temp->text, 0);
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

void chooseTempName(TempName& name) {
    std::uint32_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != sizeof value)
        value = static_cast<std::uint32_t>(::getpid()) * 2654435761u ^
                static_cast<std::uint32_t>(::time(nullptr));
    std::snprintf(name.text, sizeof name.text, ".lumpweld-%08x", static_cast<unsigned>(value));
}

// An append-only folder takes a new file but lets no name be replaced or
// removed: a temporary file in it could never go.
bool appendOnly(int folder) {
    struct statx info {};
    return ::statx(folder, "", AT_EMPTY_PATH, 0, &info) == 0 &&
           (info.stx_attributes_mask & STATX_ATTR_APPEND) && (info.stx_attributes & STATX_ATTR_APPEND);
}

bool hasCapability(int capability) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return (data[capability / 32].effective >> (capability % 32)) & 1u;
}

// A sticky folder lets only the owner of a file or of the folder replace it.
bool stickyRefuses(int folder, const struct stat& file) {
    struct stat info {};
    if (::fstat(folder, &info) != 0 || !(info.st_mode & S_ISVTX)) return false;
    const uid_t self = ::geteuid();
    return file.st_uid != self && info.st_uid != self && !hasCapability(CAP_FOWNER);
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

// The temporary file beside the output, removed by its destructor unless it
// has taken the output's name.
struct ReplaceFile::Temporary {
    SignalCleanup cleanup;
    FileDescriptor fd;
    // False while the file has no name (O_TMPFILE): nothing can leave it behind.
    bool named = false;
    TempName name;

    ~Temporary() { forget(true); }

    // Makes a file under a free temporary name in the folder with make(name),
    // which returns false with errno set on failure, and records the name for
    // removal. False with errno set when no name could be made.
    template <class Make>
    bool makeName(int folder, Make make) {
        for (int tries = 0; tries < 100; ++tries) {
            chooseTempName(name);
            SignalsBlocked blocked;
            if (make(name.text)) {
                name.folder = folder;
                named = true;
                pendingTemp.store(&name);
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }

    // A new file in the folder, unnamed where the file system has them, so
    // that not even SIGKILL can leave it behind; otherwise named at once.
    // False with errno set when the folder takes no new file.
    bool open(int folder, mode_t mode) {
        fd = FileDescriptor(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        if (fd.isOpen()) return true;
        // These say the file system or the kernel has no unnamed files.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
        return makeName(folder, [&](const char* text) {
            fd = FileDescriptor(::openat(folder, text, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode));
            return fd.isOpen();
        });
    }

    // Gives the unnamed file a free name in the folder.
    bool giveName(int folder) {
        const SelfPath self(fd.get());
        return makeName(folder, [&](const char* text) {
            return ::linkat(AT_FDCWD, self.text, folder, text, AT_SYMLINK_FOLLOW) == 0;
        });
    }

    // Stops tracking the name, removing the file first when remove is set.
    void forget(bool remove) {
        SignalsBlocked blocked;
        if (named && remove) ::unlinkat(name.folder, name.text, 0);
        named = false;
        pendingTemp.store(nullptr);
    }
};

ReplaceFile::ReplaceFile(const std::string& path) : path_(path) {
    openOutput(path);
}

ReplaceFile::~ReplaceFile() = default;

void ReplaceFile::openOutput(const std::string& path) {
    // Only a file this process may write is replaced, reached the way the
    // kernel follows links, under its own checks (such as protected symbolic
    // links in shared folders). Nothing is cut or written yet.
    target_ = FileDescriptor(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (!target_.isOpen()) {
        if (errno != ENOENT) failSave();
        if (!openFolderOf(path, folder_, base_)) failSave();
        struct stat info {};
        if (::fstatat(folder_.get(), base_.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !prepareBeside(folder_.get(), base_, nullptr)) failSave();
            return;
        }
        // A link to a file yet to be made: the kernel makes it where the link points.
        target_ = FileDescriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
        if (!target_.isOpen()) failSave();
    }
    if (::fstat(target_.get(), &targetInfo_) != 0) failSave();
    out_ = target_.get();
    // A pipe, a FIFO or a device is written as it comes.
    if (!S_ISREG(targetInfo_.st_mode)) return;
    if (findFolder(path, target_.get(), targetInfo_, folder_, base_) &&
        prepareBeside(folder_.get(), base_, &targetInfo_)) {
        target_.close();
        return;
    }
    // It cannot be replaced in its folder: the one case written in place.
    inPlace_ = true;
}

// Opens a temporary file beside base that is to replace it; old is the file
// being replaced, whose mode and owner the new one keeps, or nullptr. False
// when the folder takes no temporary file or does not let the old file be
// replaced.
bool ReplaceFile::prepareBeside(int folder, const std::string& base, const struct stat* old) {
    (void)base;
    if (appendOnly(folder)) return false;
    if (old != nullptr && stickyRefuses(folder, *old)) return false;
    auto temp = std::make_unique<Temporary>();
    if (!temp->open(folder, old != nullptr ? 0600 : 0666)) {
        if (errno == EACCES || errno == EPERM || errno == EROFS) return false;
        failSave();
    }
    if (old != nullptr) {
        // The owner can only be kept where that is permitted; the mode always.
        if (::fchown(temp->fd.get(), old->st_uid, old->st_gid) != 0) {
            // Not permitted: the file belongs to whoever replaces it.
        }
        if (::fchmod(temp->fd.get(), old->st_mode & 07777) != 0) failSave();
    }
    replacing_ = old != nullptr;
    out_ = temp->fd.get();
    temp_ = std::move(temp);
    return true;
}

bool ReplaceFile::sameFile(int fd) const {
    if (!inPlace_) return false;
    struct stat info {};
    return ::fstat(fd, &info) == 0 && info.st_dev == targetInfo_.st_dev && info.st_ino == targetInfo_.st_ino;
}

bool ReplaceFile::isStandardOutput(const std::string& path) {
    (void)path;
    return false;
}

void ReplaceFile::commit() {
    if (temp_ != nullptr) {
        commitBeside();
    } else if (inPlace_) {
        commitInPlace();
    } else if (!standardOutput_ && !target_.close()) {
        failSave();
    }
}

void ReplaceFile::commitBeside() {
    Temporary& temp = *temp_;
    // The old file is about to go; its replacement must be on disk first.
    if (replacing_ && ::fsync(temp.fd.get()) != 0) failSave();
    if (!temp.named && !temp.giveName(folder_.get())) failSave();
    if (!temp.fd.close()) failSave();
    SignalsBlocked blocked;
    if (::renameat(folder_.get(), temp.name.text, folder_.get(), base_.c_str()) != 0) failSave();
    temp.forget(false);
}

void ReplaceFile::commitInPlace() {
    // An old file longer than the new one is cut where the new one ends.
    const off_t length = ::lseek(target_.get(), 0, SEEK_CUR);
    if (length < 0 || ::ftruncate(target_.get(), length) != 0) failSave();
    if (!target_.close()) failSave();
}

}  // namespace lumpweld
