/*
 * Wraps POSIX descriptor calls for files and streams. The calls that move data start again after a
 * signal interrupts them, and readAt() and writeAll() also loop over short transfers, so they give
 * the whole size or false.
 */
#include "os/File.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace lumpweld::os {

bool File::closeFile(NativeFile file) {
    return file < 0 || ::close(file) == 0;
}

File openToRead(const std::string& path) {
    return File(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

std::int64_t lengthOf(NativeFile file) {
    // The length is where a seek to the end lands, and the second seek returns to the start, so a
    // position reached earlier is lost.
    const off_t end = ::lseek(file, 0, SEEK_END);
    if (end >= 0) return ::lseek(file, 0, SEEK_SET) == 0 ? end : kUnknownLength;
    return errno == ESPIPE ? kStream : kUnknownLength;
}

bool readAt(NativeFile file, std::int64_t pos, std::uint8_t* dest, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::pread(file, dest, size, static_cast<off_t>(pos));
        if (got < 0 && errno == EINTR) continue;
        // Zero is the end of the file: fewer than size bytes were left.
        if (got <= 0) return false;
        dest += got;
        pos += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

std::int64_t readSome(NativeFile file, std::uint8_t* dest, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(file, dest, size);
        if (got >= 0 || errno != EINTR) return got;
    }
}

bool writeAll(NativeFile file, const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(file, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::size_t openFileLimit() {
    // Worked out once, on the first call: a soft limit of 1024 under a hard one of 4096 becomes
    // 4096, or stays 1024 if raising fails.
    static const std::size_t limit = [] {
        rlimit now{};
        if (::getrlimit(RLIMIT_NOFILE, &now) != 0) return std::size_t{0};
        if (now.rlim_cur < now.rlim_max) {
            rlimit raised{now.rlim_max, now.rlim_max};
            if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) now = raised;
        }
        return static_cast<std::size_t>(now.rlim_cur);
    }();
    return limit;
}

}  // namespace lumpweld::os
