// Open files of the system, by the handle it gives: a descriptor on POSIX, a
// HANDLE on Windows. Names are UTF-8 everywhere; the Windows side opens every
// file by its wide name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace lumpweld::os {

// A HANDLE on Windows is a pointer; it is kept as an integer here, so that
// "none" is one constant on both sides (INVALID_HANDLE_VALUE is -1).
#ifdef _WIN32
using NativeFile = std::intptr_t;
#else
using NativeFile = int;
#endif
inline constexpr NativeFile kNoFile = -1;

// Owns one open file and closes it on every way out.
class File {
   public:
    File() = default;
    explicit File(NativeFile file) : file_(file) {}
    ~File() { close(); }
    File(File&& other) noexcept : file_(std::exchange(other.file_, kNoFile)) {}
    File& operator=(File&& other) noexcept {
        if (this != &other) {
            close();
            file_ = std::exchange(other.file_, kNoFile);
        }
        return *this;
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool isOpen() const { return file_ != kNoFile; }
    NativeFile get() const { return file_; }
    // Closes now and tells whether the close succeeded: a close reports the
    // last deferred write errors, so a writer must look at its result.
    bool close() { return closeFile(std::exchange(file_, kNoFile)); }

   private:
    static bool closeFile(NativeFile file);

    NativeFile file_ = kNoFile;
};

// Opens a file to read: an input, which other programs may still read, write,
// rename or remove meanwhile. Not open when it cannot be opened. A folder
// opens, and fails at its first read.
File openToRead(const std::string& path);

// The length of a file that can be read at any position; kStream for one
// that cannot (a pipe, a FIFO, a terminal), which is read once from where it
// stands; kUnknownLength when neither can be told.
inline constexpr std::int64_t kStream = -1;
inline constexpr std::int64_t kUnknownLength = -2;
std::int64_t lengthOf(NativeFile file);

// Reads exactly size bytes at pos (pread; ReadFile at an offset); false when
// fewer could be had (the file was cut or cannot be read any more).
bool readAt(NativeFile file, std::int64_t pos, std::uint8_t* dest, std::size_t size);
// Reads up to size bytes from the file's position on: the count, 0 at the
// end, -1 on failure.
std::int64_t readSome(NativeFile file, std::uint8_t* dest, std::size_t size);
// Writes all size bytes at the file's position; false on failure.
bool writeAll(NativeFile file, const std::uint8_t* bytes, std::size_t size);

// How many files the process may hold open at once, raised first to the most
// the system allows it.
std::size_t openFileLimit();

}  // namespace lumpweld::os
