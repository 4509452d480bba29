// Runs the built lumpweld binary the way a user does and captures what it
// leaves: its standard output, its standard error and its exit status.
#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace lumpweld::test {

struct RunResult {
    std::string out;
    std::string err;
    // The exit status (0..255), or -1 when the process was ended by a signal.
    int status = -1;
    int signal = 0;
    // The peak memory of the process (getrusage's ru_maxrss), in KiB.
    long peakKiB = 0;
};

// Path of the lumpweld binary under test.
std::string binaryPath();

// Runs the binary with args (not counting the program name) in folder cwd.
// childSetup runs in the child just before exec, e.g. to set a resource limit.
RunResult runBinary(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                    const std::function<void()>& childSetup = {});

// The banner every run begins with.
std::string bannerText();

// The names in a folder (not below it), to tell that a run left nothing behind.
std::set<std::string> folderNames(const std::filesystem::path& folder);

// A child setup: as root, which passes every permission check, the run drops
// to the user nobody (exit 126 when it cannot). Does nothing for other users.
void dropRootPrivileges();

// Path of a file of the Freedoom game data, or empty when it is not installed.
std::string gameDataPath(const std::string& fileName);

}  // namespace lumpweld::test
