#include "wad/WadStreamer.h"

#include <algorithm>
#include <cstring>

#include "wad/WadError.h"

namespace lumpweld {

namespace {

[[noreturn]] void failSave() {
    throw WadError(kErrorSaving);
}

// Only a loaded container can hold positions with gaps or overlaps; the file
// is always written as the layout rule lays it out.
bool backToBack(const WadFile& wad) {
    std::int64_t end = kHeaderSize;
    for (const LumpEntry& e : wad.lumps()) {
        if (e.shared) continue;
        if (e.filePos != end) return false;
        end += e.size;
    }
    return wad.directoryOffset == end && wad.lumpCount == wad.lumps().size();
}

}  // namespace

WadStreamer::WadStreamer(WadFile& wad) : wad_(wad) {
    if (!wad.layoutValid || !backToBack(wad)) wad.computeLayout();
    // The format's positions are signed 32-bit: header and data must stay
    // below 2^31 bytes. Refused before anything is written.
    std::int64_t end = kHeaderSize;
    for (const LumpEntry& e : wad.lumps())
        if (!e.shared) end += e.size;
    if (end >= (std::int64_t{1} << 31)) failSave();
    buffer_.resize(kBufferSize);
}

void WadStreamer::writeTo(os::NativeFile file) {
    file_ = file;
    used_ = 0;

    std::uint8_t header[kHeaderSize];
    std::memcpy(header, wad_.magic.data(), 4);
    writeU32le(header + 4, static_cast<std::uint32_t>(wad_.lumps().size()));
    writeI32le(header + 8, wad_.directoryOffset);
    put(header, sizeof header);

    // Entries whose bytes follow each other in one source go as one piece.
    const LumpSource* source = nullptr;
    std::int64_t begin = 0;
    std::int64_t end = 0;
    for (const LumpEntry& e : wad_.lumps()) {
        if (e.shared || e.size <= 0) continue;
        const LumpSource* s = e.data.source();
        if (s != source || e.data.pos() != end) {
            putData(source, begin, static_cast<std::size_t>(end - begin));
            source = s;
            begin = e.data.pos();
            end = begin;
        }
        end += e.size;
    }
    putData(source, begin, static_cast<std::size_t>(end - begin));

    for (const LumpEntry& e : wad_.lumps()) {
        std::uint8_t record[kDirectoryRecordSize];
        writeI32le(record, e.filePos);
        writeI32le(record + 4, e.size);
        std::memcpy(record + 8, e.name.data(), kNameLength);
        put(record, sizeof record);
    }
    flush();
}

void WadStreamer::putData(const LumpSource* source, std::int64_t pos, std::size_t size) {
    if (size == 0) return;
    // An entry with bytes always has a source.
    if (source == nullptr) failSave();
    if (source->memory() != nullptr) {
        if (!rangeFits(pos, static_cast<std::int64_t>(size), source->length())) failSave();
        put(source->memory() + pos, size);
        return;
    }
    putFile(*source, pos, size);
}

void WadStreamer::put(const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        if (used_ == buffer_.size()) flush();
        const std::size_t take = std::min(size, buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, bytes, take);
        used_ += take;
        bytes += take;
        size -= take;
    }
}

void WadStreamer::putFile(const LumpSource& source, std::int64_t pos, std::size_t size) {
    while (size > 0) {
        if (used_ == buffer_.size()) flush();
        const std::size_t take = std::min(size, buffer_.size() - used_);
        if (!source.read(pos, buffer_.data() + used_, take)) failSave();
        used_ += take;
        pos += static_cast<std::int64_t>(take);
        size -= take;
    }
}

void WadStreamer::flush() {
    if (!os::writeAll(file_, buffer_.data(), used_)) failSave();
    used_ = 0;
}

}  // namespace lumpweld
