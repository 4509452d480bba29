// The POSIX side of the save: the walk of a path, the folder's rules, the
// temporary file with the signals that remove it, and the attributes a
// replacement keeps. The Linux calls (O_TMPFILE, renameat2, statx, capget,
// /proc, extended attributes) where LUMPWELD_PORTABLE is off.
#include "os/Save.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#if !LUMPWELD_PORTABLE
#include <linux/capability.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "os/Random.h"

namespace lumpweld::os {

namespace {

void fill(FileInfo& info, const struct stat& s) {
    info.device = static_cast<std::uint64_t>(s.st_dev);
    info.number = static_cast<std::uint64_t>(s.st_ino);
    info.regular = S_ISREG(s.st_mode);
    info.owner = s.st_uid;
    info.group = s.st_gid;
    info.mode = s.st_mode;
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

    // The new file has taken the output's name: an ending signal held back
    // meanwhile, or one that comes before the save returns, is dropped, so
    // that the run ends as a success, as its output says.
    void settle() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        for (int s : kEndingSignals) ::sigaction(s, &ignore, nullptr);
    }
    SignalCleanup(const SignalCleanup&) = delete;
    SignalCleanup& operator=(const SignalCleanup&) = delete;

   private:
    struct sigaction old_[std::size(kEndingSignals)];
};

// A name none of the run's others has had, from the run's seed.
void chooseTempName(TempName& name) {
    const std::uint64_t value = nextRunValue();
    std::snprintf(name.text, sizeof name.text, ".lumpweld-%08x", static_cast<unsigned>(value));
}

bool sameInode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

#if !LUMPWELD_PORTABLE
bool hasCapability(int capability) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return (data[capability / 32].effective >> (capability % 32)) & 1u;
}
#endif

// Whether the process passes the permission checks of a file's owner.
bool ownsEveryFile() {
#if LUMPWELD_PORTABLE
    return ::geteuid() == 0;
#else
    return hasCapability(CAP_FOWNER);
#endif
}

// --- Following a path without /proc ----------------------------------------

constexpr int kMaxLinks = 40;  // as many as the kernel follows

// The folders of the walk are opened O_PATH, which needs no permission to
// read them, and so are its links, whose text is read from the very link
// looked at. The portable walk looks at a name (fstatat), then reads the
// link or opens the folder that it names, which a rename in between may
// change, and opens folders to read them.
#if LUMPWELD_PORTABLE
#ifdef O_SEARCH
constexpr int kFolderFlags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
#else
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#endif

// The text of the link at name in folder (the link itself, opened O_PATH, and
// an empty name on Linux), whatever its length.
bool readLink(int folder, const char* name, std::string& text) {
    text.assign(256, '\0');
    for (;;) {
        const ssize_t length = ::readlinkat(folder, name, text.data(), text.size());
        if (length < 0) return false;
        if (static_cast<std::size_t>(length) < text.size()) {
            text.resize(static_cast<std::size_t>(length));
            return true;
        }
        text.resize(text.size() * 2);
    }
}

// The kernel's protection of shared folders: a link in a sticky folder that
// everyone may write is followed only by its owner or the folder's owner.
bool plantedLink(int folder, const struct stat& link) {
    struct stat info {};
    if (::fstat(folder, &info) != 0) return true;
    return (info.st_mode & S_ISVTX) && (info.st_mode & S_IWOTH) && link.st_uid != ::geteuid() &&
           link.st_uid != info.st_uid;
}

bool onProc([[maybe_unused]] int folder) {
#if LUMPWELD_PORTABLE
    return false;
#else
    struct statfs info {};
    return ::fstatfs(folder, &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
#endif
}

// --- Attributes a replaced file keeps --------------------------------------

#if !LUMPWELD_PORTABLE
constexpr const char* kAccessAcl = "system.posix_acl_access";

// The names of the file's extended attributes, each ending with a zero byte.
bool attributeNames(int fd, std::vector<char>& names) {
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) {
            names.clear();
            // A file system without them has none to keep.
            return errno == ENOTSUP;
        }
        names.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::flistxattr(fd, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;
    }
}

bool hasName(const std::vector<char>& names, const char* name) {
    for (std::size_t i = 0; i < names.size(); i += std::strlen(names.data() + i) + 1)
        if (std::strcmp(names.data() + i, name) == 0) return true;
    return false;
}

