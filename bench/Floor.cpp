// The floor of a merge: the least work that writes a given output, against
// which bench/run.sh measures lumpweld. It reads only the headers and
// directories of the inputs and copies only the bytes the output keeps,
// through one reused 4 MiB buffer, with pread and write.
//
//   lumpweld_floor plan MERGED.wad PLAN IN.wad ...
//   lumpweld_floor copy PLAN OUT.wad
//
// plan (untimed) finds, for every stored extent of MERGED (the output of a
// lumpweld run on the inputs IN.wad ...), an extent of an input holding the
// same bytes, preferring the one that continues the previous extent, and
// writes the copy plan: pieces that are either a copy from an input or bytes
// to write as they are (the header, the directory and any gap). Adjacent
// copies of one input become one piece.
//
// copy (timed) opens the inputs, reads and checks their headers and
// directories (every entry inside its file), and writes OUT.wad by the plan:
// the same bytes as MERGED.wad.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Ends the process with status 1. The text of errno is appended whenever errno is not zero, so a
// caller whose failure does not come from a system call sets errno to 0 first; otherwise a
// leftover value would add a misleading reason.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "lumpweld_floor: %s%s%s\n", what.c_str(), errno ? ": " : "",
                 errno ? std::strerror(errno) : "");
    std::exit(1);
}

// Little-endian whatever the host's order, and p needs no alignment. Each byte is widened before
// its shift, since a byte of 0x80 or more shifted by 24 as a signed int would reach the sign bit.
// Bytes 01 02 00 00 give 513.
std::uint32_t readU32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

std::uint64_t readU64(const std::uint8_t* p) {
    return std::uint64_t{readU32(p)} | std::uint64_t{readU32(p + 4)} << 32;
}

void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Low half first, the order in which readU64 joins the two halves again.
void putU64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    putU32(out, static_cast<std::uint32_t>(v));
    putU32(out, static_cast<std::uint32_t>(v >> 32));
}

// The plan opens with these eight bytes. copy() compares them before it reads anything else, so a
// change to the plan's layout calls for a new value here and makes older plans be refused.
constexpr char kMagic[8] = {'L', 'W', 'F', 'L', 'O', 'O', 'R', '1'};
constexpr std::uint8_t kLiteral = 0;
constexpr std::uint8_t kCopy = 1;

struct Extent {
    std::uint64_t offset;
    std::uint64_t size;
};

// A whole file, mapped read-only: for the untimed plan only.
struct Mapped {
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;

    // Maps the file for the rest of the process: there is no destructor, so copies of a Mapped,
    // such as those made when a vector of them grows, share one mapping. A destructor that unmaps
    // would leave such copies dangling.
    explicit Mapped(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0) fail("cannot open " + path);
        size = static_cast<std::uint64_t>(info.st_size);
        // mmap refuses a length of zero, so an empty file keeps a null data pointer; directory()
        // turns it away by its size before reading through that pointer.
        if (size > 0) {
            void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (p == MAP_FAILED) fail("cannot map " + path);
            data = static_cast<const std::uint8_t*>(p);
        }
        ::close(fd);
    }

    // The stored extents of the directory, each checked against the file.
    std::vector<Extent> directory(const std::string& path) const {
        errno = 0;
        if (size < 12) fail(path + " is no WAD");
        const std::uint64_t count = readU32(data + 4), at = readU32(data + 8);
        // Both values were read as 32 bits but are added as 64, so even the largest count, times
        // 16, cannot wrap round and pass the test.
        if (at + 16 * count > size) fail(path + ": the directory lies outside the file");
        std::vector<Extent> entries;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint8_t* r = data + at + 16 * i;
            const Extent e{readU32(r), readU32(r + 4)};
            // An entry without data may name any offset, even one past the end, and is returned
            // like the others. Callers have to drop empty extents before using their offsets.
            if (e.size > 0 && e.offset + e.size > size) fail(path + ": an entry lies outside the file");
            entries.push_back(e);
        }
        return entries;
    }
};

