/*
 * Turns the bytes of texture lumps into lists of patch names and compares two WADs by them.
 * definedTextures fetches the lumps, patchNames turns PNAMES into keys, and drawnTextures swaps
 * the patch numbers in a texture lump for those keys, so a merge may renumber patches without a
 * difference showing. The parsers return nothing on malformed input and leave it to
 * definedTextures to report a failure. Bounds are checked in 64-bit arithmetic before the bytes
 * they cover are read.
 */
#include "support/Textures.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace lumpweld::test {

namespace {

// The cast to a signed type makes FF FF FF FF read as -1, which callers reject as a negative count
// or offset. Widening to 64 bits afterwards keeps sums such as 4 + 8 * count from overflowing.
std::int64_t le32(const Bytes& b, std::size_t at) {
    return static_cast<std::int32_t>(le32At(b.data() + at));
}

std::int64_t le16(const Bytes& b, std::size_t at) {
    return static_cast<std::int16_t>(b[at] | b[at + 1] << 8);
}

// Needs eight readable bytes at `at`, which callers check first. A shorter name ends at its first
// zero byte.
std::string keyAt(const Bytes& b, std::size_t at) {
    return lookupKey(std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                                 b.begin() + static_cast<std::ptrdiff_t>(at + 8)));
}

// The bytes of the first entry of `wad` named exactly `name`, or none.
std::optional<Bytes> firstNamed(const WadFile& wad, const std::string& name) {
    for (const LumpEntry& e : wad.lumps())
        if (e.name == makeLumpName(name)) return bytesOf(e);
    return std::nullopt;
}

}  // namespace

std::string lookupKey(const std::string& name) {
    std::string key = name.substr(0, name.find('\0'));
    for (char& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return key;
}

std::optional<std::vector<std::string>> patchNames(const Bytes& pnames) {
    if (pnames.size() < 4) return std::nullopt;
    // A count of 3 needs 4 + 8 * 3 = 28 bytes. Bytes after the last name are accepted and ignored.
    const std::int64_t count = le32(pnames, 0);
    if (count < 0 || 4 + 8 * count > static_cast<std::int64_t>(pnames.size())) return std::nullopt;
    std::vector<std::string> names;
    for (std::int64_t i = 0; i < count; ++i)
        names.push_back(keyAt(pnames, static_cast<std::size_t>(4 + 8 * i)));
    return names;
}

std::optional<std::vector<DrawnTexture>> drawnTextures(const Bytes& lump,
                                                       const std::vector<std::string>& patches) {
    const auto size = static_cast<std::int64_t>(lump.size());
    if (size < 4) return std::nullopt;
    const std::int64_t count = le32(lump, 0);
    if (count < 0 || 4 + 4 * count > size) return std::nullopt;
    std::vector<DrawnTexture> textures;
    for (std::int64_t t = 0; t < count; ++t) {
        // Offsets count from the start of the lump. The fixed part of a texture takes 22 bytes,
        // with the name at 0 and the number of patch records at 20, and records of 10 bytes
        // follow. A texture at offset 8 with two records therefore needs a lump of at least 8 + 22
        // + 20 = 50 bytes.
        const std::int64_t at = le32(lump, static_cast<std::size_t>(4 + 4 * t));
        if (at < 0 || at + 22 > size) return std::nullopt;
        const std::int64_t records = le16(lump, static_cast<std::size_t>(at + 20));
        if (records < 0 || at + 22 + 10 * records > size) return std::nullopt;
        DrawnTexture& texture = textures.emplace_back();
        texture.name = keyAt(lump, static_cast<std::size_t>(at));
        for (std::int64_t k = 0; k < records; ++k) {
            // The patch number sits 4 bytes into the record. With three patches, 2 gives the last
            // name, while 3 and -1 give "#3" and "#-1" and do not fail the parse.
            const std::int64_t n = le16(lump, static_cast<std::size_t>(at + 22 + 10 * k + 4));
            texture.patches.push_back(n >= 0 && n < static_cast<std::int64_t>(patches.size())
                                          ? patches[static_cast<std::size_t>(n)]
                                          : "#" + std::to_string(n));
        }
    }
    return textures;
}

std::map<std::string, DrawnTexture> definedTextures(const WadFile& wad) {
    std::map<std::string, DrawnTexture> defined;
    const std::optional<Bytes> names = firstNamed(wad, "PNAMES");
    // A bad or absent PNAMES is reported only once a texture lump needs it, so a WAD without
    // textures gives an empty map and no failure.
    const std::optional<std::vector<std::string>> patches = names ? patchNames(*names) : std::nullopt;
    for (const char* lumpName : {"TEXTURE1", "TEXTURE2"}) {
        const std::optional<Bytes> lump = firstNamed(wad, lumpName);
        if (!lump) continue;
        EXPECT_TRUE(patches) << lumpName << " without a PNAMES that parses";
        if (!patches) continue;
        const std::optional<std::vector<DrawnTexture>> textures = drawnTextures(*lump, *patches);
        EXPECT_TRUE(textures) << lumpName << " does not parse";
        if (!textures) continue;
        // emplace leaves an existing name alone, so the first record wins, within a lump and from
        // TEXTURE1 over TEXTURE2.
        for (const DrawnTexture& t : *textures) defined.emplace(t.name, t);
    }
    return defined;
}

void expectTexturesDrawTheirSources(const WadFile& output, const std::vector<const WadFile*>& inputs) {
    std::map<std::string, DrawnTexture> meant;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE("input " + std::to_string(i));
        // Inputs are visited in order and emplace keeps the first definition, so later inputs add
        // only names not seen before.
        for (auto& [name, texture] : definedTextures(*inputs[i])) meant.emplace(name, texture);
    }
    ASSERT_FALSE(meant.empty()) << "no input defines a texture";
    const std::map<std::string, DrawnTexture> drawn = definedTextures(output);
    std::size_t missing = 0, wrong = 0;
    std::string first;
    for (const auto& [name, texture] : meant) {
        const auto it = drawn.find(name);
        if (it == drawn.end()) {
            if (missing++ == 0 && wrong == 0) first = name + " is not defined";
        } else if (it->second != texture) {
            // The increment stands first in the condition so that it runs for each mismatch. Only
            // the first mismatch of either kind, in name order, is spelled out in the message.
            if (wrong++ == 0 && missing == 0) {
                first = name + " draws";
                for (const std::string& p : it->second.patches) first += " " + p;
                first += " instead of";
                for (const std::string& p : texture.patches) first += " " + p;
            }
        }
    }
    EXPECT_EQ(missing + wrong, 0u) << "of " << meant.size() << " textures, " << missing
                                   << " are not defined and " << wrong << " draw other patches; " << first;
}

}  // namespace lumpweld::test
