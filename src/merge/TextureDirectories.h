// The texture directories (TEXTURE1, TEXTURE2) number their patches by their
// place in a patch list (PNAMES). The output keeps one patch list, the first
// input's that has one, so the directories that came from other inputs are
// renumbered to draw, by name, the patches their own input meant. Engines read
// one TEXTURE1 and one TEXTURE2, so the textures of later inputs' directories
// join the kept ones by name.
#pragma once

#include <vector>

#include "merge/MergeRun.h"
#include "wad/WadFile.h"

namespace lumpweld {

// Run once after the last merge of run, never when duplicates were allowed.
// merged holds the inputs in the order run merged them into output, so that
// run.directoryOrigin() indexes it; of each, only what textureEntriesOf keeps
// is read. First the kept directories of other inputs than the kept patch
// list's are renumbered against it; then each input's first TEXTURE1 and
// TEXTURE2, in merge order, give the kept directory of their name the
// textures no kept or joined record names yet. A directory that does not
// parse, or one whose numbers the patch list of its input does not hold, is
// left as it is, and so is the output when its patch list does not parse.
// Raises nothing but std::bad_alloc, and WadError(kErrorSaving) when an input
// can no longer give the bytes the pass reads or a kept entry would grow past
// the format's entry size.
void mergeTextureDirectories(WadFile& output, const MergeRun& run, const std::vector<const WadFile*>& merged);

// What the pass needs of an input once it is merged, alone in a container:
// its first entries named PNAMES, TEXTURE1 and TEXTURE2 (map data or not), or
// nothing when it lacks a PNAMES or both directories.
WadFile textureEntriesOf(const WadFile& input);

}  // namespace lumpweld