// Serves only to find candidates: the size goes into the starting value and then each byte is
// mixed in, but different bytes can still share a key. Every match is therefore confirmed with
// memcmp.
std::uint64_t contentKey(const std::uint8_t* p, std::uint64_t n) {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ n;
    for (std::uint64_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ULL;
    return h;
}

// Indexes all input extents by content, then walks the merged file from front to back with a
// cursor, so that each of its bytes ends up in exactly one piece. The pieces gather in body,
// because their number has to be written ahead of them.
int plan(const std::string& mergedPath, const std::string& planPath, const std::vector<std::string>& inputs) {
    const Mapped merged(mergedPath);
    std::vector<Extent> extents = merged.directory(mergedPath);
    std::vector<Mapped> files;
    struct Source {
        std::uint32_t input;
        std::uint64_t offset;
    };
    std::unordered_multimap<std::uint64_t, Source> sources;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        files.emplace_back(inputs[i]);
        for (const Extent& e : files.back().directory(inputs[i]))
            if (e.size > 0)
                sources.emplace(contentKey(files.back().data + e.offset, e.size),
                                Source{static_cast<std::uint32_t>(i), e.offset});
    }
    // An empty extent past the end of the file would otherwise make the walk stretch a literal up
    // to its offset and read beyond the mapping.
    std::erase_if(extents, [](const Extent& e) { return e.size == 0; });
    // Of extents starting at the same offset the longest comes first, so that the shorter ones are
    // already covered when their turn comes and are skipped.
    std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) {
        return a.offset != b.offset ? a.offset < b.offset : a.size > b.size;
    });

    std::vector<std::uint8_t> body;
    std::uint32_t pieces = 0;
    std::uint64_t copied = 0, literal = 0, unmatched = 0;
    // The piece being built: a literal [start, cursor) of merged, or a copy.
    bool inCopy = false;
    std::uint32_t copyInput = 0;
    std::uint64_t copyFrom = 0, copyLength = 0, literalStart = 0, cursor = 0;
    // Writes the pending copy, if there is one, and moves literalStart to the cursor, so that a
    // literal that follows starts right behind the copied bytes.
    auto flushCopy = [&] {
        if (!inCopy) return;
        body.push_back(kCopy);
        putU64(body, copyLength);
        putU32(body, copyInput);
        putU64(body, copyFrom);
        ++pieces;
        copied += copyLength;
        inCopy = false;
        literalStart = cursor;
    };
    // Writes the merged bytes between literalStart and cursor. While a copy is pending the two are
    // equal, so this does nothing then; at most one kind of piece is ever pending.
    auto flushLiteral = [&] {
        if (cursor == literalStart) return;
        body.push_back(kLiteral);
        putU64(body, cursor - literalStart);
        body.insert(body.end(), merged.data + literalStart, merged.data + cursor);
        ++pieces;
        literal += cursor - literalStart;
        literalStart = cursor;
    };
    // Lengthens the pending copy when the new bytes follow it directly in the same input. A copy
    // of input 0 from 12 with length 20 ends at 32, so another from 32 joins it; one from 40, or
    // from input 1, starts a new piece.
    auto addCopy = [&](std::uint32_t input, std::uint64_t from, std::uint64_t length) {
        if (!inCopy || input != copyInput || from != copyFrom + copyLength) {
            flushCopy();
            flushLiteral();
            inCopy = true;
            copyInput = input;
            copyFrom = from;
            copyLength = 0;
        }
        copyLength += length;
        cursor += length;
        literalStart = cursor;
    };
    // Extends the pending literal to end, or does nothing if the cursor is already there. The copy
    // must be flushed before the cursor moves: flushCopy sets literalStart from the cursor, and
    // the other order would lose these bytes.
    auto addLiteral = [&](std::uint64_t end) {
        if (end <= cursor) return;
        flushCopy();
        cursor = end;
    };

    // Example: a merged file of 72 bytes has lumps at 12 (20 bytes) and 32 (8 bytes), found in
    // different inputs, and its directory at 40. The walk gives a literal of 12, copies of 20 and
    // 8, and a literal of 32: four pieces, 28 bytes copied and 44 literal.
    for (const Extent& e : extents) {
        if (e.offset + e.size <= cursor) continue;
        addLiteral(e.offset);
        // The bytes of this extent that earlier pieces already cover. After addLiteral the cursor
        // is never before e.offset, so this cannot go below zero. An extent at 100 of 50 bytes
        // with the cursor at 120 gives 20, and only its last 30 bytes are added.
        const std::uint64_t skip = cursor - e.offset;
        const std::uint8_t* want = merged.data + e.offset;
        bool found = false;
        std::uint32_t input = 0;
        std::uint64_t from = 0;
        if (inCopy) {
            // Where the extent would begin in the input being copied if the copy simply ran on.
            // The subtraction wraps when skip is larger than the copy's end, so the condition
            // below tests that before it uses next.
            const std::uint64_t next = copyFrom + copyLength - skip;
            const Mapped& f = files[copyInput];
            if (copyFrom + copyLength >= skip && next + e.size <= f.size &&
                std::memcmp(f.data + next, want, e.size) == 0) {
                found = true;
                input = copyInput;
                from = next;
            }
        }
        if (!found) {
            // A candidate with the same key may have had another size, hence the bounds test
            // before memcmp. The first one whose bytes agree is taken.
            auto [first, last] = sources.equal_range(contentKey(want, e.size));
            for (auto it = first; it != last && !found; ++it) {
                const Mapped& f = files[it->second.input];
                if (it->second.offset + e.size <= f.size &&
                    std::memcmp(f.data + it->second.offset, want, e.size) == 0) {
                    found = true;
                    input = it->second.input;
                    from = it->second.offset;
                }
            }
        }
        if (found) {
            // The match was made on the whole extent, so the part already covered is left out at
            // the source as well as in the length.
            addCopy(input, from + skip, e.size - skip);
        } else {
            ++unmatched;
            addLiteral(e.offset + e.size);
        }
    }
    // Takes in what follows the last extent, such as a directory at the end. Whichever piece is
    // still pending is then written by one of the two flushes.
    addLiteral(merged.size);
    flushCopy();
    flushLiteral();

    // Layout, which copy() reads in the same order: magic, number of inputs, each path as length
    // and bytes, output size, number of pieces, pieces. A piece is a kind byte and a 64-bit
    // length, then the input number and offset for a copy, or the bytes themselves for a literal.
    std::vector<std::uint8_t> out(kMagic, kMagic + sizeof kMagic);
    putU32(out, static_cast<std::uint32_t>(inputs.size()));
    for (const std::string& path : inputs) {
        putU32(out, static_cast<std::uint32_t>(path.size()));
        out.insert(out.end(), path.begin(), path.end());
    }
    putU64(out, merged.size);
    putU32(out, pieces);
    out.insert(out.end(), body.begin(), body.end());
    std::FILE* f = std::fopen(planPath.c_str(), "wb");
    // fclose is part of the test because buffered bytes may reach the disk only there, and a full
    // disk can show up that late.
    if (f == nullptr || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0)
        fail("cannot write " + planPath);
    std::fprintf(stderr,
                 "lumpweld_floor: %u pieces, %llu bytes copied, %llu written as they are, %llu extents "
                 "found in no input\n",
                 pieces, static_cast<unsigned long long>(copied), static_cast<unsigned long long>(literal),
                 static_cast<unsigned long long>(unmatched));
    return 0;
}

