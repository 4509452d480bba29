// Preloaded (LD_PRELOAD) into a run of the binary to change the world it
// saves in, each part switched on by an environment variable:
//   LUMPWELD_SHIM_NO_TMPFILE   the file system has no unnamed files (O_TMPFILE)
//   LUMPWELD_SHIM_LOG=PATH     every fsync, fdatasync, rename and link is
//                              recorded in PATH, one word a line, in order
//   LUMPWELD_SHIM_REFUSE_XATTR=NAME
//                              the file system refuses to set the extended
//                              attribute NAME (fsetxattr)
//   LUMPWELD_SHIM_STOP_AT=F    the process stops itself (SIGSTOP) at the first
//                              call of F (fsync or ftruncate), after the data
//                              is written and before it is made the output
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

bool refused(int flags) {
    if ((flags & O_TMPFILE) != O_TMPFILE || ::getenv("LUMPWELD_SHIM_NO_TMPFILE") == nullptr) return false;
    errno = EOPNOTSUPP;
    return true;
}

mode_t modeOf(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (refused(flags)) return -1;
    return next<int (*)(int, const char*, int, ...)>("openat")(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (refused(flags)) return -1;
    return next<int (*)(int, const char*, int, ...)>("openat64")(dirfd, path, flags, mode);
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (refused(flags)) return -1;
    return next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (refused(flags)) return -1;
    return next<int (*)(const char*, int, ...)>("open64")(path, flags, mode);
}

int fsync(int fd) {
    record("fsync");
    stopAt("fsync");
    return next<int (*)(int)>("fsync")(fd);
}

int fdatasync(int fd) {
    record("fsync");
    return next<int (*)(int)>("fdatasync")(fd);
}

int rename(const char* from, const char* to) {
    record("rename");
    return next<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    record("rename");
    return next<int (*)(int, const char*, int, const char*)>("renameat")(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    record("rename");
    return next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(fromDir, from, toDir, to,
                                                                                    flags);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    record("link");
    return next<int (*)(int, const char*, int, const char*, int)>("linkat")(fromDir, from, toDir, to, flags);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
    const char* refused = ::getenv("LUMPWELD_SHIM_REFUSE_XATTR");
    if (refused != nullptr && ::strcmp(refused, name) == 0) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return next<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr")(fd, name, value, size,
                                                                                  flags);
}

int ftruncate(int fd, off_t length) {
    stopAt("ftruncate");
    return next<int (*)(int, off_t)>("ftruncate")(fd, length);
}

}  // extern "C"
