// Preloaded (LD_PRELOAD) into a run of the binary to change the world it
// saves in, each part switched on by an environment variable:
//   LUMPWELD_SHIM_NO_TMPFILE   the file system has no unnamed files (O_TMPFILE)
//   LUMPWELD_SHIM_LOG=PATH     every fsync, fdatasync, rename and link, and
//                              the close of a descriptor written to, is
//                              recorded in PATH, one word a line, in order
//   LUMPWELD_SHIM_REFUSE_XATTR=NAME
//                              the file system refuses to set or remove the
//                              extended attribute NAME (fsetxattr,
//                              fremovexattr)
//   LUMPWELD_SHIM_STOP_AT=F    the process stops itself (SIGSTOP) at the first
//                              call of F, before the call, until the test lets
//                              it go on (SIGCONT): fsync, ftruncate, rename
//                              (rename, renameat, renameat2), link (linkat),
//                              write (to a descriptor above 2) or
//                              open-to-write (an existing file opened to be
//                              written)
//   LUMPWELD_SHIM_FAIL_FSYNC=E every fsync and fdatasync fails with errno E
//                              (EIO), as on a file system that lost the data
//   LUMPWELD_SHIM_FAIL_CLOSE=E closing a descriptor above 2 that the process
//                              wrote to closes it and fails with errno E, as
//                              NFS reports a write error at close
//   LUMPWELD_SHIM_WRITE_EINTR  the first write to a descriptor above 2 is
//                              interrupted (EINTR) before it writes anything
//   LUMPWELD_SHIM_READ_EINTR   the first read from a descriptor above 2 is
//                              interrupted (EINTR) before it reads anything
//   LUMPWELD_SHIM_PREAD_FAIL=OFFSET:E
//                              the first pread at that offset fails with
//                              errno E (EIO, EINTR) and reads nothing
//   LUMPWELD_SHIM_NO_RENAME_NOREPLACE
//                              renameat2 refuses RENAME_NOREPLACE (EINVAL),
//                              as a file system without it does
//   LUMPWELD_SHIM_PLANT_LINK=TARGET
//                              before the first open that creates a file
//                              named .lumpweld-*, a symbolic link to TARGET is
//                              made under that name, as another process
//                              racing the run would
//   LUMPWELD_SHIM_LINK_NEEDS_CAPABILITY
//                              linkat of an open file (AT_EMPTY_PATH) fails
//                              for a user other than root, as before Linux
//                              6.10 without CAP_DAC_READ_SEARCH
//   LUMPWELD_SHIM_PEAK=PATH    the process's peak resident memory (VmHWM, in
//                              KiB) is written to PATH as it ends
// Errors are given by name: EIO, EINTR, ENOSPC, EDQUOT.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

int errorNamed(const char* name) {
    if (name == nullptr) return 0;
    if (::strncmp(name, "EINTR", 5) == 0) return EINTR;
    if (::strncmp(name, "ENOSPC", 6) == 0) return ENOSPC;
    if (::strncmp(name, "EDQUOT", 6) == 0) return EDQUOT;
    return EIO;
}

