#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "merge/MergeInputs.h"
#include "wad/WadFile.h"

namespace lumpweld {

inline constexpr const char* kOutOfMemory = "Out of memory.";
inline constexpr const char* kConsoleLost = "Error writing the console text.";

// The whole program: banner, options, loading, checks and the run. Everything
// goes to out; the result is the exit status (0, 1 or -1).
int runLumpweld(int argc, const char* const* argv, std::ostream& out);

// The program as main runs it, on the process's standard streams: the console
// is standard output, or standard error when the output WAD goes to standard
// output. A console that cannot be written ends the run with status 1 and a
// line on standard error.
int runConsole(int argc, const char* const* argv);

// Merges the loaded inputs, writes the output file and prints the summary.
int runSequence(std::vector<WadFile>& inputs, const std::string& outputName, RunFlags flags,
                std::ostream& out);

}  // namespace lumpweld
