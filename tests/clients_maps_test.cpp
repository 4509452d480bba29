// Map packs as mappers make them, merged and handed to the programs that make
// and read them: glbsp and zdbsp add GL nodes after the ACS source of
// Hexen-format maps, and each map must keep its own source and nodes, as a
// reader of the output written plainly here and DeuTex's listing show; Woof
// and dsda-doom must follow the UMAPINFO of each pack for its own maps. Each
// test skips when its program or the Freedoom game data is not installed.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/Clients.h"
#include "support/Platform.h"
#include "support/RunBinary.h"
#include "support/WadBuilder.h"

namespace lumpweld::test {
namespace {

// An entry as a plain reader of the file sees it.
struct Entry {
    std::string name;
    Bytes data;
    bool operator==(const Entry&) const = default;
};
using Entries = std::vector<Entry>;

void PrintTo(const Entry& e, std::ostream* os) {
    *os << e.name << " (" << e.data.size() << " bytes)";
}

// The directory of a WAD file read from its bytes, as the format lays it out:
// the count and the directory's place in the header, 16-byte records.
Entries readDirectory(const fs::path& path) {
    const Bytes file = readFile(path);
    Entries entries;
    if (file.size() < 12) return entries;
    const std::uint32_t count = le32At(file.data() + 4);
    const std::uint32_t directory = le32At(file.data() + 8);
    for (std::uint32_t i = 0; i < count && directory + 16 * (i + 1) <= file.size(); ++i) {
        const std::uint8_t* record = file.data() + directory + 16 * i;
        const std::uint32_t pos = le32At(record);
        const std::uint32_t size = le32At(record + 4);
        std::string name(reinterpret_cast<const char*>(record + 8), 8);
        name.resize(name.find('\0') == std::string::npos ? 8 : name.find('\0'));
        entries.push_back({name, Bytes(file.begin() + pos, file.begin() + pos + size)});
    }
    return entries;
}

// The entries of the map whose marker is `marker`, up to the next marker.
Entries mapEntries(const Entries& wad, const std::string& marker) {
    Entries map;
    for (const Entry& e : wad) {
        if (!map.empty() && isMapMarker(e.name)) break;
        if (!map.empty() || e.name == marker) map.push_back(e);
    }
    return map;
}

Entries join(std::initializer_list<Entries> parts) {
    Entries all;
    for (const Entries& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::string name8(std::string_view name) {
    std::string padded(name);
    padded.resize(8, '\0');
    return padded;
}

// A Hexen-format map without nodes: an L-shaped room of arms `arm` units
// wide whose corners run clockwise, a player start, an empty compiled script
// and its ACS source.
WadBuilder& addHexenRoom(WadBuilder& wad, std::string_view marker, int arm, std::string_view scripts) {
    const std::vector<std::array<int, 2>> corners = {{0, 0},     {0, 2 * arm},   {arm, 2 * arm},
                                                     {arm, arm}, {2 * arm, arm}, {2 * arm, 0}};
    Bytes things, linedefs, sidedefs, vertexes, sectors, behavior;
    // tid, x, y, height, angle, player 1 start, every skill and mode; no special
    for (int v : {0, 128, 128, 0, 90, 1, 0x707}) appendLe16(things, static_cast<std::uint16_t>(v));
    things.resize(things.size() + 6);
    const auto count = static_cast<int>(corners.size());
    for (int i = 0; i < count; ++i) {
        for (int v : {i, (i + 1) % count, 1}) appendLe16(linedefs, static_cast<std::uint16_t>(v));
        linedefs.resize(linedefs.size() + 6);  // special and its five arguments
        appendLe16(linedefs, static_cast<std::uint16_t>(i));
        appendLe16(linedefs, 0xffff);
        appendLe32(sidedefs, 0);
        appendText(sidedefs, name8("-") + name8("-") + name8("STARTAN3"));
        appendLe16(sidedefs, 0);
        appendLe16(vertexes, static_cast<std::uint16_t>(corners[static_cast<std::size_t>(i)][0]));
        appendLe16(vertexes, static_cast<std::uint16_t>(corners[static_cast<std::size_t>(i)][1]));
    }
    appendLe16(sectors, 0);
    appendLe16(sectors, 128);
    appendText(sectors, name8("FLOOR0_1") + name8("CEIL1_1"));
    for (int v : {192, 0, 0}) appendLe16(sectors, static_cast<std::uint16_t>(v));
    appendText(behavior, std::string("ACS\0", 4));
    for (std::uint32_t v : {8u, 0u, 0u}) appendLe32(behavior, v);  // directory at 8: no scripts, no strings
    wad.add(marker).add("THINGS", things).add("LINEDEFS", linedefs).add("SIDEDEFS", sidedefs);
    wad.add("VERTEXES", vertexes).addAll({"SEGS", "SSECTORS", "NODES"}).add("SECTORS", sectors);
    return wad.addAll({"REJECT", "BLOCKMAP"}).add("BEHAVIOR", behavior).add("SCRIPTS", scripts);
}

struct NodeBuilder {
    const char* label;
    const char* program;
    std::vector<std::string> args;  // then the input and the output
};

void PrintTo(const NodeBuilder& builder, std::ostream* os) {
    *os << builder.program;
}

class ClientsHexenPack : public testing::TestWithParam<NodeBuilder> {};

INSTANTIATE_TEST_SUITE_P(, ClientsHexenPack,
                         testing::Values(NodeBuilder{"Glbsp", "glbsp", {"-q"}},
                                         NodeBuilder{"Zdbsp", "zdbsp", {"-g"}}),
                         [](const testing::TestParamInfo<NodeBuilder>& info) { return info.param.label; });

TEST_P(ClientsHexenPack, EveryMapKeepsItsOwnScriptsAndGlNodes) {
    if (kWindows) GTEST_SKIP() << kLinuxClients;
    const NodeBuilder& builder = GetParam();
    const std::string program = findTool(builder.program);
    if (program.empty() || findTool("timeout").empty())
        GTEST_SKIP() << builder.program << " or timeout is not installed";

    TempDir dir;
    // Two maps of different shapes, so that their nodes differ, each with
    // its own script source.
    WadBuilder source;
    addHexenRoom(source, "MAP01", 256, "#include \"zcommon.acs\"\nscript 1 OPEN { print(s:\"one\"); }\n");
    addHexenRoom(source, "MAP02", 384, "#include \"zcommon.acs\"\nscript 2 OPEN { print(s:\"two\"); }\n");
    source.write(dir / "source.wad");
    std::vector<std::string> args = builder.args;
    if (std::string_view(builder.program) == "glbsp")
        args.insert(args.end(), {"source.wad", "-o", "pack.wad"});
    else
        args.insert(args.end(), {"-o", "pack.wad", "source.wad"});
    ToolResult built = runTool(program, args, dir.path());
    ASSERT_EQ(built.status, 0) << built.out;

    // The builder puts each map's GL block after its SCRIPTS.
    const Entries pack = readDirectory(dir / "pack.wad");
    const Entries map01 = mapEntries(pack, "MAP01");
    const Entries map02 = mapEntries(pack, "MAP02");
    for (const Entries* map : {&map01, &map02}) {
        ASSERT_GE(map->size(), 15u);
        ASSERT_EQ((*map)[12].name, "SCRIPTS");
        ASSERT_EQ((*map)[13].name, "GL_" + map->front().name);
    }
    ASSERT_EQ(pack, join({map01, map02}));
    ASSERT_NE(map01[14].data, map02[14].data) << "the maps' GL nodes must differ";

    // Another pack that holds MAP01, a Doom-format map.
    WadBuilder other;
    addRoomMap(other, {{0, 0}, {0, 384}, {384, 384}, {384, 0}}, "FLOOR0_1", "CEIL1_1", "STARTAN3");
    other.write(dir / "other.wad");
    const Entries otherMap = readDirectory(dir / "other.wad");

    const std::string deutex = findTool("deutex");
    const std::string doom2 = gameDataPath("freedoom2.wad");
    if (!deutex.empty() && !doom2.empty()) {
        fs::create_directory(dir / "main");
        fs::create_symlink(doom2, dir / "main" / "doom2.wad");
    }
    struct Order {
        std::vector<std::string> inputs;
        Entries output;
    };
    for (const Order& order : {Order{{"other.wad", "pack.wad"}, join({otherMap, map02})},
                               Order{{"pack.wad", "other.wad"}, join({map01, map02})}}) {
        SCOPED_TRACE(order.inputs[0] + " first");
        RunResult merged = runBinary(mergeArgs(order.inputs), dir.path());
        ASSERT_EQ(merged.status, 0) << merged.out;
        // Each map whole from the first input that has it, with its own
        // script source and GL nodes, and nothing of the map left out.
        EXPECT_EQ(readDirectory(dir / "out.wad"), order.output);

        if (deutex.empty() || doom2.empty()) continue;
        // DeuTex files every entry of a map under that map.
        ToolResult listing = runTool(deutex, {"-doom2", "main", "-wadir", "out.wad"}, dir.path());
        ASSERT_EQ(listing.status, 0) << listing.out;
        std::map<std::string, std::vector<std::string>> byMap;
        for (const std::string& line : linesOf(listing.out)) {
            const std::size_t tab = line.find('\t');
            if (tab == std::string::npos || line.empty() || line[0] == ' ') continue;
            byMap[line.substr(tab + 1)].push_back(line.substr(0, line.find(' ')));
        }
        std::vector<std::string> names01, names02;
        for (const Entry& e : mapEntries(order.output, "MAP01")) names01.push_back(e.name);
        for (const Entry& e : mapEntries(order.output, "MAP02")) names02.push_back(e.name);
        EXPECT_EQ(byMap["Level Map 1"], names01) << listing.out;
        EXPECT_EQ(byMap["Level Map 2"], names02) << listing.out;
    }
}

// ---- UMAPINFO in the engines that read it ----------------------------------

// A Doom-format map of one square room with a player start that faces a line
// across the room, which ends the level when walked over.
WadBuilder& addExitRoom(WadBuilder& wad, std::string_view marker) {
    Bytes things, linedefs, sidedefs, vertexes, sectors;
    for (int v : {256, 128, 90, 1, 7}) appendLe16(things, static_cast<std::uint16_t>(v));
    const std::vector<std::array<int, 2>> corners = {{0, 0},   {0, 512},  {512, 512},
                                                     {512, 0}, {64, 300}, {448, 300}};
    for (const auto& [x, y] : corners) {
        appendLe16(vertexes, static_cast<std::uint16_t>(x));
        appendLe16(vertexes, static_cast<std::uint16_t>(y));
    }
    // Four one-sided walls, then the exit line (two-sided, W1 exit level).
    for (int i = 0; i < 4; ++i)
        for (int v : {i, (i + 1) % 4, 1, 0, 0, i, 0xffff})
            appendLe16(linedefs, static_cast<std::uint16_t>(v));
    for (int v : {4, 5, 4, 52, 0, 4, 5}) appendLe16(linedefs, static_cast<std::uint16_t>(v));
    for (int s = 0; s < 6; ++s) {
        appendLe32(sidedefs, 0);
        appendText(sidedefs, name8("-") + name8("-") + name8(s < 4 ? "STARTAN3" : "-"));
        appendLe16(sidedefs, 0);
    }
    appendLe16(sectors, 0);
    appendLe16(sectors, 128);
    appendText(sectors, name8("FLOOR0_1") + name8("CEIL1_1"));
    for (int v : {192, 0, 0}) appendLe16(sectors, static_cast<std::uint16_t>(v));
    wad.add(marker).add("THINGS", things).add("LINEDEFS", linedefs).add("SIDEDEFS", sidedefs);
    wad.add("VERTEXES", vertexes).addAll({"SEGS", "SSECTORS", "NODES"}).add("SECTORS", sectors);
    return wad.addAll({"REJECT", "BLOCKMAP"});
}

// A demo of MAP01 that walks over the exit line of each of three rooms in
// turn, and in each intermission taps use until the next map is on.
Bytes exitingDemo() {
    Bytes demo = {109, 2, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0};  // version, skill, episode, map, ..., players
    for (int level = 0; level < 3; ++level) {
        for (int tic = 0; tic < 60; ++tic) demo.insert(demo.end(), {25, 0, 0, 0});
        for (int tap = 0; tap < 12; ++tap) {
            demo.insert(demo.end(), {0, 0, 0, 2});
            for (int tic = 0; tic < 9; ++tic) demo.insert(demo.end(), {0, 0, 0, 0});
        }
    }
    demo.push_back(0x80);
    return demo;
}

// The maps an engine's level statistics (-levelstat) list as finished, in order.
std::vector<std::string> finishedMaps(const fs::path& dir) {
    std::vector<std::string> maps;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename() == "levelstat.txt") {
            const Bytes text = readFile(e.path());
            for (const std::string& line : linesOf(std::string(text.begin(), text.end())))
                if (!line.empty()) maps.push_back(line.substr(0, line.find(' ')));
        }
    return maps;
}

using ClientsUmapinfo = EngineTest;

INSTANTIATE_TEST_SUITE_P(, ClientsUmapinfo, testing::Values(kEngines[2], kDsda),
                         [](const testing::TestParamInfo<Engine>& info) { return info.param.label; });

TEST_P(ClientsUmapinfo, EachPackSendsItsOwnMapToTheMapItNames) {
    const std::string zdbsp = findTool("zdbsp");
    if (zdbsp.empty()) GTEST_SKIP() << "zdbsp is not installed";
    TempDir dir;
    // Pack A: MAP01, its UMAPINFO and the demo. Pack B: MAP02 and MAP05, and
    // a UMAPINFO that sends MAP02 on to MAP05, and MAP01, which A has, to
    // MAP09. Each level the demo finishes is one exit room.
    WadBuilder roomsA, roomsB;
    addExitRoom(roomsA, "MAP01").write(dir / "a-rooms.wad");
    addExitRoom(addExitRoom(roomsB, "MAP02"), "MAP05").write(dir / "b-rooms.wad");
    for (const char* pack : {"a", "b"}) {
        const std::string rooms = std::string(pack) + "-rooms.wad";
        ToolResult built = runTool(zdbsp, {"-o", std::string(pack) + "-nodes.wad", rooms}, dir.path());
        ASSERT_EQ(built.status, 0) << built.out;
    }
    const Bytes demo = exitingDemo();
    WadBuilder packA, packB;
    for (const Entry& e : readDirectory(dir / "a-nodes.wad")) packA.add(e.name, e.data);
    packA.add("UMAPINFO", "map MAP01 { levelname = \"Pack A, map 1\" }\n").add("LWDEMO", demo);
    packA.write(dir / "a.wad");
    for (const Entry& e : readDirectory(dir / "b-nodes.wad")) packB.add(e.name, e.data);
    packB.add("UMAPINFO",
              "map MAP02 { levelname = \"Pack B, map 2\" next = \"MAP05\" }\n"
              "map MAP01 { next = \"MAP09\" }\n");
    packB.write(dir / "b.wad");

    RunResult merged = runBinary(mergeArgs({"a.wad", "b.wad", doom2_}), dir.path());
    ASSERT_EQ(merged.status, 0) << merged.out;
    const ToolResult played =
        runEngine(GetParam(), dir.path(), "out.wad", {"-timedemo", "lwdemo", "-levelstat"});
    EXPECT_EQ(timedGametics(played.out), demoTics(demo)) << played.out;
    // MAP01 goes on to MAP02 as A's block leaves it, MAP02 to MAP05 as B's
    // block says.
    EXPECT_EQ(finishedMaps(dir.path()), (std::vector<std::string>{"MAP01", "MAP02", "MAP05"})) << played.out;
}

}  // namespace
}  // namespace lumpweld::test
