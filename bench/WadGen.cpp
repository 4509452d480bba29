// Writes synthetic input WADs for the benchmarks in bench/run.sh.
//
//   lumpweld_wadgen SCENARIO TOTAL FOLDER
//
// writes the inputs of one scenario, TOTAL entries in all, into FOLDER and
// prints their paths one per line, in the order they are to be merged.
//
//   unique      4 inputs, every name different, no namespaces: pure appends
//   duplicate   2 inputs holding the same names: every entry of the second
//               input is a duplicate
//   collide     4 inputs whose names all differ but fall into one slot of the
//               name index, which the tool sizes as nextPrime(TOTAL)
//   namespaces  20 inputs, each with an S_START..S_END and an F_START..F_END
//               block followed by as many plain entries: every later block
//               lands far from the end of the output
//   compact     4 inputs; every fourth entry is a lump of 4096 bytes, the rest
//               are 1 to 64 bytes; about one lump in eight repeats the bytes of
//               an earlier one. Different 4096-byte lumps differ only in their
//               last 8 bytes, so comparing two of them reads them whole.
//   pair        2 inputs, every name different: the memory case of bench/run.sh
//   names-crafted, names-random
//               1 input of entries without data whose 8-byte names are built
//               to fall into one run of slots of a name table hashed with the
//               fixed mixer the tool once used (MurmurHash3's finaliser of the
//               name's bytes), or random names for comparison
//   contents-crafted, contents-random
//               1 input of entries of 8 bytes whose contents are built to fall
//               into one run of slots of a content table hashed with the fixed
//               content hash the tool once used, or random contents; for -c
//   inserts-marked, inserts-plain
//               1 input of TOTAL entries that opens with a flats block
//               (F_START, 1000 flats, F_END), then 4000 small inputs of one flat
//               each: inside F_START .. F_END, so that every one lands in the
//               first input's block, or without markers, so that it is appended
//   contents-classes, contents-classes-random
//               1 input of TOTAL lumps of 1 KiB built to share content hashes
//               in large classes under the 4-lane hash of -c for any seed
//               (CraftedContents.h), or random lumps of the same size; for -c
//   big         2 inputs of TOTAL entries and about 1.5 GB of lump data: sizes
//               of 1 to 2500 bytes, and four lumps of 64 MiB
//   layouts     3 inputs of about 8 MiB of data each, laid out as the format
//               allows but this tool never writes: the directory before the
//               data and the data in reverse order with gaps; entries that
//               repeat or overlap the bytes of others, wide gaps, empty entries
//               past the end; and a plain file. Not for timing: it exercises
//               the reader's handling of such files (bench/same-output.sh).
//   broken      1 input of about 8 MiB whose last entry runs past the end of
//               the file, which every load refuses.
//   texture-packs
//               200 texture packs of TOTAL / 200 texture records each, every
//               record named apart from all others, with 1 to 3 patches;
//               each pack's PNAMES holds 100 names drawn from a pool of
//               20 000 that the packs share. Every later pack's TEXTURE1
//               joins the first one's.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "CraftedContents.h"
#include "merge/Hashing.h"
#include "merge/NameIndex.h"
#include "wad/LumpEntry.h"
#include "wad/WadFormat.h"

namespace {

using lumpweld::LumpName;

std::uint64_t splitMix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Bytes that depend only on (seed, size): equal seeds and sizes give equal data.
void fillBytes(std::vector<std::uint8_t>& out, std::uint64_t seed, std::size_t size) {
    out.resize(size);
    std::uint64_t state = seed * 0x2545f4914f6cdd1dULL + 1;
    for (std::size_t i = 0; i < size; i += 8) {
        std::uint64_t v = splitMix(state);
        std::memcpy(out.data() + i, &v, std::min<std::size_t>(8, size - i));
    }
}

// A letter and seven decimal digits: never a marker, map data or map marker.
LumpName numberedName(char letter, std::uint32_t n) {
    char text[16];
    std::snprintf(text, sizeof text, "%c%07u", letter, n % 10000000u);
    return lumpweld::makeLumpName(text);
}

class WadOut {
   public:
    explicit WadOut(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "wb")) {
        if (file_ == nullptr) fail("cannot create");
        std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
        std::uint8_t header[lumpweld::kHeaderSize] = {'P', 'W', 'A', 'D'};
        put(header, sizeof header);
    }
    WadOut(const WadOut&) = delete;
    WadOut& operator=(const WadOut&) = delete;

