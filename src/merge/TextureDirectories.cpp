#include "merge/TextureDirectories.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include "merge/HashTable.h"
#include "merge/Hashing.h"
#include "merge/NameSet.h"
#include "os/MappedBlock.h"
#include "wad/WadError.h"
#include "wad/WadFormat.h"

namespace lumpweld {

namespace {

constexpr std::size_t kPatchNames = 0;
// How many records ahead the slots of names are fetched.
constexpr std::uint32_t kPrefetchDistance = 16;
// The most names room is reserved for before they come.
constexpr std::uint64_t kReserveLimit = std::uint64_t{1} << 22;
// The texture directories among textureDirectoryNames: TEXTURE1, TEXTURE2.
constexpr std::size_t kFirstDirectory = 1;
constexpr std::size_t kDirectoryCount = textureDirectoryNames.size() - kFirstDirectory;

// A name as engines look it up: its bytes up to the first zero byte, ASCII
// letters in upper case; byte i of the name in bits 8i to 8i + 7. All eight
// bytes at once: the first zero byte, and the letters, are found by the
// carries of byte-wise sums that never reach the next byte.
std::uint64_t lookupKey(const std::uint8_t* name) {
    constexpr std::uint64_t kLow = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    std::uint64_t v = 0;
    for (std::size_t i = kNameLength; i-- > 0;) v = v << 8 | name[i];
    // The lowest byte whose high bit this sets is the first zero byte.
    const std::uint64_t zero = (v - kLow) & ~v & kHigh;
    if (zero != 0) v &= ((zero & (~zero + 1)) >> 7) - 1;
    const std::uint64_t low = v & ~kHigh;
    const std::uint64_t letter = (low + kLow * (0x80 - 'a')) & ~(low + kLow * (0x80 - 'z' - 1)) & ~v & kHigh;
    return v - (letter >> 2);
}

std::uint64_t lookupKey(const LumpName& name) {
    return lookupKey(name.data());
}

// An entry that would grow past the format's entry size cannot be saved.
void checkEntrySize(std::uint64_t size) {
    if (size > kLargestEntrySize) throw WadError(kErrorSaving);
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

// The kept patch list as it grows: the names a directory needs that it lacks
// are appended, and taken back when that directory stays as it is. The first
// place of each name's key is kept in one flat table with linear probing, at
// most half full (bench/DEVICES.md).
class KeptList {
   public:
    explicit KeptList(PatchList list) : list_(std::move(list)), original_(list_.names.size()) {
        keys_.reserve(list_.names.size());
        grow(hashTableSlots(list_.names.size()));
        for (std::uint32_t i = 0; i < list_.names.size(); ++i) {
            keys_.push_back(lookupKey(list_.names[i]));
            Slot& slot = find(keys_.back());
            if (slot.number == 0) slot = Slot{keys_.back(), i + 1};
        }
    }

    // The number in this list of a patch that the source list names name.
    std::uint32_t numberOf(const LumpName& name, std::uint32_t sourceNumber) {
        const std::uint64_t key = lookupKey(name);
        if (sourceNumber < keys_.size() && keys_[sourceNumber] == key) return sourceNumber;
        Slot* slot = &find(key);
        if (slot->number != 0) return slot->number - 1;
        if (2 * (keys_.size() + 1) > slots_.size()) {
            grow(2 * slots_.size());
            slot = &find(key);
        }
        *slot = Slot{key, static_cast<std::uint32_t>(keys_.size()) + 1};
        list_.names.push_back(name);
        keys_.push_back(key);
        return slot->number - 1;
    }

    std::size_t size() const { return keys_.size(); }

    // Takes back the names appended since the list had size entries.
    void truncate(std::size_t size) {
        for (std::size_t i = keys_.size(); i-- > size;) erase(keys_[i]);
        keys_.resize(size);
        list_.names.resize(size);
    }

    bool grew() const { return keys_.size() > original_; }

    // The entry's bytes with the new count and the appended names after the
    // old names, before whatever followed them. Throws WadError(kErrorSaving)
    // when they would pass the format's entry size.
    std::vector<std::uint8_t> bytes(const std::vector<std::uint8_t>& old) const {
        checkEntrySize(old.size() + kNameLength * (list_.names.size() - original_));
        std::vector<std::uint8_t> out(old.begin(), old.begin() + static_cast<std::ptrdiff_t>(list_.end));
        writeU32le(out.data(), static_cast<std::uint32_t>(list_.names.size()));
        for (std::size_t i = original_; i < list_.names.size(); ++i)
            out.insert(out.end(), list_.names[i].begin(), list_.names[i].end());
        out.insert(out.end(), old.begin() + static_cast<std::ptrdiff_t>(list_.end), old.end());
        return out;
    }

   private:
    // The first place of a key, plus one; 0 marks a free slot.
    struct Slot {
        std::uint64_t key;
        std::uint32_t number;
    };

    // Mixed with the run's seed: crafted names could otherwise share one
    // run of slots and make the list quadratic to build.
    static std::size_t home(std::uint64_t key) { return static_cast<std::size_t>(mixBits(key ^ hashSeed())); }

    Slot& find(std::uint64_t key) {
        return probe(slots_, home(key), [key](const Slot& s) { return s.number == 0 || s.key == key; });
    }

    void grow(std::size_t count) {
        std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(count, Slot{0, 0}));
        for (const Slot& s : old)
            if (s.number != 0) find(s.key) = s;
    }

    void erase(std::uint64_t key) {
        Slot& slot = find(key);
        if (slot.number == 0) return;
        freeSlot(
            slots_, static_cast<std::size_t>(&slot - slots_.data()),
            [](const Slot& s) { return s.number != 0; }, [](const Slot& s) { return home(s.key); });
    }

    PatchList list_;
    std::size_t original_;
    std::vector<std::uint64_t> keys_;
    std::vector<Slot> slots_;
};

// A texture directory in the Doom layout (WadFormat.h) that parses: every
// offset, record header and patch field lies inside the entry. Offsets and
// sizes fit in 32 bits, since an entry's size is an int32.
class DoomDirectory {
   public:
    static std::optional<DoomDirectory> parse(const std::vector<std::uint8_t>& bytes) {
        const auto size = static_cast<std::int64_t>(bytes.size());
        if (!rangeFits(0, kTextureCountSize, size)) return std::nullopt;
        const std::int64_t count = readI32le(bytes.data());
        if (count < 0 || !rangeFits(kTextureCountSize, std::int64_t{kTextureOffsetSize} * count, size))
            return std::nullopt;
        DoomDirectory directory(bytes, static_cast<std::uint32_t>(count));
        std::int64_t end = 0;
        for (std::uint32_t t = 0; t < directory.count(); ++t) {
            const std::int64_t o = readI32le(directory.offsetField(t));
            if (!rangeFits(o, kTextureHeaderSize, size)) return std::nullopt;
            const std::int64_t p = readI16le(bytes.data() + o + kTexturePatchCountAt);
            if (p < 0 || !rangeFits(o + kTextureHeaderSize, std::int64_t{kPatchFieldSize} * p, size))
                return std::nullopt;
            directory.ordered_ = directory.ordered_ && o >= end;
            end = o + kTextureHeaderSize + kPatchFieldSize * p;
        }
        return directory;
    }

