#include "support/MalformedFiles.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace lumpweld::test {

namespace {

Bytes header(std::uint32_t count, std::int32_t directoryOffset) {
    Bytes b;
    appendHeader(b, "PWAD", count, directoryOffset);
    return b;
}

// Header, then the records right after it, then the data. With one record,
// the data begins at 28.
Bytes withRecords(std::uint32_t count, std::initializer_list<std::pair<std::int32_t, std::int32_t>> records,
                  std::string_view data = {}) {
    Bytes b = header(count, 12);
    std::string name = "LUMP0";
    for (auto [pos, size] : records) {
        appendRecord(b, pos, size, name);
        ++name.back();
    }
    appendText(b, data);
    return b;
}

// Header, then the data, then the directory.
Bytes dataFirst(std::uint32_t count, std::int32_t directoryOffset, std::string_view data,
                std::initializer_list<std::pair<std::int32_t, std::int32_t>> records) {
    Bytes b = header(count, directoryOffset);
    appendText(b, data);
    for (auto [pos, size] : records) appendRecord(b, pos, size, "LUMP");
    return b;
}

constexpr std::int32_t kLargeOdd = (4 << 20) + 5;

}  // namespace

void PrintTo(const MalformedFile& file, std::ostream* os) {
    *os << file.label;
}

const std::vector<MalformedFile>& malformedFiles() {
    static const std::vector<MalformedFile> files = {
        {"EmptyFile", {}},
        {"ShorterThanTheHeader", toBytes(std::string_view("PWAD\1\0\0\0\14\0\0", 11))},
        {"HeaderOnlyWithACount", header(1, 12)},
        {"NegativeDirectoryOffsetWithoutEntries", header(0, -1)},
        {"NegativeDirectoryOffset", dataFirst(1, INT32_MIN, "", {{12, 0}})},
        {"DirectoryPastTheEnd", withRecords(2, {{28, 0}})},
        {"DirectoryOneBytePastTheEnd",
         [] {
             Bytes b = withRecords(1, {{12, 0}});
             b.pop_back();
             return b;
         }()},
        {"DirectoryOffsetPastTheEnd", dataFirst(1, 1 << 20, "", {{12, 0}})},
        {"CountNearTwoToThe32", withRecords(0xFFFFFFFFu, {{28, 0}})},
        {"CountReachingTwoToThe28Records", withRecords(1u << 28, {{28, 0}})},
        {"NegativeSize", withRecords(1, {{28, -1}}, "abcd")},
        {"MostNegativeSize", withRecords(1, {{28, INT32_MIN}}, "abcd")},
        {"SizeNearTwoToThe31", withRecords(1, {{28, INT32_MAX}}, "abcd")},
        {"SizeReachingPastAPositionNearTwoToThe31", withRecords(1, {{INT32_MAX - 2, 4}}, "abcd")},
        {"NegativePosition", withRecords(1, {{-1, 4}}, "abcd")},
        {"NegativePositionOfAnEmptyEntry", withRecords(1, {{-1, 0}})},
        {"DataPastTheEnd", withRecords(1, {{28, 100}}, "abcd")},
        {"DataStartsPastTheEnd", withRecords(1, {{100, 1}}, "abcd")},
        {"DataOneBytePastTheEnd", withRecords(1, {{28, 5}}, "abcd")},
        {"LastOfManyEntriesPastTheEnd", withRecords(3, {{60, 2}, {62, 2}, {63, 2}}, "abcd")},

        // Without entries the directory is never read, wherever it lies.
        {"NoEntriesDirectoryFarPastTheEnd", header(0, INT32_MAX), true, 0, 12},
        {"DirectoryEndsAtTheLastByte", withRecords(1, {{12, 0}}), true, 1, 28},
        // An empty entry reads nothing, so its position may lie anywhere.
        {"EmptyEntryFarPastTheEnd", withRecords(1, {{INT32_MAX, 0}}), true, 1, 28},
        {"DataEndsAtTheLastByte", withRecords(2, {{44, 4}, {47, 1}}, "abcd"), true, 2, 49},
        {"DataEndsWhereTheDirectoryBegins", dataFirst(1, 16, "abcd", {{12, 4}}), true, 1, 32},
        {"EntriesShareAndOverlapTheirBytes", withRecords(3, {{60, 4}, {60, 4}, {61, 2}}, "abcd"), true, 3,
         70},
        // Several MiB of data of an odd length: nothing the reader keeps beside
        // the data may lose its alignment (a sanitizer build reports it).
        {"LargeDataOfAnOddLength", withRecords(1, {{28, kLargeOdd}}, std::string(kLargeOdd, 'd')), true, 1,
         12 + kLargeOdd + 16},
    };
    return files;
}

}  // namespace lumpweld::test
