#include "os/Random.h"

#if LUMPWELD_PORTABLE
#include <fcntl.h>
#include <unistd.h>
#else
#include <sys/random.h>
#endif

#include <chrono>

namespace lumpweld::os {

namespace {

// All of them, or false.
bool drawFromSystem(Seed& s) {
#if LUMPWELD_PORTABLE
    // Not POSIX's, but every system at hand has it.
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool drawn = ::read(fd, &s, sizeof s) == static_cast<ssize_t>(sizeof s);
    ::close(fd);
    return drawn;
#else
    return ::getrandom(&s, sizeof s, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof s);
#endif
}

}  // namespace

const Seed& runSeed() {
    static const Seed seed = [] {
        Seed s{};
        if (!drawFromSystem(s)) {
            const auto now =
                static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
            s = {now ^ reinterpret_cast<std::uintptr_t>(&s), now * 0x9e3779b97f4a7c15ULL};
        }
        return s;
    }();
    return seed;
}

}  // namespace lumpweld::os