    const std::vector<std::uint8_t>& bytes() const { return *bytes_; }
    std::uint32_t count() const { return count_; }
    // Where the offset table ends.
    std::uint32_t tableEnd() const {
        return static_cast<std::uint32_t>(kTextureCountSize + kTextureOffsetSize * count_);
    }
    // Where the record of texture t starts, how many patch fields it has,
    // where its first patch number lies, and its size.
    std::uint32_t offset(std::uint32_t t) const {
        return static_cast<std::uint32_t>(readI32le(offsetField(t)));
    }
    std::uint32_t patches(std::uint32_t t) const {
        return static_cast<std::uint32_t>(readI16le(bytes_->data() + offset(t) + kTexturePatchCountAt));
    }
    std::uint32_t firstField(std::uint32_t t) const {
        return static_cast<std::uint32_t>(offset(t) + kTextureHeaderSize + kPatchNumberAt);
    }
    std::uint32_t recordSize(std::uint32_t t) const {
        return static_cast<std::uint32_t>(kTextureHeaderSize + kPatchFieldSize * patches(t));
    }
    // The key of the texture's name, the record's first bytes.
    std::uint64_t key(std::uint32_t t) const { return lookupKey(bytes_->data() + offset(t)); }
    // Whether each record begins where the one before ends or after, as
    // tools write them: then no two share a byte.
    bool ordered() const { return ordered_; }

