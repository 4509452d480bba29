#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "wad/WadFile.h"

namespace lumpweld {

// The option bits of a run.
using RunFlags = std::uint8_t;
inline constexpr RunFlags kAllowDuplicates = 1;
inline constexpr RunFlags kCompact = 2;
inline constexpr RunFlags kForceIwad = 4;
inline constexpr RunFlags kForcePwad = 8;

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

// Merges the inputs into output, a default-constructed container, in list
// order, as one run: the name index is sized once for all of them, and the
// output becomes an IWAD when an input is one, unless flags force a type,
// which is set last. Before that, unless duplicates are allowed, the texture
// directories of other inputs are renumbered against the patch list the
// output keeps. Each input is left with its patch list alone once merged (or
// with nothing, when duplicates are allowed): the output's entries hold what
// they need of it.
void mergeInputs(WadFile& output, std::vector<WadFile>& inputs, RunFlags flags);

// Merges the loaded inputs, writes the output file and prints the summary.
int runSequence(std::vector<WadFile>& inputs, const std::string& outputName, RunFlags flags,
                std::ostream& out);

}  // namespace lumpweld
