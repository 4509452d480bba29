// The reader: one WAD file into memory, with every entry tagged by namespace,
// the namespace-end table computed and the map format detected.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "os/File.h"
#include "os/MappedBlock.h"
#include "wad/WadError.h"
#include "wad/WadFile.h"

namespace lumpweld {

namespace {

struct Marker {
    std::string_view text;
    NamespaceTag tag;
    // For the spellings that DeuTex and many mods use (FF_START for F_START):
    // the plain spelling an entry of exactly that name takes in the output,
    // the only one every engine reads. Empty for the plain markers.
    std::string_view plain = {};
};

// Tested in this order, each as a prefix of its own length. An END marker does
// not say which namespace it closes: any of them ends whatever is open, and F3
// has none of its own.
constexpr Marker kMarkers[] = {
    {"F_START", 0},
    {"F1_START", 1},
    {"F2_START", 2},
    {"F3_START", 3},
    {"S_START", 4},
    {"P_START", 5},
    {"P1_START", 6},
    {"P2_START", 7},
    {"C_START", 8},
    {"F_END", 11},
    {"F1_END", 11},
    {"F2_END", 11},
    {"S_END", 11},
    {"P_END", 11},
    {"P1_END", 11},
    {"P2_END", 11},
    {"C_END", 11},  // Boom closes its colormaps with it
    {"FF_START", 0, "F_START"},
    {"FF_END", 11, "F_END"},
    {"SS_START", 4, "S_START"},
    {"SS_END", 11, "S_END"},
    {"PP_START", 5, "P_START"},
    {"PP_END", 11, "P_END"},
};

NamespaceTag currentTag = kNoNamespace;

bool hasPrefix(const LumpName& name, std::string_view prefix) {
    return lumpweld::hasPrefix(name.data(), prefix);
}

// Every input stays open until the output is written, which reads its kept
// bytes then. The limit on open files is raised as far as the system lets it
// for that; should the inputs still come near it, the next ones are read
// into memory at their load instead, as a pipe is.
std::size_t openInputsLeft() {
    // Room for the output, its folder and whatever else a run opens.
    constexpr std::size_t kReserve = 64;
    const std::size_t limit = os::openFileLimit();
    return limit > kReserve ? limit - kReserve : 0;
}

// Reads a file from its current position into memory as far as its header
// and directory name bytes, and no further: what follows is never looked at,
// as a regular file's tail is not, however long a pipe runs on. Stops early
// where the file ends; the load then finds it too short.
LumpSource* readNamedBytes(os::NativeFile file) {
    os::MappedBlock bytes;
    std::size_t used = 0;
    // Reads until the first want bytes are there or the file ends.
    const auto fill = [&](std::uint64_t want) {
        while (used < want) {
            if (used == bytes.size()) bytes.resize(std::max(std::size_t{1} << 20, 2 * bytes.size()));
            const auto room =
                static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() - used, want - used));
            const std::int64_t got = os::readSome(file, bytes.data() + used, room);
            if (got < 0) throw WadError(kErrorReading);
            if (got == 0) return false;
            used += static_cast<std::size_t>(got);
        }
        return true;
    };
    if (fill(kHeaderSize)) {
        const std::uint32_t count = readU32le(bytes.data() + 4);
        const std::int32_t directory = readI32le(bytes.data() + 8);
        const std::uint64_t directoryEnd =
            static_cast<std::uint64_t>(directory) + std::uint64_t{count} * kDirectoryRecordSize;
        if (count > 0 && directory >= 0 && fill(directoryEnd)) {
            std::uint64_t end = directoryEnd;
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint8_t* record = bytes.data() + directory + std::size_t{i} * kDirectoryRecordSize;
                const std::int32_t pos = readI32le(record);
                const std::int32_t size = readI32le(record + 4);
                if (pos >= 0 && size > 0)
                    end = std::max(end, static_cast<std::uint64_t>(pos) + static_cast<std::uint64_t>(size));
            }
            fill(end);
        }
    }
    return new LumpSource(std::move(bytes), used);
}