   private:
    DoomDirectory(const std::vector<std::uint8_t>& bytes, std::uint32_t count)
        : bytes_(&bytes), count_(count) {}
    const std::uint8_t* offsetField(std::uint32_t t) const {
        return bytes_->data() + kTextureCountSize + kTextureOffsetSize * std::size_t{t};
    }

    const std::vector<std::uint8_t>* bytes_;
    std::uint32_t count_;
    bool ordered_ = true;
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

// Whether no two patch numbers of those textures, listed in directory order,
// share a byte. Unless the directory is ordered, it stops at the first two
// that do, so it costs at most the directory's size.
bool fieldsApart(const DoomDirectory& directory, const std::vector<std::uint32_t>& records) {
    if (directory.ordered()) return true;
    std::vector<bool> taken(directory.bytes().size());
    for (std::uint32_t t : records)
        for (std::uint32_t k = 0, at = directory.firstField(t); k < directory.patches(t);
             ++k, at += FieldSweep::kStep) {
            if (taken[at] || taken[at + 1]) return false;
            taken[at] = taken[at + 1] = true;
        }
    return true;
}

// Calls visit(at) once for each patch-number field of those textures, in
// their order, while visit returns true: a field that an earlier one of them
// holds too is not visited again. False when visit stopped it. It costs the
// directory's size, however many records share fields.
template <class Visit>
bool visitEachFieldOnce(const DoomDirectory& directory, const std::vector<std::uint32_t>& records,
                        Visit visit) {
    if (fieldsApart(directory, records)) {
        for (std::uint32_t t : records)
            for (std::uint32_t k = 0, at = directory.firstField(t); k < directory.patches(t);
                 ++k, at += FieldSweep::kStep)
                if (!visit(at)) return false;
        return true;
    }
    FieldSweep sweep(directory.bytes().size());
    for (std::uint32_t t : records)
        if (!sweep.visit(directory.firstField(t), directory.patches(t), visit)) return false;
    return true;
}

std::vector<std::uint32_t> allRecords(const DoomDirectory& directory) {
    std::vector<std::uint32_t> records(directory.count());
    for (std::uint32_t t = 0; t < directory.count(); ++t) records[t] = t;
    return records;
}

// Renumbers one texture directory against the kept list. Numbers are read
// from the bytes as they came and written into a copy, record after record,
// so where records overlap the last write of each byte wins. Nothing changes,
// and the names appended for it are taken back, when the directory does not
// parse, names a number its source list lacks, or needs a number above the
// 16-bit limit.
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
    const std::optional<DoomDirectory> directory = DoomDirectory::parse(bytes);
    if (!directory) return std::nullopt;
    const std::vector<std::uint32_t> records = allRecords(*directory);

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

    if (fieldsApart(*directory, records)) {
        // Each field is met once: one walk in record order, without the
        // sweep's tables.
        for (std::uint32_t t : records)
            for (std::uint32_t k = 0, at = directory->firstField(t); k < directory->patches(t);
                 ++k, at += FieldSweep::kStep) {
                const std::uint32_t n = numberAt(at);
                if (n > kLargestPatchNumber) {
                    kept.truncate(keptSize);
                    return std::nullopt;
                }
                writeU16le(out.data() + at, static_cast<std::uint16_t>(n));
            }
        return out == bytes ? std::nullopt : std::optional(std::move(out));
    }

