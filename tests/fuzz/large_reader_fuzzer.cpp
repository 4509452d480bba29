// Fuzz target: a WAD file of a little over 4 MiB, made of the input's bytes
// followed by zeros, so that records can point far into the file and the
// reader takes the path it keeps for large inputs. Besides what the reader
// target checks, the buffers must outlive their input: the entries are merged
// into an output, compacted, the input is destroyed, and the output is saved
// and loaded again with every byte intact.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "FuzzFiles.h"
#include "merge/MergeInputs.h"
#include "wad/WadError.h"

using namespace lumpweld;
using namespace lumpweld::fuzz;

namespace {

constexpr std::size_t kFileLength = (std::size_t{4} << 20) + (std::size_t{64} << 10);
// Records may overlap; inputs whose entries ask for more than this in all are
// passed over, not to measure the machine.
constexpr std::int64_t kMaxDataBytes = std::int64_t{48} << 20;

// The file in memory and on its memory file; only its start changes from one
// input to the next.
struct LargeFile {
    MemoryFile file;
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kFileLength);
    std::size_t used = 0;

    LargeFile() { file.hold(bytes.data(), bytes.size()); }

    const std::string& take(const std::uint8_t* data, std::size_t size) {
        const std::size_t length = std::min(size, kFileLength);
        const std::size_t changed = std::max(used, length);
        std::memset(bytes.data(), 0, used);
        std::memcpy(bytes.data(), data, length);
        used = length;
        return file.overwrite(bytes.data(), changed);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static LargeFile large;
    static ScratchFolder folder;
    const std::string& path = large.take(data, size);
    const std::vector<std::uint8_t>& bytes = large.bytes;

    NamespaceTag modelTag = 11;
    const model::LoadedWad model = model::load(bytes.data(), kFileLength, modelTag);
    std::int64_t dataBytes = 0;
    for (const model::Record& r : model.records) dataBytes += r.size > 0 ? r.size : 0;
    if (dataBytes > kMaxDataBytes) return 0;

    resetMarkerState();
    std::vector<WadFile> inputs;
    try {
        inputs.emplace_back(path);
    } catch (const WadError&) {
        check(!model.loads, "a file the model accepts was refused");
        return 0;
    }
    check(model.loads, "a file the model refuses was loaded");
    const WadFile& input = inputs.front();
    checkLoaded(input, model, bytes.data());

    // The output's order is the model merge's: the namespace rule moves entries
    // even when every entry is kept. Positions and sizes in the file, per entry.
    std::vector<std::pair<std::int32_t, std::int32_t>> expected;
    {
        model::Output merged;
        merged.merge(input.lumps(), true);
        for (const LumpEntry& e : merged.lumps) expected.emplace_back(e.filePos, e.size);
    }

    WadFile output;
    mergeInputs(output, inputs, kAllowDuplicates);
    output.deduplicate();
    inputs.clear();

    const std::vector<LumpEntry>& lumps = output.lumps();
    check(lumps.size() == expected.size(), "merged entry count");
    for (std::size_t i = 0; i < lumps.size(); ++i) {
        const auto [pos, entrySize] = expected[i];
        check(lumps[i].size == entrySize, "merged size");
        if (entrySize > 0)
            check(lumps[i].data.bytes(entrySize) ==
                      std::vector<std::uint8_t>(bytes.begin() + pos, bytes.begin() + pos + entrySize),
                  "bytes after the input is gone");
    }

    const std::string out = (folder / "out.wad").string();
    try {
        output.save(out);
        const WadFile reloaded(out);
        const std::vector<LumpEntry>& back = reloaded.lumps();
        check(back.size() == lumps.size(), "saved entry count");
        for (std::size_t i = 0; i < back.size(); ++i) {
            check(back[i].size == lumps[i].size && back[i].name == lumps[i].name, "saved name or size");
            check(back[i].data.bytes(back[i].size) == lumps[i].data.bytes(lumps[i].size), "saved bytes");
        }
    } catch (const WadError&) {
        fail("the output cannot be saved and loaded again");
    }
    return 0;
}