    void add(const LumpName& name, const std::uint8_t* data, std::size_t size) {
        std::uint8_t record[lumpweld::kDirectoryRecordSize];
        lumpweld::writeU32le(record, static_cast<std::uint32_t>(offset_));
        lumpweld::writeU32le(record + 4, static_cast<std::uint32_t>(size));
        std::memcpy(record + 8, name.data(), lumpweld::kNameLength);
        directory_.insert(directory_.end(), record, record + sizeof record);
        put(data, size);
    }
    void add(const LumpName& name, const std::vector<std::uint8_t>& data) {
        add(name, data.data(), data.size());
    }
    void marker(std::string_view text) { add(lumpweld::makeLumpName(text), nullptr, 0); }

    void finish() {
        if (offset_ >= (std::uint64_t{1} << 31)) fail("too large for the format");
        const auto directoryOffset = static_cast<std::uint32_t>(offset_);
        put(directory_.data(), directory_.size());
        std::uint8_t counts[8];
        lumpweld::writeU32le(counts,
                             static_cast<std::uint32_t>(directory_.size() / lumpweld::kDirectoryRecordSize));
        lumpweld::writeU32le(counts + 4, directoryOffset);
        if (std::fseek(file_, 4, SEEK_SET) != 0 || std::fwrite(counts, 1, 8, file_) != 8)
            fail("cannot write");
        if (std::fclose(file_) != 0) fail("cannot close");
        file_ = nullptr;
        std::printf("%s\n", path_.c_str());
    }

   private:
    [[noreturn]] void fail(const char* what) const {
        std::fprintf(stderr, "lumpweld_wadgen: %s: %s\n", path_.c_str(), what);
        std::exit(1);
    }
    void put(const std::uint8_t* data, std::size_t size) {
        if (size > 0 && std::fwrite(data, 1, size, file_) != size) fail("cannot write");
        offset_ += size;
    }

    std::string path_;
    std::FILE* file_;
    std::uint64_t offset_ = 0;
    std::vector<std::uint8_t> directory_;
};

std::string inputPath(const std::string& folder, int n) {
    char text[32];
    std::snprintf(text, sizeof text, n < 100 ? "/in%02d.wad" : "/in%04d.wad", n);
    return folder + text;
}

// Entry counts of `inputs` files that add up to total.
std::vector<std::uint32_t> split(std::uint32_t total, int inputs) {
    std::vector<std::uint32_t> counts(static_cast<std::size_t>(inputs),
                                      total / static_cast<std::uint32_t>(inputs));
    for (std::uint32_t i = 0; i < total % static_cast<std::uint32_t>(inputs); ++i) ++counts[i];
    return counts;
}

// Small entries of 16 to 64 bytes.
std::size_t smallSize(std::uint32_t n) {
    return 16 + n % 49;
}

// Four inputs of small entries, the n-th of all named nameOf(n).
template <class NameOf>
void writeNumbered(std::uint32_t total, const std::string& folder, NameOf nameOf, int inputs = 4) {
    std::vector<std::uint8_t> data;
    std::uint32_t n = 0;
    int file = 0;
    for (std::uint32_t count : split(total, inputs)) {
        WadOut out(inputPath(folder, file++));
        for (std::uint32_t i = 0; i < count; ++i, ++n) {
            fillBytes(data, n, smallSize(n));
            out.add(nameOf(n), data);
        }
        out.finish();
    }
}

void writeUnique(std::uint32_t total, const std::string& folder) {
    writeNumbered(total, folder, [](std::uint32_t n) { return numberedName('U', n); });
}

