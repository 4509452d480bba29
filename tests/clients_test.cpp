// Merged outputs handed to the programs that make and consume WAD files:
// glbsp and zdbsp build the node data of the inputs, DeuTex lists and checks
// the outputs, zdbsp rebuilds the nodes of their maps, and Debian's Doom
// engines (Chocolate Doom, Crispy Doom, Woof, dsda-doom) play demos and maps
// on them. Each test skips when its program or the Freedoom game data is not
// installed.
#include "support/Clients.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/Platform.h"
#include "support/RunBinary.h"
#include "support/Textures.h"
#include "support/WadBuilder.h"

namespace lumpweld::test {
namespace {

TEST(ClientsDeutex, MergedFreedoomSetListsAndChecksClean) {
    if (kWindows) GTEST_SKIP() << kLinuxClients;
    const std::string deutex = findTool("deutex");
    if (deutex.empty() || findTool("timeout").empty()) GTEST_SKIP() << "deutex or timeout is not installed";
    const std::vector<std::string> inputs = {gameDataPath("freedoom1.wad"), gameDataPath("freedoom2.wad"),
                                             gameDataPath("freedm.wad")};
    for (const std::string& input : inputs)
        if (input.empty()) GTEST_SKIP() << "the Freedoom game data is not installed";

    TempDir dir;
    RunResult merged =
        runBinary({"-i", inputs[0], "-i", inputs[1], "-i", inputs[2], "-o", "merged.wad"}, dir.path());
    ASSERT_EQ(merged.status, 0) << merged.out;

    // Every map of every input, once: the maps the later inputs repeat were
    // skipped. Every sprite, flat and patch name of the inputs, once, inside
    // the joined namespaces.
    std::vector<std::string> expectedMaps;
    std::set<std::string> sprites, flats, patches;
    for (const std::string& input : inputs) {
        const WadFile wad = loadWad(input);
        for (const std::string& marker : mapMarkers(wad))
            if (std::find(expectedMaps.begin(), expectedMaps.end(), marker) == expectedMaps.end())
                expectedMaps.push_back(marker);
        collectNamespace(wad, "S", sprites);
        collectNamespace(wad, "F", flats);
        collectNamespace(wad, "P", patches);
    }

    // DeuTex reads its main WAD from a folder; the merged output serves as that
    // too, so nothing but the merge is looked at.
    fs::create_directory(dir / "main");
    fs::create_symlink("../merged.wad", dir / "main" / "doom2.wad");

    ToolResult listing = runTool(deutex, {"-doom2", "main", "-wadir", "merged.wad"}, dir.path());
    ASSERT_EQ(listing.status, 0) << listing.out;
    std::map<std::string, int> count;       // entries per name
    std::map<std::string, int> mapEntries;  // entries per map, as DeuTex labels them
    std::map<std::string, std::string> mapLabel;
    std::map<std::string, std::size_t> kinds;  // sprites, flats and patches as DeuTex identifies them
    for (const std::string& line : linesOf(listing.out)) {
        EXPECT_NE(line.rfind("E ", 0), 0u) << line;
        const std::size_t tab = line.find('\t');
        if (line.empty() || line[0] == ' ' || tab == std::string::npos) continue;
        std::string name = line.substr(0, line.find(' '));
        std::string type = line.substr(tab + 1);
        ++count[name];
        if (type.rfind("Sprite", 0) == 0) ++kinds["Sprite"];
        if (type == "Flat" || type == "Patch") ++kinds[type];
        if (type.rfind("Level", 0) == 0 || type.rfind("Episod", 0) == 0) {
            ++mapEntries[type];
            if (isMapMarker(name)) mapLabel[name] = type;
        }
    }
    for (const char* marker : {"F_START", "F_END", "S_START", "S_END", "P_START", "P_END"})
        EXPECT_EQ(count[marker], 1) << marker << " (namespaces of all inputs joined)";
    EXPECT_EQ(count["PLAYPAL"], 1);
    // An entry that missed its namespace would be listed as a plain graphic or lump.
    EXPECT_EQ(kinds["Sprite"], sprites.size());
    EXPECT_EQ(kinds["Flat"], flats.size());
    EXPECT_EQ(kinds["Patch"], patches.size());
    ASSERT_FALSE(expectedMaps.empty());
    for (const std::string& marker : expectedMaps) {
        EXPECT_EQ(count[marker], 1) << marker;
        ASSERT_TRUE(mapLabel.count(marker)) << marker << " is not listed as a map";
        EXPECT_EQ(mapEntries[mapLabel[marker]], 11) << marker << ": marker and ten map data entries";
    }
    EXPECT_EQ(mapLabel.size(), expectedMaps.size());
    // Map data of a skipped map left behind would be listed as plain lumps.
    for (const std::string& name : kMapData)
        EXPECT_EQ(count[name], static_cast<int>(expectedMaps.size())) << name;

    // The check resolves every texture, patch, sprite and flat reference.
    ToolResult check = runTool(deutex, {"-doom2", "main", "-check", "merged.wad"}, dir.path());
    ASSERT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("Normal exit"), std::string::npos) << check.out;
    for (const std::string& line : linesOf(check.out)) {
        EXPECT_NE(line.rfind("E ", 0), 0u) << line;
        // Advice about the game data itself, the same for the inputs alone.
        if (line.find("should not be used on a two sided wall") != std::string::npos) continue;
        EXPECT_EQ(line.rfind("Warning", 0), std::string::npos) << line;
    }
}

TEST(ClientsZdbsp, RebuildsTheNodesOfEveryMergedMap) {
    if (kWindows) GTEST_SKIP() << kLinuxClients;
    const std::string zdbsp = findTool("zdbsp");
    if (zdbsp.empty() || findTool("timeout").empty()) GTEST_SKIP() << "zdbsp or timeout is not installed";
    const std::string doom2 = gameDataPath("freedoom2.wad");
    if (doom2.empty()) GTEST_SKIP() << "the Freedoom game data is not installed";

    TempDir dir;
    // A map pack that brings its own MAP01 (the IWAD's MAP02 under another
    // name) and no other map, merged before the IWAD: MAP01 must come from the
    // pack whole, and the IWAD's own MAP01 must be skipped whole.
    const WadFile iwad = loadWad(doom2);
    WadBuilder pack;
    addMapCopy(pack, iwad, "MAP02", "MAP01");
    pack.addAll({"S_START", "S_END"});
    pack.write(dir / "pack.wad");
    RunResult merged = runBinary({"-i", "pack.wad", "-i", doom2, "-o", "merged.wad"}, dir.path());
    ASSERT_EQ(merged.status, 0) << merged.out;

    const WadFile output = loadWad(dir / "merged.wad");
    const std::vector<std::string> markers = mapMarkers(output);
    EXPECT_EQ(markers, mapMarkers(iwad));  // MAP01 from the pack, the rest in the IWAD's order
    expectWholeMaps(output, markers);

    ToolResult rebuilt = runTool(zdbsp, {"-o", "rebuilt.wad", "merged.wad"}, dir.path());
    ASSERT_EQ(rebuilt.status, 0) << rebuilt.out;
    // zdbsp passes over a map it cannot read with a remark and still ends with 0.
    EXPECT_EQ(rebuilt.out.find("incomplete"), std::string::npos) << rebuilt.out;
    for (const std::string& marker : markers)
        EXPECT_NE(rebuilt.out.find("----" + marker + "----"), std::string::npos)
            << marker << " was not built";

    const WadFile result = loadWad(dir / "rebuilt.wad");
    EXPECT_EQ(mapMarkers(result), markers);
    expectWholeMaps(result, markers);
    // The map built is the pack's: its THINGS are those of the IWAD's MAP02.
    auto thingsAfter = [](const WadFile& wad, const std::string& marker) {
        const std::vector<LumpEntry>& lumps = wad.lumps();
        for (std::size_t i = 0; i + 1 < lumps.size(); ++i)
            if (nameText(lumps[i].name) == marker) {
                const LumpEntry& things = lumps[i + 1];
                return bytesOf(things);
            }
        return Bytes();
    };
    EXPECT_EQ(thingsAfter(result, "MAP01"), thingsAfter(iwad, "MAP02"));
}

TEST(ClientsChocolateDoom, PlaysTheDemoOfAMergedIwadAsOnTheIwadItself) {
    if (kWindows) GTEST_SKIP() << kLinuxClients;
    if (const std::string missing = missingForEngine(kChocolate); !missing.empty()) GTEST_SKIP() << missing;
    const std::string doom2 = gameDataPath("freedoom2.wad");
    if (doom2.empty()) GTEST_SKIP() << "the Freedoom game data is not installed";

    TempDir dir;
    const ToolResult reference = playDemo(kChocolate, dir.path(), doom2, "demo1");
    const std::string expected = timedGametics(reference.out);
    if (expected.empty())
        GTEST_SKIP() << "the engine does not play the demo of the IWAD itself here:\n" << reference.out;

    // A PWAD with a lump of its own and copies of IWAD data under new names,
    // which compaction stores once with the IWAD's bytes.
    const WadFile iwad = loadWad(doom2);
    WadBuilder pwad;
    pwad.add("LWREADME", "merged by lumpweld\n");
    for (const LumpEntry& e : iwad.lumps()) {
        const std::string name = nameText(e.name);
        if (name == "PLAYPAL" || name == "TITLEPIC") pwad.add("LW" + name.substr(0, 6), bytesOf(e));
    }
    pwad.write(dir / "extra.wad");
    RunResult merged = runBinary({"-c", "-i", doom2, "-i", "extra.wad", "-o", "merged.wad"}, dir.path());
    ASSERT_EQ(merged.status, 0) << merged.out;
    EXPECT_NE(merged.out.find("Entries deduplicated : "), std::string::npos) << merged.out;
    Bytes header = readFile(dir / "merged.wad");
    ASSERT_GE(header.size(), 4u);
    EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "IWAD");

