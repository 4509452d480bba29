// Fuzz target: arbitrary bytes as one WAD file. A load must either raise
// WadError, exactly when the model says the file cannot be read, or give the
// container the model describes: header values, every record, every entry's
// bytes as they lie in the file, the tags, the namespace-end table and the map
// format. Any other exception, a crash or a sanitizer report is a fault.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzFiles.h"
#include "ReferenceModel.h"
#include "wad/WadError.h"
#include "wad/WadFile.h"

using namespace lumpweld;
using namespace lumpweld::fuzz;

namespace {

void compare(const WadFile& wad, const ModelWad& model, const std::uint8_t* bytes) {
    check(wad.magic == model.magic, "magic");
    check(wad.lumpCount == model.count, "lumpCount");
    check(wad.directoryOffset == model.directoryOffset, "directoryOffset");
    check(wad.layoutValid, "layoutValid after a load");
    check(wad.mapFormat == model.mapFormat, "mapFormat");
    check(wad.namespaceEnds.size() == 9, "namespaceEnds size");
    for (std::size_t t = 0; t < 9; ++t) check(wad.namespaceEnds[t] == model.ends[t], "namespaceEnds");

    const std::vector<LumpEntry>& lumps = wad.lumps();
    check(lumps.size() == model.records.size(), "entry count");
    for (std::size_t i = 0; i < lumps.size(); ++i) {
        const LumpEntry& e = lumps[i];
        const ModelRecord& m = model.records[i];
        check(e.filePos == m.pos && e.size == m.size, "position or size");
        check(e.name == m.name, "name");
        check(e.namespaceTag == m.tag, "namespace tag");
        check(!e.shared, "a loaded entry is shared");
        check(e.data != nullptr, "no data handle");
        if (e.size > 0) check(std::memcmp(e.data.get(), bytes + e.filePos, static_cast<std::size_t>(e.size)) == 0, "data bytes");
        // Every entry has a buffer of its own, even when records overlap.
        if (i > 0 && e.size > 0 && lumps[i - 1].size > 0) check(e.data != lumps[i - 1].data, "buffers shared");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static MemoryFile file;
    const std::string& path = file.hold(data, size);

    std::int32_t modelTag = 11;
    const ModelWad model = modelLoad(data, size, modelTag);

    resetMarkerState();
    try {
        WadFile wad(path);
        check(model.loads, "a file the model refuses was loaded");
        compare(wad, model, data);
        // Copies and moves carry the entries and share every buffer.
        WadFile copy(wad);
        WadFile moved(std::move(copy));
        check(moved.lumps().size() == wad.lumps().size(), "copy or move lost entries");
        for (std::size_t i = 0; i < wad.lumps().size(); ++i)
            check(moved.lumps()[i].data == wad.lumps()[i].data, "copy does not share the buffer");
    } catch (const WadError& error) {
        check(!model.loads, "a file the model accepts was refused");
        check(std::strcmp(error.what(), kErrorReading) == 0, "unexpected message");
    }
    return 0;
}
