#include "support/Textures.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace lumpweld::test {

namespace {

std::int64_t le32(const Bytes& b, std::size_t at) {
    return static_cast<std::int32_t>(le32At(b.data() + at));
}

std::int64_t le16(const Bytes& b, std::size_t at) {
    return static_cast<std::int16_t>(b[at] | b[at + 1] << 8);
}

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
        const std::int64_t at = le32(lump, static_cast<std::size_t>(4 + 4 * t));
        if (at < 0 || at + 22 > size) return std::nullopt;
        const std::int64_t records = le16(lump, static_cast<std::size_t>(at + 20));
        if (records < 0 || at + 22 + 10 * records > size) return std::nullopt;
        DrawnTexture& texture = textures.emplace_back();
        texture.name = keyAt(lump, static_cast<std::size_t>(at));
        for (std::int64_t k = 0; k < records; ++k) {
            const std::int64_t n = le16(lump, static_cast<std::size_t>(at + 22 + 10 * k + 4));
            texture.patches.push_back(n >= 0 && n < static_cast<std::int64_t>(patches.size())
                                          ? patches[static_cast<std::size_t>(n)]
                                          : "#" + std::to_string(n));
        }
    }
    return textures;
}

void expectTexturesDrawTheirSources(const WadFile& output, const std::vector<const WadFile*>& inputs) {
    const std::optional<Bytes> outNames = firstNamed(output, "PNAMES");
    ASSERT_TRUE(outNames) << "the output has no PNAMES";
    const std::optional<std::vector<std::string>> outPatches = patchNames(*outNames);
    ASSERT_TRUE(outPatches) << "the output's PNAMES does not parse";
    int lumps = 0;
    for (const char* lumpName : {"TEXTURE1", "TEXTURE2"}) {
        SCOPED_TRACE(lumpName);
        const std::optional<Bytes> outLump = firstNamed(output, lumpName);
        const WadFile* source = nullptr;
        std::optional<Bytes> sourceLump;
        for (const WadFile* input : inputs)
            if ((sourceLump = firstNamed(*input, lumpName))) {
                source = input;
                break;
            }
        ASSERT_EQ(outLump.has_value(), source != nullptr) << "the output holds a lump of this name"
                                                          << " exactly when an input does";
        if (!source) continue;
        ++lumps;
        const std::optional<Bytes> sourceNames = firstNamed(*source, "PNAMES");
        ASSERT_TRUE(sourceNames) << "its input has no PNAMES";
        const std::optional<std::vector<std::string>> sourcePatches = patchNames(*sourceNames);
        ASSERT_TRUE(sourcePatches);
        const std::optional<std::vector<DrawnTexture>> meant = drawnTextures(*sourceLump, *sourcePatches);
        const std::optional<std::vector<DrawnTexture>> drawn = drawnTextures(*outLump, *outPatches);
        ASSERT_TRUE(meant && drawn) << "the lump does not parse";
        ASSERT_EQ(drawn->size(), meant->size());
        std::size_t wrong = 0;
        std::string first;
        for (std::size_t t = 0; t < meant->size(); ++t) {
            if ((*drawn)[t] == (*meant)[t]) continue;
            if (wrong++ > 0) continue;
            first = (*meant)[t].name + " draws";
            for (const std::string& p : (*drawn)[t].patches) first += " " + p;
            first += " instead of";
            for (const std::string& p : (*meant)[t].patches) first += " " + p;
        }
        EXPECT_EQ(wrong, 0u) << wrong << " of " << meant->size() << " textures draw other patches; " << first;
    }
    EXPECT_GT(lumps, 0) << "no input has a texture lump";
}

}  // namespace lumpweld::test
