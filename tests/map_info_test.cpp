// UMAPINFO lumps of later inputs are joined to the one the output keeps, map
// by map: the run's merge step on small inputs, and the whole program with -c
// after the joining and with a kept lump that would grow too large.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "merge/MergeInputs.h"
#include "support/RunBinary.h"
#include "support/WadBuilder.h"
#include "wad/WadFile.h"

namespace lumpweld::test {
namespace {

using namespace std::string_literals;

struct Lump {
    std::string name;
    std::string data = {};
};

// The bytes of every entry of the output named name, in order.
std::vector<std::string> bytesNamed(const WadFile& wad, const std::string& name) {
    std::vector<std::string> found;
    for (std::uint32_t i = 0; i < wad.lumps().size(); ++i)
        if (nameText(wad.lumps()[i].name) == name) {
            const Bytes b = wad.lumpBytes(i);
            found.emplace_back(b.begin(), b.end());
        }
    return found;
}

struct MapInfoCase {
    const char* what;
    std::vector<std::vector<Lump>> inputs;
    // The output's entries named UMAPINFO, in order, by their bytes.
    std::vector<std::string> output;
    RunFlags flags = 0;
};

const std::vector<MapInfoCase>& mapInfoCases() {
    static const std::vector<MapInfoCase> cases = {
        {"a block for a map the kept lump lacks is appended after a line end, one it has is not",
         {{{"UMAPINFO", "map MAP01 { levelname = \"A\" }"}},
          {{"UMAPINFO", "MAP map02 { sky1 = \"SKY2\" } MAP MAP01 { levelname = \"B\" }"}}},
         {"map MAP01 { levelname = \"A\" }\nMAP map02 { sky1 = \"SKY2\" }"}},
        {"the keyword and the map name in any case: keys are names in upper case",
         {{{"UMAPINFO", "Map e1M1 {}"}}, {{"UMAPINFO", "map E1m1 { x } mAp MaP03 {\n}\n"}}},
         {"Map e1M1 {}\nmAp MaP03 {\n}"}},
        {"comments and strings that hold braces or the word MAP are parts of their blocks",
         {{{"UMAPINFO", "map MAP01 { levelname = \"} map MAP02 {\" } // map MAP03 {\n/* map MAP04 { } */"}},
          {{"UMAPINFO",
            "// }\nmap MAP02 { a = \"}\" /* } */ }/*{*/map/*x*/MAP03//\n{b/c}MAP MAP04 { \"map\" \"{\" }"}}},
         {"map MAP01 { levelname = \"} map MAP02 {\" } // map MAP03 {\n/* map MAP04 { } */"
          "\nmap MAP02 { a = \"}\" /* } */ }\nmap/*x*/MAP03//\n{b/c}\nMAP MAP04 { \"map\" \"{\" }"}},
        {"a key defined twice: the kept lump keeps both blocks, and a later lump's second block is ignored",
         {{{"UMAPINFO", "map MAP01 { } map map01 { a }"}},
          {{"UMAPINFO", "map MAP02 { 1 } map map02 { 2 } map MAP01 { }"}},
          {{"UMAPINFO", "map MAP02 { 3 }"}}},
         {"map MAP01 { } map map01 { a }\nmap MAP02 { 1 }"}},
        {"a later lump that does not parse adds nothing, and defines no key for the lumps after it",
         {{{"UMAPINFO", "map MAP01 { }"}},
          {{"UMAPINFO", "map MAP02 { } map MAP03 { levelname = \"open }"}},
          {{"UMAPINFO", "map MAP03 { } map MAP02 { }"}}},
         {"map MAP01 { }\nmap MAP03 { }\nmap MAP02 { }"}},
        {"a kept lump that does not parse takes nothing",
         {{{"UMAPINFO", "map MAP01 { /* }"}}, {{"UMAPINFO", "map MAP02 { }"}}},
         {"map MAP01 { /* }"}},
        {"lumps of no block parse: an empty kept lump takes every block, each after a line end",
         {{{"UMAPINFO", ""}}, {{"UMAPINFO", " // only a comment"}}, {{"UMAPINFO", "map MAP02 { }"}}},
         {"\nmap MAP02 { }"}},
        {"the later lumps are the first UMAPINFO of each other input, in merge order; the rest stay "
         "discarded",
         {{{"UMAPINFO", "map MAP01 { }"}, {"UMAPINFO", "map MAP05 { }"}},
          {{"UMAPINFO", "map MAP02 { }"}, {"UMAPINFO", "map MAP06 { }"}},
          {{"A"}},
          {{"UMAPINFO", "map MAP03 { }"}}},
         {"map MAP01 { }\nmap MAP02 { }\nmap MAP03 { }"}},
        // The map data of a UDMF map is no kept lump; its input's first
        // UMAPINFO is the one inside the map.
        {"map data is no kept lump, and the kept lump's input gives no later one",
         {{{"MAP01"}, {"TEXTMAP"}, {"UMAPINFO", "map MAP07 { }"}, {"ENDMAP"}, {"UMAPINFO", "map MAP01 { }"}},
          {{"UMAPINFO", "map MAP02 { }"}}},
         {"map MAP07 { }", "map MAP01 { }\nmap MAP02 { }"}},
        {"an input whose first UMAPINFO lies in a map gives that one",
         {{{"MAP01"}, {"TEXTMAP"}, {"UMAPINFO", "map MAP07 { }"}, {"ENDMAP"}},
          {{"UMAPINFO", "map MAP01 { }"}}},
         {"map MAP07 { }", "map MAP01 { }\nmap MAP07 { }"}},
        {"names are compared as all 8 bytes",
         {{{"UMAPINFO", "map MAP01 { }"}}, {{"UMAPINF", "map MAP02 { }"}, {"umapinfo", "map MAP03 { }"}}},
         {"map MAP01 { }"}},
        {"with duplicates allowed nothing is joined",
         {{{"UMAPINFO", "map MAP01 { }"}}, {{"UMAPINFO", "map MAP02 { }"}}},
         {"map MAP01 { }", "map MAP02 { }"},
         kAllowDuplicates},
        {"before a forced type",
         {{{"UMAPINFO", "map MAP01 { }"}}, {{"UMAPINFO", "map MAP02 { }"}}},
         {"map MAP01 { }\nmap MAP02 { }"},
         kForceIwad},
    };
    return cases;
}

std::vector<WadFile> loadInputs(const std::vector<std::vector<Lump>>& inputs) {
    std::vector<WadFile> loaded;
    for (std::size_t n = 0; n < inputs.size(); ++n) {
        WadBuilder b;
        for (const Lump& l : inputs[n]) b.add(l.name, l.data);
        loaded.push_back(loadBytes(b.build(), n == 0 ? MarkerState::reset : MarkerState::carried));
    }
    return loaded;
}

TEST(MapInfo, LaterBlocksJoinTheKeptLumpByMap) {
    for (const MapInfoCase& c : mapInfoCases()) {
        SCOPED_TRACE(c.what);
        std::vector<WadFile> inputs = loadInputs(c.inputs);
        const auto [output, plain] = mergeWithAndWithoutPasses(inputs, c.flags);
        ASSERT_EQ(entryNames(output), entryNames(plain));
        EXPECT_EQ(output.discardedCount, plain.discardedCount);
        EXPECT_EQ(bytesNamed(output, "UMAPINFO"), c.output);
        // Every other entry still shares its input's bytes.
        for (std::size_t i = 0; i < output.lumps().size(); ++i) {
            if (nameText(output.lumps()[i].name) == "UMAPINFO") continue;
            EXPECT_EQ(output.lumps()[i].data, plain.lumps()[i].data) << i;
        }
    }
}

// Lumps that do not parse, each as a later lump and as the kept one: neither
// joins anything.
TEST(MapInfo, LumpsThatDoNotParseJoinNothing) {
    const std::vector<std::string> flaws = {
        "map MAP02 { { } }",     // a brace inside a block
        "map MAP02 { } }",       // a closing brace outside one
        "map { }",               // no map name
        "map \"MAP02\" { }",     // a string for the name
        "map MAP02 x { }",       // a word before the brace
        "map MAP02 { ",          // no closing brace
        "map MAP02",             // nothing after the name
        "maps MAP02 { }",        // another keyword
        "map MAP02 { } next",    // a word outside a block
        "\"s\" map MAP02 { }",   // a string outside a block
        "map MAP02 { /* }",      // a comment that does not close
        "map MAP02 { \"open }",  // a string that does not close
        "map MAP02 { /*/ }",     // a comment's star is not its end
        "map//MAP02 { }",        // the name is inside a comment
        "map\x00MAP02 { }x"s,    // a word after the block, white space before
    };
    for (const std::string& flaw : flaws) {
        SCOPED_TRACE(flaw);
        for (bool kept : {false, true}) {
            const std::string first = kept ? flaw : "map MAP01 { }";
            const std::string second = kept ? "map MAP03 { }" : flaw;
            std::vector<WadFile> inputs = loadInputs({{{"UMAPINFO", first}}, {{"UMAPINFO", second}}});
            WadFile output;
            mergeInputs(output, inputs, 0);
            EXPECT_EQ(bytesNamed(output, "UMAPINFO"), std::vector<std::string>{first});
        }
    }
}

TEST(MapInfo, CompactionSeesTheJoinedBytes) {
    TempDir dir;
    const std::string kept = "map MAP01 { }";
    const std::string joined = kept + "\nmap MAP02 { }";
    WadBuilder().add("UMAPINFO", kept).add("BEFORE", kept).write(dir / "a.wad");
    WadBuilder().add("UMAPINFO", "map MAP02 { }").add("AFTER", joined).write(dir / "b.wad");

    RunResult r = runBinary({"-c", "-i", "a.wad", "-i", "b.wad", "-o", "out.wad"}, dir.path());
    const auto dataEnd = static_cast<std::uint32_t>(12 + joined.size() + kept.size());
    expectStreams(r,
                  loading({"a.wad", "b.wad"}) + writing("out.wad") + "Deduplicating...\n" +
                      summary(3, 1, 1, dataEnd + 16 * 3),
                  0);
    Bytes expected;
    appendHeader(expected, "PWAD", 3, static_cast<std::int32_t>(dataEnd));
    appendText(expected, joined + kept);
    appendRecord(expected, 12, static_cast<std::int32_t>(joined.size()), "UMAPINFO");
    // The entry that equalled the kept lump as it came is stored apart now.
    appendRecord(expected, static_cast<std::int32_t>(12 + joined.size()),
                 static_cast<std::int32_t>(kept.size()), "BEFORE");
    appendRecord(expected, 12, static_cast<std::int32_t>(joined.size()), "AFTER");
    EXPECT_EQ(readFile(dir / "out.wad"), expected);
}

// A kept lump of 2^31 - 14 bytes, its block then zero bytes (white space),
// in a sparse file: one more block of 13 bytes and its line end would pass
// the largest entry size.
TEST(MapInfo, AKeptLumpThatWouldGrowPastTheLargestSizeFailsTheSave) {
    TempDir dir;
    const std::string block = "map MAP01 { }";
    const std::int32_t size = INT32_MAX - 13;
    Bytes big;
    appendHeader(big, "PWAD", 1, 12 + size);
    appendText(big, block);
    writeFile(dir / "a.wad", big);
    std::filesystem::resize_file(dir / "a.wad", 12 + static_cast<std::uintmax_t>(size));
    Bytes record;
    appendRecord(record, 12, size, "UMAPINFO");
    {
        std::FILE* f = std::fopen((dir / "a.wad").string().c_str(), "ab");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(record.data(), 1, record.size(), f), record.size());
        ASSERT_EQ(std::fclose(f), 0);
    }
    WadBuilder().add("UMAPINFO", "map MAP02 { }").write(dir / "b.wad");

    RunResult r = runBinary({"-i", "a.wad", "-i", "b.wad", "-o", "out.wad"}, dir.path());
    expectStreams(r, loading({"a.wad", "b.wad"}) + "Merging...\nError saving file. : out.wad\n", 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wad"));
}

}  // namespace
}  // namespace lumpweld::test
