// Mods that engines read by their sprite frames, their marker spellings and
// their colormaps, merged and played in Debian's Doom engines: sprite frames
// split otherwise than the IWAD splits them, DeuTex mods merged without the
// IWAD and loaded over it with -file, and the Boom colormaps of two mods.
// Each test skips when its program or the Freedoom game data is not
// installed.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/Clients.h"
#include "support/RunBinary.h"
#include "support/WadBuilder.h"

namespace lumpweld::test {
namespace {

// The lines of an engine's output that speak of sprites, textures or patches:
// errors such as "R_InitSprites: Sprite TROO frame A has rotations and a
// rot=0 lump" or "R_TextureNumForName: GREENMAP not found", and warnings.
// The names of the files in dir, which the engine prints as it loads them,
// are left out of each line.
std::vector<std::string> spriteAndTextureLines(const std::string& out, const fs::path& dir) {
    std::vector<std::string> found;
    const std::string folder = fs::absolute(dir).string();
    for (const std::string& line : linesOf(out)) {
        std::string lower = line;
        for (std::size_t at = lower.find(folder); at != std::string::npos; at = lower.find(folder))
            lower.erase(at, lower.find_first_of(" \t", at) - at);
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        for (const char* word : {"sprite", "textur", "patch"})
            if (lower.find(word) != std::string::npos) {
                found.push_back(line);
                break;
            }
    }
    return found;
}

// The names of the entries of a WAD that begin with prefix.
std::set<std::string> namesStarting(const WadFile& wad, const std::string& prefix) {
    std::set<std::string> names;
    for (const std::string& name : entryNames(wad))
        if (name.starts_with(prefix)) names.insert(name);
    return names;
}

// Plays the demo lump `demo` with `files` loaded over the IWAD by -file: it
// must play to its end, `tics` gametics. Gives the lines about sprites,
// textures and patches.
std::vector<std::string> playOverTheIwad(const Engine& engine, const fs::path& dir, const std::string& iwad,
                                         const std::vector<std::string>& files, const std::string& demo,
                                         const std::string& tics) {
    std::vector<std::string> args = {"-file"};
    for (const std::string& file : files) args.push_back(fs::absolute(dir / file).string());
    args.insert(args.end(), {"-timedemo", demo});
    const ToolResult played = runEngine(engine, dir, iwad, args);
    EXPECT_EQ(timedGametics(played.out), tics) << played.out;
    return spriteAndTextureLines(played.out, dir);
}

using ClientsSprites = EngineTest;

INSTANTIATE_TEST_SUITE_P(, ClientsSprites, testing::ValuesIn(kEngines),
                         [](const testing::TestParamInfo<Engine>& info) { return info.param.label; });

// The IWAD draws the imp's frame A from TROOA1, TROOA2A8 ... TROOA5. One mod
// draws it from one rotation-0 entry, another splits the mirrored pair
// TROOA2A8 in two. Merged either way round, the output draws each view of the
// frame from one entry: the first input's.
TEST_P(ClientsSprites, FramesSplitOtherwiseThanTheIwadPlayInEitherOrder) {
    TempDir dir;
    const WadFile iwad = loadWad(doom2_);
    const std::set<std::string> iwadFrames = namesStarting(iwad, "TROOA");
    ASSERT_TRUE(iwadFrames.count("TROOA1") && iwadFrames.count("TROOA2A8")) << "the IWAD's imp frames";
    const Bytes picture = stripedPatch(40, 56);
    const Bytes demo = walkingDemo();
    WadBuilder().add("S_START").add("TROOA0", picture).add("S_END").add("LWDEMO", demo).write(dir / "a0.wad");
    WadBuilder()
        .add("S_START")
        .add("TROOA2", picture)
        .add("TROOA8", picture)
        .add("S_END")
        .add("LWDEMO", demo)
        .write(dir / "split.wad");
    std::set<std::string> splitFrames = iwadFrames;
    splitFrames.erase("TROOA2A8");
    splitFrames.insert({"TROOA2", "TROOA8"});

    struct Case {
        std::vector<std::string> inputs;
        std::set<std::string> frames;
    };
    const std::vector<Case> cases = {
        {{"a0.wad", doom2_}, {"TROOA0"}},
        {{doom2_, "a0.wad"}, iwadFrames},
        {{"split.wad", doom2_}, splitFrames},
        {{doom2_, "split.wad"}, iwadFrames},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputs[0] + " first");
        RunResult merged = runBinary(mergeArgs(c.inputs), dir.path());
        ASSERT_EQ(merged.status, 0) << merged.out;
        EXPECT_EQ(namesStarting(loadWad(dir / "out.wad"), "TROOA"), c.frames);
        const ToolResult played = playDemo(GetParam(), dir.path(), "out.wad", "lwdemo");
        EXPECT_EQ(timedGametics(played.out), demoTics(demo)) << played.out;
        EXPECT_EQ(spriteAndTextureLines(played.out, dir.path()), std::vector<std::string>()) << played.out;
    }
}

// DeuTex writes a sprite mod as SS_START ... SS_END and a flats mod as
// FF_START ... F_END. Loaded with -file over the IWAD, vanilla engines then
// take the IWAD's S_START or F_START as the start of the range and the mod's
// END marker as its end. Merged with a sound mod alone, the spellings must
// stay: a plain S_START or F_START would cut the IWAD's sprites or flats out
// of the range.
TEST_P(ClientsSprites, DeutexModsMergedWithASoundModLoadOverTheIwadAsTheirInputsDo) {
    const std::string deutex = findTool("deutex");
    if (deutex.empty()) GTEST_SKIP() << "deutex is not installed";
    TempDir dir;
    for (const char* folder : {"main", "sprites", "flats"}) fs::create_directory(dir / folder);
    fs::create_symlink(doom2_, dir / "main" / "doom2.wad");
    Bytes sprite = toBytes("P6\n32 48\n255\n");
    for (int p = 0; p < 32 * 48; ++p) sprite.insert(sprite.end(), {200, 40, 40});
    writeFile(dir / "sprites" / "lwspa0.ppm", sprite);
    Bytes flat = toBytes("P6\n64 64\n255\n");
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) flat.insert(flat.end(), {std::uint8_t(x * 4), std::uint8_t(y * 4), 96});
    writeFile(dir / "flats" / "lwflat.ppm", flat);
    writeFile(dir / "sprites.txt", toBytes("[sprites]\nLWSPA0\n"));
    writeFile(dir / "flats.txt", toBytes("[flats]\nLWFLAT\n"));
    for (const char* mod : {"sprites", "flats"}) {
        ToolResult built = runTool(
            deutex, {"-doom2", "main", "-build", std::string(mod) + ".txt", std::string(mod) + ".wad"},
            dir.path());
        ASSERT_EQ(built.status, 0) << built.out;
    }
    ASSERT_EQ(entryNames(loadWad(dir / "sprites.wad")),
              (std::vector<std::string>{"SS_START", "LWSPA0", "SS_END"}));
    ASSERT_EQ(entryNames(loadWad(dir / "flats.wad")),
              (std::vector<std::string>{"FF_START", "LWFLAT", "F_END"}));