void writeDuplicate(std::uint32_t total, const std::string& folder) {
    std::vector<std::uint8_t> data;
    int file = 0;
    for (std::uint32_t count : split(total, 2)) {
        WadOut out(inputPath(folder, file));
        for (std::uint32_t i = 0; i < count; ++i) {
            fillBytes(data, (std::uint64_t{i} << 1) | static_cast<std::uint64_t>(file), smallSize(i));
            out.add(numberedName('D', i), data);
        }
        out.finish();
        ++file;
    }
}

void writePair(std::uint32_t total, const std::string& folder) {
    writeNumbered(
        total, folder, [](std::uint32_t n) { return numberedName('U', n); }, 2);
}

// Earlier versions hashed with the program's bit mixer alone, unseeded; the
// crafted cases invert it. Each of its steps is a bijection of 64-bit words,
// so any hash value has exactly one key.
std::uint64_t inverseOdd(std::uint64_t a) {
    std::uint64_t x = a;  // correct to 3 bits; each step doubles them
    for (int i = 0; i < 5; ++i) x *= 2 - a * x;
    return x;
}

std::uint64_t unmix(std::uint64_t h) {
    std::uint64_t key = h;
    key ^= key >> 33;
    key *= inverseOdd(0xc4ceb9fe1a85ec53ULL);
    key ^= key >> 33;
    key *= inverseOdd(0xff51afd7ed558ccdULL);
    key ^= key >> 33;
    // Should the mixer change, the crafted inputs would collide no more.
    if (lumpweld::mixBits(key) != h) {
        std::fprintf(stderr, "lumpweld_wadgen: the inverse no longer matches the program's mixer\n");
        std::exit(1);
    }
    return key;
}

std::uint64_t rotl(std::uint64_t v, int r) {
    return (v << r) | (v >> (64 - r));
}

// Hash values whose low 22 bits are equal: one slot in any table of up to 2^22
// slots, and a run of neighbours as the keys arrive.
std::uint64_t collidingHash(std::uint64_t j) {
    return (j << 22) | 0x2a5a5a;
}

// Names that are no markers and no map data, so that every one is merged.
bool plainName(const LumpName& name) {
    for (std::string_view m : lumpweld::mapDataNames)
        if (std::memcmp(name.data(), m.data(), m.size()) == 0) return false;
    if (std::memcmp(name.data(), "MAP", 3) == 0 || (name[0] == 'E' && name[2] == 'M')) return false;
    for (std::uint8_t b : name)
        if (b == '_') return false;
    return true;
}

void writeNames(std::uint32_t total, const std::string& folder, bool crafted) {
    WadOut out(inputPath(folder, 0));
    std::uint64_t rng = 5;
    for (std::uint64_t j = 0, written = 0; written < total; ++j) {
        const std::uint64_t key = crafted ? unmix(collidingHash(j)) : splitMix(rng);
        LumpName name;
        std::memcpy(name.data(), &key, 8);
        if (key == 0 || !plainName(name)) continue;
        out.add(name, nullptr, 0);
        ++written;
    }
    out.finish();
}

// The content hash of earlier versions for 8 bytes x is mixBits(rotl(c ^ (x *
// k2), 27) * k1) with a constant c; inverted step by step.
void writeContents(std::uint32_t total, const std::string& folder, bool crafted) {
    constexpr std::uint64_t k1 = 0x9e3779b185ebca87ULL;
    constexpr std::uint64_t k2 = 0xc2b2ae3d27d4eb4fULL;
    const std::uint64_t lanes[4] = {k1 + k2, k2, 0, 0 - k1};
    std::uint64_t c = 8 * k1;
    for (int l = 0; l < 4; ++l) c = lumpweld::mixBits(c ^ lanes[l]) + static_cast<std::uint64_t>(l);
    WadOut out(inputPath(folder, 0));
    std::uint64_t rng = 9;
    for (std::uint32_t j = 0; j < total; ++j) {
        std::uint64_t x = splitMix(rng);
        if (crafted) {
            const std::uint64_t y = unmix(collidingHash(j)) * inverseOdd(k1);
            x = (rotl(y, 64 - 27) ^ c) * inverseOdd(k2);
        }
        std::uint8_t data[8];
        std::memcpy(data, &x, 8);
        out.add(numberedName('C', j), data, 8);
    }
    out.finish();
}

