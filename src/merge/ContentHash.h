// The content hashes of compaction, both keyed by values drawn once per run.
// Equal hashes are always confirmed by comparing bytes.
//
// The fast hash runs four independent multiply-rotate lanes over 32-byte
// blocks, about as fast as memory can be read; but contents can be crafted
// to collide under it for any key. SipHash-1-3 has no such known collisions
// and costs more. Compaction runs on the fast hash and starts again on
// SipHash once contents with equal hashes and different bytes show up.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumpweld {

enum class ContentHashKind { fast, sip };

// A hash fed in pieces; every piece but the last is a whole number of
// kHashBlock bytes long.
class ContentHasher {
   public:
    static constexpr std::size_t kHashBlock = 32;

    explicit ContentHasher(ContentHashKind kind);
    void add(const std::uint8_t* bytes, std::size_t size);
    std::uint64_t finish();

   private:
    ContentHashKind kind_;
    std::uint64_t v_[4];
    std::uint8_t tail_[kHashBlock];
    std::size_t tailLength_ = 0;
    std::uint64_t length_ = 0;
};

// The hash of a whole content.
std::uint64_t contentHash(ContentHashKind kind, const std::uint8_t* bytes, std::size_t size);

// Tests may point contentHashOverride at a function of their own, which then
// gives the hash of every content from its size alone, under both kinds and
// whether the content is hashed whole or in pieces: different contents of one
// size hash alike. It is null otherwise.
using ContentHashFunction = std::uint64_t (*)(std::uint64_t size);
extern ContentHashFunction contentHashOverride;

}  // namespace lumpweld
