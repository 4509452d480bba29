// Merged outputs handed to the programs that make and consume WAD files:
// glbsp and zdbsp build the node data of the inputs, DeuTex lists and checks
// the outputs, zdbsp rebuilds the nodes of their maps and Chocolate Doom plays
// demos on them. Each test skips when its program or the Freedoom game data
// is not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/RunBinary.h"
#include "support/WadBuilder.h"

namespace lumpweld::test {
namespace {

namespace fs = std::filesystem;

// Every external run is cut off after this many seconds, so that a hanging
// program fails its test instead of stalling the whole suite.
constexpr const char* kToolTimeout = "120";

// The map data of a Doom-format map: every name but BEHAVIOR.
const std::vector<std::string> kMapData(kMapDataNames.begin(), kMapDataNames.end() - 1);

// Looks for a program on PATH and in /usr/games, where Debian puts the games'
// programs; empty when it is not found.
std::string findTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = std::string(path ? path : "/usr/bin:/bin") + ":/usr/games";
    std::istringstream list(dirs);
    for (std::string dir; std::getline(list, dir, ':');) {
        if (dir.empty()) continue;
        std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// What a tool leaves: out holds its standard output and standard error
// together, in the order it wrote them.
using ToolResult = RunResult;

// Runs program with args in folder cwd under `timeout`, with extra environment
// variables.
ToolResult runTool(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
                   const std::vector<std::pair<std::string, std::string>>& env = {}) {
    std::vector<std::string> words{kToolTimeout, program};
    words.insert(words.end(), args.begin(), args.end());
    return runProgram(findTool("timeout"), words, cwd, [&env] {
        ::dup2(1, 2);
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    });
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

WadFile loadWad(const fs::path& path) {
    resetMarkerState();
    return WadFile(path.string());
}

bool isDigit(char c, char low = '0') {
    return c >= low && c <= '9';
}

// MAPnn or ExMy.
bool isMapMarker(const std::string& name) {
    if (name.size() == 5 && name.starts_with("MAP")) return isDigit(name[3]) && isDigit(name[4]);
    return name.size() == 4 && name[0] == 'E' && isDigit(name[1], '1') && name[2] == 'M' &&
           isDigit(name[3], '1');
}

// The number in the engine's "timed N gametics" line, or empty.
std::string timedGametics(const std::string& out) {
    const std::string prefix = "timed ";
    for (std::size_t at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at + 1)) {
        std::size_t end = at + prefix.size();
        while (end < out.size() && isDigit(out[end])) ++end;
        if (end > at + prefix.size() && out.compare(end, 9, " gametics") == 0)
            return out.substr(at + prefix.size(), end - at - prefix.size());
    }
    return {};
}

// Names of the map markers of a WAD, in directory order.
std::vector<std::string> mapMarkers(const WadFile& wad) {
    std::vector<std::string> markers;
    for (const LumpEntry& e : wad.lumps())
        if (e.size == 0 && isMapMarker(nameText(e.name))) markers.push_back(nameText(e.name));
    return markers;
}

// Names of the entries between letter_START and letter_END, numbered groups
// included, their markers left out.
void collectNamespace(const WadFile& wad, const std::string& letter, std::set<std::string>& names) {
    bool inside = false;
    for (const LumpEntry& e : wad.lumps()) {
        const std::string name = nameText(e.name);
        if (name == letter + "_START" || name == letter + "_END") {
            inside = name == letter + "_START";
        } else if (inside && !name.ends_with("_START") && !name.ends_with("_END")) {
            names.insert(name);
        }
    }
}

// Each marker of `markers` must be followed by the ten map data entries, with
// node data that is not empty, and no map data may lie outside these maps.
void expectWholeMaps(const WadFile& wad, const std::vector<std::string>& markers) {
    const std::vector<LumpEntry>& lumps = wad.lumps();
    std::map<std::string, std::size_t> position;
    std::map<std::string, std::size_t> count;
    for (std::size_t i = 0; i < lumps.size(); ++i) {
        position.emplace(nameText(lumps[i].name), i);
        ++count[nameText(lumps[i].name)];
    }
    for (const std::string& name : kMapData) EXPECT_EQ(count[name], markers.size()) << name;
    for (const std::string& marker : markers) {
        SCOPED_TRACE(marker);
        auto found = position.find(marker);
        ASSERT_NE(found, position.end());
        ASSERT_LE(found->second + kMapData.size(), lumps.size() - 1);
        for (std::size_t k = 0; k < kMapData.size(); ++k) {
            const LumpEntry& e = lumps[found->second + 1 + k];
            EXPECT_EQ(nameText(e.name), kMapData[k]);
            if (kMapData[k] == "NODES" || kMapData[k] == "SEGS" || kMapData[k] == "SSECTORS") {
                EXPECT_GT(e.size, 0) << kMapData[k];
            }
        }
    }
}

// A PWAD holding `marker` with the map data of `source`'s map `from`.
WadBuilder& addMapCopy(WadBuilder& pwad, const WadFile& source, const std::string& from,
                       const std::string& marker) {
    const std::vector<LumpEntry>& lumps = source.lumps();
    for (std::size_t i = 0; i < lumps.size(); ++i) {
        if (nameText(lumps[i].name) != from) continue;
        pwad.add(marker);
        for (std::size_t k = 1; k <= kMapData.size() && i + k < lumps.size(); ++k) {
            const LumpEntry& e = lumps[i + k];
            pwad.add(nameText(e.name), bytesOf(e));
        }
        break;
    }
    return pwad;
}

bool haveEngine() {
    return !findTool("chocolate-doom").empty() && !findTool("xvfb-run").empty() &&
           !findTool("xauth").empty() && !findTool("timeout").empty();
}

// Plays the demo lump `demo` of `iwad` with Chocolate Doom under Xvfb, with a
// home folder of its own inside dir. The engine ends a timed demo with an
// error exit after its "timed" line, so only that line tells a demo played
// to its end.
ToolResult playDemo(const fs::path& dir, const std::string& iwad, const std::string& demo) {
    fs::create_directories(dir / "home");
    const std::vector<std::pair<std::string, std::string>> env = {
        {"HOME", (dir / "home").string()},
        {"XDG_CONFIG_HOME", (dir / "home" / ".config").string()},
        {"XDG_DATA_HOME", (dir / "home" / ".local" / "share").string()},
    };
    // xvfb-run takes the first display number from its start that has no
    // lock file; runs of other test processes that start at the same moment
    // would pick the same one, so each process starts at a number of its own.
    const std::string firstDisplay = std::to_string(100 + ::getpid() % 5000);
    return runTool(findTool("xvfb-run"),
                   {"-a", "-n", firstDisplay, findTool("chocolate-doom"), "-iwad", iwad, "-timedemo", demo,
                    "-nosound", "-nomusic", "-nogui"},
                   dir, env);
}

TEST(ClientsDeutex, MergedFreedoomSetListsAndChecksClean) {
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
    if (!haveEngine()) GTEST_SKIP() << "chocolate-doom, xvfb-run, xauth or timeout is not installed";
    const std::string doom2 = gameDataPath("freedoom2.wad");
    if (doom2.empty()) GTEST_SKIP() << "the Freedoom game data is not installed";

    TempDir dir;
    const ToolResult reference = playDemo(dir.path(), doom2, "demo1");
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
        if (name == "PLAYPAL" || name == "TITLEPIC")
            pwad.add("LW" + name.substr(0, 6), bytesOf(e));
    }
    pwad.write(dir / "extra.wad");
    RunResult merged = runBinary({"-c", "-i", doom2, "-i", "extra.wad", "-o", "merged.wad"}, dir.path());
    ASSERT_EQ(merged.status, 0) << merged.out;
    EXPECT_NE(merged.out.find("Entries deduplicated : "), std::string::npos) << merged.out;
    Bytes header = readFile(dir / "merged.wad");
    ASSERT_GE(header.size(), 4u);
    EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "IWAD");

