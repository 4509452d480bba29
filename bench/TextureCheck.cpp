// Checks the output of a merge of texture packs for bench/run.sh:
//
//   lumpweld_texturecheck OUTPUT INPUT...
//
// Every texture that an input defines (a record of its first TEXTURE1 or
// TEXTURE2, read with its first PNAMES) must be defined in OUTPUT and draw
// there, by name, the patches that the first input defining it draws; names
// are compared as engines compare them. Prints one line and exits with 0 when
// that holds, 1 when it does not, 2 when a file cannot be read.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "wad/WadFile.h"
#include "wad/WadFormat.h"

namespace {

using lumpweld::kNameLength;

// Up to the first zero byte, ASCII letters in upper case.
std::string keyAt(const std::uint8_t* name) {
    std::string key;
    for (std::size_t i = 0; i < kNameLength && name[i] != 0; ++i)
        key += static_cast<char>(name[i] >= 'a' && name[i] <= 'z' ? name[i] - 'a' + 'A' : name[i]);
    return key;
}

struct Defined {
    // Each texture's patches by name, the first record of a name winning.
    std::unordered_map<std::string, std::vector<std::string>> textures;
    bool parses = true;
};

std::vector<std::uint8_t> firstNamed(const lumpweld::WadFile& wad, const char* name, bool& found) {
    const lumpweld::LumpName wanted = lumpweld::makeLumpName(name);
    for (std::uint32_t i = 0; i < wad.lumps().size(); ++i)
        if (wad.lumps()[i].name == wanted) {
            found = true;
            return wad.lumpBytes(i);
        }
    found = false;
    return {};
}

Defined definedBy(const std::string& path) {
    lumpweld::resetMarkerState();
    const lumpweld::WadFile wad(path);
    Defined defined;
    bool found = false;
    const std::vector<std::uint8_t> list = firstNamed(wad, "PNAMES", found);
    const auto size = static_cast<std::int64_t>(list.size());
    if (!found || size < 4 || lumpweld::readI32le(list.data()) < 0 ||
        !lumpweld::rangeFits(4, 8 * std::int64_t{lumpweld::readI32le(list.data())}, size)) {
        defined.parses = false;
        return defined;
    }
    std::vector<std::string> patches;
    for (std::int32_t i = 0; i < lumpweld::readI32le(list.data()); ++i)
        patches.push_back(keyAt(list.data() + 4 + 8 * static_cast<std::size_t>(i)));
    for (const char* name : {"TEXTURE1", "TEXTURE2"}) {
        const std::vector<std::uint8_t> d = firstNamed(wad, name, found);
        if (!found) continue;
        const auto length = static_cast<std::int64_t>(d.size());
        const std::int64_t count = length >= 4 ? lumpweld::readI32le(d.data()) : -1;
        if (count < 0 || !lumpweld::rangeFits(4, 4 * count, length)) {
            defined.parses = false;
            return defined;
        }
        for (std::int64_t t = 0; t < count; ++t) {
            const std::int64_t at = lumpweld::readI32le(d.data() + 4 + 4 * t);
            const std::int64_t p =
                lumpweld::rangeFits(at, 22, length) ? lumpweld::readI16le(d.data() + at + 20) : -1;
            if (p < 0 || !lumpweld::rangeFits(at + 22, 10 * p, length)) {
                defined.parses = false;
                return defined;
            }
            std::vector<std::string> drawn;
            for (std::int64_t k = 0; k < p; ++k) {
                const std::int16_t n = lumpweld::readI16le(d.data() + at + 22 + 10 * k + 4);
                std::string patch(1, '#');
                if (n >= 0 && static_cast<std::size_t>(n) < patches.size())
                    patch = patches[static_cast<std::size_t>(n)];
                else
                    patch += std::to_string(n);
                drawn.push_back(std::move(patch));
            }
            defined.textures.emplace(keyAt(d.data() + at), std::move(drawn));
        }
    }
    return defined;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: lumpweld_texturecheck OUTPUT INPUT...\n");
        return 2;
    }
    try {
        const Defined output = definedBy(argv[1]);
        std::unordered_map<std::string, std::vector<std::string>> meant;
        for (int i = 2; i < argc; ++i) {
            Defined input = definedBy(argv[i]);
            if (!input.parses) {
                std::printf("textures: %s has texture directories that do not parse\n", argv[i]);
                return 1;
            }
            for (auto& [name, patches] : input.textures) meant.emplace(name, std::move(patches));
        }
        std::size_t missing = 0, wrong = 0;
        for (const auto& [name, patches] : meant) {
            const auto it = output.textures.find(name);
            if (it == output.textures.end())
                ++missing;
            else if (it->second != patches)
                ++wrong;
        }
        std::printf(
            "textures: %zu of the inputs' %zu textures not defined in the output, %zu drawn otherwise\n",
            missing, meant.size(), wrong);
        return output.parses && missing == 0 && wrong == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumpweld_texturecheck: %s\n", e.what());
        return 2;
    }
}
