// Random inputs through the real reader, merge, compaction, layout and writer,
// each checked against a plain walk of the rules written here the slow and
// obvious way: a vector with real insertions, a full scan of names, a divisor
// count for primes, every pair compared for compaction. The library takes
// faster roads (a linked order for insertions, an exact set of names, trial
// division, grouping by size and hash); this is what shows they end up at the
// same place.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "merge/NameIndex.h"
#include "support/WadBuilder.h"
#include "wad/WadFile.h"

namespace lumpweld::test {
namespace {

using namespace std::string_literals;

// ---- The rules, plainly ----------------------------------------------------

constexpr std::array<std::string_view, 11> kMapData = {
    "THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS", "SSECTORS",
    "NODES",  "SECTORS",  "REJECT",   "BLOCKMAP", "BEHAVIOR",
};

constexpr std::pair<std::string_view, NamespaceTag> kMarkers[] = {
    {"F_START", 0}, {"F1_START", 1}, {"F2_START", 2}, {"F3_START", 3}, {"S_START", 4}, {"P_START", 5},
    {"P1_START", 6}, {"P2_START", 7}, {"C_START", 8}, {"F_END", 11}, {"F1_END", 11}, {"F2_END", 11},
    {"S_END", 11}, {"P_END", 11}, {"P1_END", 11}, {"P2_END", 11},
};

bool startsWith(const LumpName& name, std::string_view text) {
    return std::memcmp(name.data(), text.data(), text.size()) == 0;
}

bool plainIsMapData(const LumpName& name) {
    for (std::string_view m : kMapData)
        if (startsWith(name, m)) return true;
    return false;
}

bool inNamespace(NamespaceTag t) { return t >= 0 && t <= 8; }

std::vector<std::int32_t> plainEnds(const std::vector<LumpEntry>& lumps) {
    std::vector<std::int32_t> ends(9, 0);
    for (std::size_t p = 1; p < lumps.size(); ++p)
        if (lumps[p].namespaceTag == 11 && inNamespace(lumps[p - 1].namespaceTag))
            ends[static_cast<std::size_t>(lumps[p - 1].namespaceTag)] = static_cast<std::int32_t>(p);
    return ends;
}

MapFormat plainMapFormat(const std::vector<LumpEntry>& lumps) {
    for (std::size_t i = 0; i < lumps.size(); ++i) {
        if (lumps[i].size >= 32) continue;
        if (startsWith(lumps[i].name, "MAP"))
            return i + 11 < lumps.size() && lumps[i + 11].name == makeLumpName("BEHAVIOR") ? 11 : 10;
        if (lumps[i].name[0] == 'E' && lumps[i].name[2] == 'M') return 1;
    }
    return 0;
}

std::uint32_t plainHash(const LumpName& name) {
    std::uint32_t h = 5381;
    for (std::uint8_t b : name) h = h * 33 + static_cast<std::uint32_t>(static_cast<std::int8_t>(b));
    return h;
}

std::int32_t plainNextPrime(std::int32_t n) {
    for (std::int32_t m = n;; ++m) {
        if (m < 1) continue;
        int divisors = 0;
        for (std::int32_t d = 1; d <= m; ++d) divisors += m % d == 0;
        if (divisors == 2) return m;
    }
}

struct PlainOutput {
    std::vector<LumpEntry> lumps;
    std::int32_t discarded = 0;
    std::uint32_t indexSize = 0;
    std::vector<std::uint32_t> slots;
    bool ready = false;

    bool add(const LumpEntry& e, bool allowDuplicates) {
        if (!allowDuplicates && !plainIsMapData(e.name)) {
            bool isNew = false;
            if (indexSize != 0) {
                std::uint32_t& slot = slots[plainHash(e.name) % indexSize];
                isNew = slot == 0;
                slot = 1;
            }
            if (!isNew)
                for (const LumpEntry& o : lumps)
                    if (o.name == e.name) return true;
        }
        const std::vector<std::int32_t> ends = plainEnds(lumps);
        const NamespaceTag t = e.namespaceTag;
        if (inNamespace(t) && ends[static_cast<std::size_t>(t)] != 0)
            lumps.insert(lumps.begin() + ends[static_cast<std::size_t>(t)], e);
        else
            lumps.push_back(e);
        return false;
    }

