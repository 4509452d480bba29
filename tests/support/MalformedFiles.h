// Files that break the format, each in one field, for the reader's own test
// and for whole runs of the binary; beside them, near misses that sit exactly
// on a limit and must load.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "support/WadBuilder.h"

namespace lumpweld::test {

struct MalformedFile {
    const char* label;  // a test name
    Bytes bytes;
    bool loads = false;  // refused with "Error reading file." when false
    // For a file that loads: its entry count, and the size of the output of a
    // run with this file as its only input.
    std::uint32_t entries = 0;
    std::uint32_t outputSize = 0;
};

void PrintTo(const MalformedFile& file, std::ostream* os);

const std::vector<MalformedFile>& malformedFiles();

}  // namespace lumpweld::test