void record(const char* word) {
    const char* path = ::getenv("LUMPWELD_SHIM_LOG");
    if (path == nullptr) return;
    const int fd = static_cast<int>(
        ::syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (fd < 0) return;
    const size_t length = ::strlen(word);
    if (::syscall(SYS_write, fd, word, length) < 0 || ::syscall(SYS_write, fd, "\n", 1) < 0) {
    }
    ::syscall(SYS_close, fd);
}

// Stops the process at the first call of the named function, until the test
// that runs it has done what another process would do meanwhile and lets it
// go on (SIGCONT).
void stopAt(const char* function) {
    static bool stopped = false;
    const char* where = ::getenv("LUMPWELD_SHIM_STOP_AT");
    if (stopped || where == nullptr || ::strcmp(where, function) != 0) return;
    stopped = true;
    ::raise(SIGSTOP);
}

// The descriptors written to since they were opened, for the close that fails.
constexpr int kTracked = 4096;
bool writtenTo[kTracked];

void wrote(int fd) {
    if (fd > 2 && fd < kTracked) writtenTo[fd] = true;
}

bool refused(int flags) {
    if ((flags & O_TMPFILE) != O_TMPFILE || ::getenv("LUMPWELD_SHIM_NO_TMPFILE") == nullptr) return false;
    errno = EOPNOTSUPP;
    return true;
}

// Before the open: the stop for an existing file opened to be written, and
// the link planted under the name of a temporary file to be made.
void beforeOpen(int dirfd, const char* path, int flags) {
    const bool writes = (flags & O_ACCMODE) != O_RDONLY;
    if (writes && !(flags & O_CREAT) && (flags & O_TMPFILE) != O_TMPFILE) stopAt("open-to-write");
    static bool planted = false;
    const char* target = ::getenv("LUMPWELD_SHIM_PLANT_LINK");
    const char* base = ::strrchr(path, '/');
    base = base != nullptr ? base + 1 : path;
    if (planted || target == nullptr || !(flags & O_CREAT) || ::strncmp(base, ".lumpweld-", 10) != 0) return;
    planted = true;
    ::syscall(SYS_symlinkat, target, dirfd, path);
}

mode_t modeOf(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

int opened(int fd) {
    if (fd > 2 && fd < kTracked) writtenTo[fd] = false;
    return fd;
}

int failedSync() {
    const int error = errorNamed(::getenv("LUMPWELD_SHIM_FAIL_FSYNC"));
    if (error == 0) return 0;
    errno = error;
    return -1;
}

bool refusedAttribute(const char* name) {
    const char* refused = ::getenv("LUMPWELD_SHIM_REFUSE_XATTR");
    if (refused == nullptr || ::strcmp(refused, name) != 0) return false;
    errno = EOPNOTSUPP;
    return true;
}

__attribute__((destructor)) void writePeak() {
    const char* path = ::getenv("LUMPWELD_SHIM_PEAK");
    if (path == nullptr) return;
    char status[8192];
    const int in =
        static_cast<int>(::syscall(SYS_openat, AT_FDCWD, "/proc/self/status", O_RDONLY | O_CLOEXEC));
    if (in < 0) return;
    const ssize_t n = ::syscall(SYS_read, in, status, sizeof status - 1);
    ::syscall(SYS_close, in);
    if (n <= 0) return;
    status[n] = '\0';
    const char* line = ::strstr(status, "VmHWM:");
    if (line == nullptr) return;
    char text[32];
    const int length = ::snprintf(text, sizeof text, "%ld\n", ::strtol(line + 6, nullptr, 10));
    const int out = static_cast<int>(
        ::syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out < 0) return;
    if (::syscall(SYS_write, out, text, static_cast<size_t>(length)) < 0) {
    }
    ::syscall(SYS_close, out);
}

}  // namespace

extern "C" {

int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (refused(flags)) return -1;
    beforeOpen(dirfd, path, flags);
    return opened(next<int (*)(int, const char*, int, ...)>("openat")(dirfd, path, flags, mode));
}

int openat64(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (refused(flags)) return -1;
    beforeOpen(dirfd, path, flags);
    return opened(next<int (*)(int, const char*, int, ...)>("openat64")(dirfd, path, flags, mode));
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (refused(flags)) return -1;
    beforeOpen(AT_FDCWD, path, flags);
    return opened(next<int (*)(const char*, int, ...)>("open")(path, flags, mode));
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (refused(flags)) return -1;
    beforeOpen(AT_FDCWD, path, flags);
    return opened(next<int (*)(const char*, int, ...)>("open64")(path, flags, mode));
}

ssize_t write(int fd, const void* bytes, size_t size) {
    if (fd > 2) {
        stopAt("write");
        static bool interrupted = false;
        if (!interrupted && ::getenv("LUMPWELD_SHIM_WRITE_EINTR") != nullptr) {
            interrupted = true;
            errno = EINTR;
            return -1;
        }
        wrote(fd);
    }
    return next<ssize_t (*)(int, const void*, size_t)>("write")(fd, bytes, size);
}

ssize_t read(int fd, void* dest, size_t size) {
    static bool interrupted = false;
    if (fd > 2 && !interrupted && ::getenv("LUMPWELD_SHIM_READ_EINTR") != nullptr) {
        interrupted = true;
        errno = EINTR;
        return -1;
    }
    return next<ssize_t (*)(int, void*, size_t)>("read")(fd, dest, size);
}

ssize_t pread(int fd, void* dest, size_t size, off_t offset) {
    static bool failed = false;
    if (const char* failAt = ::getenv("LUMPWELD_SHIM_PREAD_FAIL"); failAt != nullptr && !failed) {
        const char* colon = ::strchr(failAt, ':');
        if (::strtoll(failAt, nullptr, 10) == offset) {
            failed = true;
            errno = errorNamed(colon != nullptr ? colon + 1 : nullptr);
            return -1;
        }
    }
    return next<ssize_t (*)(int, void*, size_t, off_t)>("pread")(fd, dest, size, offset);
}

ssize_t pread64(int fd, void* dest, size_t size, off_t offset) {
    return pread(fd, dest, size, offset);
}

int close(int fd) {
    const bool written = fd > 2 && fd < kTracked && writtenTo[fd];
    if (written) record("close");
    if (fd > 2 && fd < kTracked) writtenTo[fd] = false;
    const int result = next<int (*)(int)>("close")(fd);
    const int error = written ? errorNamed(::getenv("LUMPWELD_SHIM_FAIL_CLOSE")) : 0;
    if (result != 0 || error == 0) return result;
    errno = error;
    return -1;
}

int fsync(int fd) {
    record("fsync");
    stopAt("fsync");
    if (failedSync() != 0) return -1;
    return next<int (*)(int)>("fsync")(fd);
}

int fdatasync(int fd) {
    record("fsync");
    if (failedSync() != 0) return -1;
    return next<int (*)(int)>("fdatasync")(fd);
}

int rename(const char* from, const char* to) {
    record("rename");
    stopAt("rename");
    return next<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    record("rename");
    stopAt("rename");
    return next<int (*)(int, const char*, int, const char*)>("renameat")(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    record("rename");
    stopAt("rename");
    if ((flags & RENAME_NOREPLACE) && ::getenv("LUMPWELD_SHIM_NO_RENAME_NOREPLACE") != nullptr) {
        errno = EINVAL;
        return -1;
    }
    return next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(fromDir, from, toDir, to,
                                                                                    flags);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    record("link");
    stopAt("link");
    if ((flags & AT_EMPTY_PATH) && ::geteuid() != 0 &&
        ::getenv("LUMPWELD_SHIM_LINK_NEEDS_CAPABILITY") != nullptr) {
        errno = ENOENT;
        return -1;
    }
    return next<int (*)(int, const char*, int, const char*, int)>("linkat")(fromDir, from, toDir, to, flags);
}

int fremovexattr(int fd, const char* name) {
    if (refusedAttribute(name)) return -1;
    return next<int (*)(int, const char*)>("fremovexattr")(fd, name);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
    if (refusedAttribute(name)) return -1;
    return next<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr")(fd, name, value, size,
                                                                                  flags);
}

int ftruncate(int fd, off_t length) {
    stopAt("ftruncate");
    return next<int (*)(int, off_t)>("ftruncate")(fd, length);
}

}  // extern "C"
