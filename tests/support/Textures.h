// Reads the texture directories of a WAD the way an engine does, so that a
// test can tell which patches each texture draws, by name.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/WadBuilder.h"

namespace lumpweld::test {

// How engines look a name up: its bytes up to the first zero byte, ASCII
// letters upper-cased.
std::string lookupKey(const std::string& name);

// The names of a PNAMES lump, as keys, or none when it does not parse.
std::optional<std::vector<std::string>> patchNames(const Bytes& pnames);

struct DrawnTexture {
    std::string name;  // as a key
    // The key of each patch the texture draws, in record order; a number that
    // lies outside the patch list is given as "#n".
    std::vector<std::string> patches;
    bool operator==(const DrawnTexture&) const = default;
};

// The textures of a TEXTURE1 or TEXTURE2 lump, their patch numbers looked up
// in `patches`; none when the lump does not parse.
std::optional<std::vector<DrawnTexture>> drawnTextures(const Bytes& lump,
                                                       const std::vector<std::string>& patches);

// The textures a WAD defines, by name, as an engine that loads it alone
// finds them: the first record of each name in its first TEXTURE1, then in
// its first TEXTURE2, read with its first PNAMES. A directory or patch list
// that does not parse fails the calling test.
std::map<std::string, DrawnTexture> definedTextures(const WadFile& wad);

// Every texture that one of `inputs` defines must be defined in `output` and
// draw there, by name, the patches that the first of `inputs` defining it
// draws.
void expectTexturesDrawTheirSources(const WadFile& output, const std::vector<const WadFile*>& inputs);

}  // namespace lumpweld::test