    const ToolResult played = playDemo(kChocolate, dir.path(), "merged.wad", "demo1");
    EXPECT_EQ(timedGametics(played.out), expected) << played.out;
}

TEST(ClientsGlbsp, FreedoomWithGlNodesMergedAloneAndTwiceKeepsEveryGlLump) {
    if (kWindows) GTEST_SKIP() << kLinuxClients;
    const std::string glbsp = findTool("glbsp");
    if (glbsp.empty() || findTool("timeout").empty()) GTEST_SKIP() << "glbsp or timeout is not installed";
    const std::string doom2 = gameDataPath("freedoom2.wad");
    if (doom2.empty()) GTEST_SKIP() << "the Freedoom game data is not installed";

    TempDir dir;
    // glbsp writes the whole IWAD again, each map followed by its GL_MAPxx
    // marker and the five GL node entries.
    ToolResult built = runTool(glbsp, {"-q", doom2, "-o", "gl.wad"}, dir.path());
    ASSERT_EQ(built.status, 0) << built.out;
    const WadFile input = loadWad(dir / "gl.wad");
    const std::size_t maps = mapMarkers(input).size();
    ASSERT_GT(maps, 0u);
    ASSERT_EQ(countNamesStarting(input, "GL_"), 6 * maps) << "a GL marker and five GL entries per map";

    // The second copy repeats every entry: each map is skipped with its map
    // data, each GL marker with its GL entries.
    expectAloneAndTwiceGiveTheInput(dir.path(), "gl.wad", input, [] {});
}

