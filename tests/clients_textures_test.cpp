// Texture mods and texture packs as their authors ship them, merged with
// freedoom2: a vanilla-style mod whose PNAMES and TEXTURE1 are the IWAD's
// with its own added, two packs with short lists of their own, and a mod
// whose TEXTURE1 holds its own texture alone, given first. Every texture of
// the inputs must be defined in the output and draw the patches of the first
// input that defines it, and Debian's Doom engines must play a map walled
// with the new textures without a word about textures or patches. Each test
// skips when Freedoom, its engine or zdbsp is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/Clients.h"
#include "support/RunBinary.h"
#include "support/Textures.h"
#include "support/WadBuilder.h"

namespace lumpweld::test {
namespace {

// A texture directory with one more record: the count one higher, every old
// offset 4 bytes on, the new record at the end, as editors add one.
Bytes withRecord(const Bytes& directory, const Bytes& record) {
    const std::uint32_t count = le32At(directory.data());
    Bytes out;
    appendLe32(out, count + 1);
    for (std::uint32_t t = 0; t < count; ++t) appendLe32(out, le32At(directory.data() + 4 + 4 * t) + 4);
    appendLe32(out, static_cast<std::uint32_t>(directory.size() + 4));
    out.insert(out.end(), directory.begin() + 4 + 4 * count, directory.end());
    out.insert(out.end(), record.begin(), record.end());
    return out;
}

Bytes directoryOf(const std::vector<Bytes>& records) {
    Bytes out;
    appendLe32(out, static_cast<std::uint32_t>(records.size()));
    std::uint32_t offset = 4 + 4 * static_cast<std::uint32_t>(records.size());
    for (const Bytes& r : records) {
        appendLe32(out, offset);
        offset += static_cast<std::uint32_t>(r.size());
    }
    for (const Bytes& r : records) out.insert(out.end(), r.begin(), r.end());
    return out;
}

// A texture of 128 by 128 of two patches side by side.
Bytes textureRecord(std::string_view name, int left, int right) {
    Bytes record;
    appendTexture(record, name, 128, 128, {{0, 0, left}, {64, 0, right}});
    return record;
}

Bytes patchList(const std::vector<std::string>& names) {
    Bytes list;
    appendLe32(list, static_cast<std::uint32_t>(names.size()));
    for (const std::string& n : names) appendName8(list, n);
    return list;
}

// MAP01 in the L-shaped room, its walls taking `walls` in turn, and a demo
// of it, LWDEMO; with node data from zdbsp when `nodes` is set.
void addWalledMap(WadBuilder& wad, const fs::path& dir, const std::vector<std::string>& walls, bool nodes) {
    WadBuilder room;
    if (nodes) {
        ASSERT_NO_FATAL_FAILURE(buildRoomWithNodes(dir, "room-nodes.wad", "FLOOR0_1", walls[0]));
        const WadFile built = loadWad(dir / "room-nodes.wad");
        for (const LumpEntry& e : built.lumps()) room.add(nameText(e.name), bytesOf(e));
    } else {
        addLRoomMap(room, "FLOOR0_1", "CEIL1_1", walls[0]);
    }
    for (WadBuilder::Lump& lump : room.lumps) {
        if (nameText(lump.name) != "SIDEDEFS") continue;
        // Each sidedef: offsets x and y, upper, lower and middle texture, sector.
        for (std::size_t at = 0, side = 0; at + 30 <= lump.data.size(); at += 30, ++side) {
            Bytes middle;
            appendName8(middle, walls[side % walls.size()]);
            std::copy(middle.begin(), middle.end(), lump.data.begin() + static_cast<std::ptrdiff_t>(at + 20));
        }
    }
    wad.lumps.insert(wad.lumps.end(), room.lumps.begin(), room.lumps.end());
    wad.add("LWDEMO", walkingDemo());
}

WadBuilder& addPatch(WadBuilder& wad, const std::string& name) {
    return wad.add("P_START").add(name, stripedPatch(64, 128)).add("P_END");
}

struct TextureScenario {
    const char* label;
    // Writes the inputs into dir and gives them in merge order.
    std::vector<std::string> (*write)(const fs::path& dir, const std::string& doom2, bool nodes);
};

// PNAMES and TEXTURE1 are freedoom2's with a new patch and a new texture
// added; merged after freedoom2, with the map that uses the texture first.
std::vector<std::string> writeVanillaMod(const fs::path& dir, const std::string& doom2, bool nodes) {
    const WadFile iwad = loadWad(doom2);
    Bytes list = bytesNamed(iwad, "PNAMES");
    EXPECT_TRUE(patchNames(list));
    if (!patchNames(list)) return {};
    const std::uint32_t added = le32At(list.data());
    Bytes name;
    appendName8(name, "LWPATCH");
    list.insert(list.begin() + 4 + 8 * static_cast<std::ptrdiff_t>(added), name.begin(), name.end());
    Bytes count;
    appendLe32(count, added + 1);
    std::copy(count.begin(), count.end(), list.begin());
    WadBuilder mod;
    mod.add("PNAMES", list);
    mod.add("TEXTURE1",
            withRecord(bytesNamed(iwad, "TEXTURE1"), textureRecord("VANTEX", static_cast<int>(added), 0)));
    addPatch(mod, "LWPATCH").write(dir / "mod.wad");
    WadBuilder map;
    addWalledMap(map, dir, {"VANTEX"}, nodes);
    map.write(dir / "map.wad");
    return {"map.wad", doom2, "mod.wad"};
}

// Two packs, each with a short PNAMES of its own patch and one of the IWAD's
// (in another case than the IWAD writes it), and a TEXTURE1 of a new texture;
// the second also redefines a texture of the IWAD, which the IWAD's keeps.
std::vector<std::string> writeTwoPacks(const fs::path& dir, const std::string& doom2, bool nodes) {
    const WadFile iwad = loadWad(doom2);
    const std::optional<std::vector<std::string>> names = patchNames(bytesNamed(iwad, "PNAMES"));
    EXPECT_TRUE(names && !names->empty());
    std::string shared = names && !names->empty() ? names->back() : "WALL00_1";
    std::transform(shared.begin(), shared.end(), shared.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    const std::optional<std::vector<DrawnTexture>> iwadTextures =
        drawnTextures(bytesNamed(iwad, "TEXTURE1"), names.value_or(std::vector<std::string>{}));
    EXPECT_TRUE(iwadTextures && !iwadTextures->empty());
    const std::string redefined = iwadTextures && !iwadTextures->empty() ? iwadTextures->front().name : "X";

    WadBuilder first;
    first.add("PNAMES", patchList({"LWPAT1", shared}));
    first.add("TEXTURE1", directoryOf({textureRecord("LWTEX1", 0, 1)}));
    addPatch(first, "LWPAT1").write(dir / "pack1.wad");
    WadBuilder second;
    second.add("PNAMES", patchList({shared, "LWPAT2"}));
    second.add("TEXTURE1", directoryOf({textureRecord(redefined, 1, 1), textureRecord("LWTEX2", 1, 0)}));
    addPatch(second, "LWPAT2").write(dir / "pack2.wad");
    WadBuilder map;
    addWalledMap(map, dir, {"LWTEX1", "LWTEX2"}, nodes);
    map.write(dir / "map.wad");
    return {"map.wad", doom2, "pack1.wad", "pack2.wad"};
}

// A TEXTURE1 of the mod's own texture alone, and a map walled with it and
// with a texture of the IWAD's; merged before freedoom2.
std::vector<std::string> writeOwnTextureFirst(const fs::path& dir, const std::string& doom2, bool nodes) {
    WadBuilder mod;
    mod.add("PNAMES", patchList({"LWPATCH"}));
    mod.add("TEXTURE1", directoryOf({textureRecord("LWOWN", 0, 0)}));
    addPatch(mod, "LWPATCH");
    addWalledMap(mod, dir, {"LWOWN", "STARTAN3"}, nodes);
    mod.write(dir / "mod.wad");
    return {"mod.wad", doom2};
}

const TextureScenario kScenarios[] = {
    {"VanillaModAfterTheIwad", writeVanillaMod},
    {"TwoPacksAfterTheIwad", writeTwoPacks},
    {"OwnTextureModBeforeTheIwad", writeOwnTextureFirst},
};

void PrintTo(const TextureScenario& scenario, std::ostream* os) {
    *os << scenario.label;
}

// The lines of an engine's output that speak of textures or patches, or of
// something not found.
std::string textureComplaints(const std::string& out) {
    std::string complaints;
    for (const std::string& line : linesOf(out)) {
        std::string lower = line;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        for (const char* word : {"textur", "patch", "not found"})
            if (lower.find(word) != std::string::npos) {
                complaints += line + "\n";
                break;
            }
    }
    return complaints;
}

std::vector<const WadFile*> pointers(const std::vector<WadFile>& wads) {
    std::vector<const WadFile*> out;
    for (const WadFile& w : wads) out.push_back(&w);
    return out;
}

class ClientsTextureCases : public testing::TestWithParam<TextureScenario> {};

TEST_P(ClientsTextureCases, EveryTextureOfTheInputsDrawsTheFirstDefinitionsPatches) {
    const std::string doom2 = gameDataPath("freedoom2.wad");
    if (doom2.empty()) GTEST_SKIP() << "the Freedoom game data is not installed";
    TempDir dir;
    const std::vector<std::string> inputs = GetParam().write(dir.path(), doom2, false);
    ASSERT_FALSE(testing::Test::HasFailure());
    RunResult merged = runBinary(mergeArgs(inputs), dir.path());
    ASSERT_EQ(merged.status, 0) << merged.out;
    std::vector<WadFile> loaded;
    for (const std::string& input : inputs) loaded.push_back(loadWad(fs::absolute(dir / input)));
    expectTexturesDrawTheirSources(loadWad(dir / "out.wad"), pointers(loaded));
}

INSTANTIATE_TEST_SUITE_P(, ClientsTextureCases, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<TextureScenario>& info) {
                             return info.param.label;
                         });

class ClientsTextureEngines : public EngineTest {
   protected:
    // The engine plays the demo of the scenario's map on its merged output
    // to its end, and says nothing of textures or patches.
    void expectScenarioPlays(const TextureScenario& scenario) {
        if (findTool("zdbsp").empty()) GTEST_SKIP() << "zdbsp is not installed";
        TempDir dir;
        const std::vector<std::string> inputs = scenario.write(dir.path(), doom2_, true);
        ASSERT_FALSE(testing::Test::HasFailure());
        RunResult merged = runBinary(mergeArgs(inputs), dir.path());
        ASSERT_EQ(merged.status, 0) << merged.out;
        const ToolResult played = playDemo(GetParam(), dir.path(), "out.wad", "lwdemo");
        EXPECT_EQ(timedGametics(played.out), demoTics(walkingDemo())) << played.out;
        EXPECT_EQ(textureComplaints(played.out), "") << played.out;
    }
};

TEST_P(ClientsTextureEngines, PlaysAVanillaTextureModMergedAfterTheIwad) {
    expectScenarioPlays(kScenarios[0]);
}

TEST_P(ClientsTextureEngines, PlaysTwoTexturePacksMergedAfterTheIwad) {
    expectScenarioPlays(kScenarios[1]);
}

TEST_P(ClientsTextureEngines, PlaysAModOfItsOwnTextureMergedBeforeTheIwad) {
    expectScenarioPlays(kScenarios[2]);
}

INSTANTIATE_TEST_SUITE_P(, ClientsTextureEngines, testing::ValuesIn(kEngines),
                         [](const testing::TestParamInfo<Engine>& info) { return info.param.label; });

// The master texture file of mappers: two packs and the IWAD in one resource
// file, without a map, hold every texture of all three, as README.md shows.
TEST(ClientsTextures, TwoPacksAndTheIwadGiveOneResourceFileOfEveryTexture) {
    const std::string doom2 = gameDataPath("freedoom2.wad");
    if (doom2.empty()) GTEST_SKIP() << "the Freedoom game data is not installed";
    TempDir dir;
    writeTwoPacks(dir.path(), doom2, false);
    ASSERT_FALSE(testing::Test::HasFailure());
    const std::vector<std::string> inputs = {"pack1.wad", "pack2.wad", doom2};
    RunResult merged = runBinary(
        {"-P", "-i", inputs[0], "-i", inputs[1], "-i", inputs[2], "-o", "textures.wad"}, dir.path());
    ASSERT_EQ(merged.status, 0) << merged.out;
    std::vector<WadFile> loaded;
    for (const std::string& input : inputs) loaded.push_back(loadWad(fs::absolute(dir / input)));
    const WadFile out = loadWad(dir / "textures.wad");
    expectTexturesDrawTheirSources(out, pointers(loaded));
    std::set<std::string> names;
    for (const WadFile& input : loaded)
        for (const auto& [name, texture] : definedTextures(input)) names.insert(name);
    EXPECT_EQ(definedTextures(out).size(), names.size());
    EXPECT_TRUE(names.count("LWTEX1") && names.count("LWTEX2"));
    EXPECT_EQ(out.wadType(), kWadTypePwad);
}

}  // namespace
}  // namespace lumpweld::test
