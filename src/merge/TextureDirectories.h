// The texture directories (TEXTURE1, TEXTURE2) number their patches by their
// place in a patch list (PNAMES). The output keeps one patch list, the first
// input's that has one, so the directories that came from other inputs are
// renumbered to draw, by name, the patches their own input meant.
#pragma once

#include <vector>

#include "merge/MergeRun.h"
#include "wad/WadFile.h"

namespace lumpweld {

// Run once after the last merge of run, never when duplicates were allowed.
// merged holds the inputs in the order run merged them into output, so that
// run.directoryOrigin() indexes it; of each, only its patch list is read
// (patchListOf). A directory that does not parse, or
// one whose numbers the patch list of its input does not hold, is left as it
// is, and so is the output when its patch list does not parse; the pass
// raises nothing but std::bad_alloc.
void renumberTextureDirectories(WadFile& output, const MergeRun& run,
                                const std::vector<const WadFile*>& merged);

// What the renumbering needs of an input once it is merged: its first entry
// named PNAMES, if any, alone in a container.
WadFile patchListOf(const WadFile& input);

}  // namespace lumpweld
