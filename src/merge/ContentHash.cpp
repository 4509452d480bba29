/*
 * Computes 64-bit keyed hashes of byte contents, fed whole or in pieces. The constructor mixes the
 * run's key into four state words, add folds whole 32-byte blocks into them and sets the remainder
 * aside, and finish folds in that remainder and the total length. Both kinds share this path and
 * differ in their rounds and final mixing.
 */
#include "merge/ContentHash.h"

#include <algorithm>
#include <cstring>

#include "merge/Hashing.h"

namespace lumpweld {

ContentHashFunction contentHashOverride = nullptr;

namespace {

struct Key {
    std::uint64_t k0;
    std::uint64_t k1;
};

// The key is fixed at the first call, so all hashers of a run agree and their results can be
// compared with each other, but not with those of another run.
const Key& runKey() {
    static const Key key{os::runSeed().low, os::runSeed().high};
    return key;
}

// r must lie between 1 and 63: a shift by 64 is undefined.
inline std::uint64_t rotl(std::uint64_t v, int r) {
    return (v << r) | (v >> (64 - r));
}

// Builds the word from single bytes, lowest first, so p needs no alignment and the result doesn't
// depend on the machine's byte order.
inline std::uint64_t wordAt(const std::uint8_t* p) {
    return std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8 | std::uint64_t{p[2]} << 16 |
           std::uint64_t{p[3]} << 24 | std::uint64_t{p[4]} << 32 | std::uint64_t{p[5]} << 40 |
           std::uint64_t{p[6]} << 48 | std::uint64_t{p[7]} << 56;
}

// Both multipliers are odd, so multiplying by them modulo 2^64 maps different words to different
// words.
constexpr std::uint64_t kPrime1 = 0x9e3779b185ebca87ULL;
constexpr std::uint64_t kPrime2 = 0xc2b2ae3d27d4eb4fULL;

inline void sipRound(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
}

// The whole blocks of bytes, on state held in locals, where the compiler keeps
// it in registers (bytes read through a byte pointer might alias members).
void fastBlocks(std::uint64_t* v, const std::uint8_t* p, std::size_t blocks) {
    std::uint64_t a = v[0], b = v[1], c = v[2], d = v[3];
    for (std::size_t i = 0; i < blocks; ++i, p += 32) {
        a = rotl(a + wordAt(p) * kPrime2, 31) * kPrime1;
        b = rotl(b + wordAt(p + 8) * kPrime2, 31) * kPrime1;
        c = rotl(c + wordAt(p + 16) * kPrime2, 31) * kPrime1;
        d = rotl(d + wordAt(p + 24) * kPrime2, 31) * kPrime1;
    }
    v[0] = a, v[1] = b, v[2] = c, v[3] = d;
}

// One round per word is the 1 in SipHash-1-3; the word goes into v3 before the round and into v0
// after it.
void sipWords(std::uint64_t* v, const std::uint8_t* p, std::size_t words) {
    std::uint64_t v0 = v[0], v1 = v[1], v2 = v[2], v3 = v[3];
    for (std::size_t i = 0; i < words; ++i, p += 8) {
        const std::uint64_t m = wordAt(p);
        v3 ^= m;
        sipRound(v0, v1, v2, v3);
        v0 ^= m;
    }
    v[0] = v0, v[1] = v1, v[2] = v2, v[3] = v3;
}

}  // namespace

ContentHasher::ContentHasher(ContentHashKind kind) : kind_(kind) {
    const Key& k = runKey();
    if (kind_ == ContentHashKind::sip) {
        v_[0] = k.k0 ^ 0x736f6d6570736575ULL;
        v_[1] = k.k1 ^ 0x646f72616e646f6dULL;
        v_[2] = k.k0 ^ 0x6c7967656e657261ULL;
        v_[3] = k.k1 ^ 0x7465646279746573ULL;
    } else {
        v_[0] = k.k0 + kPrime1 + kPrime2;
        v_[1] = k.k0 + kPrime2;
        v_[2] = k.k0;
        v_[3] = k.k0 - kPrime1;
    }
}

// The tail is overwritten, not extended: a piece that isn't a multiple of 32 bytes must be the
// last, or its remainder is lost. A last piece of 77 bytes gives 2 blocks and a tail of 13.
void ContentHasher::add(const std::uint8_t* bytes, std::size_t size) {
    length_ += size;
    const std::size_t blocks = size / kHashBlock;
    if (kind_ == ContentHashKind::sip)
        sipWords(v_, bytes, blocks * (kHashBlock / 8));
    else
        fastBlocks(v_, bytes, blocks);
    tailLength_ = size - blocks * kHashBlock;
    std::memcpy(tail_, bytes + blocks * kHashBlock, tailLength_);
}

// Call this once per hasher, since the sip branch changes v_. A tail of 13 bytes gives 1 word and
// a rest of 5 bytes, packed into last with the lowest byte first.
std::uint64_t ContentHasher::finish() {
    if (contentHashOverride != nullptr) return contentHashOverride(length_);
    const std::size_t words = tailLength_ / 8;
    const std::size_t rest = tailLength_ % 8;
    std::uint64_t last = 0;
    for (std::size_t i = 0; i < rest; ++i) last |= std::uint64_t{tail_[8 * words + i]} << (8 * i);
    if (kind_ == ContentHashKind::sip) {
        sipWords(v_, tail_, words);
        std::uint64_t v0 = v_[0], v1 = v_[1], v2 = v_[2], v3 = v_[3];
        // The rest is at most 7 bytes, which leaves the top byte of last free for the length
        // modulo 256.
        const std::uint64_t m = last | (length_ << 56);
        v3 ^= m;
        sipRound(v0, v1, v2, v3);
        v0 ^= m;
        v2 ^= 0xff;
        sipRound(v0, v1, v2, v3);
        sipRound(v0, v1, v2, v3);
        sipRound(v0, v1, v2, v3);
        return v0 ^ v1 ^ v2 ^ v3;
    }
    const Key& k = runKey();
    std::uint64_t h = mixBits(k.k0 ^ (length_ * kPrime1));
    // The lanes are chained one after another, so the same four values in another order give a
    // different hash.
    for (int l = 0; l < 4; ++l) h = mixBits(h ^ v_[l]) + static_cast<std::uint64_t>(l);
    for (std::size_t i = 0; i < words; ++i) h = rotl(h ^ (wordAt(tail_ + 8 * i) * kPrime2), 27) * kPrime1;
    // The count in the top byte tells a rest of zero bytes from no rest at all.
    return mixBits(h ^ mixBits(last ^ (std::uint64_t{rest} << 56)) ^ k.k1);
}

std::uint64_t contentHash(ContentHashKind kind, const std::uint8_t* bytes, std::size_t size) {
    ContentHasher h(kind);
    h.add(bytes, size);
    return h.finish();
}

}  // namespace lumpweld
