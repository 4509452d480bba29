#include "os/Random.h"

#if LUMPWELD_PORTABLE
#include <fcntl.h>
#include <unistd.h>
#else
#include <sys/random.h>
#endif

namespace lumpweld::os {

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

}  // namespace lumpweld::os
