// The system the tests are built for, and what its tests say where a promise
// of the other system has no meaning there or Wine cannot show it.
#pragma once

namespace lumpweld::test {

#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// Reasons of the Windows build's skips.
inline constexpr const char* kLinuxClients =
    "the Windows build cannot run Debian's Linux tools and engines: Wine starts a Linux program but gives "
    "no exit status of it";
inline constexpr const char* kPosixModes =
    "POSIX modes, owners and the umask have no meaning on Windows, where the ACL of the folder rules";
inline constexpr const char* kPosixStreams =
    "/dev/stdin, /dev/stdout and /dev/null have no names on Windows (there: a pipe by its own name, NUL)";
inline constexpr const char* kPosixChild =
    "a forked child that changes its limits, user or descriptors before exec is POSIX's; Windows has no fork";

}  // namespace lumpweld::test
