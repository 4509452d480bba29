#include "merge/TextureDirectories.h"

#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>

#include "merge/HashTable.h"
#include "merge/Hashing.h"
#include "wad/WadFormat.h"

namespace lumpweld {

namespace {

constexpr std::size_t kPatchNames = 0;

// A name as engines look it up: its bytes up to the first zero byte, ASCII
// letters in upper case.
std::uint64_t lookupKey(const LumpName& name) {
    LumpName key{};
    for (std::size_t i = 0; i < name.size() && name[i] != 0; ++i)
        key[i] = name[i] >= 'a' && name[i] <= 'z' ? static_cast<std::uint8_t>(name[i] - 'a' + 'A') : name[i];
    std::uint64_t packed;
    std::memcpy(&packed, key.data(), sizeof packed);
    return packed;
}

struct PatchList {
    std::vector<LumpName> names;
    // Where the names end: the bytes after them stay after them.
    std::size_t end = 0;
};

// A count n >= 0, then n names, within the entry.
std::optional<PatchList> parsePatchList(const std::vector<std::uint8_t>& bytes) {
    const auto size = static_cast<std::int64_t>(bytes.size());
    if (!rangeFits(0, kPatchListCountSize, size)) return std::nullopt;
    const std::int64_t count = readI32le(bytes.data());
    if (count < 0 || !rangeFits(kPatchListCountSize, std::int64_t{kNameLength} * count, size))
        return std::nullopt;
    PatchList list;
    list.names.resize(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < list.names.size(); ++i)
        std::memcpy(list.names[i].data(), bytes.data() + kPatchListCountSize + kNameLength * i, kNameLength);
    list.end = kPatchListCountSize + kNameLength * list.names.size();
    return list;
}

// The run's seeded mix: the plain hash of an integer is the integer itself,
// so crafted names could share one bucket and make the list quadratic to build.
struct SeededKeyHash {
    std::size_t operator()(std::uint64_t key) const {
        return static_cast<std::size_t>(mixBits(key ^ hashSeed()));
    }
};

// The kept patch list as it grows: the names a directory needs that it lacks
// are appended, and taken back when that directory stays as it is.
class KeptList {
   public:
    explicit KeptList(PatchList list) : list_(std::move(list)), original_(list_.names.size()) {
        keys_.reserve(list_.names.size());
        for (std::uint32_t i = 0; i < list_.names.size(); ++i) {
            keys_.push_back(lookupKey(list_.names[i]));
            firstIndex_.emplace(keys_.back(), i);
        }
    }

    // The number in this list of a patch that the source list names name.
    std::uint32_t numberOf(const LumpName& name, std::uint32_t sourceNumber) {
        const std::uint64_t key = lookupKey(name);
        if (sourceNumber < keys_.size() && keys_[sourceNumber] == key) return sourceNumber;
        const auto [at, added] = firstIndex_.emplace(key, static_cast<std::uint32_t>(keys_.size()));
        if (added) {
            list_.names.push_back(name);
            keys_.push_back(key);
        }
        return at->second;
    }

    std::size_t size() const { return keys_.size(); }

    // Takes back the names appended since the list had size entries.
    void truncate(std::size_t size) {
        for (std::size_t i = size; i < keys_.size(); ++i) firstIndex_.erase(keys_[i]);
        keys_.resize(size);
        list_.names.resize(size);
    }

    bool grew() const { return keys_.size() > original_; }

    // The entry's bytes with the new count and the appended names after the
    // old names, before whatever followed them.
    std::vector<std::uint8_t> bytes(const std::vector<std::uint8_t>& old) const {
        std::vector<std::uint8_t> out(old.begin(), old.begin() + static_cast<std::ptrdiff_t>(list_.end));
        writeU32le(out.data(), static_cast<std::uint32_t>(list_.names.size()));
        for (std::size_t i = original_; i < list_.names.size(); ++i)
            out.insert(out.end(), list_.names[i].begin(), list_.names[i].end());
        out.insert(out.end(), old.begin() + static_cast<std::ptrdiff_t>(list_.end), old.end());
        return out;
    }

   private:
    PatchList list_;
    std::size_t original_;
    std::vector<std::uint64_t> keys_;
    std::unordered_map<std::uint64_t, std::uint32_t, SeededKeyHash> firstIndex_;
};

// The patch-number fields of the records that start at given positions, each
// field visited once however the records overlap: the fields of a record lie
// one patch field apart, so a field already visited is skipped by following,
// within its position's class mod that step, the link to the next one not
// visited yet.
class FieldSweep {
   public:
    static constexpr std::uint32_t kStep = kPatchFieldSize;

    explicit FieldSweep(std::size_t size) : size_(size + kStep), link_(size_) {}

    // Forgets every visit.
    void restart() { link_ = LargeTable<std::uint32_t>(size_); }

