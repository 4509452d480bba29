// Preloaded into lumpweld by bench/run.sh for the replace case: adds up the
// time the process spends in fsync and fdatasync and keeps the total, in
// microseconds, in the file that LUMPWELD_FSYNC_TIME names (rewritten after
// each call, so that any way of ending the process leaves it).
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

long long spentUs = 0;

using SyncCall = int (*)(int);

int timed(SyncCall real, int fd) {
    const auto start = std::chrono::steady_clock::now();
    const int result = real(fd);
    const int saved = errno;
    spentUs += std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                   .count();
    if (const char* path = std::getenv("LUMPWELD_FSYNC_TIME")) {
        char text[32];
        const int length = std::snprintf(text, sizeof text, "%lld\n", spentUs);
        const int out = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out >= 0) {
            if (::write(out, text, static_cast<std::size_t>(length)) != length) {
                // The figure is lost; the run goes on as without the shim.
            }
            ::close(out);
        }
    }
    errno = saved;
    return result;
}

SyncCall next(const char* name) {
    return reinterpret_cast<SyncCall>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
    static const SyncCall real = next("fsync");
    return timed(real, fd);
}

extern "C" int fdatasync(int fd) {
    static const SyncCall real = next("fdatasync");
    return timed(real, fd);
}
