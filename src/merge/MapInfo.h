// The map information lump (UMAPINFO) gives each map its name, music, sky,
// next map and end, one block per map, and Boom-family engines read it from
// every file they load. The output keeps the first one, so the blocks of the
// other inputs' lumps for maps it does not name are joined to it.
#pragma once

#include <vector>

#include "merge/MergeRun.h"
#include "wad/WadFile.h"

namespace lumpweld {

// Run once after the last merge of run, never when duplicates were allowed.
// merged holds the inputs in the order run merged them into output, so that
// run.mapInfoOrigin() indexes it; of each, only its first UMAPINFO is read
// (keepMapInfoOf). A lump that does not parse adds nothing, and a kept lump
// that does not parse takes nothing. Throws WadError(kErrorSaving) when an
// input can no longer give the bytes, or when the kept lump would grow past
// the largest size an entry can have; std::bad_alloc otherwise.
void joinMapInfo(WadFile& output, const MergeRun& run, const std::vector<const WadFile*>& merged);

// What the join needs of an input once it is merged: its first entry named
// UMAPINFO, if any, added to the end of kept.
void keepMapInfoOf(const WadFile& input, WadFile& kept);

}  // namespace lumpweld
