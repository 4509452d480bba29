// The merge engine: the duplicate rule, the map rule (numbered, episode, UDMF
// and GL maps), the namespace rule with its flat and patch families, marker
// spellings, sprite frames, and the discarded count, on inputs loaded from
// real files, with and without the name index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "merge/MergeRun.h"
#include "merge/NameIndex.h"
#include "support/WadBuilder.h"
#include "wad/WadFile.h"

namespace lumpweld::test {
namespace {

using namespace std::string_literals;

// One entry to build, as a name and a payload length. The default length lets the case table write
// {"A"} for an entry A of zero bytes, next to {"MAPINFO", 40} for one of 40 bytes. The name is a
// std::string so that a case can place a zero byte inside it with the s suffix, which a plain C
// string would cut off.
struct L {
    std::string name;
    // Most cases leave this at 0. It matters for map markers: the cases expect a duplicate marker
    // of 16 bytes to take its map data along, and one of 17 bytes to go alone.
    std::size_t size = 0;
};
using Input = std::vector<L>;

// Keeps the order of the parts and any repeats between them, so a case can set a single entry X
// right behind a whole map and check that skipping the map stops in front of X.
Input join(std::initializer_list<Input> parts) {
    Input out;
    for (const Input& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A map: its marker and the ten map data entries, BEHAVIOR after them in map11.
Input map10(const std::string& marker) {
    // The marker is element 0 and has size 0. withoutMarker and the case with a 17 byte marker
    // both count on finding it there.
    Input map{{marker}};
    // Only the first ten names are taken, which leaves BEHAVIOR to map11. With the marker that
    // makes 11 entries, hence the discarded count of 11 wherever one such map is skipped whole.
    // kMapDataNames must hold at least ten names.
    for (std::size_t i = 0; i < 10; ++i) map.push_back({std::string(kMapDataNames[i])});
    return map;
}
Input map11(const std::string& marker) {
    // Twelve entries in all, so a skipped map of this kind counts 12 where one from map10 counts
    // 11.
    return join({map10(marker), {{"BEHAVIOR"}}});
}
// A UDMF map: marker, TEXTMAP, the given entries, ENDMAP.
Input udmf(const std::string& marker, const Input& inside = {}) {
    // The size is three plus that of the inside entries. A duplicate udmf("MAP01", {{"DIALOGUE"}})
    // therefore counts 4: MAP01, TEXTMAP, DIALOGUE and ENDMAP.
    return join({{{marker}, {"TEXTMAP"}}, inside, {{"ENDMAP"}}});
}
Input withoutMarker(Input map) {
    // The map is taken by value, so the caller's copy stays whole. It must not be empty, since
    // erasing at begin() of an empty vector is undefined.
    map.erase(map.begin());
    return map;
}
// A map as editors write it in the Hexen format: its ACS source after it.
Input hexen(const std::string& marker) {
    // Thirteen entries: the twelve of map11 and SCRIPTS. Followed by a GL block of six, a skipped
    // map of this kind accounts for the 19 discarded entries in the case that joins the two.
    return join({map11(marker), {{"SCRIPTS", 4}}});
}
// The GL nodes a node builder adds after a map; its marker holds text.
Input glNodes(const std::string& map) {
    // The marker is larger than the 16 bytes at which map markers stop taking entries along, so
    // the cases also show that this limit does not bind GL markers. With the five node names the
    // block has 6 entries: a map10 map skipped together with its block counts 11 + 6 = 17.
    Input nodes = {{"GL_" + map, 40}};
    for (std::string_view n : kGlNodeNames) nodes.push_back({std::string(n)});
    return nodes;
}

// The names of an input, each followed by /n: what the output holds when the
// entries come from input n.
std::vector<std::string> from(int n, const Input& input) {
    // Writes the plain form NAME/n with none of the marks that describe can append. It fits only
    // entries that keep their name, tag and map data flag, which is why the Hexen cases list map11
    // through this function and spell out "SCRIPTS/0*" by hand.
    std::vector<std::string> out;
    for (const L& l : input) out.push_back(l.name + "/" + std::to_string(n));
    return out;
}

// Joins expected lists the way join does inputs, so that the generated names of whole maps and
// single handwritten entries can stand in one expectation.
std::vector<std::string> cat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Makes a zero byte inside a name visible, so that AB, AB~X and AB~Y stay three different strings
// in an expectation and in a failure message.
std::string shown(const LumpName& name) {
    std::string s = nameText(name);
    for (char& c : s)
        if (c == '\0') c = '~';
    return s;
}

// Each output entry as NAME/n, n being the input whose buffer it shares; "@t"
// gives the copy's tag where it is not that of the entry it copies, "<NAME"
// the name of the entry it copies where the copy has another, "*" marks a
// copy added as map data although its input's entry is none, and "!" an entry
// that is no copy of any entry of that input in its other fields.
std::vector<std::string> describe(const WadFile& out, const std::vector<WadFile>& inputs) {
    // Works backwards from the finished output: each entry is looked up in the inputs by the
    // buffer it points into, then compared field by field with the entries there. The result has
    // one string for each output entry, in output order, so comparing it with a case checks order,
    // origin and changes at once.
    std::vector<std::string> result;
    for (const LumpEntry& e : out.lumps()) {
        // The question mark stays when no input shares the buffer of this entry, and no
        // expectation contains one, so such an entry fails the comparison.
        std::string d = shown(e.name) + "/?";
        for (std::size_t n = 0; n < inputs.size(); ++n) {
            // The flags are gathered over all entries of one input and begin anew for the next.
            // One input may hold several entries that match, for example two empty entries A, so a
            // single one that agrees in tag, name or map data flag is enough to suppress the mark
            // for that field.
            bool holds = false, copy = false, sameTag = false, sameName = false, sameMapData = false;
            std::string otherName;
            for (const LumpEntry& s : inputs[n].lumps()) {
                // Entries of one input share a source buffer, so this tells the inputs apart even
                // where name, size and content are equal. Comparing names alone could not say
                // whether a PLAYPAL came from input 0 or input 1.
                if (s.data.source() != e.data.source()) continue;
                holds = true;
                // True when the output entry bears the plain name that kMarkerSpellings pairs with
                // the name of the input entry, such as F_START for FF_START. A change of name
                // outside that table does not count as a copy and ends up with the "!" mark.
                bool respelled = false;
                for (auto [spelling, plain] : kMarkerSpellings)
                    respelled =
                        respelled || (s.name == makeLumpName(spelling) && e.name == makeLumpName(plain));
                // Namespace tag and map data flag are left out of this test on purpose: a merge
                // may change both, and they are reported by their own marks below instead of
                // turning the entry into a "!".
                if (s.data == e.data && (s.name == e.name || respelled) && s.size == e.size &&
                    s.filePos == e.filePos && s.shared == e.shared) {
                    copy = true;
                    sameTag = sameTag || s.namespaceTag == e.namespaceTag;
                    sameName = sameName || s.name == e.name;
                    sameMapData = sameMapData || e.mapData == s.mapData;
                    // Remembered only for a respelled match. It is printed only if no matching
                    // entry had the output name itself, so F_START/0<FF_START appears just for an
                    // entry that really changed its name.
                    if (respelled) otherName = shown(s.name);
                }
            }
            // Leaves the text found so far alone, so an input that does not hold the entry cannot
            // overwrite the result of one that does.
            if (!holds) continue;
            // Starts the text again with the number of the input, replacing the "/?" form. The
            // marks are then appended in a fixed order, tag, old name, map data, and expectations
            // must follow that order because the strings are compared whole.
            d = shown(e.name) + "/" + std::to_string(n);
            // The number is the tag in the output, not the one the entry was loaded with. "M/1@2"
            // says that a flat M of input 1 was moved into the namespace with tag 2, the block
            // that F2_END closes in that case.
            if (copy && !sameTag) d += "@" + std::to_string(e.namespaceTag);
            if (copy && !sameName) d += "<" + otherName;
            if (copy && !sameMapData && e.mapData) d += "*";
            // Reached when the buffer is that of this input but no entry there agrees in data,
            // size, position, sharing and name. The tag, name and map data marks all require a
            // copy, so "!" is then the only mark.
            if (!copy) d += "!";
        }
        result.push_back(d);
    }
    return result;
}

// Builds each input as WAD bytes and loads it, so the tags and flags that the merge reads are set
// by the real loader and not by the test. The position in the result is the number after the slash
// in the expectations.
std::vector<WadFile> loadInputs(const std::vector<Input>& inputs) {
    std::vector<WadFile> loaded;
    loaded.reserve(inputs.size());
    for (std::size_t n = 0; n < inputs.size(); ++n) {
        WadBuilder b;
        // The payload repeats one letter per input, 'a' for input 0 and 'b' for input 1, so
        // entries of equal name and non-zero size differ in content between inputs.
        for (const L& l : inputs[n]) b.add(l.name, std::string(l.size, static_cast<char>('a' + n)));
        // The loader carries an open namespace over from one load to the next, so the inputs must
        // be loaded in merge order. With {S_START, A} and then {B, S_END}, B gets the sprite tag
        // only because the second load goes on from the first. The reset for input 0 keeps a
        // namespace left open by an earlier case from leaking into this one.
        loaded.push_back(loadBytes(b.build(), n == 0 ? MarkerState::reset : MarkerState::carried));
    }
    return loaded;
}

// The inputs merged as the program merges them: one run, which notes the
// marker spellings of every input before its first merge.
void mergeAsOneRun(WadFile& out, const std::vector<WadFile>& inputs, bool allowDuplicates) {
    // One run object serves all the inputs, because the sprite and spelling rules look beyond a
    // single source. It works on out directly, so the index size must be set on out before this
    // function is called.
    MergeRun run(out);
    // This loop must end before the first merge. With inputs {SS_START, X, SS_END} and {S_START},
    // the first merge can write SS_START as S_START only if the second input has already been
    // noted. SS_END keeps its spelling there, since no input holds S_END. Folding the two loops
    // into one would change that output.
    for (const WadFile& in : inputs) run.notePlainMarkers(in);
    // The order of the inputs decides who wins: an entry is tested against what the merges before
    // it have put into the output.
    for (const WadFile& in : inputs) run.merge(in, allowDuplicates);
    run.finish();
}

// One row of the table: the inputs, the switch, and the full expected state of the output. If
// every entry is either added or counted, the length of output plus discarded equals the number of
// input entries. In the first case three entries go in, two come out and one is counted, a quick
// check when writing a new row.
struct MergeCase {
    const char* what;
    std::vector<Input> inputs;
    // Turns the discarding off, and the cases that set it expect a count of 0. Joining of
    // namespaces and the choice between doubled and plain marker spellings still apply, so the
    // output may differ from a plain concatenation.
    bool allowDuplicates;
    // In the form that describe returns, marks included.
    std::vector<std::string> output;
    // Counts entries and not decisions: one duplicate MAP01 marker that takes ten map data entries
    // with it adds 11. Duplicate START and END markers count as well, so joining two complete
    // sprite namespaces adds 2.
    std::int32_t discarded;
    // Pairs of namespace slot and the zero-based output position of its closing entry; slots not
    // listed must be 0. In S_START, A, B, S_END the closing entry is at position 3, written {4,
    // 3}. Insertions in front move it on: where c joins the F1 block, F1_END goes from 5 to 6 and
    // the later S_END from 9 to 10, giving {1, 6} and {4, 10}.
    std::vector<std::pair<int, std::int32_t>> ends = {};
};

// Ten entries whose names are not map data, as many as a map has without BEHAVIOR. Placed after a
// duplicate MAPINFO they show that a marker takes map data by name: a skip of ten entries
// regardless of their names would swallow exactly these.
const Input kKeys = {{"K0"}, {"K1"}, {"K2"}, {"K3"}, {"K4"}, {"K5"}, {"K6"}, {"K7"}, {"K8"}, {"K9"}};

// The table is a function static, built at the first call and then reused. By that time kKeys,
// which some rows copy, has been initialized.
const std::vector<MergeCase>& mergeCases() {
    // The braces nest as case, inputs, entries, and fields of one entry. Read a row by walking its
    // inputs in order. For {A, B, A} and {B, C, A}, the second A of input 0 and the B and A of
    // input 1 are discarded, which leaves A/0, B/0, C/1 and a count of 3. Sprite rows need one
    // more step: after TROOA2, the entry TROOA2A8 stays, since its second view A8 is not drawn
    // yet, whereas TROOA0 first would remove it.
    static const std::vector<MergeCase> cases = {
        {"the first entry of a name wins across inputs",
         {{{"PLAYPAL"}}, {{"PLAYPAL"}, {"COLORMAP"}}},
         false,
         {"PLAYPAL/0", "COLORMAP/1"},
         1},
        {"and within one input",
         {{{"A"}, {"B"}, {"A"}}, {{"B"}, {"C"}, {"A"}}},
         false,
         {"A/0", "B/0", "C/1"},
         3},
        {"names equal up to the first zero byte differ",
         {{{"AB\0X"s}}, {{"AB\0Y"s}, {"AB"}, {"AB\0X"s}}},
         false,
         {"AB~X/0", "AB~Y/1", "AB/1"},
         1},
        {"duplicates allowed: everything in input order, nothing counted",
         {{{"A"}, {"A"}}, join({{{"A"}}, map10("MAP01")}), map10("MAP01")},
         true,
         cat({{"A/0", "A/0", "A/1"}, from(1, map10("MAP01")), from(2, map10("MAP01"))}),
         0},
        {"a duplicate numbered map is skipped whole",
         {map10("MAP01"), join({map10("MAP01"), {{"X"}}})},
         false,
         cat({from(0, map10("MAP01")), {"X/1"}}),
         11},
        {"a duplicate map with BEHAVIOR is skipped whole",
         {map11("MAP01"), join({map11("MAP01"), {{"X"}}})},
         false,
         cat({from(0, map11("MAP01")), {"X/1"}}),
         12},
        {"a duplicate episode map is skipped whole",
         {map10("E1M1"), join({map10("E1M1"), {{"X"}}})},
         false,
         cat({from(0, map10("E1M1")), {"X/1"}}),
         11},
        {"an episode marker skips 10 whatever the source's format",
         {map10("E1M1"), join({map11("MAP05"), map10("E1M1"), {{"ZZ"}}})},
         false,
         cat({from(0, map10("E1M1")), from(1, map11("MAP05")), {"ZZ/1"}}),
         11},
        {"a numbered marker takes the map data after it, whatever the source's format",
         {map10("MAP01"), join({map10("E2M2"), {{"MAP01"}, {"THINGS"}, {"K"}}})},
         false,
         cat({from(0, map10("MAP01")), from(1, map10("E2M2")), {"K/1"}}),
         2},
        {"a map with BEHAVIOR in a source whose first map has none is taken whole",
         {map10("MAP01"), join({map10("MAP02"), map11("MAP01"), {{"K"}}})},
         false,
         cat({from(0, map10("MAP01")), from(1, map10("MAP02")), {"K/1"}}),
         12},
        {"a new map is added whole although its data names exist",
         {map10("MAP01"), map10("MAP02")},
         false,
         cat({from(0, map10("MAP01")), from(1, map10("MAP02"))}),
         0},
        {"a duplicate MAPINFO of 40 bytes counts 1 and skips nothing",
         {{{"MAPINFO", 40}}, join({{{"MAPINFO", 40}}, map10("MAP01")})},
         false,
         cat({{"MAPINFO/0"}, from(1, map10("MAP01"))}),
         1},
        {"a duplicate MAPINFO of 16 bytes takes no entry that is not map data",
         {{{"MAPINFO", 16}}, join({{{"MAPINFO", 16}}, kKeys, {{"L"}}})},
         false,
         cat({{"MAPINFO/0"}, from(1, kKeys), {"L/1"}}),
         1},
        {"a duplicate MAPINFO of 16 bytes before a new map",
         {{{"MAPINFO", 16}}, join({{{"MAPINFO", 16}}, map10("MAP01"), {{"Y"}}})},
         false,
         cat({{"MAPINFO/0"}, from(1, map10("MAP01")), {"Y/1"}}),
         1},
        {"a duplicate MAPINFO of 17 bytes is no map marker for the merge",
         {{{"MAPINFO", 17}}, join({{{"MAPINFO", 17}}, kKeys})},
         false,
         cat({{"MAPINFO/0"}, from(1, kKeys)}),
         1},
        {"a duplicate marker near the end counts only the entries it takes",
         {map10("MAP01"), {{"X"}, {"MAP01"}, {"THINGS"}, {"LINEDEFS"}}, {{"Y"}}},
         false,
         cat({from(0, map10("MAP01")), {"X/1", "Y/2"}}),
         3},
        {"a UDMF pack alone keeps every map",
         {join({udmf("MAP01", {{"ZNODES"}}), udmf("MAP02")})},
         false,
         from(0, join({udmf("MAP01", {{"ZNODES"}}), udmf("MAP02")})),
         0},
        {"a duplicate UDMF map is skipped through its ENDMAP, and the entries after it are offered",
         {udmf("MAP01"), join({udmf("MAP01", {{"DIALOGUE"}}), {{"DEHACKED"}}})},
         false,
         cat({from(0, udmf("MAP01")), {"DEHACKED/1"}}),
         4},
        {"after a skipped UDMF map, map data is kept and names are tested again",
         {join({udmf("MAP01", {{"ZNODES"}}), {{"A"}}}),
          join({udmf("MAP01", {{"SCRIPTS"}, {"ZNODES"}}), {{"THINGS"}, {"A"}, {"B"}}})},
         false,
         cat({from(0, join({udmf("MAP01", {{"ZNODES"}}), {{"A"}}})), {"THINGS/1", "B/1"}}),
         6},
        {"every entry of a UDMF map is map data, whatever its name",
         {{{"A"}, {"SCRIPTS"}}, join({udmf("MAP01", {{"A"}, {"SCRIPTS"}}), {{"A"}}})},
         false,
         cat({{"A/0", "SCRIPTS/0"}, from(1, udmf("MAP01", {{"A"}, {"SCRIPTS"}}))}),
         1},
        {"entries added as map data make no later entry a duplicate",
         {udmf("MAP01", {{"ZNODES"}}), {{"ZNODES"}, {"ENDMAP"}, {"TEXTMAP"}}, {{"ZNODES"}, {"TEXTMAP"}}},
         false,
         cat({from(0, udmf("MAP01", {{"ZNODES"}})), {"ZNODES/1", "ENDMAP/1", "TEXTMAP/1"}}),
         2},
        {"a UDMF map ends at its first ENDMAP",
         {join({udmf("MAP01", {{"X"}}), {{"Y"}, {"ENDMAP"}}}),
          join({udmf("MAP01", {{"X"}}), {{"Y"}, {"ENDMAP"}}})},
         false,
         from(0, join({udmf("MAP01", {{"X"}}), {{"Y"}, {"ENDMAP"}}})),
         6},
        {"TEXTMAP without a later ENDMAP opens no UDMF map",
         {{{"MAP01"}, {"TEXTMAP"}, {"ZNODES"}}, {{"ENDMAP"}, {"MAP01"}, {"TEXTMAP"}, {"ZNODES"}}},
         false,
         {"MAP01/0", "TEXTMAP/0", "ZNODES/0", "ENDMAP/1"},
         3},
        {"GL nodes of new maps are kept",
         {join({map10("MAP01"), glNodes("MAP01"), map10("MAP02"), glNodes("MAP02")})},
         false,
         from(0, join({map10("MAP01"), glNodes("MAP01"), map10("MAP02"), glNodes("MAP02")})),
         0},
        {"a duplicate GL marker takes its GL nodes, here to the end of the source",
         {join({map10("MAP01"), glNodes("MAP01")}), join({map10("MAP01"), glNodes("MAP01")})},
         false,
         from(0, join({map10("MAP01"), glNodes("MAP01")})),
         17},
        {"only the five GL node names are map data, and a GL marker stops before other entries",
         {{{"GL_MAP01"}, {"GL_VERT"}, {"GL_VERTX"}}, {{"GL_MAP01"}, {"GL_VERT"}, {"GL_VERTX"}, {"K"}}},
         false,
         {"GL_MAP01/0", "GL_VERT/0", "GL_VERTX/0", "K/1"},
         3},
        {"map data is never discarded, THINGSX included",
         {{{"THINGS"}, {"THINGSX"}, {"THING"}}, {{"THINGS"}, {"THINGSX"}, {"THING"}}},
         false,
         {"THINGS/0", "THINGSX/0", "THING/0", "THINGS/1", "THINGSX/1"},
         1},
        {"namespaces are joined",
         {{{"S_START"}, {"A"}, {"S_END"}}, {{"S_START"}, {"B"}, {"S_END"}}},
         false,
         {"S_START/0", "A/0", "B/1", "S_END/0"},
         2,
         {{4, 3}}},
        {"an insertion moves the later closing entries on",
         {{{"X"}, {"Y"}, {"F1_START"}, {"a"}, {"b"}, {"F1_END"}, {"Z"}, {"S_START"}, {"s"}, {"S_END"}},
          {{"F1_START"}, {"c"}, {"F1_END"}}},
         false,
         {"X/0", "Y/0", "F1_START/0", "a/0", "b/0", "c/1", "F1_END/0", "Z/0", "S_START/0", "s/0", "S_END/0"},
         2,
         {{1, 6}, {4, 10}}},
        {"a namespace left open goes on into the next input",
         {{{"S_START"}, {"A"}}, {{"B"}, {"S_END"}}},
         false,
         {"S_START/0", "A/0", "B/1", "S_END/1"},
         0,
         {{4, 3}}},
        {"an open namespace joins the one the output closed",
         {{{"S_START"}, {"A"}, {"S_END"}, {"X"}}, {{"S_START"}, {"B"}}, {{"C"}, {"S_END"}}},
         false,
         {"S_START/0", "A/0", "B/1", "C/2", "S_END/0", "X/0"},
         2,
         {{4, 4}}},
        {"a namespace without a closing entry in the output is appended",
         {{{"S_START"}, {"s"}, {"S_END"}}, {{"P_START"}, {"p"}, {"P_END"}}},
         false,
         {"S_START/0", "s/0", "S_END/0", "P_START/1", "p/1", "P_END/1"},
         0,
         {{4, 2}, {5, 5}}},
        {"any END closes, and an END after a tag-11 entry records nothing",
         {{{"S_START"}, {"s"}, {"S_END"}}, {{"S_START"}, {"t"}, {"P_END"}}},
         false,
         {"S_START/0", "s/0", "t/1", "S_END/0", "P_END/1"},
         1,
         {{4, 3}}},
        {"a flat whose own block the output lacks joins the block that closes last",
         {{{"F_START"}, {"F1_START"}, {"A"}, {"F1_END"}, {"F2_START"}, {"F2_END"}, {"F_END"}},
          {{"F_START"}, {"M"}, {"F_END"}}},
         false,
         {"F_START/0", "F1_START/0", "A/0", "F1_END/0", "F2_START/0", "M/1@2", "F2_END/0", "F_END/0"},
         2,
         {{1, 3}, {2, 6}}},
        {"a numbered flat block joins the plain one",
         {{{"F_START"}, {"M"}, {"F_END"}}, {{"F_START"}, {"F1_START"}, {"A"}, {"F1_END"}, {"F_END"}}},
         false,
         {"F_START/0", "M/0", "F1_START/1@0", "A/1@0", "F_END/0", "F1_END/1"},
         2,
         {{0, 4}}},
        {"the anchors are noted when a merge starts: nested patch blocks alone stay as they are",
         {{{"P_START"}, {"P1_START"}, {"X"}, {"P1_END"}, {"P2_START"}, {"Y"}, {"P2_END"}, {"P_END"}}},
         false,
         {"P_START/0", "P1_START/0", "X/0", "P1_END/0", "P2_START/0", "Y/0", "P2_END/0", "P_END/0"},
         0,
         {{6, 3}, {7, 6}}},
        {"the anchor is the block whose closing entry lies last, not the highest number",
         {{{"P2_START"}, {"Y"}, {"P2_END"}, {"P1_START"}, {"X"}, {"P1_END"}},
          {{"P_START"}, {"Z"}, {"P_END"}}},
         false,
         {"P2_START/0", "Y/0", "P2_END/0", "P1_START/0", "X/0", "P_START/1@6", "Z/1@6", "P1_END/0",
          "P_END/1"},
         0,
         {{6, 7}, {7, 2}}},
        {"each family has its own anchor, and its own block wins over the anchor",
         {{{"F1_START"}, {"a"}, {"F1_END"}, {"P_START"}, {"p"}, {"P_END"}, {"F3_START"}, {"t"}, {"F_END"}},
          {{"F_START"}, {"f"}, {"F_END"}, {"F1_START"}, {"b"}, {"F1_END"}, {"P2_START"}, {"q"}, {"P2_END"}}},
         false,
         {"F1_START/0", "a/0", "b/1", "F1_END/0", "P_START/0", "p/0", "P2_START/1@5", "q/1@5", "P_END/0",
          "F3_START/0", "t/0", "F_START/1@3", "f/1@3", "F_END/0", "P2_END/1"},
         3,
         {{1, 3}, {3, 13}, {5, 8}}},
        {"a family entry is appended when its family has no closing entry",
         {{{"F_START"}, {"a"}, {"F_END"}, {"S_START"}, {"s"}, {"S_END"}},
          {{"P1_START"}, {"p"}, {"P1_END"}, {"C_START"}, {"c"}}},
         false,
         {"F_START/0", "a/0", "F_END/0", "S_START/0", "s/0", "S_END/0", "P1_START/1", "p/1", "P1_END/1",
          "C_START/1", "c/1"},
         0,
         {{0, 2}, {4, 5}, {6, 8}}},
        {"duplicates allowed: flat blocks stay apart and maps are kept twice",
         {join({{{"F_START"}, {"F1_START"}, {"A"}, {"F1_END"}, {"F_END"}}, udmf("MAP01")}),
          join({{{"F_START"}, {"M"}, {"F_END"}}, udmf("MAP01"), glNodes("MAP01")})},
         true,
         cat({from(0, join({{{"F_START"}, {"F1_START"}, {"A"}, {"F1_END"}, {"F_END"}}, udmf("MAP01")})),
              from(1, join({{{"F_START"}, {"M"}, {"F_END"}}, udmf("MAP01"), glNodes("MAP01")}))}),
         0,
         {{0, 10}, {1, 3}}},
        {"namespaces are joined with duplicates allowed too",
         {{{"S_START"}, {"A"}, {"S_END"}}, {{"S_START"}, {"A"}, {"S_END"}}},
         true,
         {"S_START/0", "A/0", "S_START/1", "A/1", "S_END/0", "S_END/1"},
         0,
         {{4, 4}}},
        {"empty sources add nothing", {{}, {{"A"}}, {}}, false, {"A/1"}, 0},
        // The doubled marker spellings (FF_START for F_START, ...).
        {"a doubled spelling that duplicates a plain marker is discarded, and its flat joins the last block",
         {{{"F_START"}, {"F1_START"}, {"A"}, {"F1_END"}, {"F_END"}}, {{"FF_START"}, {"M"}, {"F_END"}}},
         false,
         {"F_START/0", "F1_START/0", "A/0", "M/1@1", "F1_END/0", "F_END/0"},
         2,
         {{1, 4}}},
        {"doubled spellings go into the output under the plain ones, which the next input then meets",
         {{{"FF_START"}, {"M"}, {"FF_END"}}, {{"F_START"}, {"F1_START"}, {"A"}, {"F1_END"}, {"F_END"}}},
         false,
         {"F_START/0<FF_START", "M/0", "F1_START/1@0", "A/1@0", "F_END/0<FF_END", "F1_END/1"},
         2,
         {{0, 4}}},
        {"SS_ and PP_ spellings join the plain namespaces",
         {{{"S_START"}, {"A"}, {"S_END"}, {"PP_START"}, {"W"}, {"PP_END"}},
          {{"SS_START"}, {"B"}, {"SS_END"}, {"P_START"}, {"X"}, {"P_END"}}},
         false,
         {"S_START/0", "A/0", "B/1", "S_END/0", "P_START/0<PP_START", "W/0", "X/1", "P_END/0<PP_END"},
         4,
         {{4, 3}, {5, 7}}},
        {"a prefixed spelling is a marker but keeps its name, and so does one that differs after a zero byte",
         {{{"P_START"}, {"p"}, {"P_END"}},
          {{"PP_START"}, {"q"}, {"PP_ENDX"}, {"FF_START"}, {"f"}, {"FF_END\0X"s}}},
         false,
         {"P_START/0", "p/0", "q/1", "P_END/0", "PP_ENDX/1", "FF_START/1", "f/1", "FF_END~X/1"},
         1,
         {{0, 7}, {5, 3}}},
        {"worked example: no input holds a plain marker, so every spelling stays",
         {{{"SS_START"}, {"X"}, {"SS_END"}, {"PP_START"}, {"Y"}, {"PP_END"}}},
         false,
         {"SS_START/0", "X/0", "SS_END/0", "PP_START/0", "Y/0", "PP_END/0"},
         0,
         {{4, 2}, {5, 5}}},
        {"worked example: a later input's plain marker is held before the first merge",
         {{{"SS_START"}, {"X"}, {"SS_END"}}, {{"S_START"}}},
         false,
         {"S_START/0<SS_START", "X/0", "SS_END/0"},
         1,
         {{4, 2}}},
        {"each spelling takes its plain name where that very name is held",
         {{{"FF_START"}, {"a"}, {"FF_END"}, {"PP_START"}, {"p"}, {"PP_END"}}, {{"F_END"}, {"P_START"}}},
         false,
         {"FF_START/0", "a/0", "F_END/0<FF_END", "P_START/0<PP_START", "p/0", "PP_END/0"},
         2,
         {{0, 2}, {5, 5}}},
        {"a plain name held as map data counts as held",
         {{{"SS_START"}, {"a"}, {"SS_END"}}, udmf("MAP01", {{"S_END"}})},
         false,
         cat({{"SS_START/0", "a/0", "S_END/0<SS_END"}, from(1, udmf("MAP01", {{"S_END"}}))}),
         0,
         {{4, 2}}},
        {"duplicates allowed: the spellings are decided the same way",
         {{{"FF_START"}, {"a"}, {"FF_END"}, {"SS_START"}, {"s"}, {"SS_END"}},
          {{"F_START"}, {"b"}, {"F_END"}}},
         true,
         {"F_START/0<FF_START", "a/0", "F_START/1", "b/1", "F_END/0<FF_END", "SS_START/0", "s/0", "SS_END/0",
          "F_END/1"},
         0,
         {{0, 4}, {4, 7}}},
        // Sprite frames: a sprite entry whose every view earlier inputs draw goes.
        {"worked example: a rotation-0 frame first replaces the frame that the later input splits",
         {{{"S_START"}, {"TROOA0"}, {"S_END"}},
          {{"S_START"}, {"TROOA1"}, {"TROOA2A8"}, {"TROOB1"}, {"S_END"}}},
         false,
         {"S_START/0", "TROOA0/0", "TROOB1/1", "S_END/0"},
         4,
         {{4, 3}}},
        {"worked example: the rotations first keep their frame",
         {{{"S_START"}, {"TROOA1"}, {"TROOA2A8"}, {"TROOA3A7"}, {"TROOA4A6"}, {"TROOA5"}, {"S_END"}},
          {{"S_START"}, {"TROOA0"}, {"S_END"}}},
         false,
         {"S_START/0", "TROOA1/0", "TROOA2A8/0", "TROOA3A7/0", "TROOA4A6/0", "TROOA5/0", "S_END/0"},
         3,
         {{4, 6}}},
        {"worked example: an entry with one view still free is kept whole",
         {{{"S_START"}, {"TROOA2"}, {"S_END"}}, {{"S_START"}, {"TROOA2A8"}, {"S_END"}}},
         false,
         {"S_START/0", "TROOA2/0", "TROOA2A8/1", "S_END/0"},
         2,
         {{4, 3}}},
        {"the mirrored pair may name another frame",
         {{{"S_START"}, {"TROOA2"}, {"TROOB8"}, {"S_END"}},
          {{"S_START"}, {"TROOA2B8"}, {"TROOB2A8"}, {"S_END"}}},
         false,
         {"S_START/0", "TROOA2/0", "TROOB8/0", "TROOB2A8/1", "S_END/0"},
         3,
         {{4, 4}}},
        {"names that are no frame follow the name rule alone; bytes after a zero byte do not count",
         {{{"S_START"}, {"TROOA0"}, {"TROO]0"}, {"TROOB0"}, {"S_END"}},
          {{"S_START"},
           {"TROOA9"},
           {"TROOa1"},
           {"TROO@1"},
           {"TROO^1"},
           {"TROOA1X"},
           {"TROOB1A"},
           {"TROOB1A9"},
           {"TROOA1B"},
           {"TROOB"},
           {"TROO]5"},
           {"TROOA1\0B"s},
           {"S_END"}}},
         false,
         {"S_START/0", "TROOA0/0", "TROO]0/0", "TROOB0/0", "TROOA9/1", "TROOa1/1", "TROO@1/1", "TROO^1/1",
          "TROOA1X/1", "TROOB1A/1", "TROOB1A9/1", "TROOA1B/1", "TROOB/1", "S_END/0"},
         4,
         {{4, 13}}},
        {"entries of one input never discard one another, and a merge's views count from the next merge",
         {{{"S_START"}, {"TROOA0"}, {"TROOA1"}, {"TROOA2A8"}, {"TROOA2"}, {"S_END"}},
          {{"S_START"}, {"POSSA1"}, {"POSSA2"}, {"POSSA1A2"}, {"S_END"}},
          {{"S_START"}, {"POSSA2A1"}, {"TROOA5"}, {"S_END"}}},
         false,
         {"S_START/0", "TROOA0/0", "TROOA1/0", "TROOA2A8/0", "TROOA2/0", "POSSA1/1", "POSSA2/1", "POSSA1A2/1",
          "S_END/0"},
         6,
         {{4, 8}}},
        {"duplicates allowed: every frame is kept",
         {{{"S_START"}, {"TROOA0"}, {"S_END"}}, {{"S_START"}, {"TROOA1"}, {"S_END"}}},
         true,
         {"S_START/0", "TROOA0/0", "S_START/1", "TROOA1/1", "S_END/0", "S_END/1"},
         0,
         {{4, 4}}},
        {"sprite names outside the sprite namespace are no sprite entries",
         {{{"TROOB0"}, {"S_START"}, {"TROOA0"}, {"S_END"}},
          {{"TROOA1"}, {"S_START"}, {"TROOB1"}, {"S_END"}, {"P_START"}, {"TROOA2"}, {"P_END"}}},
         false,
         {"TROOB0/0", "S_START/0", "TROOA0/0", "TROOB1/1", "S_END/0", "TROOA1/1", "P_START/1", "TROOA2/1",
          "P_END/1"},
         2,
         {{4, 4}, {5, 8}}},
        {"map data in the sprite namespace is no sprite entry",
         {{{"S_START"}, {"TROOA0"}, {"S_END"}},
          join({{{"S_START"}}, udmf("MAP01", {{"TROOA1"}}), {{"S_END"}}})},
         false,
         cat({{"S_START/0", "TROOA0/0"}, from(1, udmf("MAP01", {{"TROOA1"}})), {"S_END/0"}}),
         2,
         {{4, 6}}},
        {"a frame discarded under a new name takes no map with it; one discarded by its name does",
         {{{"S_START"}, {"MAP0A0"}, {"S_END"}},
          {{"S_START"}, {"MAP0A1"}, {"THINGS"}, {"MAP0A0"}, {"THINGS"}, {"S_END"}}},
         false,
         {"S_START/0", "MAP0A0/0", "THINGS/1", "S_END/0"},
         5,
         {{4, 3}}},
        {"SS_ spellings open the sprite namespace, and each takes its plain name only where held",
         {{{"SS_START"}, {"TROOA0"}, {"SS_END"}},
          {{"SS_START"}, {"TROOA1"}, {"SS_END"}},
          {{"S_START"}, {"TROOB1"}}},
         false,
         {"S_START/0<SS_START", "TROOA0/0", "TROOB1/2", "SS_END/0"},
         4,
         {{4, 3}}},
        {"without plain markers the spellings stay, and the frames still go",
         {{{"SS_START"}, {"TROOA0"}, {"SS_END"}}, {{"SS_START"}, {"TROOA1"}, {"SS_END"}}},
         false,
         {"SS_START/0", "TROOA0/0", "SS_END/0"},
         3,
         {{4, 2}}},
        // The colormap namespace closes with C_END.
        {"worked example: a later input's colormaps join the namespace before C_END",
         {{{"C_START"}, {"A"}, {"C_END"}, {"B"}}, {{"C_START"}, {"Q"}, {"C_END"}}},
         false,
         {"C_START/0", "A/0", "Q/1", "C_END/0", "B/0"},
         2,
         {{8, 3}}},
        {"duplicates allowed: doubled spellings still take the plain ones",
         {{{"F_START"}, {"A"}, {"F_END"}}, {{"FF_START"}, {"B"}, {"FF_END"}}},
         true,
         {"F_START/0", "A/0", "F_START/1<FF_START", "B/1", "F_END/0", "F_END/1<FF_END"},
         0,
         {{0, 4}}},
        {"a doubled spelling added as map data keeps its name",
         {udmf("MAP01", {{"SS_START"}, {"FF_END"}})},
         false,
         from(0, udmf("MAP01", {{"SS_START"}, {"FF_END"}})),
         0,
         {{4, 3}}},
        // GL nodes go with their map.
        {"a discarded map takes the GL marker directly after it and the GL nodes after that",
         {map10("MAP01"),
          join({map10("MAP01"),
                {{"GL_MAP01", 40}, {"GL_VERT"}, {"GL_SEGS"}, {"GL_SSECT"}, {"GL_NODES"}, {"LWDEMO"}}})},
         false,
         cat({from(0, map10("MAP01")), {"LWDEMO/1"}}),
         16},
        {"a discarded episode map's GL block may run to the end of the source",
         {map10("E1M1"), join({map10("E1M1"), glNodes("E1M1")}), {{"Y"}}},
         false,
         cat({from(0, map10("E1M1")), {"Y/2"}}),
         17},
        {"a discarded UDMF map takes the GL block after its ENDMAP",
         {udmf("MAP01"), join({udmf("MAP01", {{"ZNODES"}}), glNodes("MAP01"), {{"K"}}})},
         false,
         cat({from(0, udmf("MAP01")), {"K/1"}}),
         10},
        {"one GL marker goes with a map, and only one directly after it",
         {map10("MAP01"),
          join({map10("MAP01"), glNodes("MAP01"), glNodes("MAP02"), {{"X"}}, glNodes("MAP03")}),
          join({map10("MAP03"), {{"X"}}, glNodes("MAP04")})},
         false,
         cat({from(0, map10("MAP01")), from(1, join({glNodes("MAP02"), {{"X"}}, glNodes("MAP03")})),
              from(2, join({map10("MAP03"), glNodes("MAP04")}))}),
         18},
        // A map's script sources and GL block after its map data are its own.
        {"a pack of Hexen-format maps keeps every map's SCRIPTS, as map data",
         {join({hexen("MAP01"), hexen("MAP02")})},
         false,
         cat({from(0, map11("MAP01")), {"SCRIPTS/0*"}, from(0, map11("MAP02")), {"SCRIPTS/0*"}}),
         0},
        {"a discarded map takes its SCRIPTS and the GL block after it",
         {map10("MAP01"), join({hexen("MAP01"), glNodes("MAP01"), {{"X"}}})},
         false,
         cat({from(0, map10("MAP01")), {"X/1"}}),
         19},
        {"and its GL block and the WADCSRC after that",
         {map10("MAP01"), join({map10("MAP01"), glNodes("MAP01"), {{"WADCSRC"}, {"X"}}})},
         false,
         cat({from(0, map10("MAP01")), {"X/1"}}),
         18},
        {"one of each in any order, and a second SCRIPTS ends the run",
         {map10("E1M1"),
          join({map10("E1M1"), {{"WADCSRC"}}, glNodes("E1M1"), {{"SCRIPTS"}, {"SCRIPTS"}, {"WADCSRC"}}})}, false,
         cat({from(0, map10("E1M1")), {"SCRIPTS/1", "WADCSRC/1"}}),
         19},
        {"SCRIPTS after another entry is no map's, and map data makes no later SCRIPTS a duplicate",
         {hexen("MAP01"), join({map11("MAP02"), {{"X"}, {"SCRIPTS"}}}), {{"SCRIPTS"}}},
         false,
         cat({from(0, map11("MAP01")), {"SCRIPTS/0*"}, from(1, map11("MAP02")), {"X/1", "SCRIPTS/1"}}),
         1},
        {"a marker without map data owns no SCRIPTS, and takes only a GL block directly after it",
         {{{"MAP01"}, {"SCRIPTS"}}, {{"MAP01"}, {"SCRIPTS"}, {"GL_MAP01"}, {"GL_VERT"}, {"E1M1"}, {"GL_E1M1"}, {"GL_VERT"}}},
         false,
         {"MAP01/0", "SCRIPTS/0", "GL_MAP01/1", "GL_VERT/1", "E1M1/1", "GL_E1M1/1", "GL_VERT/1"},
         2},
        {"a marker of more than 16 bytes takes no SCRIPTS",
         {hexen("MAP01"), [] {
              // Built in a lambda because the size of the marker has to change after the map is
              // put together. The marker is still a duplicate by name and counts 1, but it takes
              // nothing with it, so its eleven map data entries stay. Its SCRIPTS then goes in as
              // an ordinary entry, without the "*" mark. It is no duplicate of the first input's
              // SCRIPTS, because that one was added as map data.
              Input big = hexen("MAP01");
              // One byte above the largest marker that still takes its map data along.
              big[0].size = 17;
              return big;
          }()},
         false,
         cat({from(0, map11("MAP01")), {"SCRIPTS/0*"}, from(1, withoutMarker(map11("MAP01"))), {"SCRIPTS/1"}}),
         1},
        {"only the exact names are script sources",
         {map10("MAP01"), join({map10("MAP01"), {{"SCRIPTSX"}, {"scripts"}, {"SCRIPTS"}}})},
         false,
         cat({from(0, map10("MAP01")), {"SCRIPTSX/1", "scripts/1", "SCRIPTS/1"}}),
         11},
        {"a UDMF map ends a map's run, whatever its marker's name",
         {map10("MAP01"), join({map10("MAP01"), {{"SCRIPTS"}}, udmf("WADCSRC"), {{"X"}}}),
          join({map10("MAP01"), udmf("BEHAVIOR"), glNodes("MAP01")})},
         false,
         cat({from(0, map10("MAP01")), from(1, udmf("WADCSRC")), {"X/1"}, from(2, udmf("BEHAVIOR")),
              from(2, glNodes("MAP01"))}),
         23},
        {"a kept map's GL marker that is a duplicate takes its GL nodes, and the run goes on",
         {glNodes("MAP01"), join({map11("MAP01"), glNodes("MAP01"), {{"SCRIPTS"}}})},
         false,
         cat({from(0, glNodes("MAP01")), from(1, map11("MAP01")), {"SCRIPTS/1*"}}),
         6},
        {"duplicates allowed: a map's SCRIPTS is still its map data",
         {hexen("MAP01"), hexen("MAP01")},
         true,
         cat({from(0, map11("MAP01")), {"SCRIPTS/0*"}, from(1, map11("MAP01")), {"SCRIPTS/1*"}}),
         0},
        {"a discarded GL marker takes no second one, and a too large marker no GL block",
         {join({glNodes("MAP01"), {{"E1M1", 17}}}),
          join({glNodes("MAP01"), glNodes("MAP02"), {{"E1M1", 17}, {"GL_E1M1"}, {"GL_VERT"}}})},
         false,
         cat({from(0, join({glNodes("MAP01"), {{"E1M1", 17}}})),
              from(1, join({glNodes("MAP02"), {{"GL_E1M1"}, {"GL_VERT"}}}))}),
         7},
    };
    return cases;
}

// Runs each case three times, changing only the index size. The expectations are the same for all
// three, which pins down that the name index may speed up the lookup but must not change which
// entries are kept, where they go or what is counted.
TEST(MergeRules, Cases) {
    for (const MergeCase& c : mergeCases()) {
        // Holds every slot, not only the listed ones, so a closing entry recorded in a slot that
        // the case does not mention fails the comparison too. The parentheses matter: braces would
        // make a vector of two elements.
        std::vector<std::int32_t> ends(kNamespaceCount, 0);
        for (auto [slot, value] : c.ends) ends[static_cast<std::size_t>(slot)] = value;
        // The number of entries in all inputs, discarded ones included, which is an upper bound
        // for the output. It is used to derive the third index size.
        std::int32_t total = 0;
        for (const Input& i : c.inputs) total += static_cast<std::int32_t>(i.size());
        // No index, an index where nearly every name collides, and the run's size.
        for (std::uint32_t indexSize : {0u, 2u, static_cast<std::uint32_t>(nextPrime(total))}) {
            // Names the case and the index size in each failure below, since all cases share the
            // same expectation lines.
            SCOPED_TRACE(std::string(c.what) + ", index of " + std::to_string(indexSize));
            // Loaded again for each index size, so every pass begins with fresh inputs and with
            // the carried namespace state reset by input 0.
            std::vector<WadFile> inputs = loadInputs(c.inputs);
            WadFile out;
            // Has to come before the first merge, which prepares the index with this size. Zero
            // stands for running without an index.
            out.setIndexSize(indexSize);
            mergeAsOneRun(out, inputs, c.allowDuplicates);
            EXPECT_EQ(describe(out, inputs), c.output);
            EXPECT_EQ(out.discardedCount, c.discarded);
            // Checked separately from the order of entries, because a stale position would show in
            // the output only when a later merge inserts at it.
            EXPECT_EQ(out.namespaceEnds, ends);
            // Every case adds at least one entry, and an added entry makes any earlier layout of
            // the output stale.
            EXPECT_FALSE(out.layoutValid);
            // The inputs are merged through const references and their entries are copied, so the
            // layout they had after loading must still hold.
            for (const WadFile& in : inputs) EXPECT_TRUE(in.layoutValid);
        }
    }
}

// A merge of its own knows no later input: it decides the spellings from the
// output and the source, and takes the output's sprite entries as kept from
// earlier inputs.
TEST(MergeRules, AMergeOfItsOwnDecidesFromTheOutputAndTheSource) {
    // The first merge sees no S_START and keeps the doubled spellings. The second adds S_START and
    // S_END as new names, and drops TROOA1 because TROOA0 in the output already draws every view
    // of that frame. In the third the output holds both plain names, so SS_START and SS_END are
    // duplicates. That makes the count of 3.
    std::vector<WadFile> inputs = loadInputs({{{"SS_START"}, {"TROOA0"}, {"SS_END"}},
                                              {{"S_START"}, {"TROOA1"}, {"TROOB1"}, {"S_END"}},
                                              {{"SS_START"}, {"Y"}, {"SS_END"}}});
    WadFile out;
    // Calls merge on the output directly, without a MergeRun, so nothing is noted in advance.
    // Through mergeAsOneRun the first SS_START would have become S_START.
    for (WadFile& in : inputs) out.merge(in, false);
    // New sprite entries, Y among them, stand before SS_END/0 because that entry is the recorded
    // close of the sprite namespace. S_END/1 is not a sprite entry itself and is appended at the
    // end.
    EXPECT_EQ(describe(out, inputs), (std::vector<std::string>{"SS_START/0", "TROOA0/0", "S_START/1",
                                                               "TROOB1/1", "Y/2", "SS_END/0", "S_END/1"}));
    EXPECT_EQ(out.discardedCount, 3);
}

// One entry knows no input: the name rule alone, and a spelling takes the
// plain name that the output holds.
TEST(MergeAddLump, TakesThePlainSpellingTheOutputHoldsAndNoSpriteRule) {
    WadFile out;
    // addLump returns true when it discards the entry, so ASSERT_FALSE means that the entry was
    // added. This one keeps its doubled spelling, as the output holds no S_START yet.
    ASSERT_FALSE(out.addLump(makeEntry("SS_START", "", 4), false));
    ASSERT_FALSE(out.addLump(makeEntry("TROOA0", "", 4), false));
    // In a merge, a TROOA0 from an earlier input would make this entry redundant. A single addLump
    // compares names only, so it goes in.
    ASSERT_FALSE(out.addLump(makeEntry("TROOA1", "", 4), false));
    ASSERT_FALSE(out.addLump(makeEntry("S_START", "", 4), false));
    EXPECT_TRUE(out.addLump(makeEntry("SS_START", "", 4), false));
    EXPECT_EQ(entryNames(out), (std::vector<std::string>{"SS_START", "TROOA0", "TROOA1", "S_START"}));
}

// A source without entries must still leave the output ready for the next merge: the index is
// allocated and the table of closing positions has its full size, although nothing was added.
TEST(MergeRules, EmptySourceStillPreparesTheIndex) {
    WadFile empty = loadBytes(WadBuilder().build());
    WadFile out;
    // nextPrime(0) is the size a run over no entries would ask for. The check below expects two
    // slots from it, so the modulo taken on a hash never has a zero divisor.
    out.setIndexSize(nextPrime(0));
    out.merge(empty, false);
    EXPECT_TRUE(out.nameIndexReady);
    // Two slots holding zero, the state of an index that no name has entered.
    EXPECT_EQ(out.nameIndex, std::vector<std::uint32_t>(2, 0));
    EXPECT_EQ(out.entryCount(), 0);
    EXPECT_EQ(out.discardedCount, 0);
    EXPECT_EQ(out.namespaceEnds, std::vector<std::int32_t>(kNamespaceCount, 0));
}

TEST(MergeRules, MapDataNeverTouchesTheIndex) {
    // One run with each way an entry can become map data: by its place after MAP01, as a script
    // source or GL node in the run of that map, and inside a UDMF map from TEXTMAP through ENDMAP.
    // Only the three markers MAP01, GL_MAP01 and MAP02 are ordinary names.
    WadFile maps =
        loadBytes(WadBuilder()
                      .addAll({"MAP01", "THINGS", "THINGSX", "BEHAVIOR", "SCRIPTS", "GL_MAP01", "GL_VERT",
                               "GL_PVS", "WADCSRC", "MAP02", "TEXTMAP", "ZNODES", "ENDMAP"})
                      .build());
    WadFile out;
    out.setIndexSize(101);
    out.merge(maps, false);
    // Built from the hash function and not from fixed slot numbers. Each of the three markers sets
    // the slot at its hash modulo 101, and the other slots must stay 0. Map data that reached the
    // index would show up here, and could make a later entry of the same name look like a
    // duplicate.
    std::vector<std::uint32_t> expected(101, 0);
    for (const char* marker : {"MAP01", "GL_MAP01", "MAP02"})
        expected[hashLumpName(makeLumpName(marker)) % 101] = 1;
    EXPECT_EQ(out.nameIndex, expected);
}

// Adds an entry, offers a second one of the same name and looks for traces of it, then adds that
// same second entry with duplicates allowed.
TEST(MergeAddLump, DiscardLeavesTheOutputAsItWas) {
    WadFile out;
    const LumpEntry a = makeEntry("A", "first");
    ASSERT_FALSE(out.addLump(a, false));
    // One reference is held here and one by the output: adding an entry shares its buffer and does
    // not copy the bytes.
    EXPECT_EQ(a.data.use_count(), 2);
    EXPECT_EQ(out.lumps()[0].data, a.data);

    // Set by hand so that the next step can detect a change: a discard that cleared the flag would
    // be noticed below, while a real addition must clear it.
    out.layoutValid = true;
    // Same name but other content, to show that the duplicate rule looks at the name and not at
    // the data.
    const LumpEntry again = makeEntry("A", "second");
    EXPECT_TRUE(out.addLump(again, false));
    // A discarded entry leaves no reference behind, so its buffer can be freed as soon as its
    // input goes away.
    EXPECT_EQ(again.data.use_count(), 1);
    EXPECT_EQ(out.entryCount(), 1);
    EXPECT_TRUE(out.layoutValid);
    EXPECT_EQ(out.discardedCount, 0);  // counted by the merge, not here

    // The entry refused above goes in once duplicates are allowed, and this time the layout
    // becomes stale.
    EXPECT_FALSE(out.addLump(again, true));
    EXPECT_FALSE(out.layoutValid);
    EXPECT_EQ(entryNames(out), (std::vector<std::string>{"A", "A"}));
}

// Drives addLump with chosen tags and no loader in between. A closing position is recorded when an
// entry with tag 11 is appended directly after one with another tag, and it goes into the slot of
// that previous tag.
TEST(MergeAddLump, AppendRecordsAClosingEntryOnlyAfterANamespace) {
    struct Case {
        const char* what;
        // The name and tag of each entry, in the order they are added. Tag 11 marks entries
        // outside the namespaces, closing entries included; other numbers are also the slot in
        // which the close is recorded.
        std::vector<std::pair<const char*, NamespaceTag>> added;
        std::vector<std::pair<int, std::int32_t>> ends;
    };
    // The tag decides, not the name. Q after P with tag 5 is recorded as {5, 4}, and P_END after c
    // with tag 8 as {8, 5}, although neither name fits its namespace. S_END after X records
    // nothing, since X already has tag 11, and an entry at position 0 has none before it that
    // could open a namespace.
    const std::vector<Case> cases = {
        {"S_END after a tag-4 entry", {{"S_START", 4}, {"A", 4}, {"S_END", 11}}, {{4, 2}}},
        {"S_END after a tag-11 entry", {{"X", 11}, {"S_END", 11}}, {}},
        {"a tag-4 entry first", {{"A", 4}, {"B", 4}}, {}},
        {"a tag-11 entry into an empty output", {{"S_END", 11}}, {}},
        {"a tag-5 entry without a closing entry is appended",
         {{"S_START", 4}, {"s", 4}, {"S_END", 11}, {"P", 5}, {"Q", 11}},
         {{4, 2}, {5, 4}}},
        {"closing entries of two namespaces",
         {{"S_START", 4}, {"S_END", 11}, {"X", 11}, {"C_START", 8}, {"c", 8}, {"P_END", 11}},
         {{4, 1}, {8, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WadFile out;
        std::vector<std::string> names;
        for (auto [name, tag] : c.added) {
            // The names within a case differ, so no entry may be refused; a refusal would shift
            // all later positions and make the expected ends meaningless.
            ASSERT_FALSE(out.addLump(makeEntry(name, "", tag), false));
            names.push_back(name);
        }
        // Slots without an expected pair stay 0 and are compared too, so a case with an empty list
        // requires that nothing was recorded at all.
        std::vector<std::int32_t> ends(kNamespaceCount, 0);
        for (auto [slot, value] : c.ends) ends[static_cast<std::size_t>(slot)] = value;
        EXPECT_EQ(out.namespaceEnds, ends);
        // Every entry must stand where it was added, at the end. P with tag 5 shows this after
        // S_END: its own namespace has no recorded close to insert before, and the close of slot 4
        // must not be used in its place.
        EXPECT_EQ(entryNames(out), names);
    }
}

}  // namespace
}  // namespace lumpweld::test
