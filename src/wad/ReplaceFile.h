// The file a save writes: where its bytes go, and how they take the output's
// name once they are all there. Apart from the WAD writer, which only hands it
// bytes through fd().
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "wad/FileDescriptor.h"

namespace lumpweld {

class ReplaceFile {
   public:
    // Decides where the file named path is written and opens it: a temporary
    // file beside the output that replaces it at commit(), the output itself
    // (in place), a device or pipe as it is, or the process's standard output.
    // Nothing the user can see changes before commit(). Throws
    // WadError(kErrorSaving).
    explicit ReplaceFile(const std::string& path);
    // Removes a temporary file that commit() did not put in place.
    ~ReplaceFile();
    ReplaceFile(const ReplaceFile&) = delete;
    ReplaceFile& operator=(const ReplaceFile&) = delete;

    // Where the new file's bytes are written, in order from offset 0: a file
    // that is regular unless the output is a device, a pipe, a socket or a
    // terminal.
    int fd() const { return out_; }
    // The output file itself is written, not a temporary file: its old bytes
    // are overwritten as the new ones arrive.
    bool inPlace() const { return inPlace_; }
    // True when fd refers to the file that fd() overwrites in place, so that
    // reading it while writing would see new bytes.
    bool sameFile(int fd) const;
    // Makes the written bytes the output: flushed to the disk and named, or
    // cut to their length in place, then checked that the output's name leads
    // to them. Throws WadError(kErrorSaving); the old output is then as it was,
    // unless it was written in place.
    void commit();

    // True when path names this process's standard output: /dev/stdout,
    // /dev/fd/1, /proc/self/fd/1, or any name of the file that descriptor 1
    // is open on.
    static bool isStandardOutput(const std::string& path);

   private:
    struct Temporary;

    void openOutput(const std::string& path);
    bool prepareBeside(const struct stat* old);
    void commitBeside();
    void commitInPlace();

    std::string path_;
    int out_ = -1;
    bool inPlace_ = false;
    bool standardOutput_ = false;
    // The output or device when it is written as it is; the folder of the
    // output and its name when a temporary file replaces it.
    FileDescriptor target_;
    struct stat targetInfo_ {};
    FileDescriptor folder_;
    std::string base_;
    bool replacing_ = false;
    std::unique_ptr<Temporary> temp_;
};

}  // namespace lumpweld