    void merge(const std::vector<LumpEntry>& source, MapFormat format, bool allowDuplicates) {
        if (indexSize != 0 && !ready) {
            slots.assign(indexSize, 0);
            ready = true;
        }
        for (std::size_t i = 0; i < source.size(); ++i) {
            const LumpEntry& e = source[i];
            if (!add(e, allowDuplicates)) continue;
            if (startsWith(e.name, "MAP") && e.size <= 16) {
                i += static_cast<std::size_t>(format);
                discarded += format + 1;
            } else if (e.name[0] == 'E' && e.name[2] == 'M' && e.size <= 16) {
                i += 10;
                discarded += 11;
            } else {
                discarded += 1;
            }
        }
    }
};

// The data source of a shared entry: the first entry that is not shared and
// holds the same bytes of the same buffer (entries of one input all share the
// input's buffer, so the size counts too).
void plainLayout(std::vector<LumpEntry>& lumps, std::int32_t& directoryOffset) {
    std::int32_t pos = 12;
    for (std::size_t i = 0; i < lumps.size(); ++i) {
        if (!lumps[i].shared) {
            lumps[i].filePos = pos;
            pos += lumps[i].size;
            continue;
        }
        for (std::size_t j = 0; j < i; ++j)
            if (!lumps[j].shared && lumps[j].data == lumps[i].data && lumps[j].size == lumps[i].size) {
                lumps[i].filePos = lumps[j].filePos;
                break;
            }
    }
    directoryOffset = pos;
}

std::int32_t plainDeduplicate(std::vector<LumpEntry>& lumps) {
    std::int32_t count = 0;
    for (std::size_t p = 0; p < lumps.size(); ++p)
        for (std::size_t q = p + 1; q < lumps.size(); ++q) {
            LumpEntry& a = lumps[p];
            LumpEntry& b = lumps[q];
            if (b.size == a.size && a.size > 0 && !b.shared &&
                std::memcmp(a.data.get(), b.data.get(), static_cast<std::size_t>(a.size)) == 0) {
                b.data = a.data;
                b.shared = true;
                b.filePos = a.filePos;
                ++count;
            }
        }
    return count;
}

Bytes plainFile(const std::vector<LumpEntry>& lumps, std::int32_t directoryOffset) {
    Bytes out;
    appendHeader(out, "PWAD", static_cast<std::uint32_t>(lumps.size()), directoryOffset);
    for (const LumpEntry& e : lumps)
        if (!e.shared) out.insert(out.end(), e.data.get(), e.data.get() + e.size);
    for (const LumpEntry& e : lumps) {
        appendRecord(out, e.filePos, e.size, "");
        std::memcpy(out.data() + out.size() - 8, e.name.data(), 8);
    }
    return out;
}

// ---- Random inputs ---------------------------------------------------------

const std::vector<std::string> kPlainNames = {
    "A", "B", "C", "D", "PLAYPAL", "COLORMAP", "AB\0X"s, "AB\0Y"s, "AB", "THING", "E1", "LONGNAME", "LONGNAMF",
    "\xe9T\xff", "\x80\x80",  // bytes that hash as negative numbers
    ""s,                        // eight zero bytes
};
const std::vector<std::string> kMarkerNames = {
    "F_START", "F1_START", "F2_START", "F3_START", "S_START", "P_START", "P1_START", "P2_START", "C_START",
    "F_END",   "F1_END",   "F2_END",   "S_END",    "P_END",   "P1_END",   "P2_END",   "F3_END",   "C_END",
    "FF_START", "F_STARTX", "SS_END",
};
const std::vector<std::string> kMapMarkers = {"MAP01", "MAP02", "MAP03", "E1M1", "E1M2", "E2M1", "EXMY"};

class Generator {
public:
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    bool chance(int percent) { return pick(100) < percent; }
    template <typename T>
    const T& any(const std::vector<T>& v) {
        return v[static_cast<std::size_t>(pick(static_cast<int>(v.size())))];
    }

    // Few sizes and few contents, so that equal data is common.
    std::string data() {
        static const std::vector<std::size_t> sizes = {0, 0, 0, 1, 2, 4, 4, 16, 17, 33};
        const std::size_t size = any(sizes);
        if (chance(20)) {
            std::string s(size, '\0');
            for (char& c : s) c = static_cast<char>(pick(256));
            return s;
        }
        return std::string(size, static_cast<char>('a' + pick(3)));
    }

