// Fuzz target: the whole run without the command line. The input is a flags
// byte followed by up to three WAD files:
//
//   byte 0     bit 0 allow duplicates, bit 1 compact, bits 2-3 forced type
//              (1 IWAD, 2 PWAD, otherwise none), bits 4-5 number of files - 1
//              (3 counts as 2)
//   then       for every file but the last, its length (16-bit little-endian,
//              cut to what is left), then its bytes; the last file takes the rest
//
// The files are loaded in order with the marker state carried from one to the
// next (files that cannot be read are left out), merged by the run sequence's
// own merge step (with the renumbering and joining of texture directories and
// the joining of UMAPINFO), compacted when flagged, saved and loaded again.
// The merge and the compaction are compared with the plain model, and the
// saved file must hold exactly the output's entries at the positions of the
// layout rule.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "FuzzFiles.h"
#include "merge/MergeInputs.h"
#include "support/WadBuilder.h"
#include "wad/WadError.h"
#include "wad/WadFile.h"

using namespace lumpweld;
using namespace lumpweld::fuzz;

namespace {

struct Input {
    bool allowDuplicates = false;
    bool compact = false;
    int forcedType = 0;
    std::vector<std::pair<const std::uint8_t*, std::size_t>> files;
};

Input split(const std::uint8_t* data, std::size_t size) {
    Input in;
    if (size == 0) return in;
    const std::uint8_t flags = data[0];
    in.allowDuplicates = (flags & 1) != 0;
    in.compact = (flags & 2) != 0;
    const int type = (flags >> 2) & 3;
    in.forcedType = type == 1 || type == 2 ? type : 0;
    const int fileCount = std::min((flags >> 4) & 3, 2) + 1;
    std::size_t at = 1;
    for (int f = 0; f < fileCount; ++f) {
        std::size_t length = size - at;
        if (f + 1 < fileCount) {
            if (size - at < 2) break;
            length = std::min<std::size_t>(data[at] | std::size_t{data[at + 1]} << 8, size - at - 2);
            at += 2;
        }
        in.files.emplace_back(data + at, length);
        at += length;
    }
    return in;
}

// The entry shares the model's buffer, or holds the same bytes where the
// renumbering of texture directories gave the model's entry new ones.
bool sameData(const LumpEntry& e, const LumpEntry& m, const model::Output& model) {
    if (!model.isRenewed(m.data)) return e.data == m.data;
    return e.size == m.size && e.data.bytes(e.size) == m.data.bytes(m.size);
}

void compareWithModel(const WadFile& output, const model::Output& model) {
    const std::vector<LumpEntry>& lumps = output.lumps();
    check(lumps.size() == model.lumps.size(), "merged entry count");
    for (std::size_t i = 0; i < lumps.size(); ++i) {
        const LumpEntry& e = lumps[i];
        const LumpEntry& m = model.lumps[i];
        check(e.name == m.name && e.size == m.size, "merged entry name or size");
        check(e.namespaceTag == m.namespaceTag, "merged entry tag");
        check(e.mapData == m.mapData, "merged entry added as map data or not");
        check(sameData(e, m, model),
              "merged entry does not share its input's buffer, or renumbered bytes differ");
    }
    check(output.namespaceEnds == model.ends(), "output namespaceEnds");
    check(output.discardedCount == model.discarded, "discardedCount");
    check(output.nameIndex == model.slots, "name index");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static MemoryFile files[3];
    static ScratchFolder folder;
    const Input in = split(data, size);

    // Loading, as the driver does: each container is moved into a growing list.
    resetMarkerState();
    NamespaceTag modelTag = 11;
    std::vector<WadFile> inputs;
    for (std::size_t f = 0; f < in.files.size(); ++f) {
        const auto [bytes, length] = in.files[f];
        const model::LoadedWad model = model::load(bytes, length, modelTag);
        try {
            inputs.emplace_back(files[f].hold(bytes, length));
            check(model.loads, "a file the model refuses was loaded");
            const std::vector<LumpEntry>& lumps = inputs.back().lumps();
            check(lumps.size() == model.records.size(), "input entry count");
            for (std::size_t i = 0; i < lumps.size(); ++i)
                check(lumps[i].namespaceTag == model.records[i].namespaceTag, "tag carried across files");
        } catch (const WadError&) {
            check(!model.loads, "a file the model accepts was refused");
        }
    }

    // The run sequence's merge step, and the model's merge of the same inputs.
    RunFlags flags = 0;
    if (in.allowDuplicates) flags |= kAllowDuplicates;
    if (in.forcedType == 1) flags |= kForceIwad;
    if (in.forcedType == 2) flags |= kForcePwad;
    // The model first: the run's merge lets go of each input's entries once
    // they are merged.
    model::Output model;
    std::int32_t total = 0;
    for (const WadFile& input : inputs) total += input.entryCount();
    model.indexSize = static_cast<std::uint32_t>(model::nextPrime(total));
    bool anyIwad = false;
    std::vector<const std::vector<LumpEntry>*> sources;
    for (const WadFile& input : inputs) model.notePlainMarkers(input.lumps());
    for (const WadFile& input : inputs) {
        anyIwad = anyIwad || input.wadType() == kWadTypeIwad;
        model.merge(input.lumps(), in.allowDuplicates);
        sources.push_back(&input.lumps());
    }
    if (!in.allowDuplicates) {
        model.mergeTextureDirectories(sources);
        model.joinMapInfo(sources);
    }
    WadFile output;
    mergeInputs(output, inputs, flags);
    const char* expectedMagic = in.forcedType == 1 || (in.forcedType == 0 && anyIwad) ? "IWAD" : "PWAD";
    check(std::memcmp(output.magic.data(), expectedMagic, 4) == 0, "output type");
    compareWithModel(output, model);

    std::int32_t dedupCount = 0;
    if (in.compact) {
        output.deduplicate();
        dedupCount = model::deduplicate(model.lumps);
    }
    check(output.dedupCount == dedupCount, "dedupCount");
    const std::vector<LumpEntry>& lumps = output.lumps();
    for (std::size_t i = 0; i < lumps.size(); ++i) {
        check(lumps[i].shared == model.lumps[i].shared, "shared flag");
        check(sameData(lumps[i], model.lumps[i], model), "data source");
    }

    // Save and load again.
    const std::filesystem::path path = folder / "out.wad";
    try {
        output.save(path.string());
    } catch (const WadError&) {
        fail("the save of a small output failed");
    }
    std::int64_t directoryOffset = 0;
    model::layout(model.lumps, directoryOffset);
    check(output.directoryOffset == directoryOffset, "directoryOffset after the save");
    check(output.lumpCount == lumps.size(), "lumpCount after the save");
    std::error_code ec;
    check(std::filesystem::file_size(path, ec) ==
              static_cast<std::uintmax_t>(directoryOffset + 16 * std::int64_t(lumps.size())),
          "file size");

    try {
        WadFile reloaded(path.string());
        check(std::memcmp(reloaded.magic.data(), expectedMagic, 4) == 0, "saved type");
        check(reloaded.directoryOffset == directoryOffset, "saved directory offset");
        const std::vector<LumpEntry>& back = reloaded.lumps();
        check(back.size() == lumps.size(), "saved entry count");
        for (std::size_t i = 0; i < back.size(); ++i) {
            const LumpEntry& e = lumps[i];
            const LumpEntry& r = back[i];
            check(r.name == e.name && r.size == e.size, "saved name or size");
            check(r.filePos == model.lumps[i].filePos, "saved position");
            check(r.data.bytes(r.size) == e.data.bytes(e.size), "saved bytes");
        }
    } catch (const WadError&) {
        fail("the saved file cannot be loaded");
    }
    // Nothing but the output may be left in the folder: no temporary file.
    check(test::folderTree(folder.path()).size() == 1, "files left beside the output");
    return 0;
}
