// Compaction: which entries come to share an earlier entry's data, with which
// position, and what the written file then holds.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "merge/ContentHash.h"
#include "support/WadBuilder.h"
#include "wad/WadFile.h"

namespace lumpweld::test {
namespace {

WadFile containerOf(const std::vector<std::pair<std::string, std::string>>& entries) {
    WadFile wad;
    for (const auto& [name, data] : entries) wad.editLumps().push_back(makeEntry(name, data));
    return wad;
}

// The same entries loaded from a file, where their bytes follow each other
// and are read a piece at a time.
WadFile loadedContainerOf(const std::vector<std::pair<std::string, std::string>>& entries) {
    WadBuilder b;
    for (const auto& [name, data] : entries) b.add(name, data);
    const WadFile input = loadBytes(b.build());
    WadFile wad;
    wad.editLumps() = input.lumps();
    return wad;
}

TEST(Dedup, ThreeEqualEntriesAreStoredOnce) {
    const std::string hundred = [] {
        std::string s(100, '\0');
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7);
        return s;
    }();
    WadFile wad = containerOf({{"A", hundred}, {"B", hundred}, {"C", hundred}});
    const LumpData a = wad.lumps()[0].data;

    wad.deduplicate();
    EXPECT_EQ(wad.dedupCount, 2);
    EXPECT_FALSE(wad.layoutValid);
    const std::vector<LumpEntry>& lumps = wad.lumps();
    EXPECT_FALSE(lumps[0].shared);
    for (int i : {1, 2}) {
        EXPECT_TRUE(lumps[i].shared);
        EXPECT_EQ(lumps[i].data, a);
    }