TEST(ClientsZdbsp, UdmfPackMergedAloneAndTwiceKeepsEveryMapWhole) {
    if (kWindows) GTEST_SKIP() << kLinuxClients;
    const std::string zdbsp = findTool("zdbsp");
    if (zdbsp.empty() || findTool("timeout").empty()) GTEST_SKIP() << "zdbsp or timeout is not installed";

    TempDir dir;
    const std::vector<std::string> markers = {"MAP01", "MAP02", "MAP03"};
    WadBuilder source;
    for (std::size_t m = 0; m < markers.size(); ++m)
        source.add(markers[m]).add("TEXTMAP", udmfRoom(5 + m)).add("ENDMAP");
    source.write(dir / "source.wad");
    // zdbsp gives each UDMF map its nodes as a ZNODES entry after TEXTMAP.
    ToolResult built = runTool(zdbsp, {"-o", "pack.wad", "source.wad"}, dir.path());
    ASSERT_EQ(built.status, 0) << built.out;
    const WadFile pack = loadWad(dir / "pack.wad");
    std::set<Bytes> nodes;
    for (const std::string& marker : markers) {
        const std::vector<const LumpEntry*> map = udmfMap(pack, marker);
        ASSERT_EQ(map.size(), 4u) << marker;
        ASSERT_EQ(nameText(map[1]->name), "TEXTMAP") << marker;
        ASSERT_EQ(nameText(map[2]->name), "ZNODES") << marker;
        nodes.insert(bytesOf(*map[2]));
    }
    // Maps with equal nodes would hide one map's nodes put in another's place.
    ASSERT_EQ(nodes.size(), markers.size());

    // The second copy's maps are all repeats: each is skipped whole, marker
    // through ENDMAP.
    expectAloneAndTwiceGiveTheInput(dir.path(), "pack.wad", pack, [&] {
        ToolResult rebuilt = runTool(zdbsp, {"-o", "rebuilt.wad", "out.wad"}, dir.path());
        ASSERT_EQ(rebuilt.status, 0) << rebuilt.out;
        for (const std::string& marker : markers)
            EXPECT_NE(rebuilt.out.find("----" + marker + "----"), std::string::npos)
                << marker << " was not built";
        // zdbsp builds the same nodes again from each map's TEXTMAP.
        expectSameEntries(loadWad(dir / "rebuilt.wad"), pack);
    });
}

