// The content hash of compaction: SipHash-1-3 under a key drawn once per run,
// so that contents crafted to collide cannot be built without the key. Equal
// hashes are always confirmed by comparing bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumpweld {

// SipHash-1-3 fed in pieces of any length.
class ContentHasher {
   public:
    ContentHasher();
    void add(const std::uint8_t* bytes, std::size_t size);
    std::uint64_t finish();

   private:
    void round();
    void compress(std::uint64_t m);

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;
    std::size_t length_ = 0;
};

// The hash of a whole content. Tests may point contentHashOverride at a
// function of their own to make different contents hash alike; it is null
// otherwise.
std::uint64_t contentHash(const std::uint8_t* bytes, std::size_t size);
using ContentHashFunction = std::uint64_t (*)(const std::uint8_t* bytes, std::size_t size);
extern ContentHashFunction contentHashOverride;

}  // namespace lumpweld