// Names "Z" + 3 counter bytes + 4 bytes chosen so that the name's hash falls
// into the given residue modulo the index size. With h4 the hash after the
// first four bytes, the full hash is h4 * 33^4 + d (mod 2^32), where
// d = s4 * 33^3 + s5 * 33^2 + s6 * 33 + s7 over the signed last bytes.
LumpName collidingName(std::uint32_t counter, std::uint32_t slots, std::uint32_t residue) {
    LumpName name{};
    name[0] = 'Z';
    name[1] = static_cast<std::uint8_t>(counter >> 16);
    name[2] = static_cast<std::uint8_t>(counter >> 8);
    name[3] = static_cast<std::uint8_t>(counter);
    std::uint32_t h4 = 5381;
    for (int i = 0; i < 4; ++i)
        h4 =
            h4 * 33 + static_cast<std::uint32_t>(static_cast<std::int8_t>(name[static_cast<std::size_t>(i)]));
    const std::uint32_t base = h4 * 33u * 33u * 33u * 33u;
    std::int64_t d = (static_cast<std::int64_t>(residue) - base % slots + slots) % slots;
    // Keep base + d inside 32 bits, so that no wrap changes the residue.
    if (base + static_cast<std::uint64_t>(d) >= (std::uint64_t{1} << 32)) d -= slots;
    // Balanced digits in base 33: the last three in [-16, 16], the first takes
    // the rest, within [-128, 127] while slots stay below about 4.5 million.
    std::int64_t rest = d;
    for (int i = 7; i >= 5; --i) {
        std::int64_t digit = ((rest % 33) + 33) % 33;
        if (digit > 16) digit -= 33;
        name[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(static_cast<std::int8_t>(digit));
        rest = (rest - digit) / 33;
    }
    name[4] = static_cast<std::uint8_t>(static_cast<std::int8_t>(rest));
    if (rest < -128 || rest > 127 || lumpweld::hashLumpName(name) % slots != residue) {
        std::fprintf(stderr, "lumpweld_wadgen: cannot place %u names in one slot\n", slots);
        std::exit(1);
    }
    return name;
}

void writeCollide(std::uint32_t total, const std::string& folder) {
    if (total > (1u << 24)) {
        std::fprintf(stderr, "lumpweld_wadgen: collide takes at most %u entries\n", 1u << 24);
        std::exit(1);
    }
    const auto slots = static_cast<std::uint32_t>(lumpweld::nextPrime(static_cast<std::int32_t>(total)));
    const std::uint32_t residue = 12345 % slots;
    writeNumbered(total, folder, [&](std::uint32_t n) { return collidingName(n, slots, residue); });
}

void writeNamespaces(std::uint32_t total, const std::string& folder) {
    std::vector<std::uint8_t> data;
    std::uint32_t n = 0;
    int file = 0;
    for (std::uint32_t count : split(total, 20)) {
        WadOut out(inputPath(folder, file++));
        // Four markers, then thirds: sprites, flats, plain entries after both.
        const std::uint32_t body = count > 4 ? count - 4 : 0;
        const std::uint32_t third = body / 3;
        const std::uint32_t blocks[3] = {third, third, body - 2 * third};
        auto entries = [&](std::uint32_t k) {
            for (std::uint32_t i = 0; i < k; ++i, ++n) {
                fillBytes(data, n, smallSize(n));
                out.add(numberedName('N', n), data);
            }
        };
        out.marker("S_START");
        entries(blocks[0]);
        out.marker("S_END");
        out.marker("F_START");
        entries(blocks[1]);
        out.marker("F_END");
        entries(blocks[2]);
        out.finish();
    }
}

void writeCompact(std::uint32_t total, const std::string& folder) {
    constexpr std::size_t kLumpSize = 4096;
    std::vector<std::uint8_t> pattern;
    fillBytes(pattern, 0xC0FFEE, kLumpSize);
    std::vector<std::uint8_t> lump = pattern;
    std::vector<std::uint8_t> data;
    std::uint64_t rng = 42;
    std::uint64_t lumps = 0;
    std::uint64_t smallIds = 0;
    std::uint32_t n = 0;
    int file = 0;
    for (std::uint32_t count : split(total, 4)) {
        WadOut out(inputPath(folder, file++));
        for (std::uint32_t i = 0; i < count; ++i, ++n) {
            const std::uint64_t r = splitMix(rng);
            const bool repeat = (r & 7) == 0;
            if (n % 4 == 0) {
                // The content id sits in the last 8 bytes of the shared pattern.
                std::uint64_t id = repeat && lumps > 0 ? (r >> 3) % lumps : lumps;
                std::memcpy(lump.data() + kLumpSize - 8, &id, 8);
                out.add(numberedName('K', n), lump);
                ++lumps;
            } else {
                std::uint64_t id = repeat && smallIds > 0 ? (r >> 3) % smallIds : smallIds++;
                fillBytes(data, id, 1 + id % 64);
                out.add(numberedName('K', n), data);
            }
        }
        out.finish();
    }
}

constexpr int kInsertInputs = 4000;

void writeInserts(std::uint32_t total, const std::string& folder, bool marked) {
    constexpr std::uint32_t kFlats = 1000;
    if (total < kFlats + 2) {
        std::fprintf(stderr, "lumpweld_wadgen: inserts takes at least %u entries\n", kFlats + 2);
        std::exit(1);
    }
    std::vector<std::uint8_t> data;
    std::uint32_t n = 0;
    {
        WadOut out(inputPath(folder, 0));
        out.marker("F_START");
        for (std::uint32_t i = 0; i < kFlats; ++i, ++n) {
            fillBytes(data, n, smallSize(n));
            out.add(numberedName('F', n), data);
        }
        out.marker("F_END");
        for (std::uint32_t i = kFlats + 2; i < total; ++i, ++n) {
            fillBytes(data, n, smallSize(n));
            out.add(numberedName('I', n), data);
        }
        out.finish();
    }
    for (int file = 1; file <= kInsertInputs; ++file, ++n) {
        WadOut out(inputPath(folder, file));
        if (marked) out.marker("F_START");
        fillBytes(data, n, smallSize(n));
        out.add(numberedName('F', n), data);
        if (marked) out.marker("F_END");
        out.finish();
    }
}

void writeContentClasses(std::uint32_t total, const std::string& folder, bool crafted) {
    using lumpweld::bench::kCraftedLumpSize;
    const int positions = lumpweld::bench::craftedPositions(total);
    if (positions > lumpweld::bench::kCraftedMaxPositions) {
        std::fprintf(stderr, "lumpweld_wadgen: too many lumps for contents-classes\n");
        std::exit(1);
    }
    std::vector<std::uint8_t> base;
    fillBytes(base, 0x5eed, kCraftedLumpSize);
    std::vector<std::uint8_t> lump(kCraftedLumpSize);
    WadOut out(inputPath(folder, 0));
    for (std::uint32_t j = 0; j < total; ++j) {
        if (crafted) {
            lumpweld::bench::craftedLump(lump.data(), base.data(), j, positions);
        } else {
            fillBytes(lump, 0x5eed00000000ULL + j, kCraftedLumpSize);
        }
        out.add(numberedName('H', j), lump);
    }
    out.finish();
}

// Lump bytes are slices of one random pool: the contents do not matter here,
// and 1.5 GB is written in a few seconds.
void writeBig(std::uint32_t total, const std::string& folder) {
    constexpr std::size_t kPool = std::size_t{80} << 20;
    constexpr std::size_t kHuge = std::size_t{64} << 20;
    std::vector<std::uint8_t> pool;
    fillBytes(pool, 0xB16, kPool);
    std::uint64_t rng = 13;
    std::uint32_t n = 0;
    int file = 0;
    for (std::uint32_t count : split(total, 2)) {
        WadOut out(inputPath(folder, file++));
        for (std::uint32_t i = 0; i < count; ++i, ++n) {
            const std::uint64_t r = splitMix(rng);
            const std::size_t size = i % (count / 2 + 1) == 1 ? kHuge : 1 + r % 2500;
            out.add(numberedName('B', n), pool.data() + (r >> 32) % (kPool - size), size);
        }
        out.finish();
    }
}

// A whole file built in memory, for layouts that WadOut cannot write.
struct RawWad {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(lumpweld::kHeaderSize);
    std::vector<std::uint8_t> directory;

    void record(std::int64_t pos, std::int64_t size, const LumpName& name) {
        std::uint8_t r[lumpweld::kDirectoryRecordSize];
        lumpweld::writeU32le(r, static_cast<std::uint32_t>(pos));
        lumpweld::writeU32le(r + 4, static_cast<std::uint32_t>(size));
        std::memcpy(r + 8, name.data(), lumpweld::kNameLength);
        directory.insert(directory.end(), r, r + sizeof r);
    }
    void header(std::uint32_t count, std::uint32_t directoryOffset) {
        std::memcpy(bytes.data(), "PWAD", 4);
        lumpweld::writeU32le(bytes.data() + 4, count);
        lumpweld::writeU32le(bytes.data() + 8, directoryOffset);
    }
    void write(const std::string& path) const {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
            std::fclose(f) != 0) {
            std::fprintf(stderr, "lumpweld_wadgen: %s: cannot write\n", path.c_str());
            std::exit(1);
        }
        std::printf("%s\n", path.c_str());
    }
};

