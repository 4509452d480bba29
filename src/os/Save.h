// What a save asks of the system: where an output's name leads, what a file
// is, a new file that takes the output's name or goes, and what a replacement
// keeps of the file it replaces. The policy (wad/ReplaceFile) decides with
// these when to replace, when to write in place and what must be kept.
//
// The new file's states: made (open, and removed if the run ends now, by a
// signal or a console event too) -> named (it took the output's name, and
// stays) or removed (a failure, or the destructor).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "os/File.h"

namespace lumpweld::os {

// What the save knows of an open file: which file it is, whether it is a
// regular file (not a folder, device, pipe, socket or terminal), and on POSIX
// the owner, group and mode that a replacement keeps.
struct FileInfo {
    std::uint64_t device = 0;
    std::uint64_t number = 0;
    bool regular = false;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint32_t mode = 0;

    bool sameFile(const FileInfo& other) const { return device == other.device && number == other.number; }
};

// False when the file cannot be looked at.
bool infoOf(NativeFile file, FileInfo& info);

// The process's standard output, and whether path leads to the very file,
// pipe, socket or device it is open on, however the name is spelt.
NativeFile standardOutput();
bool isStandardOutput(const std::string& path);

// Where the name of an output leads. On POSIX the path is followed one name at
// a time from folder descriptors, the way the kernel follows it but with no
// limit on its length, and with its rules for shared folders; on Windows it is
// the whole name of the file, links followed, in the form that has no limit
// of length.
class OutputPath {
   public:
    OutputPath() = default;
    OutputPath(const OutputPath&) = delete;
    OutputPath& operator=(const OutputPath&) = delete;

    // False when path leads nowhere a file can be written.
    bool find(const std::string& path);

    // A device, pipe or socket that a link of /proc leads to, opened for
    // writing by the kernel's own following: no name leads to it. Not open
    // otherwise; taking it leaves nothing here.
    File takeOpened();
    // A regular file that a link of /proc leads to: the file opened at the
    // name must be that one, and the link's text, which is the path of the
    // file, is the name that leads to it once it is replaced.
    bool mustBe() const { return mustBe_; }
    const FileInfo& expected() const { return expected_; }
    const std::string& expectedPath() const { return expectedPath_; }

    // The file at the name, opened to be written but not cut, a last link not
    // followed: opened, none (nothing has the name yet) or refused.
    enum class Existing { opened, none, refused };
    Existing openExisting(File& file) const;

    // The folder's rules. It lets no name be removed or replaced (append-only);
    // it lets another user's old file not be replaced (a sticky folder); a
    // FIFO or regular file under the name was planted there by another user
    // (a sticky folder that others may write, Debian's protected_fifos and
    // protected_regular). None of them on Windows.
    bool appendOnly() const;
    bool refusesReplacing(const FileInfo& old) const;
    bool planted(const FileInfo& file) const;

    // True when the name leads to the file of info now.
    bool leadsTo(const FileInfo& info) const;

   private:
    friend class TemporaryFile;

#ifdef _WIN32
    std::wstring name_;
#else
    File folder_;
    std::string base_;
#endif
    File opened_;
    bool mustBe_ = false;
    FileInfo expected_;
    std::string expectedPath_;
};

// True when path, followed afresh, leads to the file of info.
inline bool leadsTo(const std::string& path, const FileInfo& info) {
    OutputPath where;
    return where.find(path) && where.leadsTo(info);
}

// A new file in the output's folder. On Linux it is unnamed where the file
// system has such files (O_TMPFILE) and this process can name it later, so
// that not even SIGKILL can leave it behind while it is written; on Windows
// the system removes it with the process until it takes the name. Otherwise it
// has a short name of its own (.lumpweld- and eight hex digits), which the
// ending signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) and the console's events
// (Ctrl+C, Ctrl+Break, closing it) remove before the process ends by them.
class TemporaryFile {
   public:
    TemporaryFile();
    // Removes the file unless it took the output's name.
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // What the file is for: a new output, or the replacement of an old one,
    // which is open to its user alone until it has the old file's mode.
    enum class Purpose { newOutput, replacement };
    // Made; not made because the folder takes no new file (no permission, a
    // read-only file system); or not made for another reason.
    enum class Made { made, folderTakesNone, failed };
    Made create(const OutputPath& where, Purpose purpose);

    NativeFile get() const { return file_.get(); }
    // Its bytes to the disk (fsync, FlushFileBuffers).
    bool flush() const;

    // Closes the file and gives it the output's name: in the place of the old
    // file, or as a new name that takes the place of nothing, not even of a
    // file made there meanwhile. A close's failure (some file systems report
    // write errors only then) comes before the name is taken. Once it has the
    // name, an ending signal or console event that comes before the save
    // returns is dropped, so that the run ends as a success, as its output
    // says. False when the name was not taken; the file is then still to be
    // removed.
    enum class Taking { replacingTheOld, aNewName };
    bool takeName(const OutputPath& where, Taking how);

   private:
    // Its name and what removes it, which differ from side to side.
    struct State;

    File file_;
    std::unique_ptr<State> state_;
};

// Gives the new file the owner and group of the old one, before any byte is
// written: a write never changes them. False when the owner cannot be kept,
// or a group that has access to the old file. Nothing to do on Windows, where
// the replacement keeps them (ReplaceFileW).
bool keepOwner(const FileInfo& old, NativeFile to);

// Gives the new file the extended attributes (the access ACL among them) and
// the mode of the old one, after the last write: a write clears the set-user
// and set-group bits and the file capabilities. False when any of them cannot
// be carried over, so that the new file would be open to more than the old
// one. Nothing to do on Windows, where the replacement keeps the attributes,
// the ACL and the streams (ReplaceFileW).
bool keepAttributesAndMode(NativeFile from, const FileInfo& old, NativeFile to);

// Cuts a file written in place where its writing stopped: an old file longer
// than the new one loses the rest.
bool cutAtPosition(NativeFile file);

}  // namespace lumpweld::os