// The extended attributes of the old file on the new one, and no other.
bool keepAttributes(int from, int to) {
    std::vector<char> oldNames, newNames;
    if (!attributeNames(from, oldNames) || !attributeNames(to, newNames)) return false;
    // What the folder gave the new file and the old one lacks goes, above all
    // an ACL inherited from the folder's default.
    for (std::size_t i = 0; i < newNames.size(); i += std::strlen(newNames.data() + i) + 1) {
        const char* name = newNames.data() + i;
        if (!hasName(oldNames, name) && ::fremovexattr(to, name) != 0 && std::strcmp(name, kAccessAcl) == 0)
            return false;
    }
    std::vector<char> value;
    for (std::size_t i = 0; i < oldNames.size(); i += std::strlen(oldNames.data() + i) + 1) {
        const char* name = oldNames.data() + i;
        ssize_t size = 0;
        for (;;) {
            size = ::fgetxattr(from, name, nullptr, 0);
            if (size < 0) return false;
            value.resize(static_cast<std::size_t>(size));
            size = ::fgetxattr(from, name, value.data(), value.size());
            if (size >= 0 || errno != ERANGE) break;
        }
        if (size < 0 || ::fsetxattr(to, name, value.data(), static_cast<std::size_t>(size), 0) != 0)
            return false;
    }
    return true;
}
#endif

}  // namespace

bool infoOf(NativeFile file, FileInfo& info) {
    struct stat s {};
    if (::fstat(file, &s) != 0) return false;
    fill(info, s);
    return true;
}

NativeFile standardOutput() {
    return 1;
}

bool isStandardOutput(const std::string& path) {
    struct stat out {
    }, named{};
    if (::fstat(1, &out) != 0) return false;
    // Known by the object the name leads to, a pipe or a socket as well as a
    // file, however the name is spelt.
    if (::stat(path.c_str(), &named) == 0) return sameInode(named, out);
    // Without /proc these lead nowhere, and still name it.
    return path == "/dev/stdout" || path == "/dev/fd/1" || path == "/proc/self/fd/1";
}