// pread may return fewer bytes than asked for, so the loop goes on from where it stopped. A signal
// only causes a retry, while the end of the file before size bytes counts as a failure.
void preadAll(int fd, std::uint8_t* to, std::uint64_t size, std::uint64_t at, const std::string& what) {
    while (size > 0) {
        const ssize_t got = ::pread(fd, to, size, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) fail("cannot read " + what);
        to += got;
        at += static_cast<std::uint64_t>(got);
        size -= static_cast<std::uint64_t>(got);
    }
}

void writeAll(int fd, const std::uint8_t* from, std::size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, from, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) fail("cannot write the output");
        from += put;
        size -= static_cast<std::size_t>(put);
    }
}

int copy(const std::string& planPath, const std::string& outPath) {
    // Held in memory whole and never resized after reading, so the pointers that need() hands out
    // stay valid, including those to literal bytes.
    std::vector<std::uint8_t> plan;
    {
        const int fd = ::open(planPath.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0) fail("cannot open " + planPath);
        plan.resize(static_cast<std::size_t>(info.st_size));
        preadAll(fd, plan.data(), plan.size(), 0, planPath);
        ::close(fd);
    }
    std::size_t at = 0;
    // Returns the next n bytes of the plan and steps over them. Since at never passes the end,
    // comparing n with what is left cannot overflow, whereas at + n could for a huge length.
    auto need = [&](std::size_t n) {
        if (plan.size() - at < n) {
            errno = 0;
            fail(planPath + " is cut short");
        }
        const std::uint8_t* p = plan.data() + at;
        at += n;
        return p;
    };
    if (std::memcmp(need(sizeof kMagic), kMagic, sizeof kMagic) != 0) {
        errno = 0;
        fail(planPath + " is no copy plan");
    }

    // The inputs: header and directory read and checked, the descriptor kept.
    const std::uint32_t inputs = readU32(need(4));
    std::vector<int> fds;
    std::vector<std::uint64_t> sizes;
    std::vector<std::uint8_t> directory;
    for (std::uint32_t i = 0; i < inputs; ++i) {
        const std::uint32_t length = readU32(need(4));
        const std::string path(reinterpret_cast<const char*>(need(length)), length);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0) fail("cannot open " + path);
        const auto size = static_cast<std::uint64_t>(info.st_size);
        std::uint8_t header[12];
        if (size < sizeof header) fail(path + " is no WAD");
        preadAll(fd, header, sizeof header, 0, path);
        const std::uint64_t count = readU32(header + 4), dirAt = readU32(header + 8);
        errno = 0;
        if (dirAt + 16 * count > size) fail(path + ": the directory lies outside the file");
        // One vector serves all inputs in turn; the entries are only checked and nothing from them
        // is kept.
        directory.resize(16 * count);
        preadAll(fd, directory.data(), directory.size(), dirAt, path);
        for (std::uint64_t k = 0; k < count; ++k) {
            const std::uint8_t* r = directory.data() + 16 * k;
            // The offset is widened before the addition, as a 32-bit sum could wrap and pass.
            // Entries without data are exempt, as in the plan step.
            if (std::uint64_t{readU32(r)} + readU32(r + 4) > size && readU32(r + 4) > 0)
                fail(path + ": an entry lies outside the file");
        }
        fds.push_back(fd);
        sizes.push_back(size);
    }

    const std::uint64_t total = readU64(need(8));
    const std::uint32_t pieces = readU32(need(4));
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) fail("cannot create " + outPath);
    constexpr std::size_t kBuffer = std::size_t{4} << 20;
    std::vector<std::uint8_t> buffer(kBuffer);
    std::size_t used = 0;
    std::uint64_t written = 0;
    for (std::uint32_t p = 0; p < pieces; ++p) {
        const std::uint8_t kind = *need(1);
        std::uint64_t length = readU64(need(8));
        // Summed before the loops below count length down to zero.
        written += length;
        if (kind == kCopy) {
            const std::uint32_t input = readU32(need(4));
            std::uint64_t from = readU64(need(8));
            errno = 0;
            // The input number is tested first, because it indexes sizes.
            if (input >= inputs || from + length > sizes[input])
                fail(planPath + ": a copy outside its input");
            // Pieces share the buffer, and it is written out only when full, so many small pieces
            // cost one write. Emptying it at once keeps take above zero: with 100 bytes free and
            // 300 to copy, the loop takes 100, writes, then takes 200.
            while (length > 0) {
                const std::size_t take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(length, kBuffer - used));
                preadAll(fds[input], buffer.data() + used, take, from, "an input");
                used += take;
                from += take;
                length -= take;
                if (used == kBuffer) {
                    writeAll(out, buffer.data(), used);
                    used = 0;
                }
            }
        } else {
            const std::uint8_t* bytes = need(static_cast<std::size_t>(length));
            while (length > 0) {
                const std::size_t take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(length, kBuffer - used));
                std::memcpy(buffer.data() + used, bytes, take);
                bytes += take;
                used += take;
                length -= take;
                if (used == kBuffer) {
                    writeAll(out, buffer.data(), used);
                    used = 0;
                }
            }
        }
    }
    // The last, partly filled buffer; with nothing left in it, no write is made.
    writeAll(out, buffer.data(), used);
    errno = 0;
    if (written != total) fail(planPath + ": the pieces do not add up to the output");
    // Some file systems report a failed write only on close, so its result counts too.
    if (::close(out) != 0) fail("cannot write the output");
    for (int fd : fds) ::close(fd);
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: lumpweld_floor plan MERGED.wad PLAN IN.wad ...\n"
                 "       lumpweld_floor copy PLAN OUT.wad\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // A plan needs at least one input, while copy takes exactly two paths; anything else prints
    // the usage and exits with 2, apart from the 1 of fail().
    if (argc >= 5 && std::strcmp(argv[1], "plan") == 0)
        return plan(argv[2], argv[3], std::vector<std::string>(argv + 4, argv + argc));
    if (argc == 4 && std::strcmp(argv[1], "copy") == 0) return copy(argv[2], argv[3]);
    return usage();
}
