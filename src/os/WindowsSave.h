// The save on Windows: where the output's bytes go, and how they take its
// name. The WAD is written to a new file in the output's folder and flushed;
// then ReplaceFileW puts it in the place of an existing output, which keeps
// the old file's attributes, ACL and streams, or MoveFileExW gives it the name
// of a new one, without overwriting a file made there meanwhile. The one case
// written in place is the one of Linux: a writable output whose folder takes
// no new file. Ctrl+C, Ctrl+Break and closing the console remove the new
// file, and so does the end of the process, killed too, but in the moment it
// takes the output's name.
#pragma once

#include <cstdint>
#include <string>

#include "os/File.h"

namespace lumpweld::os {

class WindowsSave {
   public:
    WindowsSave() = default;
    // Removes a new file that commit() did not name.
    ~WindowsSave();
    WindowsSave(const WindowsSave&) = delete;
    WindowsSave& operator=(const WindowsSave&) = delete;

    // Decides where the output named path (UTF-8) is written and opens it:
    // a new file beside it, the output itself (in place), a device or pipe as
    // it is, or standard output. Nothing the user can see changes before
    // commit(). False when the output cannot be written.
    bool open(const std::string& path);

    // Where the bytes are written, in order from the start.
    NativeFile output() const { return output_; }
    // The output file itself is written: its old bytes are overwritten as the
    // new ones arrive.
    bool inPlace() const { return inPlace_; }
    // True when file is the file that output() overwrites in place.
    bool sameFile(NativeFile file) const;
    // Makes the written bytes the output. False when that fails; the old
    // output is then as it was and the new file gone, unless it was written
    // in place.
    bool commit();

    // True when path names the file that standard output is open on.
    static bool isStandardOutput(const std::string& path);

    // A file's volume and its number on that volume.
    struct Identity {
        std::uint64_t volume = 0;
        std::uint64_t index = 0;
        bool operator==(const Identity&) const = default;
    };

   private:
    enum class NewFile { forANewOutput, replacingTheOutput };
    bool createBeside(NewFile purpose);
    bool commitBeside();
    bool commitInPlace();
    void removeNewFile();

    NativeFile output_ = kNoFile;
    bool inPlace_ = false;
    bool standardOutput_ = false;
    // The output when it is written as it is or in place.
    File target_;
    Identity targetIdentity_;
    // The output's whole name and, while it exists, the new file beside it.
    std::wstring targetName_;
    std::wstring newName_;
    File newFile_;
    // The new file is removed when it is closed, unless the mark is taken back.
    bool goesOnClose_ = false;
    bool replacing_ = false;
};

}  // namespace lumpweld::os
