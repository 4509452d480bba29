// Fuzz target: arbitrary bytes as one WAD file. A load must either raise
// WadError, exactly when the model says the file cannot be read, or give the
// container the model describes: header values, every record, every entry's
// bytes as they lie in the file, the tags, the namespace-end table and the map
// format. Any other exception, a crash or a sanitizer report is a fault.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzFiles.h"
#include "wad/WadError.h"

using namespace lumpweld;
using namespace lumpweld::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static MemoryFile file;
    const std::string& path = file.hold(data, size);

    NamespaceTag modelTag = 11;
    const model::LoadedWad model = model::load(data, size, modelTag);

    resetMarkerState();
    try {
        WadFile wad(path);
        check(model.loads, "a file the model refuses was loaded");
        checkLoaded(wad, model, data);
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