    // The number each field takes, and the links of the sweep: large blocks
    // that cost page faults only where they are touched.
    LargeTable<std::uint16_t> now(bytes.size());
    FieldSweep sweep(bytes.size());
    for (std::uint32_t t : records) {
        const bool fits = sweep.visit(directory->firstField(t), directory->patches(t), [&](std::uint32_t at) {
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
    for (std::uint32_t t = directory->count(); t-- > 0;)
        sweep.visit(directory->firstField(t), directory->patches(t), [&](std::uint32_t at) {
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

// The first entry of the output under a name that is not map data; -1 for
// none.
std::int64_t firstOutputEntry(const WadFile& output, const LumpName& name) {
    const std::vector<LumpEntry>& lumps = output.lumps();
    for (std::size_t i = 0; i < lumps.size(); ++i)
        if (lumps[i].name == name && !lumps[i].mapData) return static_cast<std::int64_t>(i);
    return -1;
}

// The first entry of an input under a name, map data or not; -1 for none.
std::int64_t firstInputEntry(const WadFile& input, const LumpName& name) {
    const std::vector<LumpEntry>& lumps = input.lumps();
    for (std::size_t i = 0; i < lumps.size(); ++i)
        if (lumps[i].name == name) return static_cast<std::int64_t>(i);
    return -1;
}

// The first patch list of an input, if it parses.
std::optional<PatchList> patchListOfInput(const WadFile& input) {
    const std::int64_t at = firstInputEntry(input, makeLumpName(textureDirectoryNames[kPatchNames]));
    if (at < 0) return std::nullopt;
    return parsePatchList(input.lumpBytes(static_cast<std::uint32_t>(at)));
}

// One of the output's texture directories, TEXTURE1 or TEXTURE2, as the pass
// changes it.
struct KeptDirectory {
    std::int64_t at = -1;
    // The merge it came with; -1 for none.
    std::int32_t from = -1;
    // Its bytes once read, renumbered or as they came.
    std::optional<std::vector<std::uint8_t>> bytes;
    bool renumbered = false;
    // Whether later directories can join it; how many records those of its
    // name can bring at most, and their size.
    bool joinable = false;
    std::uint64_t laterRecords = 0;
    std::uint64_t laterBytes = 0;
    // The directory as records join it, in memory the kernel zeroes as it is
    // first touched, made once for what the later directories hold: the
    // count and old offsets, room for an offset of every record that may
    // join, the old records (oldBody bytes), then from recordsAt to end the
    // records that joined, back to back. Each joined record's offset goes
    // into the room as it joins, so nothing moves at the end unless fewer
    // joined than there was room for (bench/DEVICES.md).
    os::MappedBlock joined;
    std::uint32_t oldCount = 0;
    std::size_t oldBody = 0;
    std::size_t recordsAt = 0;
    std::size_t end = 0;
    std::uint32_t joinedCount = 0;

    const std::vector<std::uint8_t>& read(const WadFile& output) {
        if (!bytes) bytes = output.lumpBytes(static_cast<std::uint32_t>(at));
        return *bytes;
    }

    // The size its bytes will have with j more records of size bytes.
    std::uint64_t grownSize(std::uint64_t j, std::uint64_t size) const {
        return bytes->size() + kTextureOffsetSize * (joinedCount + j) + (end - recordsAt) + size;
    }

    // Lays out the room once the old directory parsed.
    void start(const DoomDirectory& old) {
        oldCount = old.count();
        oldBody = old.bytes().size() - old.tableEnd();
        recordsAt = static_cast<std::size_t>(std::min<std::uint64_t>(
            kTextureCountSize + kTextureOffsetSize * (oldCount + laterRecords) + oldBody, kLargestEntrySize));
        end = recordsAt;
    }

    // Room for count records of size bytes after those joined so far; where
    // it begins. Throws WadError(kErrorSaving) when the offsets do not fit
    // the room, which only an input that changed since its count was read
    // can bring about: a directory that big fails its size check first.
    std::uint8_t* room(std::size_t count, std::size_t size) {
        if (kTextureCountSize + kTextureOffsetSize * (std::uint64_t{oldCount} + joinedCount + count) +
                oldBody >
            recordsAt)
            throw WadError(kErrorSaving);
        if (end + size > joined.size())
            joined.resize(std::max(
                {end + size,
                 recordsAt + static_cast<std::size_t>(std::min<std::uint64_t>(laterBytes, kLargestEntrySize)),
                 2 * joined.size()}));
        return joined.data() + end;
    }

    // Notes the record that joins i-th from now at that place of the block.
    void place(std::size_t i, const std::uint8_t* record) {
        writeU32le(joined.data() + kTextureCountSize +
                       kTextureOffsetSize * (std::size_t{oldCount} + joinedCount + i),
                   static_cast<std::uint32_t>(record - joined.data()));
    }

    // The records noted join, count of them in size bytes.
    void add(std::size_t count, std::size_t size) {
        joinedCount += static_cast<std::uint32_t>(count);
        end += size;
    }

    // Its count grows by the joined records, whose offsets follow the old
    // ones; the old records, which all lie after the old offset table, move
    // on by the new offsets. When fewer records joined than there was room
    // for, the records move down over the room left. Gives the directory's
    // size.
    std::size_t finish(const DoomDirectory& old) {
        const std::size_t body = oldBody;
        std::memcpy(joined.data() + recordsAt - body, old.bytes().data() + old.tableEnd(), body);
        const std::size_t table =
            kTextureCountSize + kTextureOffsetSize * (std::size_t{oldCount} + joinedCount);
        const std::size_t unused = recordsAt - body - table;
        std::uint8_t* offset = joined.data() + kTextureCountSize + kTextureOffsetSize * std::size_t{oldCount};
        if (unused > 0) {
            std::memmove(joined.data() + table, joined.data() + table + unused, end - table - unused);
            for (std::uint32_t i = 0; i < joinedCount; ++i, offset += kTextureOffsetSize)
                writeU32le(offset, static_cast<std::uint32_t>(readI32le(offset) - unused));
        }
        writeU32le(joined.data(), oldCount + joinedCount);
        const auto shift = static_cast<std::uint32_t>(kTextureOffsetSize * joinedCount);
        offset = joined.data() + kTextureCountSize;
        for (std::uint32_t t = 0; t < oldCount; ++t, offset += kTextureOffsetSize)
            writeU32le(offset, old.offset(t) + shift);
        return end - unused;
    }
};

// The later directories join the kept ones by texture name: each input's
// first TEXTURE1, then its first TEXTURE2, in merge order, gives the kept
// directory of its name the records whose names no kept or joined record
// has yet, numbered into the kept list. A later directory that does not
// parse, whose own patch list does not parse or lacks one of its numbers, or
// that would need a number above the 16-bit limit gives nothing, and the
// names appended for it are taken back. Throws WadError(kErrorSaving) when a
// directory would grow past the format's entry size.
void joinLaterDirectories(const WadFile& output, const std::vector<const WadFile*>& merged, KeptList& kept,
                          std::array<KeptDirectory, kDirectoryCount>& directories) {
    // The later directories, in the order they join: each input's first
    // TEXTURE1, then its first TEXTURE2. Nothing is read when there is none.
    struct Later {
        std::size_t from;
        std::size_t kept;
        const LumpEntry* entry;
    };
    std::vector<Later> later;
    for (std::size_t from = 0; from < merged.size(); ++from)
        for (std::size_t d = 0; d < kDirectoryCount; ++d) {
            const std::int64_t at =
                firstInputEntry(*merged[from], makeLumpName(textureDirectoryNames[kFirstDirectory + d]));
            if (directories[d].at >= 0 && directories[d].from != static_cast<std::int32_t>(from) && at >= 0)
                later.push_back({from, d, &merged[from]->lumps()[static_cast<std::size_t>(at)]});
        }
    if (later.empty()) return;

    // Room for the names of all, reserved once: at most the counts the
    // later directories give.
    std::uint64_t names = 0;
    for (const Later& l : later) {
        std::uint8_t count[kTextureCountSize];
        if (l.entry->size < static_cast<std::int32_t>(kTextureCountSize) ||
            !l.entry->data.read(count, sizeof count))
            continue;
        const std::uint64_t records =
            std::min<std::uint64_t>(static_cast<std::uint32_t>(std::max(readI32le(count), 0)),
                                    static_cast<std::uint32_t>(l.entry->size) / kTextureOffsetSize);
        names += records;
        directories[l.kept].laterRecords += records;
        directories[l.kept].laterBytes += static_cast<std::uint32_t>(l.entry->size);
    }

    // The names the output defines: those of both kept directories that parse.
    ExactNameSet defined;
    for (std::size_t d = 0; d < kDirectoryCount; ++d) {
        KeptDirectory& target = directories[d];
        if (target.at < 0) continue;
        const std::optional<DoomDirectory> directory = DoomDirectory::parse(target.read(output));
        if (!directory) continue;
        target.joinable = true;
        target.start(*directory);
        names += directory->count();
        for (std::uint32_t t = 0; t < directory->count(); ++t) {
            // A record inside the offset table would move as the table grows.
            target.joinable = target.joinable && directory->offset(t) >= directory->tableEnd();
        }
    }
    defined.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(names, kReserveLimit)));
    for (KeptDirectory& target : directories) {
        if (!target.bytes) continue;
        const std::optional<DoomDirectory> directory = DoomDirectory::parse(*target.bytes);
        if (!directory) continue;
        for (std::uint32_t t = 0; t < directory->count(); ++t) defined.insert(directory->key(t));
    }

    std::optional<PatchList> source;
    std::size_t sourceFrom = merged.size();
    for (const auto& [from, d, entry] : later) {
        KeptDirectory& target = directories[d];
        if (!target.joinable) continue;
        // An input's two directories share its first patch list.
        if (sourceFrom != from) {
            source = patchListOfInput(*merged[from]);
            sourceFrom = from;
        }
        if (!source) continue;
        const std::vector<std::uint8_t> bytes = entry->data.bytes(entry->size);
        const std::optional<DoomDirectory> directory = DoomDirectory::parse(bytes);
        if (!directory) continue;
        const bool listed = visitEachFieldOnce(*directory, allRecords(*directory), [&](std::uint32_t at) {
            const std::int16_t n = readI16le(bytes.data() + at);
            return n >= 0 && static_cast<std::size_t>(n) < source->names.size();
        });
        if (!listed) continue;

        // The first record of each name not defined yet.
        std::vector<std::uint32_t> joining;
        defined.reserve(defined.size() + directory->count());
        for (std::uint32_t t = 0; t < directory->count(); ++t) {
            if (t + kPrefetchDistance < directory->count())
                defined.prefetch(directory->key(t + kPrefetchDistance));
            if (defined.insert(directory->key(t))) joining.push_back(t);
        }
        if (joining.empty()) continue;
        // Numbers are never above the limit of 16 bits once source's list
        // holds them; what the kept list gives them may be. A number's
        // answer stays the same while no name is taken back, so each is
        // looked up once.
        constexpr std::uint32_t kUnknown = UINT32_MAX;
        std::vector<std::uint32_t> answers(source->names.size(), kUnknown);
        const auto keptNumber = [&](std::uint32_t at) {
            const auto n = static_cast<std::uint32_t>(readI16le(bytes.data() + at));
            if (answers[n] == kUnknown) answers[n] = kept.numberOf(source->names[n], n);
            return answers[n];
        };
        // As in the renumbering, a field met again gets the number it got
        // before and appends nothing: one visit of each field decides the
        // appends and the limit, and the copies then take their numbers.
        const std::size_t keptSize = kept.size();
        if (!visitEachFieldOnce(*directory, joining,
                                [&](std::uint32_t at) { return keptNumber(at) <= kLargestPatchNumber; })) {
            kept.truncate(keptSize);
            for (std::uint32_t t : joining) defined.erase(directory->key(t));
            continue;
        }
        std::uint64_t size = 0;
        for (std::uint32_t t : joining) size += directory->recordSize(t);
        checkEntrySize(target.grownSize(joining.size(), size));

        std::uint8_t* copy = target.room(joining.size(), static_cast<std::size_t>(size));
        for (std::size_t i = 0; i < joining.size(); ++i) {
            const std::uint32_t offset = directory->offset(joining[i]);
            const std::uint32_t recordSize = directory->recordSize(joining[i]);
            std::memcpy(copy, bytes.data() + offset, recordSize);
            for (std::uint32_t at = directory->firstField(joining[i]); at < offset + recordSize;
                 at += kPatchFieldSize)
                writeU16le(copy + (at - offset), static_cast<std::uint16_t>(keptNumber(at)));
            target.place(i, copy);
            copy += recordSize;
        }
        target.add(joining.size(), static_cast<std::size_t>(size));
    }
}

}  // namespace

WadFile textureEntriesOf(const WadFile& input) {
    WadFile kept;
    const std::int64_t list = firstInputEntry(input, makeLumpName(textureDirectoryNames[kPatchNames]));
    if (list < 0) return kept;
    std::vector<LumpEntry>& entries = kept.editLumps();
    entries.push_back(input.lumps()[static_cast<std::size_t>(list)]);
    for (std::size_t d = kFirstDirectory; d < textureDirectoryNames.size(); ++d) {
        const std::int64_t at = firstInputEntry(input, makeLumpName(textureDirectoryNames[d]));
        if (at >= 0) entries.push_back(input.lumps()[static_cast<std::size_t>(at)]);
    }
    // A patch list alone serves no directory.
    if (entries.size() == 1) entries.clear();
    return kept;
}

void mergeTextureDirectories(WadFile& output, const MergeRun& run,
                             const std::vector<const WadFile*>& merged) {
    const std::int64_t keptAt = firstOutputEntry(output, makeLumpName(textureDirectoryNames[kPatchNames]));
    const std::int32_t keptFrom = run.directoryOrigin(kPatchNames);
    if (keptAt < 0 || keptFrom < 0) return;
    const std::vector<std::uint8_t> keptBytes = output.lumpBytes(static_cast<std::uint32_t>(keptAt));
    std::optional<PatchList> keptList = parsePatchList(keptBytes);
    if (!keptList) return;
    KeptList kept(std::move(*keptList));

    std::array<KeptDirectory, kDirectoryCount> directories;
    for (std::size_t d = 0; d < kDirectoryCount; ++d) {
        directories[d].at =
            firstOutputEntry(output, makeLumpName(textureDirectoryNames[kFirstDirectory + d]));
        directories[d].from = run.directoryOrigin(kFirstDirectory + d);
        if (directories[d].from < 0 || static_cast<std::size_t>(directories[d].from) >= merged.size())
            directories[d].at = -1;
    }

    // The directories of other inputs, in output order, each against its own
    // input's list.
    std::array<std::size_t, kDirectoryCount> order{0, 1};
    if (directories[1].at < directories[0].at) std::swap(order[0], order[1]);
    for (std::size_t d : order) {
        KeptDirectory& directory = directories[d];
        if (directory.at < 0 || directory.from == keptFrom) continue;
        const std::optional<PatchList> sourceList =
            patchListOfInput(*merged[static_cast<std::size_t>(directory.from)]);
        if (!sourceList) continue;
        std::optional<std::vector<std::uint8_t>> bytes =
            renumbered(directory.read(output), *sourceList, kept);
        if (bytes) {
            directory.bytes = std::move(*bytes);
            directory.renumbered = true;
        }
    }

    joinLaterDirectories(output, merged, kept, directories);

    for (KeptDirectory& directory : directories) {
        const auto at = static_cast<std::uint32_t>(directory.at);
        if (directory.joinedCount > 0) {
            const std::size_t size = directory.finish(*DoomDirectory::parse(*directory.bytes));
            output.setLumpData(at, std::move(directory.joined), size);
        } else if (directory.renumbered) {
            output.setLumpData(at, std::move(*directory.bytes));
        }
    }
    if (kept.grew()) output.setLumpData(static_cast<std::uint32_t>(keptAt), kept.bytes(keptBytes));
}

}  // namespace lumpweld
