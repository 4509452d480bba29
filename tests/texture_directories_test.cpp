// The texture directories of other inputs are renumbered against the patch
// list the output keeps, so that every texture draws, by name, the patches its
// own input meant, and the textures of later inputs' directories join the
// kept ones by name: the run's merge step on small inputs, and the whole
// program with -c after the pass and with a directory grown too large.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "merge/MergeInputs.h"
#include "support/RunBinary.h"
#include "support/WadBuilder.h"
#include "wad/WadError.h"
#include "wad/WadFile.h"

namespace lumpweld::test {
namespace {

using namespace std::string_literals;

// A patch list: the count, the 8-byte names, then any bytes given as tail.
std::string pnames(const std::vector<std::string>& names, const std::string& tail = "") {
    Bytes out;
    appendLe32(out, static_cast<std::uint32_t>(names.size()));
    for (const std::string& n : names) appendName8(out, n);
    return std::string(out.begin(), out.end()) + tail;
}

// A texture directory in the Doom layout: each texture with its patch
// numbers, one 10-byte patch record each.
struct Texture {
    std::string name;
    std::vector<int> patches;
};
std::string record(const Texture& t) {
    Bytes out;
    appendName8(out, t.name);
    appendLe32(out, 0);    // masked
    appendLe16(out, 64);   // width
    appendLe16(out, 128);  // height
    appendLe32(out, 0);    // column directory
    appendLe16(out, static_cast<std::uint16_t>(t.patches.size()));
    for (int p : t.patches) {
        appendLe16(out, 0);  // origin x
        appendLe16(out, 0);  // origin y
        appendLe16(out, static_cast<std::uint16_t>(p));
        appendLe16(out, 1);  // step direction
        appendLe16(out, 0);  // colormap
    }
    return std::string(out.begin(), out.end());
}
// The count, the offsets, then the records back to back, as tools write them.
std::string directory(const std::vector<std::string>& records) {
    Bytes out;
    appendLe32(out, static_cast<std::uint32_t>(records.size()));
    std::uint32_t offset = 4 + 4 * static_cast<std::uint32_t>(records.size());
    for (const std::string& r : records) {
        appendLe32(out, offset);
        offset += static_cast<std::uint32_t>(r.size());
    }
    std::string bytes(out.begin(), out.end());
    for (const std::string& r : records) bytes += r;
    return bytes;
}
std::string textures(const std::vector<Texture>& list) {
    std::vector<std::string> records;
    for (const Texture& t : list) records.push_back(record(t));
    return directory(records);
}

// A directory whose textures lie at the given offsets into a body of size
// bytes, zero but for the 16-bit values set at their places in the body: the
// records of textures that overlap, as a crafted file may hold them.
std::string overlaid(const std::vector<int>& offsets, const std::vector<std::pair<int, int>>& values,
                     int size) {
    Bytes out;
    appendLe32(out, static_cast<std::uint32_t>(offsets.size()));
    const auto body = static_cast<int>(4 + 4 * offsets.size());
    for (int o : offsets) appendLe32(out, static_cast<std::uint32_t>(body + o));
    out.resize(static_cast<std::size_t>(body + size));
    for (auto [at, value] : values) {
        out[static_cast<std::size_t>(body + at)] = static_cast<std::uint8_t>(value);
        out[static_cast<std::size_t>(body + at + 1)] = static_cast<std::uint8_t>(value >> 8);
    }
    return std::string(out.begin(), out.end());
}

// A directory whose header claims more than it holds.
const std::string kShortDirectory = [] {
    std::string d = textures({{"T", {0}}});
    d[0] = 2;
    return d;
}();

// The patch names of many patches: P00000, P00001, ...
std::vector<std::string> manyNames(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        std::string n = std::to_string(i);
        names.push_back("P" + std::string(5 - n.size(), '0') + n);
    }
    return names;
}

struct Lump {
    std::string name;
    std::string data = {};
};

const Lump* find(const std::vector<Lump>& lumps, const std::string& name) {
    for (const Lump& l : lumps)
        if (l.name == name) return &l;
    return nullptr;
}

// The output's entries by name (trailing zero bytes dropped) with their bytes.
std::vector<Lump> lumpsOf(const WadFile& wad) {
    std::vector<Lump> out;
    for (std::uint32_t i = 0; i < wad.lumps().size(); ++i) {
        const Bytes b = wad.lumpBytes(i);
        out.push_back({nameText(wad.lumps()[i].name), std::string(b.begin(), b.end())});
    }
    return out;
}

struct TextureCase {
    const char* what;
    std::vector<std::vector<Lump>> inputs;
    RunFlags flags;
    // The expected bytes of the named entries; every other entry keeps the
    // bytes it came with.
    std::vector<Lump> changed;
};

std::vector<TextureCase> textureCases() {
    const std::vector<std::string> full = manyNames(32767);
    return {
        {"the kept list grows by the names it lacks, and each number finds its name",
         {{{"PNAMES", pnames({"A", "B"})}, {"TEXTURE1", textures({{"T", {0}}})}},
          {{"PNAMES", pnames({"C", "A"})}, {"TEXTURE2", textures({{"U", {0}}, {"V", {1}}})}}},
         0,
         {{"PNAMES", pnames({"A", "B", "C"})}, {"TEXTURE2", textures({{"U", {2}}, {"V", {0}}})}}},
        {"names are looked up as engines do: case and bytes after a zero byte do not count",
         {{{"PNAMES", pnames({"A", "B\0X"s, "C"})}},
          {{"PNAMES", pnames({"a", "B\0Y"s, "b", "c"})}, {"TEXTURE2", textures({{"U", {0, 1, 2, 3}}})}}},
         0,
         {{"TEXTURE2", textures({{"U", {0, 1, 1, 2}}})}}},
        {"a number stays where the kept list has its name, else takes the first index of it",
         {{{"PNAMES", pnames({"X", "A", "A", "B"})}},
          {{"PNAMES", pnames({"A", "Y", "A", "Z"})}, {"TEXTURE1", textures({{"T", {0, 2}}, {"U", {3, 1}}})}}},
         0,
         {{"PNAMES", pnames({"X", "A", "A", "B", "Z", "Y"})},
          {"TEXTURE1", textures({{"T", {1, 2}}, {"U", {4, 5}}})}}},
        {"an appended name keeps its own eight bytes, and a name appended once is found again",
         {{{"PNAMES", pnames({"A"})}},
          {{"PNAMES", pnames({"n\0q"s, "N"})}, {"TEXTURE2", textures({{"U", {0, 1, 0}}})}}},
         0,
         {{"PNAMES", pnames({"A", "n\0q"s})}, {"TEXTURE2", textures({{"U", {1, 1, 1}}})}}},
        {"the bytes after the kept names stay after the appended ones",
         {{{"PNAMES", pnames({"A", "B"}, "tail")}},
          {{"PNAMES", pnames({"C"})}, {"TEXTURE2", textures({{"U", {0}}})}}},
         0,
         {{"PNAMES", pnames({"A", "B", "C"}, "tail")}, {"TEXTURE2", textures({{"U", {2}}})}}},
        {"a directory that does not parse, or names a number its list lacks, stays, and so does the kept "
         "list",
         {{{"PNAMES", pnames({"A"})}},
          {{"PNAMES", pnames({"C", "D"})}, {"TEXTURE1", textures({{"T", {0}}, {"U", {1, 2}}})}},
          {{"PNAMES", pnames({"E"})}, {"TEXTURE2", kShortDirectory}}},
         0,
         {}},
        {"a negative number stays too",
         {{{"PNAMES", pnames({"A"})}}, {{"PNAMES", pnames({"C"})}, {"TEXTURE1", textures({{"T", {0, -1}}})}}},
         0,
         {}},
        {"a directory whose numbers would pass 32767 stays, and its names are taken back",
         {{{"PNAMES", pnames(full)}},
          {{"PNAMES", pnames({"X", "Y", "P00005"})}, {"TEXTURE1", textures({{"T", {2, 0, 1}}})}},
          {{"PNAMES", pnames({"Y"})}, {"TEXTURE2", textures({{"U", {0}}})}}},
         0,
         {{"PNAMES", pnames([&] {
               std::vector<std::string> grown = full;
               grown.push_back("Y");
               return grown;
           }())},
          {"TEXTURE2", textures({{"U", {32767}}})}}},
        // Overlapping records: a texture's patch count lies at 20 and its
        // numbers at 26, 36, ... from its offset; a number at a field met
        // again is that of its first visit, and the last write of each byte
        // wins. Source names 0 C, 1 A, 2 D against the kept A B.
        {"textures at one offset renumber their shared records once",
         {{{"PNAMES", pnames({"A", "B"})}},
          {{"PNAMES", pnames({"C", "A", "D"})},
           {"TEXTURE1", overlaid({0, 0}, {{20, 2}, {26, 0}, {36, 1}}, 42)}}},
         0,
         {{"PNAMES", pnames({"A", "B", "C"})},
          {"TEXTURE1", overlaid({0, 0}, {{20, 2}, {26, 2}, {36, 0}}, 42)}}},
        {"textures 10 bytes apart share records, and names are appended as the records meet them",
         {{{"PNAMES", pnames({"A", "B"})}},
          {{"PNAMES", pnames({"C", "A", "D"})},
           {"TEXTURE1", overlaid({10, 0}, {{20, 3}, {26, 2}, {30, 2}, {36, 0}, {46, 1}}, 52)}}},
         0,
         {{"PNAMES", pnames({"A", "B", "C", "D"})},
          {"TEXTURE1", overlaid({10, 0}, {{20, 3}, {26, 3}, {30, 2}, {36, 2}, {46, 0}}, 52)}}},
        {"the same records met in the other order append in the other order",
         {{{"PNAMES", pnames({"A", "B"})}},
          {{"PNAMES", pnames({"C", "A", "D"})},
           {"TEXTURE1", overlaid({0, 10}, {{20, 3}, {26, 2}, {30, 2}, {36, 0}, {46, 1}}, 52)}}},
         0,
         {{"PNAMES", pnames({"A", "B", "D", "C"})},
          {"TEXTURE1", overlaid({0, 10}, {{20, 3}, {26, 2}, {30, 2}, {36, 3}, {46, 0}}, 52)}}},
        // The texture at 11 has one record, its number at 37 over the high
        // byte of the number at 36 of the texture at 0.
        {"numbers that overlap at an odd place: the later record writes the shared byte",
         {{{"PNAMES", pnames({"A", "B"})}},
          {{"PNAMES", pnames({"C", "A", "D"})},
           {"TEXTURE1", overlaid({0, 11}, {{20, 2}, {26, 2}, {31, 1}, {36, 1}}, 43)}}},
         0,
         {{"PNAMES", pnames({"A", "B", "D", "C"})},
          {"TEXTURE1", overlaid({0, 11}, {{20, 2}, {26, 2}, {31, 1}, {36, 3 << 8}}, 43)}}},
        {"numbers that overlap at an odd place, the other texture written last",
         {{{"PNAMES", pnames({"A", "B"})}},
          {{"PNAMES", pnames({"C", "A", "D"})},
           {"TEXTURE1", overlaid({11, 0}, {{20, 2}, {26, 2}, {31, 1}, {36, 1}}, 43)}}},
         0,
         {{"PNAMES", pnames({"A", "B", "C", "D"})},
          {"TEXTURE1", overlaid({11, 0}, {{20, 2}, {26, 3}, {31, 1}, {36, 0}}, 43)}}},
        {"a number out of range in a later record that shares the first's keeps the directory",
         {{{"PNAMES", pnames({"A", "B"})}},
          {{"PNAMES", pnames({"C", "A", "D"})},
           {"TEXTURE1", overlaid({0, 10}, {{20, 2}, {26, 0}, {30, 2}, {36, 1}, {46, 3}}, 52)}}},
         0,
         {}},
        {"a number past 32767 in a later record that shares the first's keeps the directory",
         {{{"PNAMES", pnames(full)}},
          {{"PNAMES", pnames({"X", "Y", "P00005"})},
           {"TEXTURE1", overlaid({0, 10}, {{20, 2}, {26, 0}, {30, 2}, {36, 2}, {46, 1}}, 52)}},
          {{"PNAMES", pnames({"Y"})}, {"TEXTURE2", textures({{"U", {0}}})}}},
         0,
         {{"PNAMES", pnames([&] {
               std::vector<std::string> grown = full;
               grown.push_back("Y");
               return grown;
           }())},
          {"TEXTURE2", textures({{"U", {32767}}})}}},
        {"a directory of the kept list's own input, or of an input without a patch list, stays",
         {{{"TEXTURE1", textures({{"T", {0}}})}},
          {{"PNAMES", pnames({"A"})}, {"TEXTURE2", textures({{"U", {5}}})}}},
         0,
         {}},
        {"a kept list that does not parse changes nothing",
         {{{"PNAMES", pnames({"A"}).substr(0, 8)}},
          {{"PNAMES", pnames({"C"})}, {"TEXTURE2", textures({{"U", {0}}})}}},
         0,
         {}},
        {"a source list whose count is negative changes nothing",
         {{{"PNAMES", pnames({"A"})}},
          {{"PNAMES", "\xff\xff\xff\xff"s}, {"TEXTURE2", textures({{"U", {0}}})}}},
         0,
         {}},
        {"the source list is the input's first PNAMES, and map data is no kept list",
         {{{"MAP01"}, {"TEXTMAP"}, {"PNAMES", pnames({"Q"})}, {"ENDMAP"}},
          {{"PNAMES", pnames({"A"})}},
          {{"PNAMES", pnames({"B"})}, {"PNAMES", pnames({"C"})}, {"TEXTURE2", textures({{"U", {0}}})}}},
         0,
         {{"PNAMES", pnames({"A", "B"})}, {"TEXTURE2", textures({{"U", {1}}})}}},
        {"with duplicates allowed nothing is renumbered",
         {{{"PNAMES", pnames({"A"})}}, {{"PNAMES", pnames({"C"})}, {"TEXTURE2", textures({{"U", {0}}})}}},
         kAllowDuplicates,
         {}},
        {"before -c and a forced type",
         {{{"PNAMES", pnames({"A"})}}, {{"PNAMES", pnames({"C"})}, {"TEXTURE2", textures({{"U", {0}}})}}},
         kCompact | kForceIwad,
         {{"PNAMES", pnames({"A", "C"})}, {"TEXTURE2", textures({{"U", {1}}})}}},
    };
}

// Merges the case's inputs as the run does and compares the output with
// their plain merge: the same entries, the changed ones with the expected
// bytes, every other one with its input's.
void expectTextureCase(const TextureCase& c) {
    SCOPED_TRACE(c.what);
    std::vector<WadFile> inputs;
    for (std::size_t n = 0; n < c.inputs.size(); ++n) {
        WadBuilder b;
        for (const Lump& l : c.inputs[n]) b.add(l.name, l.data);
        inputs.push_back(loadBytes(b.build(), n == 0 ? MarkerState::reset : MarkerState::carried));
    }
    const auto [output, plain] = mergeWithAndWithoutPasses(inputs, c.flags);
    ASSERT_EQ(entryNames(output), entryNames(plain));

    const std::vector<Lump> got = lumpsOf(output);
    std::size_t found = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const Lump* changed = output.lumps()[i].mapData ? nullptr : find(c.changed, got[i].name);
        if (changed != nullptr) {
            EXPECT_EQ(got[i].data, changed->data) << got[i].name;
            ++found;
        } else {
            // Every other entry still holds its input's bytes.
            EXPECT_EQ(output.lumps()[i].data, plain.lumps()[i].data) << got[i].name;
            EXPECT_EQ(output.lumps()[i].size, plain.lumps()[i].size) << got[i].name;
        }
    }
    EXPECT_EQ(found, c.changed.size());
}

