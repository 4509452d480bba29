/*
 * Builds zero-padded entry names and recognises map data by prefix or whole name.
 */
#include "wad/LumpEntry.h"

#include <algorithm>

namespace lumpweld {

LumpName makeLumpName(std::string_view text) {
    LumpName name{};
    // "MAP01" fills bytes 0 to 4; 5 to 7 stay zero.
    std::copy_n(text.begin(), std::min(text.size(), name.size()), name.begin());
    return name;
}

bool isMapDataName(const LumpName& name) {
    // Built once, on the first call, and padded like entry names so that == compares whole names.
    static const std::array<LumpName, glNodeNames.size()> glNodes = [] {
        std::array<LumpName, glNodeNames.size()> names{};
        for (std::size_t i = 0; i < names.size(); ++i) names[i] = makeLumpName(glNodeNames[i]);
        return names;
    }();
    for (std::string_view m : mapDataNames)
        if (hasPrefix(name.data(), m)) return true;
    for (const LumpName& g : glNodes)
        if (name == g) return true;
    return false;
}

}  // namespace lumpweld
