#include "merge/MapRules.h"

namespace lumpweld {

namespace {

constexpr std::int32_t kMarkerSizeLimit = 16;

const LumpName kTextmap = makeLumpName(udmfFirstName);
const LumpName kScripts = makeLumpName(mapScriptNames[0]);
const LumpName kScriptSource = makeLumpName(mapScriptNames[1]);

// Within a map's run no entry lies inside a UDMF map, so a TEXTMAP marked as
// map data after one means that it opens one.
bool opensUdmfMapAt(const std::vector<LumpEntry>& entries, std::uint64_t at) {
    return at + 1 < entries.size() && entries[at + 1].mapData && entries[at + 1].name == kTextmap;
}

// The first entry from `at` on that is no map data of the run.
std::uint64_t pastMapData(const std::vector<LumpEntry>& entries, std::uint64_t at) {
    while (at < entries.size() && entries[at].mapData && !opensUdmfMapAt(entries, at)) ++at;
    return at;
}

}  // namespace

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

bool findMapRun(const std::vector<LumpEntry>& entries, std::uint64_t at, MapRun& run) {
    const LumpEntry& marker = entries[at];
    if (marker.mapData || !(isNumberedMapMarker(marker) || isEpisodeMapMarker(marker))) return false;
    if (at + 1 >= entries.size() || !entries[at + 1].mapData || opensUdmfMapAt(entries, at)) return false;
    MapRun found;
    bool glBlock = false;
    std::uint64_t i = pastMapData(entries, at + 1);
    while (i < entries.size() && !opensUdmfMapAt(entries, i)) {
        const LumpName& name = entries[i].name;
        if (found.scripts == MapRun::kNoEntry && name == kScripts) {
            found.scripts = i++;
        } else if (found.source == MapRun::kNoEntry && name == kScriptSource) {
            found.source = i++;
        } else if (!glBlock && isGlMarker(name)) {
            glBlock = true;
            i = pastMapData(entries, i + 1);
        } else {
            break;
        }
    }
    found.end = i;
    run = found;
    return true;
}

bool opensUdmfMap(const LumpEntry& entry, const LumpEntry& next) {
    static const LumpName textmap = makeLumpName(udmfFirstName);
    // A discarded entry is never map data, so a TEXTMAP marked as map data
    // right after it begins the map it opens.
    return !entry.mapData && next.mapData && next.name == textmap;
}

}  // namespace lumpweld