    const ToolResult played = playDemo(dir.path(), "merged.wad", "demo1");
    EXPECT_EQ(timedGametics(played.out), expected) << played.out;
}

// The bytes of the first entry named `name`, or none.
Bytes bytesNamed(const WadFile& wad, const std::string& name) {
    for (const LumpEntry& e : wad.lumps())
        if (nameText(e.name) == name) return bytesOf(e);
    return {};
}

// The output holds the entries of `input` and nothing else: the same names in
// the same order, each with the same bytes.
void expectSameEntries(const WadFile& output, const WadFile& input) {
    ASSERT_EQ(entryNames(output), entryNames(input));
    for (std::size_t i = 0; i < input.lumps().size(); ++i)
        EXPECT_TRUE(bytesOf(output.lumps()[i]) == bytesOf(input.lumps()[i]))
            << "entry " << i << " " << nameText(input.lumps()[i].name);
}

// The arguments that merge `inputs` into out.wad.
std::vector<std::string> mergeArgs(const std::vector<std::string>& inputs) {
    std::vector<std::string> args;
    for (const std::string& input : inputs) args.insert(args.end(), {"-i", input});
    args.insert(args.end(), {"-o", "out.wad"});
    return args;
}

// What a run that merged `inputs` into out.wad prints, for an output of
// `lumps` entries and `fileSize` bytes.
std::string mergeReport(const std::vector<std::string>& inputs, std::size_t lumps, int discarded,
                        std::uintmax_t fileSize) {
    return bannerText() + loading(inputs) + writing("out.wad") + summary(lumps, discarded, 0, fileSize);
}

// Merges `file` alone and then with a copy of itself, whose entries all repeat
// the first copy's and are all discarded: both outputs are `input`, entry for
// entry. `after` checks more of each output.
template <class After>
void expectAloneAndTwiceGiveTheInput(const fs::path& dir, const std::string& file, const WadFile& input,
                                     After after) {
    for (std::size_t copies : {1u, 2u}) {
        SCOPED_TRACE(std::to_string(copies) + " copies");
        const std::vector<std::string> inputs(copies, file);
        RunResult merged = runBinary(mergeArgs(inputs), dir);
        ASSERT_EQ(merged.status, 0) << merged.out;
        const int discarded = copies == 1 ? 0 : static_cast<int>(input.lumps().size());
        EXPECT_EQ(merged.out,
                  mergeReport(inputs, input.lumps().size(), discarded, fs::file_size(dir / "out.wad")));
        expectSameEntries(loadWad(dir / "out.wad"), input);
        after();
    }
}

std::size_t countNamesStarting(const WadFile& wad, const std::string& prefix) {
    const std::vector<std::string> names = entryNames(wad);
    return static_cast<std::size_t>(std::count_if(
        names.begin(), names.end(), [&](const std::string& n) { return n.starts_with(prefix); }));
}

TEST(ClientsGlbsp, FreedoomWithGlNodesMergedAloneAndTwiceKeepsEveryGlLump) {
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

// TEXTMAP of a UDMF map: a room whose outline is the first `corners` corners
// of an octagon, so that every map of a pack has nodes of its own, with a
// player start inside.
std::string udmfRoom(std::size_t corners) {
    static const int kOctagon[8][2] = {{64, 0},    {192, 0},  {256, 64}, {256, 192},
                                       {192, 256}, {64, 256}, {0, 192},  {0, 64}};
    std::string text = "namespace = \"doom\";\n";
    for (std::size_t i = 0; i < corners; ++i)
        text += "vertex { x = " + std::to_string(kOctagon[i][0]) +
                ".0; y = " + std::to_string(kOctagon[i][1]) + ".0; }\n";
    // The corners run counter-clockwise; each line runs the other way, which
    // puts its front side inside the room.
    for (std::size_t i = 0; i < corners; ++i)
        text += "linedef { v1 = " + std::to_string((i + 1) % corners) + "; v2 = " + std::to_string(i) +
                "; sidefront = " + std::to_string(i) + "; blocking = true; }\n";
    for (std::size_t i = 0; i < corners; ++i)
        text += "sidedef { sector = 0; texturemiddle = \"STARTAN3\"; }\n";
    text +=
        "sector { heightfloor = 0; heightceiling = 128; texturefloor = \"FLOOR0_1\"; textureceiling = "
        "\"CEIL1_1\"; lightlevel = 192; }\n"
        "thing { x = 192.0; y = 96.0; type = 1; angle = 90; skill1 = true; skill2 = true; skill3 = true; "
        "skill4 = true; skill5 = true; single = true; }\n";
    return text;
}

// The entries of `marker`'s map, from its marker through its ENDMAP.
std::vector<const LumpEntry*> udmfMap(const WadFile& wad, const std::string& marker) {
    std::vector<const LumpEntry*> map;
    for (const LumpEntry& e : wad.lumps()) {
        if (map.empty() && nameText(e.name) != marker) continue;
        map.push_back(&e);
        if (nameText(e.name) == "ENDMAP") break;
    }
    return map;
}

TEST(ClientsZdbsp, UdmfPackMergedAloneAndTwiceKeepsEveryMapWhole) {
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

// A Doom-format MAP01 without nodes: an L-shaped room of one sector whose
// floor is `floor` and whose ceiling is `ceiling`, with a player start.
WadBuilder& addLRoomMap(WadBuilder& wad, std::string_view floor, std::string_view ceiling) {
    static const int kCorners[6][2] = {{0, 0}, {0, 512}, {256, 512}, {256, 256}, {512, 256}, {512, 0}};
    const int corners = 6;
    Bytes things, linedefs, sidedefs, vertexes, sectors;
    for (int v : {128, 128, 90, 1, 7}) appendLe16(things, v);  // x, y, angle, player 1 start, all skills
    // The corners run clockwise, which puts the front side of each line inside.
    for (int i = 0; i < corners; ++i) {
        for (int v : {i, (i + 1) % corners, 1, 0, 0, i, 0xffff})
            appendLe16(linedefs, v);  // blocking, one-sided
        appendLe16(sidedefs, 0);
        appendLe16(sidedefs, 0);
        appendName8(sidedefs, "-");
        appendName8(sidedefs, "-");
        appendName8(sidedefs, "STARTAN3");
        appendLe16(sidedefs, 0);
        appendLe16(vertexes, kCorners[i][0]);
        appendLe16(vertexes, kCorners[i][1]);
    }
    appendLe16(sectors, 0);
    appendLe16(sectors, 128);
    appendName8(sectors, floor);
    appendName8(sectors, ceiling);
    for (int v : {192, 0, 0}) appendLe16(sectors, v);  // light, special, tag
    wad.add("MAP01").add("THINGS", things).add("LINEDEFS", linedefs).add("SIDEDEFS", sidedefs);
    wad.add("VERTEXES", vertexes).addAll({"SEGS", "SSECTORS", "NODES"}).add("SECTORS", sectors);
    return wad.addAll({"REJECT", "BLOCKMAP"});
}

// A single-player demo of MAP01 in the format of Doom 1.9: the header, then
// four bytes per tic (forward move, side move, turn, buttons), then the end
// marker. The player walks ahead, then turns.
Bytes walkingDemo() {
    Bytes demo = {109, 2, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0};  // version, skill, episode, map, ..., players
    for (int tic = 0; tic < 70; ++tic) demo.insert(demo.end(), {25, 0, 0, 0});
    for (int tic = 0; tic < 30; ++tic) demo.insert(demo.end(), {0, 0, 4, 0});
    demo.push_back(0x80);
    return demo;
}

// The number of tics of a demo in the format above, which is the engine's
// gametic count when it plays the demo to its end.
std::string demoTics(const Bytes& demo) {
    if (demo.size() < 14) return {};
    const std::size_t players = demo[9] + demo[10] + demo[11] + demo[12];
    if (players == 0) return {};
    return std::to_string((demo.size() - 14) / (4 * players));
}

// Where the names lie in a WAD: their positions, in order.
std::map<std::string, std::vector<std::size_t>> positionsOf(const WadFile& wad) {
    std::map<std::string, std::vector<std::size_t>> positions;
    const std::vector<std::string> names = entryNames(wad);
    for (std::size_t i = 0; i < names.size(); ++i) positions[names[i]].push_back(i);
    return positions;
}

TEST(ClientsChocolateDoom, PlaysTheDemosOfAFlatsModMergedWithTheIwad) {
    if (!haveEngine()) GTEST_SKIP() << "chocolate-doom, xvfb-run, xauth or timeout is not installed";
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

        const ToolResult played = playDemo(dir.path(), out, "demo1");
        EXPECT_EQ(timedGametics(played.out), iwadTics) << played.out;
        // Mod first, MAP01 is the mod's: its demo plays there to its end.
        if (modFirst) {
            const ToolResult own = playDemo(dir.path(), out, "lwdemo");
            EXPECT_EQ(timedGametics(own.out), demoTics(demo)) << own.out;
        }
    }
}

}  // namespace
}  // namespace lumpweld::test
