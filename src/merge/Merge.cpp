// The merge as operations of the output container: each call is a run of its
// own over the output as it stands, with its entries in order at the end.
#include "merge/MergeRun.h"

namespace lumpweld {

int WadFile::merge(WadFile& source, bool allowDuplicates) {
    MergeRun run(*this);
    run.merge(source, allowDuplicates);
    run.finish();
    return 0;
}

bool WadFile::addLump(const LumpEntry& entry, bool allowDuplicates) {
    MergeRun run(*this);
    const bool discarded = run.addLump(entry, allowDuplicates);
    run.finish();
    return discarded;
}

}  // namespace lumpweld
