// The file format spelled out byte by byte: one file read and one file written,
// each compared with a literal array. Every other test builds its files with
// the test helpers; these two hold even if the helpers and the program agreed
// on a wrong byte order or a wrong field position.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/WadBuilder.h"
#include "wad/WadFile.h"

namespace lumpweld::test {
namespace {

// 258 bytes of data whose values count up from 0, so that every byte differs
// from its neighbours.
Bytes countingBytes() {
    Bytes data(258);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    return data;
}

TEST(FormatGolden, ReaderTakesEveryFieldFromItsPlace) {
    Bytes file = {
        // Header.
        'I', 'W', 'A', 'D',      // identification
        0x03, 0x00, 0x00, 0x00,  // entry count: 3
        0x0C, 0x00, 0x00, 0x00,  // directory offset: 12, right after the header
        // Record 0.
        0x3C, 0x00, 0x00, 0x00,                   // position: 60, right after the directory
        0x02, 0x01, 0x00, 0x00,                   // size: 258
        'P', 'L', 'A', 'Y', 'P', 'A', 'L', 0x00,  // name
        // Record 1.
        0x01, 0x02, 0x03, 0x04,                      // position: 0x04030201, past the end (empty)
        0x00, 0x00, 0x00, 0x00,                      // size: 0
        'E', '1', 'M', '1', 0x00, 0x00, 0x00, 0x00,  // name: an episode map marker
        // Record 2.
        0x3C, 0x01, 0x00, 0x00,                  // position: 316, the last two bytes of record 0's data
        0x02, 0x00, 0x00, 0x00,                  // size: 2
        'L', 'O', 'N', 'G', 'N', 'A', 'M', 'E',  // name: all 8 bytes, no terminator
    };
    const Bytes data = countingBytes();  // from 60 to 317
    file.insert(file.end(), data.begin(), data.end());

    const WadFile wad = loadBytes(file);
    EXPECT_EQ(std::string(wad.magic.begin(), wad.magic.end()), "IWAD");
    EXPECT_EQ(wad.wadType(), kWadTypeIwad);
    EXPECT_EQ(wad.lumpCount, 3u);
    EXPECT_EQ(wad.directoryOffset, 12);
    EXPECT_EQ(wad.mapFormat, 1);
    const std::vector<LumpEntry>& lumps = wad.lumps();
    ASSERT_EQ(lumps.size(), 3u);

    EXPECT_EQ(lumps[0].name, (LumpName{'P', 'L', 'A', 'Y', 'P', 'A', 'L', 0}));
    EXPECT_EQ(lumps[0].filePos, 60);
    EXPECT_EQ(lumps[0].size, 258);
    EXPECT_EQ(bytesOf(lumps[0]), data);

    EXPECT_EQ(lumps[1].name, (LumpName{'E', '1', 'M', '1', 0, 0, 0, 0}));
    EXPECT_EQ(lumps[1].filePos, 0x04030201);
    EXPECT_EQ(lumps[1].size, 0);

    EXPECT_EQ(lumps[2].name, (LumpName{'L', 'O', 'N', 'G', 'N', 'A', 'M', 'E'}));
    EXPECT_EQ(lumps[2].filePos, 316);
    EXPECT_EQ(lumps[2].size, 2);
    EXPECT_EQ(bytesOf(lumps[2]), (Bytes{0x00, 0x01}));  // 256 and 257 as bytes
}

TEST(FormatGolden, WriterPutsEveryFieldInItsPlace) {
    // A 258-byte entry, an empty one, a short one, and one that shares the
    // first one's data, as compaction leaves it.
    const Bytes data = countingBytes();
    WadFile wad;
    wad.setWadType(kWadTypeIwad);
    std::vector<LumpEntry>& lumps = wad.editLumps();
    lumps.push_back(makeEntry("PLAYPAL", std::string(data.begin(), data.end())));
    lumps.push_back(makeEntry("E1M1"));
    lumps.push_back(makeEntry("LONGNAME", "xyz"));
    lumps.push_back(makeEntry("COPY", std::string(data.begin(), data.end())));
    wad.shareData(3, 0);
    TempDir dir;
    wad.save((dir / "out.wad").string());

    Bytes expected = {
        // Header.
        'I',  'W',  'A',  'D',   // identification
        0x04, 0x00, 0x00, 0x00,  // entry count: 4
        0x11, 0x01, 0x00, 0x00,  // directory offset: 273 = 12 + 258 + 3, after all data
    };
    expected.insert(expected.end(), data.begin(), data.end());  // PLAYPAL, from 12 to 269
    const Bytes rest = {
        'x', 'y', 'z',  // LONGNAME, from 270 to 272; E1M1 and COPY add no data
        // Record 0.
        0x0C, 0x00, 0x00, 0x00,                   // position: 12
        0x02, 0x01, 0x00, 0x00,                   // size: 258
        'P', 'L', 'A', 'Y', 'P', 'A', 'L', 0x00,  // name, zero-padded
        // Record 1.
        0x0E, 0x01, 0x00, 0x00,                      // position: 270, where the next data would begin
        0x00, 0x00, 0x00, 0x00,                      // size: 0
        'E', '1', 'M', '1', 0x00, 0x00, 0x00, 0x00,  // name
        // Record 2.
        0x0E, 0x01, 0x00, 0x00,                  // position: 270
        0x03, 0x00, 0x00, 0x00,                  // size: 3
        'L', 'O', 'N', 'G', 'N', 'A', 'M', 'E',  // name: all 8 bytes, no terminator
        // Record 3.
        0x0C, 0x00, 0x00, 0x00,                      // position: 12, the bytes of record 0
        0x02, 0x01, 0x00, 0x00,                      // size: 258
        'C', 'O', 'P', 'Y', 0x00, 0x00, 0x00, 0x00,  // name
    };
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(readFile(dir / "out.wad"), expected);
}

}  // namespace
}  // namespace lumpweld::test
