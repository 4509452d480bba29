#include "os/File.h"

#include <windows.h>

#include <algorithm>
#include <limits>

#include "os/windows/Text.h"

namespace lumpweld::os {

namespace {

HANDLE handleOf(NativeFile file) {
    return reinterpret_cast<HANDLE>(file);
}

// The most one ReadFile or WriteFile moves.
constexpr std::size_t kMostPerCall = std::size_t{1} << 30;

}  // namespace

bool File::closeFile(NativeFile file) {
    return file == kNoFile || ::CloseHandle(handleOf(file)) != 0;
}

File openToRead(const std::string& path) {
    // Other programs may go on with the file as they may on POSIX, and a
    // folder opens (FILE_FLAG_BACKUP_SEMANTICS) to fail at its first read,
    // as there.
    const HANDLE h =
        ::CreateFileW(callablePath(widen(path)).c_str(), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    return File(h == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<NativeFile>(h));
}

std::int64_t lengthOf(NativeFile file) {
    const DWORD type = ::GetFileType(handleOf(file));
    if (type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR) return kStream;
    LARGE_INTEGER size{};
    if (type != FILE_TYPE_DISK || !::GetFileSizeEx(handleOf(file), &size)) return kUnknownLength;
    return size.QuadPart;
}

bool readAt(NativeFile file, std::int64_t pos, std::uint8_t* dest, std::size_t size) {
    while (size > 0) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(pos);
        at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(pos) >> 32);
        DWORD got = 0;
        const DWORD ask = static_cast<DWORD>(std::min(size, kMostPerCall));
        if (!::ReadFile(handleOf(file), dest, ask, &got, &at) || got == 0) return false;
        dest += got;
        pos += got;
        size -= got;
    }
    return true;
}

std::int64_t readSome(NativeFile file, std::uint8_t* dest, std::size_t size) {
    DWORD got = 0;
    if (::ReadFile(handleOf(file), dest, static_cast<DWORD>(std::min(size, kMostPerCall)), &got, nullptr))
        return got;
    // The writer of a pipe has closed it: the end of the input.
    return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

bool writeAll(NativeFile file, const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        DWORD done = 0;
        const DWORD ask = static_cast<DWORD>(std::min(size, kMostPerCall));
        if (!::WriteFile(handleOf(file), bytes, ask, &done, nullptr) || done == 0) return false;
        bytes += done;
        size -= done;
    }
    return true;
}

std::size_t openFileLimit() {
    // Handles are limited by memory alone.
    return std::numeric_limits<std::size_t>::max();
}

}  // namespace lumpweld::os
