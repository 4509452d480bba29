// Where a save writes, and how the written file takes the output's name.
#include "wad/ReplaceFile.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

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

bool sameInode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// An append-only folder takes a new file but lets no name be replaced or
// removed.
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

// --- Following a path without /proc ----------------------------------------

constexpr int kMaxLinks = 40;  // as many as the kernel follows

// The text of the link opened (O_PATH) as fd, whatever its length.
bool readLink(int fd, std::string& text) {
    text.assign(256, '\0');
    for (;;) {
        const ssize_t length = ::readlinkat(fd, "", text.data(), text.size());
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

// The same protection for the files a name leads to (Debian's defaults,
// fs.protected_fifos=1 and fs.protected_regular=2): in a sticky folder, a FIFO
// or regular file that neither the user nor the folder's owner owns is not
// opened to be written, a FIFO where everyone may write the folder, a regular
// file where its group or everyone may. Root is held to it too.
bool plantedFile(int folder, const struct stat& file) {
    struct stat info {};
    if (::fstat(folder, &info) != 0) return true;
    if (!(info.st_mode & S_ISVTX) || file.st_uid == ::geteuid() || file.st_uid == info.st_uid) return false;
    if (S_ISFIFO(file.st_mode)) return (info.st_mode & S_IWOTH) != 0;
    return S_ISREG(file.st_mode) && (info.st_mode & (S_IWOTH | S_IWGRP)) != 0;
}

bool onProc(int folder) {
    struct statfs info {};
    return ::fstatfs(folder, &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}

// Where a path leads, found one name at a time from folder descriptors, the
// way the kernel follows it but with no limit on its length.
struct Resolved {
    FileDescriptor folder;  // the folder that holds the last name
    std::string base;       // the last name, which need not exist
    // A device, pipe or socket reached through a link of /proc, opened for
    // writing; such a link has no text that leads to it.
    FileDescriptor opened;
    // The file a link of /proc leads to, which the last name must be, and
    // the link's text, the path that leads to it.
    bool mustBe = false;
    struct stat expected {};
    std::string expectedPath;
};

// False with errno set when the path leads nowhere a file can be written.
bool resolve(const std::string& path, Resolved& where) {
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
    FileDescriptor folder(::open(path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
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
            if (name == "..")
                folder = FileDescriptor(::openat(folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!folder.isOpen()) return false;
            continue;
        }
        FileDescriptor next(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (!next.isOpen() || ::fstat(next.get(), &info) != 0) {
            if (!last || errno != ENOENT) return false;
            // A file yet to be made.
            where.folder = std::move(folder);
            where.base = name;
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
            if (!readLink(next.get(), text)) return false;
            if (last && onProc(folder.get())) {
                // The kernel's own links to open files: followed by the kernel.
                FileDescriptor opened(::openat(folder.get(), name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
                if (!opened.isOpen() || ::fstat(opened.get(), &where.expected) != 0) return false;
                if (!S_ISREG(where.expected.st_mode)) {
                    where.opened = std::move(opened);
                    return true;
                }
                // A regular file must be found again by its text.
                where.mustBe = true;
                where.expectedPath = text;
            }
            if (text.empty()) {
                errno = ENOENT;
                return false;
            }
            push(text);
            if (text.front() == '/') folder = FileDescriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!folder.isOpen()) return false;
            continue;
        }
        if (last) {
            where.folder = std::move(folder);
            where.base = name;
            return true;
        }
        if (!S_ISDIR(info.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
        folder = std::move(next);
    }
    errno = EISDIR;
    return false;
}

// True when the path, followed afresh, leads to the file of info.
bool leadsTo(const std::string& path, const struct stat& info) {
    Resolved where;
    struct stat named {};
    return resolve(path, where) && !where.opened.isOpen() &&
           ::fstatat(where.folder.get(), where.base.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameInode(named, info);
}

// --- Attributes a replaced file keeps --------------------------------------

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

// Gives the new file the owner and group of the old one, before any byte is
// written: a write never changes them. False when the owner cannot be kept, or
// a group that has access to the old file.
bool keepOwner(const struct stat& old, int to) {
    // Where the change is not permitted, what the file got instead decides.
    if (::fchown(to, old.st_uid, old.st_gid) != 0 && errno != EPERM) return false;
    struct stat now {};
    if (::fstat(to, &now) != 0 || now.st_uid != old.st_uid) return false;
    // Another group may only stand where the group has no access.
    return now.st_gid == old.st_gid || (old.st_mode & 070) == 0;
}

// Gives the new file the extended attributes (the access ACL among them) and
// the mode of the old one, after the last write: a write clears the set-user
// and set-group bits and the file capabilities. False when any of them cannot
// be carried over, so that the new file would be open to more than the old
// one.
bool keepAttributesAndMode(int from, const struct stat& old, int to) {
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
    // The mode last, which also sets the ACL's mask to the old one's.
    return ::fchmod(to, old.st_mode & 07777) == 0;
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

    // A new file in the folder, unnamed where the file system has them and
    // this process can give it a name later, so that not even SIGKILL can
    // leave it behind while it is written; otherwise named at once when
    // mayName. False with errno set when the folder takes no new file.
    bool open(int folder, mode_t mode, bool mayName) {
        fd = FileDescriptor(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        if (fd.isOpen() && canLink()) return true;
        // These say the file system or the kernel has no unnamed files.
        if (!fd.isOpen() && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
        fd = FileDescriptor();
        if (!mayName) {
            errno = EPERM;
            return false;
        }
        return makeName(folder, [&](const char* text) {
            fd = FileDescriptor(::openat(folder, text, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode));
            return fd.isOpen();
        });
    }

    // An unnamed file gets a name through /proc, or without it where the
    // process may link any open file.
    bool canLink() const {
        struct stat self {
        }, info{};
        return hasCapability(CAP_DAC_READ_SEARCH) || (::stat(SelfPath(fd.get()).text, &self) == 0 &&
                                                      ::fstat(fd.get(), &info) == 0 && sameInode(self, info));
    }

    // Gives the unnamed file the name text in the folder.
    bool link(int folder, const char* text) const {
        if (::linkat(fd.get(), "", folder, text, AT_EMPTY_PATH) == 0) return true;
        if (errno == EEXIST) return false;
        return ::linkat(AT_FDCWD, SelfPath(fd.get()).text, folder, text, AT_SYMLINK_FOLLOW) == 0;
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

bool ReplaceFile::isStandardOutput(const std::string& path) {
    struct stat out {
    }, named{};
    if (::fstat(1, &out) != 0) return false;
    // Known by the object the name leads to, a pipe or a socket as well as a
    // file, however the name is spelt.
    if (::stat(path.c_str(), &named) == 0) return sameInode(named, out);
    // Without /proc these lead nowhere, and still name it.
    return path == "/dev/stdout" || path == "/dev/fd/1" || path == "/proc/self/fd/1";
}

void ReplaceFile::openOutput(const std::string& path) {
    if (isStandardOutput(path)) {
        standardOutput_ = true;
        out_ = 1;
        if (::fstat(1, &targetInfo_) != 0) failSave();
        inPlace_ = S_ISREG(targetInfo_.st_mode);
        return;
    }
    Resolved where;
    if (!resolve(path, where)) failSave();
    if (where.opened.isOpen()) {
        // A pipe, a FIFO or a device is written as it comes.
        target_ = std::move(where.opened);
        out_ = target_.get();
        return;
    }
    folder_ = std::move(where.folder);
    base_ = std::move(where.base);
    // Only a file this process may write is replaced. Nothing is cut or
    // written yet.
    target_ =
        FileDescriptor(::openat(folder_.get(), base_.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!target_.isOpen()) {
        if (errno != ENOENT || where.mustBe) failSave();
        prepareBeside(nullptr);
        return;
    }
    if (::fstat(target_.get(), &targetInfo_) != 0) failSave();
    if (where.mustBe && !sameInode(targetInfo_, where.expected)) failSave();
    // The link of /proc goes on leading to the old file once it is replaced:
    // the final check follows the link's text.
    if (where.mustBe) path_ = where.expectedPath;
    // Decided on the file opened, which another process may have put there
    // since the walk; nothing has been written to it.
    if (plantedFile(folder_.get(), targetInfo_)) failSave();
    out_ = target_.get();
    if (!S_ISREG(targetInfo_.st_mode)) return;
    if (prepareBeside(&targetInfo_)) return;
    // It cannot be replaced in its folder: the one case written in place.
    inPlace_ = true;
}

// Opens a temporary file beside the output that is to replace it; old is the
// file being replaced, whose owner, group, attributes and mode the new one
// keeps, or nullptr for a new output. False when the folder does not let a
// writable old file be replaced, which is then written in place.
bool ReplaceFile::prepareBeside(const struct stat* old) {
    noRemoval_ = appendOnly(folder_.get());
    // Such a folder would keep the old name as it is and a temporary file for ever.
    if (noRemoval_ && old != nullptr) failSave();
    if (old != nullptr && stickyRefuses(folder_.get(), *old)) return false;
    auto temp = std::make_unique<Temporary>();
    // A replacement is open to its user alone until it has the old file's mode.
    if (!temp->open(folder_.get(), old != nullptr ? 0600 : 0666, !noRemoval_)) {
        if (old != nullptr && (errno == EACCES || errno == EPERM || errno == EROFS)) return false;
        failSave();
    }
    if (old != nullptr && !keepOwner(*old, temp->fd.get())) failSave();
    replacing_ = old != nullptr;
    out_ = temp->fd.get();
    temp_ = std::move(temp);
    // The old file stays open: its attributes are carried over at commit().
    return true;
}

bool ReplaceFile::sameFile(int fd) const {
    if (!inPlace_) return false;
    struct stat info {};
    return ::fstat(fd, &info) == 0 && sameInode(info, targetInfo_);
}

void ReplaceFile::commit() {
    if (temp_ != nullptr) {
        commitBeside();
    } else if (inPlace_ && !standardOutput_) {
        commitInPlace();
    } else if (!standardOutput_ && !target_.close()) {
        failSave();
    }
}

// Every step that can fail comes before the new file takes the output's
// name; only the check that the name still leads to it comes after.
void ReplaceFile::commitBeside() {
    Temporary& temp = *temp_;
    struct stat written {};
    if (::fstat(temp.fd.get(), &written) != 0) failSave();
    if (replacing_) {
        if (!keepAttributesAndMode(target_.get(), targetInfo_, temp.fd.get())) failSave();
        target_.close();
        // The old file is about to go; its replacement must be on disk first.
        if (::fsync(temp.fd.get()) != 0) failSave();
    }
    if (!temp.named && noRemoval_) {
        // A folder that lets nothing be removed takes the name straight from
        // the unnamed file, which could never be taken back: the file system
        // reports its write errors first.
        if (::fsync(temp.fd.get()) != 0 || !temp.link(folder_.get(), base_.c_str()) || !temp.fd.close())
            failSave();
    } else {
        if (!temp.named &&
            !temp.makeName(folder_.get(), [&](const char* text) { return temp.link(folder_.get(), text); }))
            failSave();
        // Some file systems (NFS, FUSE) report write errors only at close.
        if (!temp.fd.close()) failSave();
        SignalsBlocked blocked;
        // A new output does not take the place of a file made there meanwhile.
        const unsigned flags = replacing_ ? 0 : RENAME_NOREPLACE;
        if (::renameat2(folder_.get(), temp.name.text, folder_.get(), base_.c_str(), flags) == 0) {
            temp.forget(false);
        } else if (errno == EINVAL && flags != 0 &&
                   ::linkat(folder_.get(), temp.name.text, folder_.get(), base_.c_str(), 0) == 0) {
            // Without RENAME_NOREPLACE: a second name never replaces one.
            temp.forget(true);
        } else {
            failSave();
        }
        temp.cleanup.settle();
    }
    // Renamed away meanwhile, the file no longer is the output.
    if (!leadsTo(path_, written)) failSave();
}

void ReplaceFile::commitInPlace() {
    // An old file longer than the new one is cut where the new one ends.
    const off_t length = ::lseek(target_.get(), 0, SEEK_CUR);
    if (length < 0 || ::ftruncate(target_.get(), length) != 0) failSave();
    if (!target_.close()) failSave();
    // Renamed away while it was written, the file no longer is the output.
    if (!leadsTo(path_, targetInfo_)) failSave();
}

}  // namespace lumpweld