TEST(ClientsChocolateDoom, PlaysTheDemosOfAFlatsModMergedWithTheIwad) {
    if (kWindows) GTEST_SKIP() << kLinuxClients;
    if (const std::string missing = missingForEngine(kChocolate); !missing.empty()) GTEST_SKIP() << missing;
    const std::string zdbsp = findTool("zdbsp");
    if (zdbsp.empty()) GTEST_SKIP() << "zdbsp is not installed";
    const std::string doom2 = gameDataPath("freedoom2.wad");
    if (doom2.empty()) GTEST_SKIP() << "the Freedoom game data is not installed";

    TempDir dir;
    const WadFile iwad = loadWad(doom2);
    std::set<std::string> iwadFlats;
    collectNamespace(iwad, "F", iwadFlats);
    // The IWAD's flats lie in numbered blocks inside F_START ... F_END.
    ASSERT_TRUE(iwadFlats.count("FLOOR0_1") && iwadFlats.count("CEIL1_1"));
    ASSERT_EQ(positionsOf(iwad).count("F1_START"), 1u);

    // The mod's map: a floor of the mod's own flat under a ceiling of an IWAD
    // flat, so that the engine needs both the mod's flats and the IWAD's.
    WadBuilder map;
    addLRoomMap(map, "LWFLAT", "CEIL1_1").write(dir / "map.wad");
    ToolResult built = runTool(zdbsp, {"-R", "-o", "nodes.wad", "map.wad"}, dir.path());
    ASSERT_EQ(built.status, 0) << built.out;
    const WadFile mapWithNodes = loadWad(dir / "nodes.wad");

    Bytes newFlat(4096), replacement(4096, 176);
    for (std::size_t i = 0; i < newFlat.size(); ++i)
        newFlat[i] = static_cast<std::uint8_t>(i / 64 * 4 + i % 64 / 16);
    const Bytes demo = walkingDemo();
    WadBuilder mod;
    mod.add("F_START").add("LWFLAT", newFlat).add("FLOOR0_1", replacement).add("F_END");
    for (const LumpEntry& e : mapWithNodes.lumps()) mod.add(nameText(e.name), bytesOf(e));
    mod.add("LWDEMO", demo).write(dir / "mod.wad");

    const std::string iwadTics = demoTics(bytesNamed(iwad, "DEMO1"));
    ASSERT_FALSE(iwadTics.empty());

    for (const bool modFirst : {true, false}) {
        SCOPED_TRACE(modFirst ? "mod first" : "IWAD first");
        const std::string out = modFirst ? "mod-first.wad" : "iwad-first.wad";
        const std::vector<std::string> inputs = modFirst ? std::vector<std::string>{"mod.wad", doom2}
                                                         : std::vector<std::string>{doom2, "mod.wad"};
        RunResult merged = runBinary({"-i", inputs[0], "-i", inputs[1], "-o", out}, dir.path());
        ASSERT_EQ(merged.status, 0) << merged.out;

        // One flat block, holding every flat of both inputs once; the first
        // input's FLOOR0_1 wins.
        const WadFile output = loadWad(dir / out);
        std::map<std::string, std::vector<std::size_t>> at = positionsOf(output);
        ASSERT_EQ(at["F_START"].size(), 1u);
        ASSERT_EQ(at["F_END"].size(), 1u);
        std::set<std::string> flats = iwadFlats;
        flats.insert("LWFLAT");
        std::vector<std::string> misplaced;
        for (const std::string& flat : flats)
            if (at[flat].size() != 1 || at[flat][0] < at["F_START"][0] || at[flat][0] > at["F_END"][0])
                misplaced.push_back(flat);
        EXPECT_TRUE(misplaced.empty())
            << misplaced.size() << " of " << flats.size()
            << " flats are not once inside the flat block, the first " << misplaced.front();
        EXPECT_TRUE(bytesNamed(output, "FLOOR0_1") ==
                    (modFirst ? replacement : bytesNamed(iwad, "FLOOR0_1")));

        const ToolResult played = playDemo(kChocolate, dir.path(), out, "demo1");
        EXPECT_EQ(timedGametics(played.out), iwadTics) << played.out;
        // Mod first, MAP01 is the mod's: its demo plays there to its end.
        if (modFirst) {
            const ToolResult own = playDemo(kChocolate, dir.path(), out, "lwdemo");
            EXPECT_EQ(timedGametics(own.out), demoTics(demo)) << own.out;
        }
    }
}

