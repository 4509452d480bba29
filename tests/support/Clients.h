// What the tests of the programs that make and consume WAD files share:
// finding and running those programs (DeuTex, glbsp, zdbsp and Debian's Doom
// engines under Xvfb), the maps, demos and mods the tests build for them, and
// what the tests read back from their outputs.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/RunBinary.h"
#include "support/WadBuilder.h"
#include "support/WadNames.h"

namespace lumpweld::test {

namespace fs = std::filesystem;

// The map data of a Doom-format map: every name but BEHAVIOR.
inline const std::vector<std::string> kMapData(kMapDataNames.begin(), kMapDataNames.end() - 1);

// Looks for a program on PATH and in /usr/games, where Debian puts the games'
// programs; empty when it is not found, and always in the Windows build
// (kLinuxClients).
std::string findTool(const std::string& name);

// What a tool leaves: out holds its standard output and standard error
// together, in the order it wrote them.
using ToolResult = RunResult;

// Runs program with args in folder cwd under `timeout`, with extra environment
// variables.
ToolResult runTool(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
                   const std::vector<std::pair<std::string, std::string>>& env = {});

std::vector<std::string> linesOf(const std::string& text);

WadFile loadWad(const fs::path& path);

// MAPnn or ExMy.
bool isMapMarker(const std::string& name);

// The number in the engine's "timed N gametics" line, or empty. Engines
// write it with a small or a capital T.
std::string timedGametics(std::string out);

// Names of the map markers of a WAD, in directory order.
std::vector<std::string> mapMarkers(const WadFile& wad);

// Names of the entries between letter_START and letter_END, numbered groups
// included, their markers left out.
void collectNamespace(const WadFile& wad, const std::string& letter, std::set<std::string>& names);

// Each marker of `markers` must be followed by the ten map data entries, with
// node data that is not empty, and no map data may lie outside these maps.
void expectWholeMaps(const WadFile& wad, const std::vector<std::string>& markers);

// A PWAD holding `marker` with the map data of `source`'s map `from`.
WadBuilder& addMapCopy(WadBuilder& pwad, const WadFile& source, const std::string& from,
                       const std::string& marker);

// A Doom engine from Debian, with the options of a quiet run in a window.
struct Engine {
    const char* label;  // for test names
    const char* program;
    std::vector<std::string> options;
};

void PrintTo(const Engine& engine, std::ostream* os);

inline const Engine kChocolate = {
    "Chocolate", "chocolate-doom", {"-nosound", "-nomusic", "-nogui", "-window"}};

inline const Engine kDsda = {"Dsda", "dsda-doom", {"-nosound", "-nomusic", "-window"}};

inline const Engine kEngines[] = {
    kChocolate,
    {"Crispy", "crispy-doom", {"-nosound", "-nomusic", "-nogui", "-window"}},
    {"Woof", "woof", {"-nosound", "-nomusic", "-nogui", "-window"}},
    kDsda,
};

// Why `engine` cannot run here, or empty when it can. In the Windows build
// no engine or tool runs (kLinuxClients of support/Platform.h): a test of a
// tool other than an engine says so itself.
std::string missingForEngine(const Engine& engine);

// The status of an engine that runEngine stopped (SIGKILL).
constexpr int kKilledStatus = 128 + 9;

// Runs `engine` under Xvfb on `iwad` (a path relative to dir, or absolute)
// with `args`, in a folder of its own inside dir that holds its home and XDG
// folders, so that no setting of the user's or of an earlier run counts.
// With `stopAfter` set, the engine is killed after that many seconds (an
// engine may hang in its own handler of a gentler signal); it then ends with
// kKilledStatus.
ToolResult runEngine(const Engine& engine, const fs::path& dir, const std::string& iwad,
                     const std::vector<std::string>& args, const char* stopAfter = nullptr);

// Plays the demo lump `demo` of `iwad`. Engines end a timed demo after their
// "timed" line, some with an error exit, so only that line tells a demo
// played to its end.
ToolResult playDemo(const Engine& engine, const fs::path& dir, const std::string& iwad,
                    const std::string& demo);

// Starts MAP01 of `iwad`, which an engine loads at once; one that is still
// running seconds later has loaded it, and is stopped (kKilledStatus).
ToolResult runMap01(const Engine& engine, const fs::path& dir, const std::string& iwad);

// The bytes of the first entry named `name`, or none.
Bytes bytesNamed(const WadFile& wad, const std::string& name);

// The output holds the entries of `input` and nothing else: the same names in
// the same order, each with the same bytes.
void expectSameEntries(const WadFile& output, const WadFile& input);

// The arguments that merge `inputs` into out.wad.
std::vector<std::string> mergeArgs(const std::vector<std::string>& inputs);

// What a run that merged `inputs` into out.wad prints, for an output of
// `lumps` entries and `fileSize` bytes.
std::string mergeReport(const std::vector<std::string>& inputs, std::size_t lumps, int discarded,
                        std::uintmax_t fileSize);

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

std::size_t countNamesStarting(const WadFile& wad, const std::string& prefix);

// TEXTMAP of a UDMF map: a room whose outline is the first `corners` corners
// of an octagon, so that every map of a pack has nodes of its own, with a
// player start inside.
std::string udmfRoom(std::size_t corners);

// The entries of `marker`'s map, from its marker through its ENDMAP.
std::vector<const LumpEntry*> udmfMap(const WadFile& wad, const std::string& marker);

// A Doom-format map without nodes: a room of one sector whose corners run
// clockwise, which puts the front side of each line inside; its floor is
// `floor`, its ceiling `ceiling`, its walls `wall`, with a player start.
WadBuilder& addRoomMap(WadBuilder& wad, const std::vector<std::array<int, 2>>& corners,
                       std::string_view floor, std::string_view ceiling, std::string_view wall,
                       std::string_view marker = "MAP01");

// The map of addRoomMap in an L-shaped room, which needs nodes.
WadBuilder& addLRoomMap(WadBuilder& wad, std::string_view floor, std::string_view ceiling,
                        std::string_view wall = "STARTAN3", std::string_view marker = "MAP01");

// A single-player demo of MAPnn, `map` the number nn, in the format of Doom 1.9: the header, then
// four bytes per tic (forward move, side move, turn, buttons), then the end
// marker. The player walks ahead, then turns.
Bytes walkingDemo(std::uint8_t map = 1);

// The number of tics of a demo in the format above, which is the engine's
// gametic count when it plays the demo to its end.
std::string demoTics(const Bytes& demo);

// Where the names lie in a WAD: their positions, in order.
std::map<std::string, std::vector<std::size_t>> positionsOf(const WadFile& wad);

// Each engine of the table plays the merged outputs; a row skips when its
// engine is not installed. A test file instantiates it over kEngines.
class EngineTest : public testing::TestWithParam<Engine> {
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

// The map of addLRoomMap with the node data zdbsp builds for it, written to
// `out` in dir.
void buildRoomWithNodes(const fs::path& dir, const std::string& out, std::string_view floor,
                        std::string_view wall = "STARTAN3", std::string_view marker = "MAP01");

// A Doom picture `width` by `height` pixels of stripes, each column one post.
Bytes stripedPatch(int width, int height);

// One texture record: its name and size, then per patch its place and number.
void appendTexture(Bytes& lump, std::string_view name, int width, int height,
                   const std::vector<std::array<int, 3>>& patches);

// A texture mod as mod authors make them: its own PNAMES, which is the
// IWAD's list after one new name, so that every number of the IWAD's names
// is one higher than in the IWAD and the last is past the end of the IWAD's
// list; the new patch; a TEXTURE2 with a new texture of the new patch and the
// IWAD's last patch; then `map`, which walls a room with it, and a demo.
WadBuilder textureMod(const WadFile& iwad, const WadFile& map, const Bytes& demo);

}  // namespace lumpweld::test
