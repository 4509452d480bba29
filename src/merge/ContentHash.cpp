#include "merge/ContentHash.h"

#include <sys/random.h>

#include <chrono>
#include <cstring>

#include "merge/Hashing.h"

namespace lumpweld {

ContentHashFunction contentHashOverride = nullptr;

namespace {

struct Key {
    std::uint64_t k0;
    std::uint64_t k1;
};

const Key& runKey() {
    static const Key key = [] {
        Key k{};
        if (::getrandom(&k, sizeof k, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof k)) {
            const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
            k = {mixBits(now ^ hashSeed()), mixBits(now + hashSeed())};
        }
        return k;
    }();
    return key;
}

std::uint64_t rotl(std::uint64_t v, int r) {
    return (v << r) | (v >> (64 - r));
}

}  // namespace

ContentHasher::ContentHasher() {
    const Key& k = runKey();
    v0_ = k.k0 ^ 0x736f6d6570736575ULL;
    v1_ = k.k1 ^ 0x646f72616e646f6dULL;
    v2_ = k.k0 ^ 0x6c7967656e657261ULL;
    v3_ = k.k1 ^ 0x7465646279746573ULL;
}

void ContentHasher::round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
}

void ContentHasher::compress(std::uint64_t m) {
    v3_ ^= m;
    round();
    v0_ ^= m;
}

void ContentHasher::add(const std::uint8_t* bytes, std::size_t size) {
    // The words of the message are little-endian, byte by byte.
    std::size_t i = 0;
    while (length_ % 8 != 0 && i < size) {
        tail_ |= std::uint64_t{bytes[i++]} << (8 * (length_ % 8));
        if (++length_ % 8 == 0) {
            compress(tail_);
            tail_ = 0;
        }
    }
    for (; i + 8 <= size; i += 8) {
        const std::uint8_t* p = bytes + i;
        compress(std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8 | std::uint64_t{p[2]} << 16 |
                 std::uint64_t{p[3]} << 24 | std::uint64_t{p[4]} << 32 | std::uint64_t{p[5]} << 40 |
                 std::uint64_t{p[6]} << 48 | std::uint64_t{p[7]} << 56);
        length_ += 8;
    }
    for (; i < size; ++i, ++length_) tail_ |= std::uint64_t{bytes[i]} << (8 * (length_ % 8));
}

std::uint64_t ContentHasher::finish() {
    compress(tail_ | (static_cast<std::uint64_t>(length_) << 56));
    v2_ ^= 0xff;
    round();
    round();
    round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
}

std::uint64_t contentHash(const std::uint8_t* bytes, std::size_t size) {
    if (contentHashOverride != nullptr) return contentHashOverride(bytes, size);
    ContentHasher h;
    h.add(bytes, size);
    return h.finish();
}

}  // namespace lumpweld
