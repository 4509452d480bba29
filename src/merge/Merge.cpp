// The merge as operations of the output container: each call is a run of its
// own over the output as it stands, with its entries in order at the end.
// What a run decides from all its inputs it decides here from the output and
// the source: an entry in another marker spelling takes its plain one when
// either holds that plain name, and the sprite entries the output holds count
// as kept from earlier inputs. addLump, which knows no input, applies the
// name rule alone, and respells by the output's names.
#include "merge/MergeRun.h"

namespace lumpweld {

int WadFile::merge(WadFile& source, bool allowDuplicates) {
    MergeRun run(*this);
    run.notePlainMarkers(*this);
    run.notePlainMarkers(source);
    run.merge(source, allowDuplicates);
    run.finish();
    return 0;
}

bool WadFile::addLump(const LumpEntry& entry, bool allowDuplicates) {
    MergeRun run(*this);
    if (LumpName plain; plainMarkerSpelling(entry.name, plain)) run.notePlainMarkers(*this);
    const bool discarded = run.addLump(entry, allowDuplicates);
    run.finish();
    return discarded;
}

}  // namespace lumpweld
