// The name index: the name hash, the prime search, the one-time sizing of the
// table and the claim of a slot; and the exact set of names, whose keys can
// also be taken out again.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "merge/NameIndex.h"
#include "merge/NameSet.h"
#include "support/WadBuilder.h"
#include "wad/WadFile.h"

namespace lumpweld::test {
namespace {

const LumpName kAbc = makeLumpName("abc");

TEST(NameIndexHash, KnownValues) {
    struct Case {
        LumpName name;
        std::uint32_t hash;
    };
    const std::vector<Case> cases = {
        {kAbc, 1600056171u},
        {LumpName{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 1074751101u},  // each byte counts as -1
        {LumpName{}, 2075347461u},                                                // 5381 * 33^8 mod 2^32
    };
    for (const Case& c : cases) EXPECT_EQ(hashLumpName(c.name), c.hash);
}

TEST(NameIndexHash, EveryByteCountsAlsoAfterTheFirstZero) {
    const LumpName ab = makeLumpName("AB");
    const LumpName abX{'A', 'B', 0, 'X', 0, 0, 0, 0};
    const LumpName abLast{'A', 'B', 0, 0, 0, 0, 0, 1};
    EXPECT_NE(hashLumpName(ab), hashLumpName(abX));
    EXPECT_NE(hashLumpName(ab), hashLumpName(abLast));
    EXPECT_NE(hashLumpName(makeLumpName("ab")), hashLumpName(ab));

    WadFile wad;
    wad.setIndexSize(1000003);
    wad.prepareNameIndex();
    EXPECT_TRUE(wad.claimNameSlot(ab));
    EXPECT_TRUE(wad.claimNameSlot(abX));
    EXPECT_TRUE(wad.claimNameSlot(abLast));
}

TEST(NameIndexPrime, SmallestPrimeNotLess) {
    // clang-format off
    const std::vector<std::pair<std::int32_t, std::int32_t>> cases = {
        {INT32_MIN, 2}, {-7, 2}, {-1, 2}, {0, 2}, {1, 2}, {2, 2}, {3, 3}, {4, 5}, {8, 11}, {9, 11}, {10, 11},
        {11, 11}, {12, 13}, {25, 29}, {100, 101}, {1000, 1009}, {65536, 65537}, {1000000, 1000003},
        // The square of a prime: trial division must reach the root itself.
        {62710561, 62710573}, {2147483000, 2147483029}, {2147483630, INT32_MAX}, {INT32_MAX, INT32_MAX},
    };
    // clang-format on
    for (auto [n, prime] : cases) EXPECT_EQ(nextPrime(n), prime) << "n = " << n;
}

// The plain definition: m is prime when exactly two numbers from 1 to m divide it.
TEST(NameIndexPrime, AgreesWithCountingEveryDivisor) {
    auto plain = [](std::int32_t n) {
        for (std::int32_t m = n;; ++m) {
            if (m < 1) continue;
            int divisors = 0;
            for (std::int32_t d = 1; d <= m; ++d) divisors += m % d == 0;
            if (divisors == 2) return m;
        }
    };
    for (std::int32_t n = -3; n <= 4000; ++n) ASSERT_EQ(nextPrime(n), plain(n)) << "n = " << n;
}

TEST(NameIndexTable, NoSizeMeansNoTable) {
    WadFile wad;
    for (int i = 0; i < 3; ++i) wad.prepareNameIndex();
    EXPECT_TRUE(wad.nameIndex.empty());
    EXPECT_FALSE(wad.nameIndexReady);
}

TEST(NameIndexTable, SizedOnceToFreeSlots) {
    WadFile wad;
    wad.setIndexSize(7);
    EXPECT_TRUE(wad.nameIndex.empty());
    wad.prepareNameIndex();
    EXPECT_TRUE(wad.nameIndexReady);
    EXPECT_EQ(wad.nameIndex, std::vector<std::uint32_t>(7, 0));

    ASSERT_TRUE(wad.claimNameSlot(kAbc));
    const std::vector<std::uint32_t> claimed = wad.nameIndex;
    wad.prepareNameIndex();
    EXPECT_EQ(wad.nameIndex, claimed);
    // A size changed after sizing is not taken up, and no claim leaves the table.
    wad.setIndexSize(1000003);
    wad.prepareNameIndex();
    EXPECT_EQ(wad.nameIndex, claimed);
    for (char c = 'A'; c <= 'Z'; ++c) wad.claimNameSlot(makeLumpName(std::string(3, c)));
    EXPECT_EQ(wad.nameIndex.size(), 7u);
}

TEST(NameIndexClaim, SlotOfANameAndRepeatedClaims) {
    for (auto [slots, slot] : {std::pair<std::uint32_t, std::size_t>{7, 0}, {13, 12}}) {
        SCOPED_TRACE(slots);
        WadFile wad;
        wad.setIndexSize(slots);
        wad.prepareNameIndex();
        EXPECT_TRUE(wad.claimNameSlot(kAbc));
        std::vector<std::uint32_t> expected(slots, 0);
        expected[slot] = 1;
        EXPECT_EQ(wad.nameIndex, expected);
        EXPECT_FALSE(wad.claimNameSlot(kAbc));
        EXPECT_EQ(wad.nameIndex, expected);
    }
}

TEST(NameIndexClaim, DifferentNameInAUsedSlotGetsFalse) {
    WadFile wad;
    wad.setIndexSize(7);
    wad.prepareNameIndex();
    // Another name that falls into slot 0, as abc does.
    LumpName other{};
    for (char c = 'A'; c <= 'Z' && hashLumpName(other) % 7 != 0; ++c)
        for (char d = 'A'; d <= 'Z' && hashLumpName(other) % 7 != 0; ++d)
            other = makeLumpName(std::string{c, d});
    ASSERT_EQ(hashLumpName(other) % 7, 0u);
    ASSERT_NE(other, kAbc);

    EXPECT_TRUE(wad.claimNameSlot(kAbc));
    EXPECT_FALSE(wad.claimNameSlot(other));
    std::vector<std::uint32_t> expected(7, 0);
    expected[0] = 1;
    EXPECT_EQ(wad.nameIndex, expected);
}

// Few distinct keys in a table that stays small: runs of used slots are long
// and wrap around, so keys taken out must let the keys after them move back.
TEST(ExactNameSet, InsertsAndErasesAsASetDoes) {
    std::mt19937_64 rng(7);
    ExactNameSet set;
    std::set<std::uint64_t> plain;
    for (int step = 0; step < 200000; ++step) {
        const std::uint64_t key = rng() % 300;  // 0, the empty name, among them
        if (rng() % 3 == 0) {
            set.erase(key);
            plain.erase(key);
        } else {
            ASSERT_EQ(set.insert(key), plain.insert(key).second) << "step " << step;
        }
        ASSERT_EQ(set.size(), plain.size()) << "step " << step;
    }
    for (std::uint64_t key = 0; key < 300; ++key) EXPECT_EQ(set.contains(key), plain.count(key) == 1) << key;
}

}  // namespace
}  // namespace lumpweld::test
