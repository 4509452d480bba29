#include "wad/LumpEntry.h"

#include <algorithm>

namespace lumpweld {

LumpName makeLumpName(std::string_view text) {
    LumpName name{};
    std::copy_n(text.begin(), std::min(text.size(), name.size()), name.begin());
    return name;
}

}  // namespace lumpweld
