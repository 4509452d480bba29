// Where the bytes of entries lie: a stretch of an input file, read only when
// they are needed (by the writer, by compaction), or a block in memory (an
// input that cannot be read twice, or bytes an entry was given anew).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "os/File.h"
#include "os/MappedBlock.h"

namespace lumpweld {

// One input file kept open, or one block of bytes in memory; shared by the
// handles of every entry whose bytes it holds, and closed or freed with the
// last of them.
class LumpSource {
   public:
    // An open file of that length.
    LumpSource(os::File file, std::int64_t length);
    // Bytes read from an input into memory, or bytes of their own.
    explicit LumpSource(os::MappedBlock bytes, std::size_t length);
    explicit LumpSource(std::vector<std::uint8_t> bytes);
    ~LumpSource();
    LumpSource(const LumpSource&) = delete;
    LumpSource& operator=(const LumpSource&) = delete;

    // The number of files that sources hold open now.
    static std::size_t openFiles() { return openFiles_; }

    std::int64_t length() const { return length_; }
    // The bytes when they are in memory, nullptr for a file.
    const std::uint8_t* memory() const { return memory_; }
    // The open file, os::kNoFile for bytes in memory.
    os::NativeFile file() const { return file_.get(); }

    // Reads exactly size bytes at pos into dest; false when fewer could be had
    // (the file was cut or cannot be read any more).
    bool read(std::int64_t pos, std::uint8_t* dest, std::size_t size) const;

   private:
    friend class LumpData;
    inline static std::size_t openFiles_ = 0;
    mutable std::uint64_t holders_ = 0;
    os::File file_;
    os::MappedBlock block_;
    std::vector<std::uint8_t> bytes_;
    const std::uint8_t* memory_ = nullptr;
    std::int64_t length_ = 0;
};

// A handle to the bytes of one entry: its source and where in the source they
// begin. A copy shares the source; two handles hold the same bytes when both
// are equal. Eight bytes of pointer and four of position, since an entry list
// of 10^6 holds as many.
class LumpData {
   public:
    LumpData() = default;
    LumpData(LumpSource* source, std::uint32_t pos) : source_(source), pos_(pos) { hold(); }
    LumpData(const LumpData& other) : source_(other.source_), pos_(other.pos_) { hold(); }
    LumpData(LumpData&& other) noexcept : source_(other.source_), pos_(other.pos_) {
        other.source_ = nullptr;
    }
    LumpData& operator=(const LumpData& other) {
        if (this != &other) {
            LumpData copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    LumpData& operator=(LumpData&& other) noexcept {
        if (this != &other) {
            drop();
            source_ = other.source_;
            pos_ = other.pos_;
            other.source_ = nullptr;
        }
        return *this;
    }
    ~LumpData() { drop(); }

    // A handle to other bytes of the same source.
    LumpData at(std::uint32_t pos) const { return LumpData(source_, pos); }
    // A handle to bytes of their own in memory.
    static LumpData ofBytes(std::vector<std::uint8_t> bytes);
    // The same for the first size bytes of a block.
    static LumpData ofBlock(os::MappedBlock bytes, std::size_t size);

    const LumpSource* source() const { return source_; }
    std::uint32_t pos() const { return pos_; }
    explicit operator bool() const { return source_ != nullptr; }
    bool operator==(const LumpData& other) const { return source_ == other.source_ && pos_ == other.pos_; }
    // The number of handles to this source.
    long use_count() const { return source_ != nullptr ? static_cast<long>(source_->holders_) : 0; }

    // The first size bytes when they are in memory, nullptr for a file.
    const std::uint8_t* memory() const {
        return source_ != nullptr && source_->memory() != nullptr ? source_->memory() + pos_ : nullptr;
    }
    // Reads size bytes into dest; false when fewer could be had.
    bool read(std::uint8_t* dest, std::size_t size) const {
        return size == 0 || (source_ != nullptr && source_->read(pos_, dest, size));
    }
    // The first size bytes; throws WadError(kErrorSaving) when fewer could be
    // had: every read after the load serves the output.
    std::vector<std::uint8_t> bytes(std::int32_t size) const;

   private:
    void hold() const {
        if (source_ != nullptr) ++source_->holders_;
    }
    void drop() noexcept {
        if (source_ != nullptr && --source_->holders_ == 0) delete source_;
        source_ = nullptr;
    }

    LumpSource* source_ = nullptr;
    std::uint32_t pos_ = 0;
};

}  // namespace lumpweld