TEST(TextureDirectories, FollowTheKeptPatchList) {
    for (const TextureCase& c : textureCases()) expectTextureCase(c);
}

// A kept TEXTURE1 of two offsets, the second inside the offset table: at 0,
// whose patch count is the first record's masked field, 0.
const std::string kRecordInTable = [] {
    std::string d = textures({{"T", {0}}, {"X", {}}});
    d.resize(d.size() - record({"X", {}}).size());
    d[8] = 0;
    return d;
}();

// Two records 10 bytes apart, named A and B, sharing patch fields, as in the
// renumbering's cases: A draws 2, 0, 1, and B, from A's second field on, 0, 1.
const std::string kSharedRecords =
    overlaid({0, 10}, {{0, 'A'}, {10, 'B'}, {20, 3}, {26, 2}, {30, 2}, {36, 0}, {46, 1}}, 52);
// Their copies, numbered against A B D C: each record whole, its own numbers
// renumbered.
std::string sharedRecordCopy(int at, const std::vector<std::pair<int, int>>& numbers) {
    std::string body = kSharedRecords.substr(12);
    for (auto [field, n] : numbers) {
        body[static_cast<std::size_t>(field)] = static_cast<char>(n);
        body[static_cast<std::size_t>(field) + 1] = 0;
    }
    const int size = at == 0 ? 52 : 42;
    return body.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(size));
}