// ---- Mods as their authors make them, played in every engine --------------

using ClientsEngines = EngineTest;

INSTANTIATE_TEST_SUITE_P(, ClientsEngines, testing::ValuesIn(kEngines),
                         [](const testing::TestParamInfo<Engine>& info) { return info.param.label; });

TEST_P(ClientsEngines, PlaysAFlatsModBuiltByDeutexMergedBeforeAndAfterTheIwad) {
    if (kWindows) GTEST_SKIP() << kLinuxClients;
    const std::string deutex = findTool("deutex");
    if (deutex.empty() || findTool("zdbsp").empty()) GTEST_SKIP() << "deutex or zdbsp is not installed";
    TempDir dir;
    // The mod as DeuTex builds it from a folder of files: the map, whose
    // floor is the mod's new flat, the flat as a picture, and a demo of the map.
    for (const char* folder : {"main", "levels", "flats", "lumps"}) fs::create_directory(dir / folder);
    fs::create_symlink(doom2_, dir / "main" / "doom2.wad");
    ASSERT_NO_FATAL_FAILURE(buildRoomWithNodes(dir.path(), "levels/map01.wad", "LWFLAT"));
    Bytes picture = toBytes("P6\n64 64\n255\n");
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            picture.insert(picture.end(), {std::uint8_t(x * 4), std::uint8_t(y * 4), 96});
    writeFile(dir / "flats" / "lwflat.ppm", picture);
    const Bytes demo = walkingDemo();
    writeFile(dir / "lumps" / "lwdemo.lmp", demo);
    writeFile(dir / "wadinfo.txt", toBytes("[levels]\nMAP01\n[lumps]\nLWDEMO\n[flats]\nLWFLAT\n"));
    ToolResult built = runTool(deutex, {"-doom2", "main", "-build", "wadinfo.txt", "mod.wad"}, dir.path());
    ASSERT_EQ(built.status, 0) << built.out;
    const std::vector<std::string> names = entryNames(loadWad(dir / "mod.wad"));
    const auto flat = std::find(names.begin(), names.end(), "LWFLAT");
    ASSERT_TRUE(flat != names.end() && flat != names.begin() && flat + 1 != names.end());
    ASSERT_EQ(*(flat - 1) + " " + *(flat + 1), "FF_START F_END") << "the flats block as DeuTex writes it";

    // The IWAD's own MAP01 would win over the mod's, so with the mod's flat
    // after the IWAD the map comes first as a file of its own.
    const std::vector<std::vector<std::string>> orders = {{"mod.wad", doom2_},
                                                          {"levels/map01.wad", doom2_, "mod.wad"}};
    for (const std::vector<std::string>& inputs : orders) {
        SCOPED_TRACE(inputs.size() == 2 ? "mod first" : "IWAD first, the map given first");
        RunResult merged = runBinary(mergeArgs(inputs), dir.path());
        ASSERT_EQ(merged.status, 0) << merged.out;
        // One flats block, in the plain spelling, with the new flat inside.
        std::map<std::string, std::vector<std::size_t>> at = positionsOf(loadWad(dir / "out.wad"));
        EXPECT_EQ(at.count("FF_START"), 0u);
        ASSERT_EQ(at["F_START"].size(), 1u);
        ASSERT_EQ(at["F_END"].size(), 1u);
        ASSERT_EQ(at["LWFLAT"].size(), 1u);
        EXPECT_TRUE(at["F_START"][0] < at["LWFLAT"][0] && at["LWFLAT"][0] < at["F_END"][0]);
        expectDemoPlays(dir.path(), "out.wad", "lwdemo", demoTics(demo));
    }
}

