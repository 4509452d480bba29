/*
 * Builds the sources behind entry handles, an open file or bytes in memory, and reads from either
 * through one bounds check.
 */
#include "wad/LumpData.h"

#include <cstring>
#include <utility>

#include "wad/WadError.h"
#include "wad/WadFormat.h"

namespace lumpweld {

LumpSource::LumpSource(os::File file, std::int64_t length) : file_(std::move(file)), length_(length) {
    ++openFiles_;
}

LumpSource::~LumpSource() {
    // Memory sources were never counted, so only an open file lowers the count.
    if (file_.isOpen()) --openFiles_;
}

// block_ is declared before memory_, so the pointer is taken after the move.
LumpSource::LumpSource(os::MappedBlock bytes, std::size_t length)
    : block_(std::move(bytes)), memory_(block_.data()), length_(static_cast<std::int64_t>(length)) {}

LumpSource::LumpSource(std::vector<std::uint8_t> bytes)
    : bytes_(std::move(bytes)), memory_(bytes_.data()), length_(static_cast<std::int64_t>(bytes_.size())) {}

bool LumpSource::read(std::int64_t pos, std::uint8_t* dest, std::size_t size) const {
    if (!rangeFits(pos, static_cast<std::int64_t>(size), length_)) return false;
    if (memory_ != nullptr) {
        std::memcpy(dest, memory_ + pos, size);
        return true;
    }
    return os::readAt(file_.get(), pos, dest, size);
}

LumpData LumpData::ofBytes(std::vector<std::uint8_t> bytes) {
    // The source starts with no holders; this handle becomes its first.
    return LumpData(new LumpSource(std::move(bytes)), 0);
}

LumpData LumpData::ofBlock(os::MappedBlock bytes, std::size_t size) {
    return LumpData(new LumpSource(std::move(bytes), size), 0);
}

std::vector<std::uint8_t> LumpData::bytes(std::int32_t size) const {
    // A size of zero or less yields an empty vector, and read() then succeeds even without a
    // source.
    std::vector<std::uint8_t> out(size > 0 ? static_cast<std::size_t>(size) : 0);
    if (!read(out.data(), out.size())) throw WadError(kErrorSaving);
    return out;
}

}  // namespace lumpweld