std::vector<TextureCase> joinCases() {
    const std::vector<std::string> full = manyNames(32767);
    const auto grown = [&](const std::string& name) {
        std::vector<std::string> names = full;
        names.push_back(name);
        return names;
    };
    return {
        {"a later TEXTURE1 gives the kept one the textures it lacks",
         {{{"PNAMES", pnames({"A"})}, {"TEXTURE1", textures({{"T1", {0}}})}},
          {{"PNAMES", pnames({"B"})}, {"TEXTURE1", textures({{"T1", {0}}, {"T2", {0}}})}}},
         0,
         {{"PNAMES", pnames({"A", "B"})}, {"TEXTURE1", textures({{"T1", {0}}, {"T2", {1}}})}}},
        {"names defined in either kept directory, in any case, do not join, before -c and a forced type",
         {{{"PNAMES", pnames({"A"})},
           {"TEXTURE1", textures({{"T1", {0}}})},
           {"TEXTURE2", textures({{"T2", {0}}})}},
          {{"PNAMES", pnames({"B"})}, {"TEXTURE1", textures({{"t1", {0}}, {"T2", {0}}, {"T3", {0}}})}}},
         kCompact | kForceIwad,
         {{"PNAMES", pnames({"A", "B"})}, {"TEXTURE1", textures({{"T1", {0}}, {"T3", {1}}})}}},
        {"records join from several later directories, each with names already defined among them",
         {{{"PNAMES", pnames({"A"})}, {"TEXTURE1", textures({{"T", {0}}})}},
          {{"PNAMES", pnames({"B", "C"})}, {"TEXTURE1", textures({{"T", {0}}, {"U", {1}}, {"V", {0}}})}},
          {{"PNAMES", pnames({"D", "C"})}, {"TEXTURE1", textures({{"U", {0}}, {"W", {1}}, {"T", {0}}})}}},
         0,
         {{"PNAMES", pnames({"A", "C", "B"})},
          {"TEXTURE1", textures({{"T", {0}}, {"U", {1}}, {"V", {2}}, {"W", {1}}})}}},
        {"only the first record of a name joins, and a name after a zero byte is the same name",
         {{{"PNAMES", pnames({"A"})}, {"TEXTURE1", textures({{"T", {0}}})}},
          {{"PNAMES", pnames({"C", "D", "E"})},
           {"TEXTURE1", textures({{"U", {0}}, {"u", {2}}, {"U\0Z"s, {2}}, {"V", {1}}, {"t", {2}}})}}},
         0,
         {{"PNAMES", pnames({"A", "C", "D"})}, {"TEXTURE1", textures({{"T", {0}}, {"U", {1}}, {"V", {2}}})}}},
        {"a later directory joins from each input's first TEXTURE1, then its first TEXTURE2, numbered by its "
         "first PNAMES",
         {{{"PNAMES", pnames({"A"})}, {"TEXTURE1", textures({{"T", {0}}})}},
          {{"PNAMES", pnames({"B"})}, {"TEXTURE2", textures({{"U", {0}}})}},
          {{"PNAMES", pnames({"C", "E"})},
           {"PNAMES", pnames({"G", "H"})},
           {"TEXTURE2", textures({{"V", {1}}})},
           {"TEXTURE1", textures({{"U", {0}}, {"W", {0}}})},
           {"TEXTURE1", textures({{"X", {0}}})}}},
         0,
         {{"PNAMES", pnames({"A", "B", "C", "E"})},
          {"TEXTURE1", textures({{"T", {0}}, {"W", {2}}})},
          {"TEXTURE2", textures({{"U", {1}}, {"V", {3}}})}}},
        {"no directory of the kept one's own input joins it, not even one inside a map",
         {{{"PNAMES", pnames({"A"})}},
          {{"PNAMES", pnames({"B"})},
           {"MAP01"},
           {"TEXTMAP"},
           {"TEXTURE1", textures({{"U", {0}}})},
           {"ENDMAP"},
           {"TEXTURE1", textures({{"T", {0}}})}}},
         0,
         {{"PNAMES", pnames({"A", "B"})}, {"TEXTURE1", textures({{"T", {1}}})}}},
        {"a later directory that does not parse, that names a number its list lacks, or whose input's list "
         "is missing or does not parse gives nothing",
         {{{"PNAMES", pnames({"A"})}, {"TEXTURE1", textures({{"T", {0}}})}},
          {{"PNAMES", pnames({"C"})}, {"TEXTURE1", kShortDirectory}},
          {{"PNAMES", pnames({"C"})}, {"TEXTURE1", textures({{"U", {0}}, {"V", {1}}})}},
          {{"PNAMES", pnames({"C"})}, {"TEXTURE1", textures({{"U", {-1}}})}},
          {{"TEXTURE1", textures({{"W", {0}}})}},
          {{"PNAMES", "\xff\xff\xff\xff"s}, {"TEXTURE1", textures({{"X", {0}}})}}},
         0,
         {}},
        {"a kept list that does not parse joins nothing",
         {{{"PNAMES", pnames({"A"}).substr(0, 8)}, {"TEXTURE1", textures({{"T", {0}}})}},
          {{"PNAMES", pnames({"B"})}, {"TEXTURE1", textures({{"U", {0}}})}}},
         0,
         {}},
        {"a later directory that would pass 32767 gives nothing, its names are taken back, and its textures "
         "join from a later input",
         {{{"PNAMES", pnames(full)}, {"TEXTURE1", textures({{"T", {0}}})}},
          {{"PNAMES", pnames({"X", "Y"})}, {"TEXTURE1", textures({{"U", {0}}, {"V", {1}}})}},
          {{"PNAMES", pnames({"Y"})}, {"TEXTURE1", textures({{"U", {0}}})}}},
         0,
         {{"PNAMES", pnames(grown("Y"))}, {"TEXTURE1", textures({{"T", {0}}, {"U", {32767}}})}}},
        {"a kept directory with a record inside its offset table takes nothing, but its names are defined",
         {{{"PNAMES", pnames({"A"})}, {"TEXTURE1", kRecordInTable}, {"TEXTURE2", textures({{"W", {0}}})}},
          {{"PNAMES", pnames({"B"})},
           {"TEXTURE1", textures({{"U", {0}}})},
           {"TEXTURE2", textures({{"T", {0}}, {"V", {0}}})}}},
         0,
         {{"PNAMES", pnames({"A", "B"})}, {"TEXTURE2", textures({{"W", {0}}, {"V", {1}}})}}},
        {"the renumbering's names come first, then the joined ones, all before the bytes after the kept "
         "names",
         {{{"PNAMES", pnames({"A"}, "tail")}, {"TEXTURE1", textures({{"T", {0}}})}},
          {{"PNAMES", pnames({"D"})}, {"TEXTURE1", textures({{"V", {0}}})}},
          {{"PNAMES", pnames({"C"})}, {"TEXTURE2", textures({{"U", {0}}})}}},
         0,
         {{"PNAMES", pnames({"A", "C", "D"}, "tail")},
          {"TEXTURE1", textures({{"T", {0}}, {"V", {2}}})},
          {"TEXTURE2", textures({{"U", {1}}})}}},
        {"records that share fields join as whole copies, each renumbered",
         {{{"PNAMES", pnames({"A", "B"})}, {"TEXTURE1", textures({{"T", {0}}})}},
          {{"PNAMES", pnames({"C", "A", "D"})}, {"TEXTURE1", kSharedRecords}}},
         0,
         {{"PNAMES", pnames({"A", "B", "D", "C"})},
          {"TEXTURE1", directory({record({"T", {0}}), sharedRecordCopy(0, {{26, 2}, {36, 3}, {46, 0}}),
                                  sharedRecordCopy(10, {{36, 3}, {46, 0}})})}}},
        {"with duplicates allowed nothing joins",
         {{{"PNAMES", pnames({"A"})}, {"TEXTURE1", textures({{"T", {0}}})}},
          {{"PNAMES", pnames({"B"})}, {"TEXTURE1", textures({{"U", {0}}})}}},
         kAllowDuplicates,
         {}},
    };
}