    // Calls visit(at) for each field at first + kStep * k (k < count) not
    // visited since the last restart, in order, while visit returns true.
    template <class Visit>
    bool visit(std::uint32_t first, std::uint32_t count, Visit visit) {
        const std::uint32_t end = first + kStep * count;
        for (std::uint32_t at = find(first); at < end; at = find(at)) {
            if (!visit(at)) return false;
            link_[at] = at + kStep;
        }
        return true;
    }

   private:
    // The first field not visited from at on, one step at a time; a link of
    // 0 marks a field not visited.
    std::uint32_t find(std::uint32_t at) {
        while (link_[at] != 0) {
            if (link_[link_[at]] != 0) link_[at] = link_[link_[at]];
            at = link_[at];
        }
        return at;
    }

    std::size_t size_;
    LargeTable<std::uint32_t> link_;
};

// Renumbers one texture directory in the Doom layout (WadFormat.h) against
// the kept list. Numbers are read from the bytes as they
// came and written into a copy, record after record, so where records
// overlap the last write of each byte wins. Nothing changes, and the names
// appended for it are taken back, when the directory does not parse, names a
// number its source list lacks, or needs a number above the 16-bit limit.
//
// A field met again gets the number it got before, and appends nothing: the
// kept list only grows, and a name is appended only when its key is absent.
// So one pass in record order that visits each field once decides what is
// appended and whether the directory stays, and a pass from the last field
// of the last record back, again visiting each field once, meets every field
// at its last write: a byte takes the field that reaches it first there.
// Both cost the directory's size, however many records share fields. A
// directory whose numbers share no byte, as tools write them, takes one plain
// walk in record order instead, without the passes' tables.
std::optional<std::vector<std::uint8_t>> renumbered(const std::vector<std::uint8_t>& bytes,
                                                    const PatchList& source, KeptList& kept) {
    const auto size = static_cast<std::int64_t>(bytes.size());
    if (!rangeFits(0, kTextureCountSize, size)) return std::nullopt;
    const std::int64_t textures = readI32le(bytes.data());
    if (textures < 0 || !rangeFits(kTextureCountSize, std::int64_t{kTextureOffsetSize} * textures, size))
        return std::nullopt;
    // Where the record of texture t starts, and how many patch fields it has.
    const auto offset = [&](std::int64_t t) {
        return readI32le(bytes.data() + kTextureCountSize + kTextureOffsetSize * t);
    };
    const auto patches = [&](std::int64_t t) {
        return readI16le(bytes.data() + offset(t) + kTexturePatchCountAt);
    };
    for (std::int64_t t = 0; t < textures; ++t) {
        const std::int64_t o = offset(t);
        if (!rangeFits(o, kTextureHeaderSize, size)) return std::nullopt;
        const std::int64_t p = readI16le(bytes.data() + o + kTexturePatchCountAt);
        if (p < 0 || !rangeFits(o + kTextureHeaderSize, std::int64_t{kPatchFieldSize} * p, size))
            return std::nullopt;
    }
    // Offsets and sizes fit in 32 bits: an entry's size is an int32.
    const auto firstField = [&](std::int64_t t) {
        return static_cast<std::uint32_t>(offset(t) + kTextureHeaderSize + kPatchNumberAt);
    };

    // The kept number of the field at; above the limit when the source list
    // lacks the number there.
    const auto numberAt = [&](std::uint32_t at) {
        const std::int16_t number = readI16le(bytes.data() + at);
        if (number < 0 || static_cast<std::size_t>(number) >= source.names.size())
            return kLargestPatchNumber + 1;
        return kept.numberOf(source.names[static_cast<std::size_t>(number)],
                             static_cast<std::uint32_t>(number));
    };
    const std::size_t keptSize = kept.size();
    std::vector<std::uint8_t> out = bytes;

    // Whether no two numbers share a byte. It stops at the first two that do,
    // so it costs at most the directory's size.
    const bool apart = [&] {
        std::vector<bool> taken(bytes.size());
        for (std::int64_t t = 0; t < textures; ++t)
            for (std::uint32_t k = 0, at = firstField(t); k < static_cast<std::uint32_t>(patches(t));
                 ++k, at += FieldSweep::kStep) {
                if (taken[at] || taken[at + 1]) return false;
                taken[at] = taken[at + 1] = true;
            }
        return true;
    }();
    if (apart) {
        // Each field is met once: one walk in record order, without the
        // sweep's tables.
        for (std::int64_t t = 0; t < textures; ++t)
            for (std::uint32_t k = 0, at = firstField(t); k < static_cast<std::uint32_t>(patches(t));
                 ++k, at += FieldSweep::kStep) {
                const std::uint32_t n = numberAt(at);
                if (n > kLargestPatchNumber) {
                    kept.truncate(keptSize);
                    return std::nullopt;
                }
                out[at] = static_cast<std::uint8_t>(n);
                out[at + 1] = static_cast<std::uint8_t>(n >> 8);
            }
        return out == bytes ? std::nullopt : std::optional(std::move(out));
    }

    // The number each field takes, and the links of the sweep: large blocks
    // that cost page faults only where they are touched.
    LargeTable<std::uint16_t> now(bytes.size());
    FieldSweep sweep(bytes.size());
    for (std::int64_t t = 0; t < textures; ++t) {
        const bool fits =
            sweep.visit(firstField(t), static_cast<std::uint32_t>(patches(t)), [&](std::uint32_t at) {
                const std::uint32_t n = numberAt(at);
                now[at] = static_cast<std::uint16_t>(n);
                return n <= kLargestPatchNumber;
            });
        if (!fits) {
            kept.truncate(keptSize);
            return std::nullopt;
        }
    }
    std::vector<bool> written(bytes.size());
    sweep.restart();
    for (std::int64_t t = textures - 1; t >= 0; --t)
        sweep.visit(firstField(t), static_cast<std::uint32_t>(patches(t)), [&](std::uint32_t at) {
            for (std::uint32_t b = at; b < at + 2; ++b)
                if (!written[b]) {
                    out[b] = static_cast<std::uint8_t>(now[at] >> (8 * (b - at)));
                    written[b] = true;
                }
            return true;
        });
    // Records may overlap: only the bytes tell whether anything changed.
    if (out == bytes) return std::nullopt;
    return out;
}

// Which entries a search looks at: every entry of an input, or the entries of
// the output that are not map data.
enum class Entries { all, notMapData };

// The first entry of a name among those given; -1 for none.
std::int64_t firstNamed(const WadFile& wad, const LumpName& name, Entries among) {
    const std::vector<LumpEntry>& lumps = wad.lumps();
    for (std::size_t i = 0; i < lumps.size(); ++i)
        if (lumps[i].name == name && !(among == Entries::notMapData && lumps[i].mapData))
            return static_cast<std::int64_t>(i);
    return -1;
}

}  // namespace

WadFile patchListOf(const WadFile& input) {
    WadFile kept;
    const std::int64_t at = firstNamed(input, makeLumpName(textureDirectoryNames[kPatchNames]), Entries::all);
    if (at >= 0) kept.editLumps().push_back(input.lumps()[static_cast<std::size_t>(at)]);
    return kept;
}

void renumberTextureDirectories(WadFile& output, const MergeRun& run,
                                const std::vector<const WadFile*>& merged) {
    const LumpName patchNames = makeLumpName(textureDirectoryNames[kPatchNames]);
    const std::int64_t keptAt = firstNamed(output, patchNames, Entries::notMapData);
    const std::int32_t keptFrom = run.directoryOrigin(kPatchNames);
    if (keptAt < 0 || keptFrom < 0) return;
    const std::vector<std::uint8_t> keptBytes = output.lumpBytes(static_cast<std::uint32_t>(keptAt));
    std::optional<PatchList> keptList = parsePatchList(keptBytes);
    if (!keptList) return;
    KeptList kept(std::move(*keptList));

    // The directories in output order, each against its own input's list.
    std::vector<std::pair<std::int64_t, std::size_t>> directories;
    for (std::size_t d = kPatchNames + 1; d < textureDirectoryNames.size(); ++d) {
        const std::int64_t at =
            firstNamed(output, makeLumpName(textureDirectoryNames[d]), Entries::notMapData);
        if (at >= 0) directories.emplace_back(at, d);
    }
    if (directories.size() == 2 && directories[1].first < directories[0].first)
        std::swap(directories[0], directories[1]);
    for (auto [at, d] : directories) {
        const std::int32_t from = run.directoryOrigin(d);
        if (from < 0 || from == keptFrom || static_cast<std::size_t>(from) >= merged.size()) continue;
        const WadFile& source = *merged[static_cast<std::size_t>(from)];
        const std::int64_t sourceListAt = firstNamed(source, patchNames, Entries::all);
        if (sourceListAt < 0) continue;
        const std::optional<PatchList> sourceList =
            parsePatchList(source.lumpBytes(static_cast<std::uint32_t>(sourceListAt)));
        if (!sourceList) continue;
        std::optional<std::vector<std::uint8_t>> bytes =
            renumbered(output.lumpBytes(static_cast<std::uint32_t>(at)), *sourceList, kept);
        if (bytes) output.setLumpData(static_cast<std::uint32_t>(at), std::move(*bytes));
    }
    if (kept.grew()) output.setLumpData(static_cast<std::uint32_t>(keptAt), kept.bytes(keptBytes));
}

}  // namespace lumpweld
