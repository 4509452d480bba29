// The system the tests are built for, and what its tests say where a promise
// of the other system has no meaning there or Wine cannot show it.
#pragma once

namespace lumpweld::test {

#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// The build calls POSIX.1-2008 alone (LUMPWELD_PORTABLE), none of Linux's own
// calls, and promises less where they promise more.
inline constexpr bool kPortable = LUMPWELD_PORTABLE != 0;

// The call at which a new file takes the output's name, where the tests'
// shim stops a run: rename, but link for a new output on the portable path,
// where no rename leaves a file made meanwhile alone.
inline const char* namingCall(bool newOutput) {
    return kPortable && newOutput ? "link" : "rename";
}

// Reasons of the portable path's skips.
inline constexpr const char* kPortableKeepsLess =
    "the portable path keeps owner, group and mode alone: POSIX.1-2008 has no calls for ACLs and extended "
    "attributes";
inline constexpr const char* kPortableNoAppendOnly =
    "the portable path does not know append-only folders, a flag of Linux's file systems";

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