    TempDir dir;
    wad.save((dir / "out.wad").string());
    Bytes expected;
    appendHeader(expected, "PWAD", 3, 112);
    expected.insert(expected.end(), hundred.begin(), hundred.end());
    appendRecord(expected, 12, 100, "A");
    appendRecord(expected, 12, 100, "B");
    appendRecord(expected, 12, 100, "C");
    EXPECT_EQ(readFile(dir / "out.wad"), expected);
}

TEST(Dedup, SharedEntriesEndUpAtTheFinalPositionOfTheirSource) {
    // Y shares X, so A moves from 28 to 20 once the file is laid out again.
    WadFile wad = containerOf({{"X", "12345678"}, {"Y", "12345678"}, {"A", "data"}, {"B", "data"}});
    wad.deduplicate();
    EXPECT_EQ(wad.dedupCount, 2);
    EXPECT_EQ(wad.lumps()[3].filePos, 28);  // A's position when it was found

    TempDir dir;
    wad.save((dir / "out.wad").string());
    Bytes expected;
    appendHeader(expected, "PWAD", 4, 24);
    for (char c : std::string("12345678data")) expected.push_back(static_cast<std::uint8_t>(c));
    appendRecord(expected, 12, 8, "X");
    appendRecord(expected, 12, 8, "Y");
    appendRecord(expected, 20, 4, "A");
    appendRecord(expected, 20, 4, "B");
    EXPECT_EQ(readFile(dir / "out.wad"), expected);
}

struct DedupCase {
    const char* what;
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<int> source;  // the entry whose data each one shares, -1 for none
    std::int32_t count;
};

// Every content hashed alike, so that only the comparison of bytes can tell
// contents of one size apart; put back when the test ends.
struct EveryContentHashedAlike {
    EveryContentHashedAlike() {
        contentHashOverride = [](std::uint64_t) { return std::uint64_t{42}; };
    }
    ~EveryContentHashedAlike() { contentHashOverride = nullptr; }
};

// Two entries larger than compaction's piece of 1 MiB, and a third equal to
// the second: the first two differ only past their first piece.
DedupCase largeContents() {
    const std::string piece(std::size_t{1} << 20, 'p');
    return {"contents larger than a piece, that differ after it",
            {{"L1", piece + "first"}, {"L2", piece + "other"}, {"L3", piece + "other"}},
            {-1, -1, 1},
            1};
}

// Thirty different contents of one size, then two that repeat earlier ones:
// more contents that hash alike than compaction takes before it turns to its
// second hash.
DedupCase manyContentsOfOneSize() {
    DedupCase c{"many different contents of one size", {}, {}, 2};
    for (int i = 0; i < 30; ++i) {
        c.entries.push_back({"E" + std::to_string(i), "c" + std::to_string(10 + i)});
        c.source.push_back(-1);
    }
    c.entries.push_back({"R1", "c13"});
    c.source.push_back(3);
    c.entries.push_back({"R2", "c27"});
    c.source.push_back(17);
    return c;
}

TEST(Dedup, WhichEntriesShare) {
    const std::vector<DedupCase> cases = {
        {"names play no part",
         {{"A", "same"}, {"B", "same"}, {"DUP", "abc"}, {"DUP", "abd"}},
         {-1, 0, -1, -1},
         1},
        {"size 0 is never shared", {{"M", ""}, {"M", ""}, {"N", ""}, {"N", ""}}, {-1, -1, -1, -1}, 0},
        {"data that begins with an earlier entry's data is no duplicate",
         {{"A", "abcd"}, {"B", "abcdef"}, {"C", "abcd"}, {"D", "abc"}},
         {-1, -1, 0, -1},
         1},
        // In a file, A's bytes and those after it are B's.
        {"entries of another size are never compared",
         {{"A", "abcd"}, {"C", "ef"}, {"B", "abcdef"}, {"E", "abce"}, {"F", "zzzzzz"}},
         {-1, -1, -1, -1, -1},
         0},
        {"each entry shares the earliest equal one",
         {{"P", "p"}, {"Q", "q"}, {"P2", "p"}, {"Q2", "q"}, {"P3", "p"}},
         {-1, -1, 0, 1, 0},
         3},
        {"no duplicates", {{"A", "1"}, {"B", "2"}, {"C", "12"}, {"D", "21"}}, {-1, -1, -1, -1}, 0},
        {"equal bytes of every value",
         {{"A", std::string("\0\xff", 2)}, {"B", std::string("\0\xff", 2)}},
         {-1, 0},
         1},
        manyContentsOfOneSize(),
        largeContents(),
    };
    for (bool loaded : {false, true})
        for (bool alike : {false, true})
            for (const DedupCase& c : cases) {
                SCOPED_TRACE(std::string(c.what) + (alike ? ", every content hashed alike" : "") +
                             (loaded ? ", loaded from a file" : ""));
                std::optional<EveryContentHashedAlike> sameHash;
                if (alike) sameHash.emplace();
                WadFile wad = loaded ? loadedContainerOf(c.entries) : containerOf(c.entries);
                std::vector<LumpData> before;
                for (const LumpEntry& e : wad.lumps()) before.push_back(e.data);
                wad.computeLayout();
                std::vector<std::int32_t> positions;
                for (const LumpEntry& e : wad.lumps()) positions.push_back(e.filePos);

                for (int run = 1; run <= 2; ++run) {
                    SCOPED_TRACE("run " + std::to_string(run));
                    wad.deduplicate();
                    EXPECT_EQ(wad.dedupCount, c.count);
                    const std::vector<LumpEntry>& lumps = wad.lumps();
                    for (std::size_t i = 0; i < lumps.size(); ++i) {
                        SCOPED_TRACE(i);
                        const int s = c.source[i];
                        EXPECT_EQ(lumps[i].shared, s >= 0);
                        EXPECT_EQ(lumps[i].data,
                                  before[static_cast<std::size_t>(s >= 0 ? s : static_cast<int>(i))]);
                        if (s >= 0 && run == 1) {
                            EXPECT_EQ(lumps[i].filePos, positions[static_cast<std::size_t>(s)]);
                        }
                    }
                }
            }
}

}  // namespace
}  // namespace lumpweld::test