    // A sound in the Doom format: format 3, the rate, the sample count, the
    // samples.
    Bytes sound;
    appendLe16(sound, 3);
    appendLe16(sound, 11025);
    appendLe32(sound, 2000);
    for (int i = 0; i < 2000; ++i) sound.push_back(static_cast<std::uint8_t>(i / 20 % 2 ? 188 : 68));
    WadBuilder().add("DSPISTOL", sound).write(dir / "sound.wad");
    const Bytes demo = walkingDemo();
    WadBuilder().add("LWDEMO", demo).write(dir / "demo.wad");

    for (const char* mod : {"sprites.wad", "flats.wad"}) {
        SCOPED_TRACE(mod);
        RunResult merged = runBinary(mergeArgs({mod, "sound.wad"}), dir.path());
        ASSERT_EQ(merged.status, 0) << merged.out;
        std::vector<std::string> expected = entryNames(loadWad(dir / mod));
        expected.push_back("DSPISTOL");
        EXPECT_EQ(entryNames(loadWad(dir / "out.wad")), expected) << "the spellings stay";
        const std::vector<std::string> inputs = playOverTheIwad(
            GetParam(), dir.path(), doom2_, {mod, "sound.wad", "demo.wad"}, "lwdemo", demoTics(demo));
        const std::vector<std::string> output = playOverTheIwad(
            GetParam(), dir.path(), doom2_, {"out.wad", "demo.wad"}, "lwdemo", demoTics(demo));
        // Chocolate Doom warns of SS_START in a PWAD, the same for the mod as
        // for the output; nothing else may come up.
        EXPECT_EQ(output, inputs);
    }
}

