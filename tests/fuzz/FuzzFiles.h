// Files for the fuzz targets: inputs live in memory files reached through
// /proc/self/fd, so the reader opens a path as it does in a run without any
// disk traffic; outputs go to a private folder, since the writer replaces its
// target through a temporary file beside it.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "FuzzCheck.h"

namespace lumpweld::fuzz {

class MemoryFile {
   public:
    MemoryFile() : fd_(::memfd_create("lumpweld-fuzz", MFD_CLOEXEC)) {
        check(fd_ >= 0, "memfd_create");
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // Replaces the whole content.
    const std::string& hold(const std::uint8_t* data, std::size_t size) {
        check(::ftruncate(fd_, 0) == 0, "ftruncate");
        return overwrite(data, size);
    }

    // Writes bytes at offset 0 and keeps the file length as it is.
    const std::string& overwrite(const std::uint8_t* data, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            check(n > 0, "pwrite");
            done += static_cast<std::size_t>(n);
        }
        return path_;
    }

   private:
    int fd_;
    std::string path_;
};

class ScratchFolder {
   public:
    ScratchFolder() {
        // TMPDIR when it is set (run.sh points it at its work folder, which it
        // removes: libFuzzer ends without running destructors), shared memory
        // otherwise.
        std::error_code ec;
        const std::filesystem::path base =
            std::getenv("TMPDIR") == nullptr && std::filesystem::is_directory("/dev/shm", ec)
                ? std::filesystem::path("/dev/shm")
                : std::filesystem::temp_directory_path();
        std::string pattern = (base / "lumpweld-fuzz-XXXXXX").string();
        check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::filesystem::path operator/(const char* name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }

   private:
    std::filesystem::path path_;
};

}  // namespace lumpweld::fuzz
