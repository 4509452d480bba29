// The merge of a whole run: every input into one output, and the passes that
// follow the last merge, as the run sequence calls them.
#pragma once

#include <cstdint>
#include <vector>

#include "wad/WadFile.h"

namespace lumpweld {

// The option bits of a run.
using RunFlags = std::uint8_t;
inline constexpr RunFlags kAllowDuplicates = 1;
inline constexpr RunFlags kCompact = 2;
inline constexpr RunFlags kForceIwad = 4;
inline constexpr RunFlags kForcePwad = 8;

// Merges the inputs into output, a default-constructed container, in list
// order, as one run: the name index is sized once for all of them, and the
// output becomes an IWAD when an input is one, unless flags force a type,
// which is set last. Before that, unless duplicates are allowed, the texture
// directories of other inputs are renumbered against the patch list the
// output keeps, those of later inputs join the kept ones, and the UMAPINFO
// blocks of other inputs are joined to the one it keeps. Which marker
// spellings take their plain names is decided from all inputs before the
// first merge. Each input is left with its patch list, its texture
// directories and its UMAPINFO alone once merged (or with nothing, when
// duplicates are allowed): the output's entries hold what they need of it.
// Raises nothing but std::bad_alloc, and WadError when an input can no longer
// give the bytes a pass reads or a kept entry would grow past the format's
// entry size (WadFile::setLumpData); a pass added here keeps to that.
void mergeInputs(WadFile& output, std::vector<WadFile>& inputs, RunFlags flags);

}  // namespace lumpweld
