// How the fuzz targets report a fault, and the check of a loaded container
// against the model's account of the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/ReferenceModel.h"
#include "wad/WadFile.h"

namespace lumpweld::fuzz {

// Ends the process with a message; libFuzzer records the input that led here.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "lumpweld fuzz check failed: %s\n", what);
    std::abort();
}

inline void check(bool condition, const char* what) {
    if (!condition) fail(what);
}

// Stops unless a loaded container is what the model says the file holds:
// header values, records, tags, the namespace-end table, the map format and
// every entry's bytes as they lie in the file, each in a buffer of its own.
inline void checkLoaded(const WadFile& wad, const model::LoadedWad& model, const std::uint8_t* bytes) {
    check(wad.magic == model.magic, "magic");
    check(wad.lumpCount == model.count, "lumpCount");
    check(wad.directoryOffset == model.directoryOffset, "directoryOffset");
    check(wad.layoutValid, "layoutValid after a load");
    check(wad.mapFormat == model.mapFormat, "mapFormat");
    check(wad.namespaceEnds == model.ends, "namespaceEnds");

    const std::vector<LumpEntry>& lumps = wad.lumps();
    check(lumps.size() == model.records.size(), "entry count");
    for (std::size_t i = 0; i < lumps.size(); ++i) {
        const LumpEntry& e = lumps[i];
        const model::Record& m = model.records[i];
        check(e.filePos == m.filePos && e.size == m.size, "position or size");
        check(e.name == m.name, "name");
        check(e.namespaceTag == m.namespaceTag, "namespace tag");
        check(!e.shared, "a loaded entry is shared");
        check(static_cast<bool>(e.data), "no data handle");
        if (e.size > 0) {
            const std::vector<std::uint8_t> data = e.data.bytes(e.size);
            check(std::memcmp(data.data(), bytes + e.filePos, static_cast<std::size_t>(e.size)) == 0,
                  "data bytes");
        }
        // Nothing is read yet: every entry's handle points at its own place in
        // the one open input, even when records overlap.
        check(e.data.pos() == static_cast<std::uint32_t>(e.filePos), "data handle position");
        if (i > 0) check(e.data.source() == lumps[0].data.source(), "data copied");
    }
}

}  // namespace lumpweld::fuzz