TEST(TextureDirectories, LaterDirectoriesJoinByTextureName) {
    for (const TextureCase& c : joinCases()) expectTextureCase(c);
}

TEST(TextureDirectories, OnlyTheRenumberedEntriesGetNewBytes) {
    // TEXTURE2 and TEXCOPY are records over the same bytes of their input.
    const std::string list = pnames({"C", "A"});
    const std::string directory = textures({{"U", {0}}, {"V", {1}}});
    Bytes file;
    appendHeader(file, "PWAD", 3, static_cast<std::int32_t>(12 + list.size() + directory.size()));
    appendText(file, list + directory);
    appendRecord(file, 12, static_cast<std::int32_t>(list.size()), "PNAMES");
    appendRecord(file, static_cast<std::int32_t>(12 + list.size()),
                 static_cast<std::int32_t>(directory.size()), "TEXTURE2");
    appendRecord(file, static_cast<std::int32_t>(12 + list.size()),
                 static_cast<std::int32_t>(directory.size()), "TEXCOPY");
    std::vector<WadFile> inputs;
    inputs.push_back(loadBytes(WadBuilder().add("PNAMES", pnames({"A", "B"})).add("X", "x").build()));
    inputs.push_back(loadBytes(file, MarkerState::carried));

    const std::vector<WadFile> copies = inputs;
    WadFile output;
    mergeInputs(output, inputs, 0);
    ASSERT_EQ(entryNames(output), (std::vector<std::string>{"PNAMES", "X", "TEXTURE2", "TEXCOPY"}));
    EXPECT_EQ(output.lumps()[0].size, static_cast<std::int32_t>(pnames({"A", "B", "C"}).size()));
    EXPECT_EQ(lumpsOf(output)[2].data, textures({{"U", {2}}, {"V", {0}}}));
    EXPECT_EQ(lumpsOf(output)[3].data, directory);
    // The entries that were not renumbered still share their inputs' bytes.
    EXPECT_EQ(output.lumps()[1].data, copies[0].lumps()[1].data);
    EXPECT_EQ(output.lumps()[3].data, copies[1].lumps()[2].data);
}

