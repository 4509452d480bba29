#include "merge/MapRules.h"

namespace lumpweld {

namespace {
constexpr std::int32_t kMarkerSizeLimit = 16;
}

bool isNumberedMapMarker(const LumpEntry& entry) {
    return hasPrefix(entry.name.data(), numberedMapPrefix) && entry.size <= kMarkerSizeLimit;
}

bool isEpisodeMapMarker(const LumpEntry& entry) {
    return entry.name[0] == kEpisodeFirst && entry.name[2] == kEpisodeThird && entry.size <= kMarkerSizeLimit;
}

bool isGlMarker(const LumpName& name) {
    return hasPrefix(name.data(), glPrefix) && !isMapDataName(name);
}

bool takesFollowingMapData(const LumpEntry& entry) {
    return isNumberedMapMarker(entry) || isEpisodeMapMarker(entry) || hasPrefix(entry.name.data(), glPrefix);
}

bool opensUdmfMap(const LumpEntry& entry, const LumpEntry& next) {
    static const LumpName textmap = makeLumpName(udmfFirstName);
    // A discarded entry is never map data, so a TEXTMAP marked as map data
    // right after it begins the map it opens.
    return !entry.mapData && next.mapData && next.name == textmap;
}

}  // namespace lumpweld