TEST_P(ClientsEngines, PlaysATextureModMergedAfterTheIwadWithoutMissingPatches) {
    if (kWindows) GTEST_SKIP() << kLinuxClients;
    if (findTool("zdbsp").empty()) GTEST_SKIP() << "zdbsp is not installed";
    TempDir dir;
    // The mod's map takes MAP33, a slot the IWAD leaves free, so that with
    // the IWAD first the engines play it, walled with the new texture.
    const WadFile iwad = loadWad(doom2_);
    ASSERT_EQ(positionsOf(iwad).count("MAP33"), 0u);
    ASSERT_NO_FATAL_FAILURE(buildRoomWithNodes(dir.path(), "map.wad", "FLOOR0_1", "LWTEX", "MAP33"));
    const Bytes demo = walkingDemo(33);
    textureMod(iwad, loadWad(dir / "map.wad"), demo).write(dir / "mod.wad");
    RunResult merged = runBinary(mergeArgs({doom2_, "mod.wad"}), dir.path());
    ASSERT_EQ(merged.status, 0) << merged.out;
    expectDemoPlays(dir.path(), "out.wad", "lwdemo", demoTics(demo), "Missing patch");
}

TEST(ClientsTextures, TextureModMergedAfterTheIwadDrawsThePatchesItsInputMeant) {
    const std::string doom2 = gameDataPath("freedoom2.wad");
    if (doom2.empty()) GTEST_SKIP() << "the Freedoom game data is not installed";
    TempDir dir;
    WadBuilder map;
    addLRoomMap(map, "FLOOR0_1", "CEIL1_1", "LWTEX", "MAP33").write(dir / "map.wad");
    const WadFile iwad = loadWad(doom2);
    textureMod(iwad, loadWad(dir / "map.wad"), walkingDemo(33)).write(dir / "mod.wad");
    RunResult merged = runBinary(mergeArgs({doom2, "mod.wad"}), dir.path());
    ASSERT_EQ(merged.status, 0) << merged.out;
    const WadFile mod = loadWad(dir / "mod.wad");
    expectTexturesDrawTheirSources(loadWad(dir / "out.wad"), {&iwad, &mod});
}

TEST(ClientsDsdaDoom, RunsMap01OfTheIwadWhenAGlNodeMapModIsMergedAfterIt) {
    if (kWindows) GTEST_SKIP() << kLinuxClients;
    if (const std::string missing = missingForEngine(kDsda); !missing.empty()) GTEST_SKIP() << missing;
    const std::string glbsp = findTool("glbsp");
    if (glbsp.empty()) GTEST_SKIP() << "glbsp is not installed";
    const std::string doom2 = gameDataPath("freedoom2.wad");
    if (doom2.empty()) GTEST_SKIP() << "the Freedoom game data is not installed";
    TempDir dir;
    // A square room, one subsector without nodes: its GL nodes paired with
    // the IWAD's MAP01 make dsda-doom report a trivial map. glbsp writes the
    // map with its GL_MAP01 block; a lump of the mod's own follows it.
    WadBuilder room;
    addRoomMap(room, {{0, 0}, {0, 512}, {512, 512}, {512, 0}}, "FLOOR0_1", "CEIL1_1", "STARTAN3")
        .write(dir / "room.wad");
    ToolResult built = runTool(glbsp, {"-q", "room.wad", "-o", "gl.wad"}, dir.path());
    ASSERT_EQ(built.status, 0) << built.out;
    const WadFile gl = loadWad(dir / "gl.wad");
    ASSERT_EQ(countNamesStarting(gl, "GL_"), 6u) << "a GL marker and five GL entries";
    WadBuilder mod;
    for (const LumpEntry& e : gl.lumps()) mod.add(nameText(e.name), bytesOf(e));
    mod.add("LWDEMO", walkingDemo()).write(dir / "mod.wad");

    RunResult merged = runBinary({"-i", doom2, "-i", "mod.wad", "-o", "out.wad"}, dir.path());
    ASSERT_EQ(merged.status, 0) << merged.out;
    const WadFile output = loadWad(dir / "out.wad");
    EXPECT_EQ(countNamesStarting(output, "GL_"), 0u) << "the GL block went with its map";
    EXPECT_EQ(positionsOf(output).count("LWDEMO"), 1u) << "the lump after the GL block stays";
    // dsda-doom reads GL nodes where it is free to (not for the demos of
    // old versions), so the map is started, not a demo played.
    const ToolResult ran = runMap01(kDsda, dir.path(), "out.wad");
    EXPECT_EQ(ran.status, kKilledStatus) << "dsda-doom ended before it was stopped:\n" << ran.out;
    EXPECT_EQ(ran.out.find("trivial map"), std::string::npos) << ran.out;
}

}  // namespace
}  // namespace lumpweld::test