TEST(TextureDirectories, CompactionSeesTheRenumberedBytes) {
    TempDir dir;
    WadBuilder()
        .add("PNAMES", pnames({"A", "B"}))
        .add("TEXTURE1", textures({{"T", {0}}}))
        .write(dir / "a.wad");
    const std::string before = textures({{"U", {0}}, {"V", {1}}});
    const std::string after = textures({{"U", {2}}, {"V", {0}}});
    WadBuilder()
        .add("PNAMES", pnames({"C", "A"}))
        .add("TEXTURE2", before)
        .add("AFTER", after)    // equal to TEXTURE2 once renumbered
        .add("BEFORE", before)  // equal to TEXTURE2 as it came
        .write(dir / "b.wad");

    RunResult r = runBinary({"-c", "-i", "a.wad", "-i", "b.wad", "-o", "out.wad"}, dir.path());
    const std::string list = pnames({"A", "B", "C"});
    const std::string texture1 = textures({{"T", {0}}});
    const std::uint32_t dataEnd =
        static_cast<std::uint32_t>(12 + list.size() + texture1.size() + 2 * after.size());
    expectStreams(r,
                  loading({"a.wad", "b.wad"}) + writing("out.wad") + "Deduplicating...\n" +
                      summary(5, 1, 1, dataEnd + 16 * 5),
                  0);

    Bytes expected;
    appendHeader(expected, "PWAD", 5, static_cast<std::int32_t>(dataEnd));
    appendText(expected, list + texture1 + after + before);
    std::int32_t at = 12;
    const auto record = [&](const std::string& name, const std::string& data) {
        appendRecord(expected, at, static_cast<std::int32_t>(data.size()), name);
        at += static_cast<std::int32_t>(data.size());
    };
    record("PNAMES", list);
    record("TEXTURE1", texture1);
    appendRecord(expected, at, static_cast<std::int32_t>(after.size()), "TEXTURE2");
    record("AFTER", after);  // shares the renumbered TEXTURE2's bytes
    record("BEFORE", before);
    EXPECT_EQ(readFile(dir / "out.wad"), expected);
}