constexpr std::size_t kLayoutData = std::size_t{8} << 20;

// Sizes that add up to about kLayoutData over count entries.
std::size_t layoutSize(std::uint64_t r, std::uint32_t count) {
    return 1 + r % std::max<std::uint64_t>(1, 2 * kLayoutData / std::max<std::uint32_t>(count, 1));
}

void writeLayouts(std::uint32_t total, const std::string& folder) {
    const std::vector<std::uint32_t> counts = split(total, 3);
    std::uint64_t rng = 7;
    std::uint32_t n = 0;
    std::vector<std::uint8_t> data;

    {  // Directory first; data in reverse directory order, with gaps.
        RawWad wad;
        const std::uint32_t count = counts[0];
        wad.bytes.resize(lumpweld::kHeaderSize + std::size_t{count} * lumpweld::kDirectoryRecordSize);
        std::vector<std::int64_t> pos(count), size(count);
        for (std::uint32_t i = count; i-- > 0;) {
            const std::uint64_t r = splitMix(rng);
            wad.bytes.resize(wad.bytes.size() + r % 100);
            size[i] = static_cast<std::int64_t>(layoutSize(r >> 8, count));
            pos[i] = static_cast<std::int64_t>(wad.bytes.size());
            fillBytes(data, r, static_cast<std::size_t>(size[i]));
            wad.bytes.insert(wad.bytes.end(), data.begin(), data.end());
        }
        for (std::uint32_t i = 0; i < count; ++i) wad.record(pos[i], size[i], numberedName('L', n++));
        std::memcpy(wad.bytes.data() + lumpweld::kHeaderSize, wad.directory.data(), wad.directory.size());
        wad.header(count, static_cast<std::uint32_t>(lumpweld::kHeaderSize));
        wad.write(inputPath(folder, 0));
    }
    {  // Entries over one block of bytes, repeating and overlapping each other.
        RawWad wad;
        fillBytes(data, 99, kLayoutData);
        wad.bytes.insert(wad.bytes.end(), data.begin(), data.end());
        const auto end = static_cast<std::int64_t>(wad.bytes.size());
        const std::uint32_t count = counts[1];
        std::int64_t pos = lumpweld::kHeaderSize;
        std::int64_t size = 1;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t r = splitMix(rng);
            // Twice the usual sizes: the entries claim more bytes than the file has.
            const auto fresh = 2 * static_cast<std::int64_t>(layoutSize(r >> 8, count));
            switch (r % 8) {
                case 0: break;  // the same bytes again
                case 1:
                    pos += size / 2;
                    size = fresh;
                    break;                                                            // overlapping
                case 2: wad.record(0x7FFFFFF0, 0, numberedName('L', n++)); continue;  // empty, past the end
                case 3:
                    pos += size + 65 + static_cast<std::int64_t>(r >> 40) % 1000;
                    size = fresh;
                    break;
                case 4:
                    pos += size + static_cast<std::int64_t>(r >> 40) % 4;
                    size = fresh;
                    break;
                default:
                    pos += size;
                    size = fresh;
                    break;
            }
            if (pos + size > end) pos = lumpweld::kHeaderSize;
            wad.record(pos, size, numberedName('L', n++));
        }
        wad.header(count, static_cast<std::uint32_t>(wad.bytes.size()));
        wad.bytes.insert(wad.bytes.end(), wad.directory.begin(), wad.directory.end());
        wad.write(inputPath(folder, 1));
    }
    {  // Plain.
        WadOut out(inputPath(folder, 2));
        for (std::uint32_t i = 0; i < counts[2]; ++i) {
            const std::uint64_t r = splitMix(rng);
            fillBytes(data, r, layoutSize(r >> 8, counts[2]));
            out.add(numberedName('L', n++), data);
        }
        out.finish();
    }
}

