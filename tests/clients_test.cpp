// Merged outputs handed to the programs that make and consume WAD files:
// glbsp and zdbsp build the node data of the inputs, DeuTex lists and checks
// the outputs, zdbsp rebuilds the nodes of their maps, and Debian's Doom
// engines (Chocolate Doom, Crispy Doom, Woof, dsda-doom) play demos and maps
// on them. Each test skips when its program or the Freedoom game data is not
// installed.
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

#include "support/RunBinary.h"
#include "support/Textures.h"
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
    // A program that ignores the first signal gets a second one that ends it.
    std::vector<std::string> words{"-k", "5", kToolTimeout, program};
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

// The number in the engine's "timed N gametics" line, or empty. Engines
// write it with a small or a capital T.
std::string timedGametics(std::string out) {
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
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

// A Doom engine from Debian, with the options of a quiet run in a window.
struct Engine {
    const char* label;  // for test names
    const char* program;
    std::vector<std::string> options;
};

void PrintTo(const Engine& engine, std::ostream* os) {
    *os << engine.program;
}

const Engine kChocolate = {"Chocolate", "chocolate-doom", {"-nosound", "-nomusic", "-nogui", "-window"}};
const Engine kDsda = {"Dsda", "dsda-doom", {"-nosound", "-nomusic", "-window"}};
const Engine kEngines[] = {
    kChocolate,
    {"Crispy", "crispy-doom", {"-nosound", "-nomusic", "-nogui", "-window"}},
    {"Woof", "woof", {"-nosound", "-nomusic", "-nogui", "-window"}},
    kDsda,
};

// Why `engine` cannot run here, or empty when it can.
std::string missingForEngine(const Engine& engine) {
    for (const char* tool : {engine.program, "xvfb-run", "xauth", "timeout"})
        if (findTool(tool).empty()) return std::string(tool) + " is not installed";
    return {};
}

// Runs `engine` under Xvfb on `iwad` (a path relative to dir, or absolute)
// with `args`, in a folder of its own inside dir that holds its home and XDG
// folders, so that no setting of the user's or of an earlier run counts.
// With `stopAfter` set, the engine is killed after that many seconds (an
// engine may hang in its own handler of a gentler signal); it then ends with
// kKilledStatus.
constexpr int kKilledStatus = 128 + SIGKILL;

ToolResult runEngine(const Engine& engine, const fs::path& dir, const std::string& iwad,
                     const std::vector<std::string>& args, const char* stopAfter = nullptr) {
    static int runs = 0;
    const fs::path run = dir / ("run" + std::to_string(++runs));
    const fs::path home = run / "home";
    fs::create_directories(home / ".config");
    fs::create_directories(home / ".local" / "share");
    fs::create_directories(home / "runtime");
    fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    // dsda-doom takes -timedemo only for a demo file in its working folder;
    // an empty one lets it play the lump of that name.
    const auto demo = std::find(args.begin(), args.end(), "-timedemo");
    if (std::string_view(engine.program) == kDsda.program && demo != args.end() && demo + 1 != args.end())
        writeFile(run / (*(demo + 1) + ".lmp"), {});
    const std::vector<std::pair<std::string, std::string>> env = {
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", (home / ".config").string()},
        {"XDG_DATA_HOME", (home / ".local" / "share").string()},
        {"XDG_RUNTIME_DIR", (home / "runtime").string()},
    };
    // xvfb-run takes the first display number from its start that has no
    // lock file; runs of other test processes that start at the same moment
    // would pick the same one, so each process starts at a number of its own.
    const std::string firstDisplay = std::to_string(100 + ::getpid() % 5000);
    std::vector<std::string> words = {"-a", "-n", firstDisplay, "-s", "-screen 0 640x480x24"};
    if (stopAfter) words.insert(words.end(), {findTool("timeout"), "-s", "KILL", stopAfter});
    words.insert(words.end(), {findTool(engine.program), "-iwad", fs::absolute(dir / iwad).string()});
    words.insert(words.end(), args.begin(), args.end());
    words.insert(words.end(), engine.options.begin(), engine.options.end());
    return runTool(findTool("xvfb-run"), words, run, env);
}

// Plays the demo lump `demo` of `iwad`. Engines end a timed demo after their
// "timed" line, some with an error exit, so only that line tells a demo
// played to its end.
ToolResult playDemo(const Engine& engine, const fs::path& dir, const std::string& iwad,
                    const std::string& demo) {
    return runEngine(engine, dir, iwad, {"-timedemo", demo});
}

// Starts MAP01 of `iwad`, which an engine loads at once; one that is still
// running seconds later has loaded it, and is stopped (kKilledStatus).
ToolResult runMap01(const Engine& engine, const fs::path& dir, const std::string& iwad) {
    return runEngine(engine, dir, iwad, {"-warp", "1", "-skill", "3"}, "5");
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

// A Doom-format map without nodes: a room of one sector whose corners run
// clockwise, which puts the front side of each line inside; its floor is
// `floor`, its ceiling `ceiling`, its walls `wall`, with a player start.
WadBuilder& addRoomMap(WadBuilder& wad, const std::vector<std::array<int, 2>>& corners,
                       std::string_view floor, std::string_view ceiling, std::string_view wall,
                       std::string_view marker = "MAP01") {
    Bytes things, linedefs, sidedefs, vertexes, sectors;
    for (int v : {128, 128, 90, 1, 7}) appendLe16(things, v);  // x, y, angle, player 1 start, all skills
    const int count = static_cast<int>(corners.size());
    for (int i = 0; i < count; ++i) {
        for (int v : {i, (i + 1) % count, 1, 0, 0, i, 0xffff})
            appendLe16(linedefs, static_cast<std::uint16_t>(v));  // blocking, one-sided
        appendLe16(sidedefs, 0);
        appendLe16(sidedefs, 0);
        appendName8(sidedefs, "-");
        appendName8(sidedefs, "-");
        appendName8(sidedefs, wall);
        appendLe16(sidedefs, 0);
        appendLe16(vertexes, static_cast<std::uint16_t>(corners[static_cast<std::size_t>(i)][0]));
        appendLe16(vertexes, static_cast<std::uint16_t>(corners[static_cast<std::size_t>(i)][1]));
    }
    appendLe16(sectors, 0);
    appendLe16(sectors, 128);
    appendName8(sectors, floor);
    appendName8(sectors, ceiling);
    for (int v : {192, 0, 0}) appendLe16(sectors, v);  // light, special, tag
    wad.add(marker).add("THINGS", things).add("LINEDEFS", linedefs).add("SIDEDEFS", sidedefs);
    wad.add("VERTEXES", vertexes).addAll({"SEGS", "SSECTORS", "NODES"}).add("SECTORS", sectors);
    return wad.addAll({"REJECT", "BLOCKMAP"});
}

// The map of addRoomMap in an L-shaped room, which needs nodes.
WadBuilder& addLRoomMap(WadBuilder& wad, std::string_view floor, std::string_view ceiling,
                        std::string_view wall = "STARTAN3", std::string_view marker = "MAP01") {
    return addRoomMap(wad, {{0, 0}, {0, 512}, {256, 512}, {256, 256}, {512, 256}, {512, 0}}, floor, ceiling,
                      wall, marker);
}

// A single-player demo of MAPnn, `map` the number nn, in the format of Doom 1.9: the header, then
// four bytes per tic (forward move, side move, turn, buttons), then the end
// marker. The player walks ahead, then turns.
Bytes walkingDemo(std::uint8_t map = 1) {
    Bytes demo = {109, 2, 1, map, 0, 0, 0, 0, 0, 1, 0, 0, 0};  // version, skill, episode, map, ..., players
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

// Each engine of the table plays the merged outputs; a row skips when its
// engine is not installed.
class ClientsEngines : public testing::TestWithParam<Engine> {
   protected:
    void SetUp() override {
        if (const std::string missing = missingForEngine(GetParam()); !missing.empty())
            GTEST_SKIP() << missing;
        doom2_ = gameDataPath("freedoom2.wad");
        if (doom2_.empty()) GTEST_SKIP() << "the Freedoom game data is not installed";
    }

    // Plays the demo lump `demo` of `wad`, which must play to its end:
    // `tics` gametics, with no `unwanted` text on the way.
    void expectDemoPlays(const fs::path& dir, const std::string& wad, const std::string& demo,
                         const std::string& tics, std::string_view unwanted = {}) {
        const ToolResult played = playDemo(GetParam(), dir, wad, demo);
        EXPECT_EQ(timedGametics(played.out), tics) << played.out;
        if (!unwanted.empty()) {
            EXPECT_EQ(played.out.find(unwanted), std::string::npos) << played.out;
        }
    }

    std::string doom2_;
};

INSTANTIATE_TEST_SUITE_P(, ClientsEngines, testing::ValuesIn(kEngines),
                         [](const testing::TestParamInfo<Engine>& info) { return info.param.label; });

// The map of addLRoomMap with the node data zdbsp builds for it, written to
// `out` in dir.
void buildRoomWithNodes(const fs::path& dir, const std::string& out, std::string_view floor,
                        std::string_view wall = "STARTAN3", std::string_view marker = "MAP01") {
    const std::string zdbsp = findTool("zdbsp");
    WadBuilder map;
    addLRoomMap(map, floor, "CEIL1_1", wall, marker).write(dir / "room.wad");
    ToolResult built = runTool(zdbsp, {"-R", "-o", out, "room.wad"}, dir);
    ASSERT_EQ(built.status, 0) << built.out;
}

TEST_P(ClientsEngines, PlaysAFlatsModBuiltByDeutexMergedBeforeAndAfterTheIwad) {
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

// A Doom picture `width` by `height` pixels of stripes, each column one post.
Bytes stripedPatch(int width, int height) {
    Bytes patch;
    for (int v : {width, height, 0, 0}) appendLe16(patch, static_cast<std::uint16_t>(v));
    const std::size_t columnSize = 5 + static_cast<std::size_t>(height);
    for (int x = 0; x < width; ++x)
        appendLe32(patch, static_cast<std::uint32_t>(8 + 4 * width + x * columnSize));
    for (int x = 0; x < width; ++x) {
        patch.insert(patch.end(), {0, static_cast<std::uint8_t>(height), 0});
        for (int y = 0; y < height; ++y) patch.push_back(static_cast<std::uint8_t>(x / 8 % 2 ? 176 : 112));
        patch.insert(patch.end(), {0, 0xff});
    }
    return patch;
}

// One texture record: its name and size, then per patch its place and number.
void appendTexture(Bytes& lump, std::string_view name, int width, int height,
                   const std::vector<std::array<int, 3>>& patches) {
    appendName8(lump, name);
    appendLe32(lump, 0);
    for (int v : {width, height}) appendLe16(lump, static_cast<std::uint16_t>(v));
    appendLe32(lump, 0);
    appendLe16(lump, static_cast<std::uint16_t>(patches.size()));
    for (const auto& [x, y, number] : patches)
        for (int v : {x, y, number, 1, 0}) appendLe16(lump, static_cast<std::uint16_t>(v));
}

// A texture mod as mod authors make them: its own PNAMES, which is the
// IWAD's list after one new name, so that every number of the IWAD's names
// is one higher than in the IWAD and the last is past the end of the IWAD's
// list; the new patch; a TEXTURE2 with a new texture of the new patch and the
// IWAD's last patch; then `map`, which walls a room with it, and a demo.
WadBuilder textureMod(const WadFile& iwad, const WadFile& map, const Bytes& demo) {
    const Bytes iwadNames = bytesNamed(iwad, "PNAMES");
    const std::optional<std::vector<std::string>> names = patchNames(iwadNames);
    Bytes pnames;
    appendLe32(pnames, static_cast<std::uint32_t>(names ? names->size() + 1 : 0));
    appendName8(pnames, "LWPATCH");
    if (names) pnames.insert(pnames.end(), iwadNames.begin() + 4, iwadNames.begin() + 4 + 8 * names->size());
    Bytes texture2;
    appendLe32(texture2, 1);
    appendLe32(texture2, 8);
    const int last = names ? static_cast<int>(names->size()) : 0;
    appendTexture(texture2, "LWTEX", 128, 128, {{0, 0, 0}, {64, 0, last}});

    WadBuilder mod;
    mod.add("PNAMES", pnames).add("TEXTURE2", texture2);
    mod.add("P_START").add("LWPATCH", stripedPatch(64, 128)).add("P_END");
    for (const LumpEntry& e : map.lumps()) mod.add(nameText(e.name), bytesOf(e));
    return mod.add("LWDEMO", demo);
}

TEST_P(ClientsEngines, PlaysATextureModMergedAfterTheIwadWithoutMissingPatches) {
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