TEST(TextureDirectories, CompactionSeesTheJoinedBytes) {
    TempDir dir;
    WadBuilder()
        .add("PNAMES", pnames({"A", "B"}))
        .add("TEXTURE1", textures({{"T", {0}}}))
        .write(dir / "a.wad");
    const std::string later = textures({{"U", {0}}, {"T", {1}}, {"V", {1}}});
    const std::string joined = textures({{"T", {0}}, {"U", {2}}, {"V", {0}}});
    WadBuilder()
        .add("PNAMES", pnames({"C", "A"}))
        .add("TEXTURE1", later)
        .add("AFTER", joined)  // equal to TEXTURE1 once joined
        .add("BEFORE", later)
        .write(dir / "b.wad");

    RunResult r = runBinary({"-c", "-i", "a.wad", "-i", "b.wad", "-o", "out.wad"}, dir.path());
    const std::string list = pnames({"A", "B", "C"});
    const auto dataEnd = static_cast<std::uint32_t>(12 + list.size() + joined.size() + later.size());
    expectStreams(r,
                  loading({"a.wad", "b.wad"}) + writing("out.wad") + "Deduplicating...\n" +
                      summary(4, 2, 1, dataEnd + 16 * 4),
                  0);

    Bytes expected;
    appendHeader(expected, "PWAD", 4, static_cast<std::int32_t>(dataEnd));
    appendText(expected, list + joined + later);
    const auto at = [&](std::size_t offset) { return static_cast<std::int32_t>(12 + offset); };
    const auto size = [](const std::string& data) { return static_cast<std::int32_t>(data.size()); };
    appendRecord(expected, at(0), size(list), "PNAMES");
    appendRecord(expected, at(list.size()), size(joined), "TEXTURE1");
    appendRecord(expected, at(list.size()), size(joined), "AFTER");  // shares the joined bytes
    appendRecord(expected, at(list.size() + joined.size()), size(later), "BEFORE");
    EXPECT_EQ(readFile(dir / "out.wad"), expected);
}

