#include "support/Clients.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "support/Platform.h"
#include "support/Textures.h"

namespace lumpweld::test {

namespace {

// Every external run is cut off after this many seconds, so that a hanging
// program fails its test instead of stalling the whole suite.
constexpr const char* kToolTimeout = "120";

bool isDigit(char c, char low = '0') {
    return c >= low && c <= '9';
}

}  // namespace

// Looks for a program on PATH and in /usr/games, where Debian puts the games'
// programs; empty when it is not found.
std::string findTool(const std::string& name) {
    if (kWindows) return {};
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

// Runs program with args in folder cwd under `timeout`, with extra environment
// variables.
ToolResult runTool(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
                   const std::vector<std::pair<std::string, std::string>>& env) {
    // A program that ignores the first signal gets a second one that ends it.
    std::vector<std::string> words{"-k", "5", kToolTimeout, program};
    words.insert(words.end(), args.begin(), args.end());
#ifdef _WIN32
    (void)cwd;
    (void)env;
    throw std::logic_error(kLinuxClients);
#else
    return runProgram(findTool("timeout"), words, cwd, [&env] {
        ::dup2(1, 2);
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    });
#endif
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

void PrintTo(const Engine& engine, std::ostream* os) {
    *os << engine.program;
}

// Why `engine` cannot run here, or empty when it can.
std::string missingForEngine(const Engine& engine) {
    if (kWindows) return kLinuxClients;
    for (const char* tool : {engine.program, "xvfb-run", "xauth", "timeout"})
        if (findTool(tool).empty()) return std::string(tool) + " is not installed";
    return {};
}

ToolResult runEngine(const Engine& engine, const fs::path& dir, const std::string& iwad,
                     const std::vector<std::string>& args, const char* stopAfter) {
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

std::size_t countNamesStarting(const WadFile& wad, const std::string& prefix) {
    const std::vector<std::string> names = entryNames(wad);
    return static_cast<std::size_t>(std::count_if(
        names.begin(), names.end(), [&](const std::string& n) { return n.starts_with(prefix); }));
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

// A Doom-format map without nodes: a room of one sector whose corners run
// clockwise, which puts the front side of each line inside; its floor is
// `floor`, its ceiling `ceiling`, its walls `wall`, with a player start.
WadBuilder& addRoomMap(WadBuilder& wad, const std::vector<std::array<int, 2>>& corners,
                       std::string_view floor, std::string_view ceiling, std::string_view wall,
                       std::string_view marker) {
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
                        std::string_view wall, std::string_view marker) {
    return addRoomMap(wad, {{0, 0}, {0, 512}, {256, 512}, {256, 256}, {512, 256}, {512, 0}}, floor, ceiling,
                      wall, marker);
}

// A single-player demo of MAPnn, `map` the number nn, in the format of Doom 1.9: the header, then
// four bytes per tic (forward move, side move, turn, buttons), then the end
// marker. The player walks ahead, then turns.
Bytes walkingDemo(std::uint8_t map) {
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

// The map of addLRoomMap with the node data zdbsp builds for it, written to
// `out` in dir.
void buildRoomWithNodes(const fs::path& dir, const std::string& out, std::string_view floor,
                        std::string_view wall, std::string_view marker) {
    const std::string zdbsp = findTool("zdbsp");
    WadBuilder map;
    addLRoomMap(map, floor, "CEIL1_1", wall, marker).write(dir / "room.wad");
    ToolResult built = runTool(zdbsp, {"-R", "-o", out, "room.wad"}, dir);
    ASSERT_EQ(built.status, 0) << built.out;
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

}  // namespace lumpweld::test
