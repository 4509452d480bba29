#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "cli/Driver.h"

int main(int argc, char** argv) {
    // A closed standard descriptor is opened to /dev/null, so that no file of
    // the run gets its number and receives console text. Read-only: what is
    // written there fails, as it would have on the closed descriptor.
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF && ::open("/dev/null", O_RDONLY) != fd) return 1;
    // A file-size limit must fail the write, not kill the process half-way
    // through a save: the save then cleans up and reports. A closed pipe fails
    // the write the same way.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    return lumpweld::runConsole(argc, argv);
}