// A Doom-format map for Boom: a room whose sector takes, by linedef type 242,
// the colormap `colormap` from a closed control sector beside it. The sidedef
// of the 242 line names the colormap in place of its middle texture, which an
// engine resolves among the colormaps between C_START and C_END; the map data
// is given to zdbsp for nodes and written to `out` in dir.
void buildColormapRoom(const fs::path& dir, const std::string& out, std::string_view colormap,
                       std::string_view marker) {
    const std::array<std::array<int, 2>, 8> corners = {
        {{0, 0}, {0, 512}, {512, 512}, {512, 0}, {1024, 0}, {1024, 128}, {1152, 128}, {1152, 0}}};
    Bytes things, linedefs, sidedefs, vertexes, sectors;
    for (int v : {128, 128, 90, 1, 7}) appendLe16(things, v);  // x, y, angle, player 1 start, all skills
    for (int i = 0; i < 8; ++i) {
        const int first = i / 4 * 4;
        const bool control = i == 4;  // the 242 line: its front sector gives the heights, its tag the sector
        for (int v : {i, first + (i + 1) % 4, 1, control ? 242 : 0, control ? 1 : 0, i, 0xffff})
            appendLe16(linedefs, static_cast<std::uint16_t>(v));  // blocking, one-sided
        appendLe16(sidedefs, 0);
        appendLe16(sidedefs, 0);
        appendName8(sidedefs, "-");
        appendName8(sidedefs, "-");
        appendName8(sidedefs, control ? colormap : "STARTAN3");
        appendLe16(sidedefs, static_cast<std::uint16_t>(i / 4));
        appendLe16(vertexes, static_cast<std::uint16_t>(corners[static_cast<std::size_t>(i)][0]));
        appendLe16(vertexes, static_cast<std::uint16_t>(corners[static_cast<std::size_t>(i)][1]));
    }
    // The room (tagged 1), then the control sector, whose floor and ceiling
    // lie below and above the room's.
    for (const auto& [floor, ceiling, tag] :
         {std::array<int, 3>{0, 128, 1}, std::array<int, 3>{-64, 200, 0}}) {
        appendLe16(sectors, static_cast<std::uint16_t>(floor));
        appendLe16(sectors, static_cast<std::uint16_t>(ceiling));
        appendName8(sectors, "FLOOR0_1");
        appendName8(sectors, "CEIL1_1");
        for (int v : {192, 0, tag})
            appendLe16(sectors, static_cast<std::uint16_t>(v));  // light, special, tag
    }
    WadBuilder map;
    map.add(marker).add("THINGS", things).add("LINEDEFS", linedefs).add("SIDEDEFS", sidedefs);
    map.add("VERTEXES", vertexes).addAll({"SEGS", "SSECTORS", "NODES"}).add("SECTORS", sectors);
    map.addAll({"REJECT", "BLOCKMAP"}).write(dir / "room.wad");
    ToolResult built = runTool(findTool("zdbsp"), {"-R", "-o", out, "room.wad"}, dir);
    ASSERT_EQ(built.status, 0) << built.out;
}

using ClientsBoomColormaps = EngineTest;

// The engines that read Boom's colormaps: Woof and dsda-doom.
INSTANTIATE_TEST_SUITE_P(, ClientsBoomColormaps, testing::Values(kEngines[2], kDsda),
                         [](const testing::TestParamInfo<Engine>& info) { return info.param.label; });

// Two Boom mods, each with a map and its own colormap between C_START and
// C_END: merged, both colormaps lie in one namespace, and the second mod's
// map finds its colormap.
TEST_P(ClientsBoomColormaps, TwoModsWithColormapsMergedPlayTheSecondModsMap) {
    if (findTool("zdbsp").empty()) GTEST_SKIP() << "zdbsp is not installed";
    TempDir dir;
    const Bytes colormap = bytesNamed(loadWad(doom2_), "COLORMAP");
    ASSERT_EQ(colormap.size(), 34u * 256u);
    const Bytes demo = walkingDemo(2);
    struct Mod {
        const char* file;
        const char* colormap;
        const char* marker;
        const char* demo;
    };
    for (const Mod& m :
         {Mod{"mod1.wad", "BLUEMAP", "MAP01", "LWDEMO1"}, Mod{"mod2.wad", "GREENMAP", "MAP02", "LWDEMO2"}}) {
        ASSERT_NO_FATAL_FAILURE(buildColormapRoom(dir.path(), "map.wad", m.colormap, m.marker));
        WadBuilder mod;
        mod.add("C_START").add(m.colormap, colormap).add("C_END");
        const WadFile map = loadWad(dir / "map.wad");
        for (const LumpEntry& e : map.lumps()) mod.add(nameText(e.name), bytesOf(e));
        mod.add(m.demo, walkingDemo(static_cast<std::uint8_t>(m.marker[4] - '0'))).write(dir / m.file);
    }
    RunResult merged = runBinary(mergeArgs({"mod1.wad", "mod2.wad"}), dir.path());
    ASSERT_EQ(merged.status, 0) << merged.out;
    const std::vector<std::string> names = entryNames(loadWad(dir / "out.wad"));
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
              (std::vector<std::string>{"C_START", "BLUEMAP", "GREENMAP", "C_END"}));
    EXPECT_EQ(countNamesStarting(loadWad(dir / "out.wad"), "C_"), 2u);
    EXPECT_EQ(playOverTheIwad(GetParam(), dir.path(), doom2_, {"out.wad"}, "lwdemo2", demoTics(demo)),
              std::vector<std::string>());
}

}  // namespace
}  // namespace lumpweld::test