    Bytes input() {
        WadBuilder b;
        b.directoryFirst = chance(30);
        if (chance(10)) return b.build();
        const int items = pick(13);
        for (int i = 0; i < items; ++i) {
            const int kind = pick(100);
            if (kind < 30) {
                b.add(any(kPlainNames), data());
            } else if (kind < 40) {
                // Many more names, so that the output's tables must grow.
                b.add("N" + std::to_string(pick(1000)), data());
            } else if (kind < 55) {
                static const std::vector<std::size_t> markerSizes = {0, 0, 0, 0, 16, 17, 40};
                b.add(any(kMapMarkers), std::string(any(markerSizes), 'm'));
                static const std::vector<int> dataCounts = {10, 11, 10, 11, -1};
                int count = any(dataCounts);
                if (count < 0) count = pick(12);
                for (int d = 0; d < count; ++d) {
                    std::string name(kMapData[static_cast<std::size_t>(d)]);
                    if (d == 0 && chance(20)) name = "THINGSX";
                    b.add(name, data());
                }
            } else if (kind < 62) {
                static const std::vector<std::size_t> infoSizes = {0, 8, 16, 17, 31, 32, 40};
                b.add("MAPINFO", std::string(any(infoSizes), 'i'));
            } else {
                b.add(any(kMarkerNames), chance(15) ? data() : std::string());
            }
        }
        return b.build();
    }

private:
    std::mt19937 rng_;
};

// ---- Comparisons -----------------------------------------------------------

testing::AssertionResult sameEntries(const std::vector<LumpEntry>& got, const std::vector<LumpEntry>& want) {
    if (got.size() != want.size())
        return testing::AssertionFailure() << got.size() << " entries, expected " << want.size();
    for (std::size_t i = 0; i < got.size(); ++i) {
        const LumpEntry& g = got[i];
        const LumpEntry& w = want[i];
        if (g.name != w.name || g.namespaceTag != w.namespaceTag || g.size != w.size || g.data != w.data ||
            g.shared != w.shared || g.filePos != w.filePos)
            return testing::AssertionFailure()
                   << "entry " << i << ": " << nameText(g.name) << " tag " << g.namespaceTag << " size " << g.size
                   << " pos " << g.filePos << (g.shared ? " shared" : "") << ", expected " << nameText(w.name)
                   << " tag " << w.namespaceTag << " size " << w.size << " pos " << w.filePos
                   << (w.shared ? " shared" : "") << (g.data != w.data ? " (other buffer)" : "");
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult sameOutput(const WadFile& out, const PlainOutput& ref) {
    testing::AssertionResult entries = sameEntries(out.lumps(), ref.lumps);
    if (!entries) return entries;
    if (out.discardedCount != ref.discarded)
        return testing::AssertionFailure() << "discarded " << out.discardedCount << ", expected " << ref.discarded;
    if (out.namespaceEnds != plainEnds(ref.lumps)) return testing::AssertionFailure() << "namespace-end table";
    WadFile copy(out);
    copy.computeNamespaceEnds();
    if (copy.namespaceEnds != out.namespaceEnds)
        return testing::AssertionFailure() << "namespace-end table differs from computeNamespaceEnds";
    if (out.nameIndex != ref.slots) return testing::AssertionFailure() << "name index";
    if (out.nameIndexReady != ref.ready) return testing::AssertionFailure() << "name index readiness";
    return testing::AssertionSuccess();
}

// Compaction, the layout after it, a second compaction and the written file.
void checkCompaction(WadFile& out, PlainOutput& ref, const TempDir& dir) {
    std::int32_t directoryOffset = 0;
    plainLayout(ref.lumps, directoryOffset);
    const std::int32_t dedupCount = plainDeduplicate(ref.lumps);

    out.deduplicate();
    EXPECT_EQ(out.dedupCount, dedupCount);
    EXPECT_FALSE(out.layoutValid);
    ASSERT_TRUE(sameEntries(out.lumps(), ref.lumps)) << "after compaction";

    plainLayout(ref.lumps, directoryOffset);
    out.computeLayout();
    EXPECT_EQ(out.directoryOffset, directoryOffset);
    EXPECT_EQ(out.lumpCount, ref.lumps.size());
    ASSERT_TRUE(sameEntries(out.lumps(), ref.lumps)) << "after the layout";

    out.deduplicate();
    EXPECT_EQ(out.dedupCount, dedupCount);
    ASSERT_TRUE(sameEntries(out.lumps(), ref.lumps)) << "after a second compaction";

    // A new file each time: replacing an existing one costs a sync to disk.
    const auto path = dir / "out.wad";
    out.save(path.string());
    EXPECT_EQ(readFile(path), plainFile(ref.lumps, directoryOffset));
    std::filesystem::remove(path);
}

TEST(MergeReference, RandomInputsFollowThePlainRules) {
    constexpr int kScenarios = 300;
    TempDir dir;
    for (int scenario = 0; scenario < kScenarios && !HasFailure(); ++scenario) {
        SCOPED_TRACE("scenario " + std::to_string(scenario));
        Generator gen(0x5eed0000u + static_cast<std::uint32_t>(scenario));

        // Load in order with the marker state carried over, checking the reader's
        // tags, table and map format on the way.
        const int inputCount = 2 + gen.pick(4);
        std::vector<WadFile> inputs;
        inputs.reserve(static_cast<std::size_t>(inputCount));
        NamespaceTag current = 11;
        for (int n = 0; n < inputCount; ++n) {
            WadFile wad = loadBytes(gen.input(), n > 0);
            for (const LumpEntry& e : wad.lumps()) {
                for (auto [marker, tag] : kMarkers)
                    if (startsWith(e.name, marker)) {
                        current = tag;
                        break;
                    }
                ASSERT_EQ(e.namespaceTag, current) << "input " << n << ", " << nameText(e.name);
            }
            ASSERT_EQ(wad.namespaceEnds, plainEnds(wad.lumps())) << "input " << n;
            ASSERT_EQ(wad.mapFormat, plainMapFormat(wad.lumps())) << "input " << n;
            inputs.push_back(std::move(wad));
        }

        // The merge order; now and then an input is merged again.
        std::vector<std::size_t> order;
        for (std::size_t n = 0; n < inputs.size(); ++n) {
            order.push_back(n);
            if (gen.chance(15)) order.push_back(static_cast<std::size_t>(gen.pick(static_cast<int>(n) + 1)));
        }
        // Refuse duplicates, allow them, or decide per merge.
        const int mode = gen.pick(10) < 5 ? 0 : gen.pick(2) + 1;
        std::vector<bool> allow;
        for (std::size_t k = 0; k < order.size(); ++k) allow.push_back(mode == 1 || (mode == 2 && gen.chance(50)));

        std::int32_t total = 0;
        for (std::size_t n : order) total += inputs[n].entryCount();
        const std::int32_t runSize = plainNextPrime(total);
        ASSERT_EQ(nextPrime(total), runSize);

        for (std::uint32_t indexSize : {0u, 2u, 3u, static_cast<std::uint32_t>(runSize)}) {
            for (bool checkEachMerge : {true, false}) {
                SCOPED_TRACE("index of " + std::to_string(indexSize) +
                             (checkEachMerge ? ", checked after each merge" : ", checked at the end"));
                WadFile out;
                out.setIndexSize(indexSize);
                PlainOutput ref;
                ref.indexSize = indexSize;
                for (std::size_t k = 0; k < order.size(); ++k) {
                    WadFile& source = inputs[order[k]];
                    ASSERT_EQ(out.merge(source, allow[k]), 0);
                    ref.merge(source.lumps(), plainMapFormat(source.lumps()), allow[k]);
                    // Reading the entries puts the output in order, so the second
                    // pass reads only fields and leaves its insertions pending.
                    if (checkEachMerge) {
                        ASSERT_TRUE(sameOutput(out, ref)) << "after merge " << k;
                    } else {
                        ASSERT_EQ(out.namespaceEnds, plainEnds(ref.lumps)) << "after merge " << k;
                        ASSERT_EQ(out.discardedCount, ref.discarded) << "after merge " << k;
                    }
                }
                ASSERT_TRUE(sameOutput(out, ref));
                checkCompaction(out, ref, dir);
            }
        }
    }
}

}  // namespace
}  // namespace lumpweld::test