bool OutputPath::find(const std::string& path) {
    // The names still to follow, the next one last.
    std::vector<std::string> names;
    auto push = [&names](const std::string& text) {
        std::size_t end = text.size();
        // A trailing slash asks for a folder, which no output is.
        if (end > 0 && text.back() == '/') names.emplace_back(".");
        while (end > 0) {
            const std::size_t slash = text.rfind('/', end - 1);
            const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
            if (end > begin) names.emplace_back(text, begin, end - begin);
            if (slash == std::string::npos) break;
            end = slash;
        }
    };
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    File folder(::open(path.front() == '/' ? "/" : ".", kFolderFlags));
    if (!folder.isOpen()) return false;
    push(path);
    int links = 0;
    while (!names.empty()) {
        const std::string name = std::move(names.back());
        names.pop_back();
        const bool last = names.empty();
        if (name == "." || name == "..") {
            if (last) {
                errno = EISDIR;
                return false;
            }
            if (name == "..") folder = File(::openat(folder.get(), "..", kFolderFlags));
            if (!folder.isOpen()) return false;
            continue;
        }
#if LUMPWELD_PORTABLE
        struct stat info {};
        if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
#else
        File next(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (!next.isOpen() || ::fstat(next.get(), &info) != 0) {
#endif
            if (!last || errno != ENOENT) return false;
            // A file yet to be made.
            folder_ = std::move(folder);
            base_ = name;
            return true;
        }
        if (S_ISLNK(info.st_mode)) {
            if (++links > kMaxLinks) {
                errno = ELOOP;
                return false;
            }
            if (plantedLink(folder.get(), info)) {
                errno = EACCES;
                return false;
            }
            std::string text;
#if LUMPWELD_PORTABLE
            if (!readLink(folder.get(), name.c_str(), text)) return false;
#else
            if (!readLink(next.get(), "", text)) return false;
#endif
            if (last && onProc(folder.get())) {
                // The kernel's own links to open files: followed by the kernel.
                File opened(::openat(folder.get(), name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
                struct stat target {};
                if (!opened.isOpen() || ::fstat(opened.get(), &target) != 0) return false;
                fill(expected_, target);
                if (!S_ISREG(target.st_mode)) {
                    opened_ = std::move(opened);
                    return true;
                }
                // A regular file must be found again by its text.
                mustBe_ = true;
                expectedPath_ = text;
            }
            if (text.empty()) {
                errno = ENOENT;
                return false;
            }
            push(text);
            if (text.front() == '/') folder = File(::open("/", kFolderFlags));
            if (!folder.isOpen()) return false;
            continue;
        }
        if (last) {
            folder_ = std::move(folder);
            base_ = name;
            return true;
        }
        if (!S_ISDIR(info.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
#if LUMPWELD_PORTABLE
        // Opened without following: a link swapped in since the look is refused.
        File next(::openat(folder.get(), name.c_str(), kFolderFlags | O_NOFOLLOW));
        if (!next.isOpen()) return false;
#endif
        folder = std::move(next);
    }
    errno = EISDIR;
    return false;
}

File OutputPath::takeOpened() {
    return std::move(opened_);
}

OutputPath::Existing OutputPath::openExisting(File& file) const {
    // Only a file this process may write is replaced. Nothing is cut or
    // written yet.
    file = File(::openat(folder_.get(), base_.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (file.isOpen()) return Existing::opened;
    return errno == ENOENT ? Existing::none : Existing::refused;
}

bool OutputPath::appendOnly() const {
#if LUMPWELD_PORTABLE
    return false;
#else
    struct statx info {};
    return ::statx(folder_.get(), "", AT_EMPTY_PATH, 0, &info) == 0 &&
           (info.stx_attributes_mask & STATX_ATTR_APPEND) && (info.stx_attributes & STATX_ATTR_APPEND);
#endif
}

bool OutputPath::refusesReplacing(const FileInfo& old) const {
    struct stat info {};
    if (::fstat(folder_.get(), &info) != 0 || !(info.st_mode & S_ISVTX)) return false;
    const uid_t self = ::geteuid();
    return old.owner != self && info.st_uid != self && !ownsEveryFile();
}

// The same protection for the files a name leads to (Debian's defaults,
// fs.protected_fifos=1 and fs.protected_regular=2): in a sticky folder, a FIFO
// or regular file that neither the user nor the folder's owner owns is not
// opened to be written, a FIFO where everyone may write the folder, a regular
// file where its group or everyone may. Root is held to it too.
bool OutputPath::planted(const FileInfo& file) const {
    struct stat info {};
    if (::fstat(folder_.get(), &info) != 0) return true;
    if (!(info.st_mode & S_ISVTX) || file.owner == ::geteuid() || file.owner == info.st_uid) return false;
    if (S_ISFIFO(file.mode)) return (info.st_mode & S_IWOTH) != 0;
    return S_ISREG(file.mode) && (info.st_mode & (S_IWOTH | S_IWGRP)) != 0;
}

bool OutputPath::leadsTo(const FileInfo& info) const {
    struct stat named {};
    return !opened_.isOpen() && ::fstatat(folder_.get(), base_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           named.st_dev == static_cast<dev_t>(info.device) && named.st_ino == static_cast<ino_t>(info.number);
}

// --- The temporary file ----------------------------------------------------

struct TemporaryFile::State {
    SignalCleanup cleanup;
    // False while the file has no name (O_TMPFILE): nothing can leave it behind.
    bool named = false;
    TempName name;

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

    // Stops tracking the name: the file keeps it, or it is removed first.
    void keepName() { stopTracking(false); }
    void removeName() { stopTracking(true); }

   private:
    void stopTracking(bool removing) {
        SignalsBlocked blocked;
        if (named && removing) ::unlinkat(name.folder, name.text, 0);
        named = false;
        pendingTemp.store(nullptr);
    }
};

#if !LUMPWELD_PORTABLE
namespace {

// The name under which the kernel shows an open file of this process.
struct SelfPath {
    explicit SelfPath(int fd) { std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd); }
    char text[32];
};

// An unnamed file gets a name through /proc, or without it where the process
// may link any open file.
bool canLink(int fd) {
    struct stat self {
    }, info{};
    return hasCapability(CAP_DAC_READ_SEARCH) ||
           (::stat(SelfPath(fd).text, &self) == 0 && ::fstat(fd, &info) == 0 && sameInode(self, info));
}

// Gives the unnamed file fd the name text in the folder.
bool link(int fd, int folder, const char* text) {
    if (::linkat(fd, "", folder, text, AT_EMPTY_PATH) == 0) return true;
    if (errno == EEXIST) return false;
    return ::linkat(AT_FDCWD, SelfPath(fd).text, folder, text, AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace
#endif

TemporaryFile::TemporaryFile() : state_(std::make_unique<State>()) {}

TemporaryFile::~TemporaryFile() {
    state_->removeName();
}

TemporaryFile::Made TemporaryFile::create(const OutputPath& where, Purpose purpose) {
    const int folder = where.folder_.get();
    const mode_t mode = purpose == Purpose::replacement ? 0600 : 0666;
    const auto failure = [] {
        return errno == EACCES || errno == EPERM || errno == EROFS ? Made::folderTakesNone : Made::failed;
    };
#if !LUMPWELD_PORTABLE
    file_ = File(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (file_.isOpen() && canLink(file_.get())) return Made::made;
    // These say the file system or the kernel has no unnamed files.
    if (!file_.isOpen() && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return failure();
    file_ = File();
#endif
    // A named file in a folder that lets no name be removed would stay there
    // for ever.
    if (where.appendOnly()) {
        errno = EPERM;
        return failure();
    }
    const bool made = state_->makeName(folder, [&](const char* text) {
        file_ = File(::openat(folder, text, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode));
        return file_.isOpen();
    });
    return made ? Made::made : failure();
}

bool TemporaryFile::flush() const {
    return ::fsync(file_.get()) == 0;
}

bool TemporaryFile::takeName(const OutputPath& where, Taking how) {
    State& state = *state_;
    const int folder = where.folder_.get();
    const char* base = where.base_.c_str();
    const bool replacing = how == Taking::replacingTheOld;
#if !LUMPWELD_PORTABLE
    if (!state.named && where.appendOnly()) {
        // A folder that lets nothing be removed takes the name straight from
        // the unnamed file, which could never be taken back: the file system
        // reports its write errors first.
        if (!flush()) return false;
        SignalsBlocked blocked;
        if (!link(file_.get(), folder, base)) return false;
        state.cleanup.settle();
        return file_.close();
    }
    if (!state.named &&
        !state.makeName(folder, [&](const char* text) { return link(file_.get(), folder, text); }))
        return false;
#endif
    // Some file systems (NFS, FUSE) report write errors only at close.
    if (!file_.close()) return false;
    SignalsBlocked blocked;
#if LUMPWELD_PORTABLE
    // A new output does not take the place of a file made there meanwhile: a
    // second name never replaces one.
    const bool named = replacing ? ::renameat(folder, state.name.text, folder, base) == 0
                                 : ::linkat(folder, state.name.text, folder, base, 0) == 0;
    if (!named) return false;
    if (replacing) {
        state.keepName();
    } else {
        state.removeName();
    }
#else
    // A new output does not take the place of a file made there meanwhile.
    const unsigned flags = replacing ? 0 : RENAME_NOREPLACE;
    if (::renameat2(folder, state.name.text, folder, base, flags) == 0) {
        state.keepName();
    } else if (errno == EINVAL && flags != 0 && ::linkat(folder, state.name.text, folder, base, 0) == 0) {
        // Without RENAME_NOREPLACE: a second name never replaces one.
        state.removeName();
    } else {
        return false;
    }
#endif
    state.cleanup.settle();
    return true;
}

bool keepOwner(const FileInfo& old, NativeFile to) {
    // Where the change is not permitted, what the file got instead decides.
    if (::fchown(to, old.owner, old.group) != 0 && errno != EPERM) return false;
    struct stat now {};
    if (::fstat(to, &now) != 0 || now.st_uid != old.owner) return false;
    // Another group may only stand where the group has no access.
    return now.st_gid == old.group || (old.mode & 070) == 0;
}

bool keepAttributesAndMode([[maybe_unused]] NativeFile from, const FileInfo& old, NativeFile to) {
#if !LUMPWELD_PORTABLE
    if (!keepAttributes(from, to)) return false;
#endif
    // The mode last, which also sets the ACL's mask to the old one's.
    return ::fchmod(to, old.mode & 07777) == 0;
}

bool cutAtPosition(NativeFile file) {
    const off_t length = ::lseek(file, 0, SEEK_CUR);
    return length >= 0 && ::ftruncate(file, length) == 0;
}

}  // namespace lumpweld::os
