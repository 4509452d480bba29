// The file a save writes: where its bytes go, and how they take the output's
// name once they are all there. Apart from the WAD writer, which only hands it
// bytes through fd(). The policy is written once here; what it asks of the
// system is in os/Save.h.
#pragma once

#include <string>

#include "os/File.h"
#include "os/Save.h"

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
    os::NativeFile fd() const { return out_; }
    // The output file itself is written, not a temporary file: its old bytes
    // are overwritten as the new ones arrive.
    bool inPlace() const { return inPlace_; }
    // True when file is the file that fd() overwrites in place, so that
    // reading it while writing would see new bytes.
    bool sameFile(os::NativeFile file) const;
    // Makes the written bytes the output: given the old file's attributes,
    // flushed to the disk where they replace it, closed and named, or cut to
    // their length in place, then checked that the output's name leads to
    // them. Throws WadError(kErrorSaving); the old output is then as it was,
    // unless it was written in place, or unless the new file had taken its
    // name when another process renamed it or its folder away.
    void commit();

    // True when path leads to the file, pipe, socket or device that this
    // process's standard output is open on, whatever the spelling; without
    // /proc, also for /dev/stdout, /dev/fd/1 and /proc/self/fd/1.
    static bool isStandardOutput(const std::string& path) { return os::isStandardOutput(path); }

   private:
    void openOutput(const std::string& path);
    bool prepareBeside(const os::FileInfo* old);
    void commitBeside();
    void commitInPlace();

    std::string path_;
    os::NativeFile out_ = os::kNoFile;
    bool inPlace_ = false;
    bool standardOutput_ = false;
    // Where the output's name leads: the folder that holds it and its name.
    os::OutputPath where_;
    // The output or device when it is written as it is, or the old file that
    // a temporary file replaces.
    os::File target_;
    os::FileInfo targetInfo_;
    bool replacing_ = false;
    std::unique_ptr<os::TemporaryFile> temp_;
};

}  // namespace lumpweld