// Opens the input: a file that can seek stays open, and its bytes are read
// when they are needed; one that cannot (a pipe, a FIFO, a terminal) is read
// into memory first. Throws WadError(kErrorLoading) when the file cannot be
// opened.
LumpData openInput(const std::string& path) {
    os::File file = os::openToRead(path);
    if (!file.isOpen()) throw WadError(kErrorLoading);
    const std::int64_t length = os::lengthOf(file.get());
    if (length == os::kUnknownLength) throw WadError(kErrorReading);
    if (length != os::kStream && LumpSource::openFiles() < openInputsLeft())
        return LumpData(new LumpSource(std::move(file), length), 0);
    return LumpData(readNamedBytes(file.get()), 0);
}

// Marks the entries that belong to a map: map data by name, and every entry
// of a UDMF map after its marker, through its ENDMAP.
void markMapData(std::vector<LumpEntry>& entries) {
    static const LumpName textmap = makeLumpName(udmfFirstName);
    static const LumpName endmap = makeLumpName(udmfLastName);
    const std::size_t n = entries.size();
    // One forward scan finds the first ENDMAP after each position asked, however
    // many TEXTMAP entries have none after them.
    std::size_t nextEndmap = 0;
    for (std::size_t i = 0; i < n; ++i) {
        entries[i].mapData = isMapDataName(entries[i].name);
        if (i + 1 >= n || entries[i + 1].name != textmap) continue;
        if (nextEndmap < i + 2) {
            nextEndmap = i + 2;
            while (nextEndmap < n && entries[nextEndmap].name != endmap) ++nextEndmap;
        }
        if (nextEndmap >= n) continue;  // no ENDMAP later: no UDMF map here
        for (std::size_t k = i + 1; k <= nextEndmap; ++k) entries[k].mapData = true;
        i = nextEndmap;
    }
}

}  // namespace

NamespaceTag classifyMarker(const LumpEntry& entry) {
    // Every marker has its '_' second or third: other names leave at once.
    if (entry.name[1] != '_' && entry.name[2] != '_') return currentTag;
    for (const Marker& m : kMarkers) {
        if (hasPrefix(entry.name, m.text)) {
            currentTag = m.tag;
            break;
        }
    }
    return currentTag;
}

bool plainMarkerSpelling(const LumpName& name, LumpName& plain) {
    // Every other spelling doubles its first letter: most names leave here.
    if (name[2] != '_' || name[0] != name[1]) return false;
    for (const Marker& m : kMarkers) {
        if (m.plain.empty() || name != makeLumpName(m.text)) continue;
        plain = makeLumpName(m.plain);
        return true;
    }
    return false;
}

PlainMarkers plainMarkerBit(const LumpName& name) {
    // Every plain spelling has its '_' second: most names leave here.
    if (name[1] != '_') return 0;
    PlainMarkers bit = 1;
    for (const Marker& m : kMarkers) {
        if (m.plain.empty()) continue;
        if (name == makeLumpName(m.plain)) return bit;
        bit = static_cast<PlainMarkers>(bit << 1);
    }
    return 0;
}

void resetMarkerState() {
    currentTag = kNoNamespace;
}

