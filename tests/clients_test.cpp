// Merged outputs handed to the programs that consume WAD files: DeuTex lists
// and checks them, zdbsp rebuilds the nodes of their maps and Chocolate Doom
// plays a demo on them. Each test skips when its program or the Freedoom game
// data is not installed.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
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

const std::vector<std::string> kMapData = {"THINGS",   "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS",
                                           "SSECTORS", "NODES",    "SECTORS",  "REJECT",   "BLOCKMAP"};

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

struct ToolResult {
    std::string out;  // standard output and standard error together
    int status = -1;  // -1 when the program was ended by a signal
};

// Runs program with args in folder cwd under `timeout`, with extra environment
// variables. Both output streams go to one log file, read back at the end.
ToolResult runTool(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
                   const std::vector<std::pair<std::string, std::string>>& env = {}) {
    static int runs = 0;
    const fs::path log = cwd / ("tool-" + std::to_string(++runs) + ".log");
    std::vector<std::string> words{findTool("timeout"), kToolTimeout, program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
        int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = ::open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0)
        if (errno != EINTR) return {};
    ToolResult result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    Bytes bytes = readFile(log);
    result.out.assign(bytes.begin(), bytes.end());
    return result;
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

bool isDigit(char c, char low = '0') { return c >= low && c <= '9'; }

// MAPnn or ExMy.
bool isMapMarker(const std::string& name) {
    if (name.size() == 5 && name.starts_with("MAP")) return isDigit(name[3]) && isDigit(name[4]);
    return name.size() == 4 && name[0] == 'E' && isDigit(name[1], '1') && name[2] == 'M' && isDigit(name[3], '1');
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
WadBuilder& addMapCopy(WadBuilder& pwad, const WadFile& source, const std::string& from, const std::string& marker) {
    const std::vector<LumpEntry>& lumps = source.lumps();
    for (std::size_t i = 0; i < lumps.size(); ++i) {
        if (nameText(lumps[i].name) != from) continue;
        pwad.add(marker);
        for (std::size_t k = 1; k <= kMapData.size() && i + k < lumps.size(); ++k) {
            const LumpEntry& e = lumps[i + k];
            pwad.add(nameText(e.name), Bytes(e.data.get(), e.data.get() + e.size));
        }
        break;
    }
    return pwad;
}

TEST(ClientsDeutex, MergedFreedoomSetListsAndChecksClean) {
    const std::string deutex = findTool("deutex");
    if (deutex.empty() || findTool("timeout").empty()) GTEST_SKIP() << "deutex or timeout is not installed";
    const std::vector<std::string> inputs = {gameDataPath("freedoom1.wad"), gameDataPath("freedoom2.wad"),
                                             gameDataPath("freedm.wad")};
    for (const std::string& input : inputs)
        if (input.empty()) GTEST_SKIP() << "the Freedoom game data is not installed";

    TempDir dir;
    RunResult merged = runBinary({"-i", inputs[0], "-i", inputs[1], "-i", inputs[2], "-o", "merged.wad"}, dir.path());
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
    std::map<std::string, int> count;      // entries per name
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
    for (const std::string& name : kMapData) EXPECT_EQ(count[name], static_cast<int>(expectedMaps.size())) << name;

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
        EXPECT_NE(rebuilt.out.find("----" + marker + "----"), std::string::npos) << marker << " was not built";

    const WadFile result = loadWad(dir / "rebuilt.wad");
    EXPECT_EQ(mapMarkers(result), markers);
    expectWholeMaps(result, markers);
    // The map built is the pack's: its THINGS are those of the IWAD's MAP02.
    auto thingsAfter = [](const WadFile& wad, const std::string& marker) {
        const std::vector<LumpEntry>& lumps = wad.lumps();
        for (std::size_t i = 0; i + 1 < lumps.size(); ++i)
            if (nameText(lumps[i].name) == marker) {
                const LumpEntry& things = lumps[i + 1];
                return Bytes(things.data.get(), things.data.get() + things.size);
            }
        return Bytes();
    };
    EXPECT_EQ(thingsAfter(result, "MAP01"), thingsAfter(iwad, "MAP02"));
}

TEST(ClientsChocolateDoom, PlaysTheDemoOfAMergedIwadAsOnTheIwadItself) {
    const std::string engine = findTool("chocolate-doom");
    const std::string xvfbRun = findTool("xvfb-run");
    if (engine.empty() || xvfbRun.empty() || findTool("xauth").empty() || findTool("timeout").empty())
        GTEST_SKIP() << "chocolate-doom, xvfb-run, xauth or timeout is not installed";
    const std::string doom2 = gameDataPath("freedoom2.wad");
    if (doom2.empty()) GTEST_SKIP() << "the Freedoom game data is not installed";

    TempDir dir;
    fs::create_directories(dir / "home");
    const std::vector<std::pair<std::string, std::string>> env = {
        {"HOME", (dir / "home").string()},
        {"XDG_CONFIG_HOME", (dir / "home" / ".config").string()},
        {"XDG_DATA_HOME", (dir / "home" / ".local" / "share").string()},
    };
    // The engine ends a timed demo with an error exit after its "timed" line.
    auto playDemo = [&](const std::string& iwad, std::string& gametics) {
        ToolResult run = runTool(xvfbRun, {"-a", engine, "-iwad", iwad, "-timedemo", "demo1", "-nosound", "-nomusic",
                                           "-nogui"},
                                 dir.path(), env);
        gametics = timedGametics(run.out);
        return run.out;
    };

    std::string expected;
    std::string reference = playDemo(doom2, expected);
    if (expected.empty()) GTEST_SKIP() << "the engine does not play the demo of the IWAD itself here:\n" << reference;

    // A PWAD with a lump of its own and copies of IWAD data under new names,
    // which compaction stores once with the IWAD's bytes.
    const WadFile iwad = loadWad(doom2);
    WadBuilder pwad;
    pwad.add("LWREADME", "merged by lumpweld\n");
    for (const LumpEntry& e : iwad.lumps()) {
        const std::string name = nameText(e.name);
        if (name == "PLAYPAL" || name == "TITLEPIC") pwad.add("LW" + name.substr(0, 6), Bytes(e.data.get(), e.data.get() + e.size));
    }
    pwad.write(dir / "extra.wad");
    RunResult merged = runBinary({"-c", "-i", doom2, "-i", "extra.wad", "-o", "merged.wad"}, dir.path());
    ASSERT_EQ(merged.status, 0) << merged.out;
    EXPECT_NE(merged.out.find("Entries deduplicated : "), std::string::npos) << merged.out;
    Bytes header = readFile(dir / "merged.wad");
    ASSERT_GE(header.size(), 4u);
    EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "IWAD");

    std::string gametics;
    std::string played = playDemo("merged.wad", gametics);
    EXPECT_EQ(gametics, expected) << played;
}

}  // namespace
}  // namespace lumpweld::test