// A later directory whose input can no longer give its bytes fails the merge,
// as any read of a pass does, with those before and after it readable: its
// textures are not left out unseen.
TEST(TextureDirectories, ALaterDirectoryThatCanNoLongerBeReadFailsTheMerge) {
    TempDir dir;
    std::vector<std::string> names = {"a.wad"};
    WadBuilder().add("PNAMES", pnames({"A"})).add("TEXTURE1", textures({{"T", {0}}})).write(dir / "a.wad");
    for (const char* name : {"U", "V", "W", "X"}) {
        names.push_back(std::string(name) + ".wad");
        WadBuilder()
            .add("PNAMES", pnames({name}))
            .add("TEXTURE1", textures({{name, {0}}}))
            .write(dir / names.back());
    }
    std::vector<WadFile> inputs;
    for (const std::string& name : names) inputs.emplace_back((dir / name).string());
    // The header and W's patch list stay; its directory's bytes go.
    std::filesystem::resize_file(dir / "W.wad", 12 + pnames({"W"}).size());

    WadFile output;
    EXPECT_THROW(mergeInputs(output, inputs, 0), WadError);
}

// A later directory of 375 KB whose records, named apart, share the patch
// fields of one record of 32767 patches from where each starts: their
// copies would take more than 2 GiB, more than an entry can hold.
TEST(TextureDirectories, AKeptDirectoryThatWouldPassTheEntrySizeFailsTheSave) {
    constexpr int kRecords = 12000;
    constexpr int kPatches = 32767;
    std::vector<int> offsets;
    std::vector<std::pair<int, int>> values = {{0, 'X'}, {20, kPatches}};
    for (int k = 0; k <= kRecords; ++k) offsets.push_back(10 * k);
    // Record k's patch count lies over the colormap field of the first
    // record's patch k - 1; its name over the patch fields before.
    for (int k = 1; k <= kRecords; ++k) values.emplace_back(10 * k + 20, kPatches - k);
    TempDir dir;
    WadBuilder().add("PNAMES", pnames({"P"})).add("TEXTURE1", textures({{"T", {0}}})).write(dir / "a.wad");
    WadBuilder()
        .add("PNAMES", pnames({"P"}))
        .add("TEXTURE1", overlaid(offsets, values, 22 + 10 * kPatches))
        .write(dir / "b.wad");

    RunResult r = runBinary({"-i", "a.wad", "-i", "b.wad", "-o", "out.wad"}, dir.path());
    expectStreams(r, loading({"a.wad", "b.wad"}) + "Merging...\nError saving file. : out.wad\n", 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wad"));
}

}  // namespace
}  // namespace lumpweld::test