void WadFile::load(const std::string& path) {
    const LumpData file = openInput(path);
    const LumpSource& source = *file.source();
    const auto readAt = [&](std::int64_t pos, std::uint8_t* dest, std::size_t size) {
        if (!source.read(pos, dest, size)) throw WadError(kErrorReading);
    };
    std::uint8_t header[kHeaderSize];
    readAt(0, header, sizeof header);
    std::memcpy(magic.data(), header, 4);
    lumpCount = readU32le(header + 4);
    directoryOffset = readI32le(header + 8);

    // Every count, offset and size is checked against the file's length
    // before anything is sized from it.
    const std::int64_t fileLength = source.length();
    const std::int64_t directoryBytes = static_cast<std::int64_t>(lumpCount) * kDirectoryRecordSize;
    if (directoryOffset < 0) throw WadError(kErrorReading);
    if (lumpCount > 0 && !rangeFits(directoryOffset, directoryBytes, fileLength))
        throw WadError(kErrorReading);

    std::vector<LumpEntry> entries;
    entries.reserve(lumpCount);
    os::adviseHugePages(entries.data(), entries.capacity() * sizeof(LumpEntry));

    // The directory is read a part at a time, and classified whole before any
    // entry's bounds are checked.
    std::vector<std::uint8_t> part(std::min<std::size_t>(lumpCount, kRecordsPerPart) * kDirectoryRecordSize);
    for (std::uint32_t i = 0; i < lumpCount; ++i) {
        const std::size_t inPart = i % kRecordsPerPart;
        if (inPart == 0) {
            const std::size_t records = std::min<std::size_t>(lumpCount - i, kRecordsPerPart);
            readAt(directoryOffset + std::int64_t{i} * std::int64_t{kDirectoryRecordSize}, part.data(),
                   records * kDirectoryRecordSize);
        }
        const std::uint8_t* record = part.data() + inPart * kDirectoryRecordSize;
        LumpEntry& e = entries.emplace_back();
        e.filePos = readI32le(record);
        e.size = readI32le(record + 4);
        std::memcpy(e.name.data(), record + 8, kNameLength);
        e.namespaceTag = classifyMarker(e);
    }

    // The bytes stay where they are until the output is written; every entry
    // must lie inside the file as it is now. Entries of size 0 hold the source
    // too, without bytes.
    for (LumpEntry& e : entries) {
        if (e.filePos < 0 || e.size < 0) throw WadError(kErrorReading);
        if (e.size > 0 && !rangeFits(e.filePos, e.size, fileLength)) throw WadError(kErrorReading);
        e.data = file.at(static_cast<std::uint32_t>(e.filePos));
    }
    markMapData(entries);
    store_ = std::move(entries);
    dataSources_.clear();
    laidOutCount_ = kEndOfList;
    computeNamespaceEnds();
    layoutValid = true;
    detectMapFormat();
}

void WadFile::computeNamespaceEnds() {
    const std::vector<LumpEntry>& entries = lumps();
    namespaceEnds.assign(kNamespaceCount, 0);
    for (std::size_t p = 1; p < entries.size(); ++p) {
        NamespaceTag before = entries[p - 1].namespaceTag;
        if (entries[p].namespaceTag == kNoNamespace && isNamespaceTag(before))
            namespaceEnds[static_cast<std::size_t>(before)] = static_cast<std::int32_t>(p);
    }
}

MapFormat WadFile::detectMapFormat() {
    const std::vector<LumpEntry>& entries = lumps();
    mapFormat = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const LumpEntry& e = entries[i];
        // A map marker holds no data. Text entries whose names also begin
        // with "MAP" (MAPINFO and the like) are passed over once they hold 32
        // bytes or more, while a marker with a few stray bytes still counts.
        // The merge has a limit of its own for the markers it discards (at
        // most 16 bytes); the two are separate rules.
        if (e.size >= 32) continue;
        if (hasPrefix(e.name, numberedMapPrefix)) {
            // BEHAVIOR is the last of the eleven map data names, so a map in
            // the format that has it holds it eleven entries after its marker.
            // The first map decides for the whole file.
            constexpr std::size_t kBehaviorAt = mapDataNames.size();
            bool behavior = i + kBehaviorAt < entries.size() &&
                            hasPrefix(entries[i + kBehaviorAt].name, mapDataNames.back());
            mapFormat = behavior ? 11 : 10;
            break;
        }
        if (e.name[0] == kEpisodeFirst && e.name[2] == kEpisodeThird) {
            mapFormat = 1;
            break;
        }
    }
    return mapFormat;
}

}  // namespace lumpweld