void writeBroken(std::uint32_t total, const std::string& folder) {
    RawWad wad;
    std::vector<std::uint8_t> data;
    std::uint64_t rng = 11;
    for (std::uint32_t i = 0; i < total; ++i) {
        const std::uint64_t r = splitMix(rng);
        fillBytes(data, r, layoutSize(r >> 8, total));
        wad.record(static_cast<std::int64_t>(wad.bytes.size()), static_cast<std::int64_t>(data.size()),
                   numberedName('B', i));
        wad.bytes.insert(wad.bytes.end(), data.begin(), data.end());
    }
    // The last entry claims more bytes than the file has after it.
    wad.directory.resize(wad.directory.size() - lumpweld::kDirectoryRecordSize);
    wad.record(static_cast<std::int64_t>(wad.bytes.size()) - 10, 1 << 20, numberedName('B', total - 1));
    wad.header(total, static_cast<std::uint32_t>(wad.bytes.size()));
    wad.bytes.insert(wad.bytes.end(), wad.directory.begin(), wad.directory.end());
    wad.write(inputPath(folder, 0));
}

void writeTexturePacks(std::uint32_t total, const std::string& folder) {
    constexpr int kPacks = 200;
    constexpr std::uint32_t kListed = 100;
    constexpr std::uint32_t kPool = 20000;
    std::uint64_t rng = 13;
    std::uint32_t n = 0;
    int pack = 0;
    for (std::uint32_t count : split(total, kPacks)) {
        // A patch list of names drawn apart from the shared pool.
        std::vector<std::uint32_t> drawn;
        while (drawn.size() < kListed) {
            const auto name = static_cast<std::uint32_t>(splitMix(rng) % kPool);
            if (std::find(drawn.begin(), drawn.end(), name) == drawn.end()) drawn.push_back(name);
        }
        std::vector<std::uint8_t> list(lumpweld::kPatchListCountSize + lumpweld::kNameLength * kListed);
        lumpweld::writeU32le(list.data(), kListed);
        for (std::uint32_t i = 0; i < kListed; ++i)
            std::memcpy(list.data() + lumpweld::kPatchListCountSize + lumpweld::kNameLength * i,
                        numberedName('W', drawn[i]).data(), lumpweld::kNameLength);

        std::vector<std::uint8_t> directory(lumpweld::kTextureCountSize +
                                            lumpweld::kTextureOffsetSize * count);
        lumpweld::writeU32le(directory.data(), count);
        for (std::uint32_t t = 0; t < count; ++t, ++n) {
            const std::uint32_t patches = 1 + n % 3;
            lumpweld::writeU32le(
                directory.data() + lumpweld::kTextureCountSize + lumpweld::kTextureOffsetSize * t,
                static_cast<std::uint32_t>(directory.size()));
            std::vector<std::uint8_t> record(lumpweld::kTextureHeaderSize +
                                             lumpweld::kPatchFieldSize * patches);
            std::memcpy(record.data(), numberedName('T', n).data(), lumpweld::kNameLength);
            lumpweld::writeU16le(record.data() + 12, 64);   // width
            lumpweld::writeU16le(record.data() + 14, 128);  // height
            lumpweld::writeU16le(record.data() + lumpweld::kTexturePatchCountAt,
                                 static_cast<std::uint16_t>(patches));
            for (std::uint32_t k = 0; k < patches; ++k) {
                std::uint8_t* field =
                    record.data() + lumpweld::kTextureHeaderSize + lumpweld::kPatchFieldSize * k;
                lumpweld::writeU16le(field, static_cast<std::uint16_t>(32 * k));  // origin x
                lumpweld::writeU16le(field + lumpweld::kPatchNumberAt,
                                     static_cast<std::uint16_t>(splitMix(rng) % kListed));
                lumpweld::writeU16le(field + 6, 1);  // step direction
            }
            directory.insert(directory.end(), record.begin(), record.end());
        }
        WadOut out(inputPath(folder, pack++));
        out.add(lumpweld::makeLumpName("PNAMES"), list);
        out.add(lumpweld::makeLumpName("TEXTURE1"), directory);
        out.finish();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(
            stderr,
            "usage: lumpweld_wadgen "
            "unique|duplicate|collide|namespaces|compact|pair|names-crafted|names-random|contents-"
            "crafted|contents-random|inserts-marked|inserts-plain|contents-classes|contents-classes-random|"
            "big|layouts|broken|texture-packs TOTAL FOLDER\n");
        return 2;
    }
    const std::string scenario = argv[1];
    const unsigned long total = std::strtoul(argv[2], nullptr, 10);
    const std::string folder = argv[3];
    if (total == 0 || total > 10000000ul) {
        std::fprintf(stderr, "lumpweld_wadgen: TOTAL must be from 1 to 10000000\n");
        return 2;
    }
    const auto count = static_cast<std::uint32_t>(total);
    if (scenario == "unique") {
        writeUnique(count, folder);
    } else if (scenario == "duplicate") {
        writeDuplicate(count, folder);
    } else if (scenario == "collide") {
        writeCollide(count, folder);
    } else if (scenario == "namespaces") {
        writeNamespaces(count, folder);
    } else if (scenario == "compact") {
        writeCompact(count, folder);
    } else if (scenario == "pair") {
        writePair(count, folder);
    } else if (scenario == "names-crafted" || scenario == "names-random") {
        writeNames(count, folder, scenario == "names-crafted");
    } else if (scenario == "contents-crafted" || scenario == "contents-random") {
        writeContents(count, folder, scenario == "contents-crafted");
    } else if (scenario == "inserts-marked" || scenario == "inserts-plain") {
        writeInserts(count, folder, scenario == "inserts-marked");
    } else if (scenario == "contents-classes" || scenario == "contents-classes-random") {
        writeContentClasses(count, folder, scenario == "contents-classes");
    } else if (scenario == "big") {
        writeBig(count, folder);
    } else if (scenario == "layouts") {
        writeLayouts(count, folder);
    } else if (scenario == "broken") {
        writeBroken(count, folder);
    } else if (scenario == "texture-packs") {
        writeTexturePacks(count, folder);
    } else {
        std::fprintf(stderr, "lumpweld_wadgen: unknown scenario %s\n", scenario.c_str());
        return 2;
    }
    return 0;
}
