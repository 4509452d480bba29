#include "merge/MergeInputs.h"

#include <algorithm>
#include <utility>

#include "merge/MapInfo.h"
#include "merge/MergeRun.h"
#include "merge/NameIndex.h"
#include "merge/TextureDirectories.h"

namespace lumpweld {

void mergeInputs(WadFile& output, std::vector<WadFile>& inputs, RunFlags flags) {
    std::int64_t total = 0;
    for (const WadFile& input : inputs) total += input.entryCount();
    // The most entries the output can receive; sized once, before any merge.
    output.setIndexSize(static_cast<std::uint32_t>(
        nextPrime(static_cast<std::int32_t>(std::min<std::int64_t>(total, INT32_MAX)))));

    const bool forced = (flags & (kForceIwad | kForcePwad)) != 0;
    const bool allowDuplicates = (flags & kAllowDuplicates) != 0;
    MergeRun run(output);
    // Whether a marker spelling takes its plain name depends on every input,
    // the later ones too.
    for (const WadFile& input : inputs) run.notePlainMarkers(input);
    for (WadFile& input : inputs) {
        if (!forced && input.wadType() == kWadTypeIwad) output.setWadType(kWadTypeIwad);
        run.merge(input, allowDuplicates);
        // The output's entries hold what they need of the input: its entry
        // list goes now, but for the entries the texture pass reads and the
        // UMAPINFO the join reads.
        if (allowDuplicates) {
            input = WadFile();
        } else {
            WadFile kept = textureEntriesOf(input);
            keepMapInfoOf(input, kept);
            input = std::move(kept);
        }
    }
    run.finish();
    // With duplicates kept, every input's patch list is in the output.
    if (!allowDuplicates) {
        std::vector<const WadFile*> merged;
        for (const WadFile& input : inputs) merged.push_back(&input);
        mergeTextureDirectories(output, run, merged);
        joinMapInfo(output, run, merged);
    }
    if (flags & kForceIwad)
        output.setWadType(kWadTypeIwad);
    else if (flags & kForcePwad)
        output.setWadType(kWadTypePwad);
}

}  // namespace lumpweld
