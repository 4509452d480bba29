// The Windows side of the save: whole names, the new file beside the output
// with the console's events and the end of the process removing it, and
// ReplaceFileW, which keeps what a replacement must keep of the old file.
#include "os/Save.h"

#include <windows.h>

#include "os/Random.h"
#include "os/windows/Text.h"

namespace lumpweld::os {

namespace {

HANDLE handleOf(NativeFile file) {
    return reinterpret_cast<HANDLE>(file);
}

NativeFile nativeOf(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<NativeFile>(handle);
}

// The file a name leads to, opened to look at it only, links followed.
File openToLookAt(const std::wstring& name) {
    return File(nativeOf(::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
}

// The whole name of an open file, links and junctions followed, in the form
// that has no limit of length (\\?\C:\...); empty when the system gives none
// (Wine gives none longer than MAX_PATH).
std::wstring finalName(HANDLE file) {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return {};
        if (length < name.size()) {
            name.resize(length);
            return name;
        }
        name.resize(length);
    }
}

std::wstring folderOf(const std::wstring& name) {
    const std::size_t slash = name.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : name.substr(0, slash);
}

// A short name of fixed length in the folder, none of the run's others.
std::wstring freshName(const std::wstring& folder) {
    const std::uint64_t value = nextRunValue();
    std::wstring name = folder + L"\\.lumpweld-";
    for (int shift = 28; shift >= 0; shift -= 4) name.push_back(L"0123456789abcdef"[(value >> shift) & 0xF]);
    return name;
}

// --- Ctrl+C, Ctrl+Break and closing the console ----------------------------

// The one new file that the console's events must remove, and whether the
// save has begun to give it the output's name. Set and read under the lock,
// so that an event waits for a name being given.
SRWLOCK eventLock = SRWLOCK_INIT;
const std::wstring* pendingName = nullptr;
bool naming = false;

BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    ::AcquireSRWLockExclusive(&eventLock);
    // Once the output takes its name the save finishes, and the run ends as
    // a success.
    if (naming) {
        ::ReleaseSRWLockExclusive(&eventLock);
        return TRUE;
    }
    if (pendingName == nullptr) {
        ::ReleaseSRWLockExclusive(&eventLock);
        return FALSE;
    }
    // The file is open for writing with delete sharing: it goes with the
    // process, which ends at once with the status of Ctrl+C, as a POSIX
    // signal ends it, whatever the main thread is doing.
    ::DeleteFileW(pendingName->c_str());
    ::TerminateProcess(::GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

class EventLock {
   public:
    EventLock() { ::AcquireSRWLockExclusive(&eventLock); }
    ~EventLock() { ::ReleaseSRWLockExclusive(&eventLock); }
    EventLock(const EventLock&) = delete;
    EventLock& operator=(const EventLock&) = delete;
};

}  // namespace

bool infoOf(NativeFile file, FileInfo& info) {
    info = FileInfo();
    // A pipe, a device or the console is known by nothing more.
    if (::GetFileType(handleOf(file)) != FILE_TYPE_DISK) return true;
    BY_HANDLE_FILE_INFORMATION found{};
    if (!::GetFileInformationByHandle(handleOf(file), &found)) return false;
    info.device = found.dwVolumeSerialNumber;
    info.number = std::uint64_t{found.nFileIndexHigh} << 32 | found.nFileIndexLow;
    info.regular = !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    return true;
}

NativeFile standardOutput() {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    return out == nullptr ? kNoFile : nativeOf(out);
}

bool isStandardOutput(const std::string& path) {
    const NativeFile out = standardOutput();
    FileInfo standard, named;
    if (out == kNoFile || !infoOf(out, standard) || !standard.regular) return false;
    const File file = openToLookAt(callablePath(widen(path)));
    return file.isOpen() && infoOf(file.get(), named) && named.sameFile(standard);
}

bool OutputPath::find(const std::string& path) {
    const std::wstring full = fullPath(widen(path));
    if (full.empty()) return false;
    name_ = callablePath(full);
    // The file itself is replaced where a link or junction leads to it.
    if (const File file = openToLookAt(name_); file.isOpen())
        if (std::wstring final = finalName(handleOf(file.get())); !final.empty()) name_ = std::move(final);
    return true;
}

File OutputPath::takeOpened() {
    return std::move(opened_);
}

OutputPath::Existing OutputPath::openExisting(File& file) const {
    // Shared as an input is, so that an input and the output may be one file;
    // a folder does not open.
    file = File(nativeOf(::CreateFileW(name_.c_str(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
    if (file.isOpen()) return Existing::opened;
    return ::GetLastError() == ERROR_FILE_NOT_FOUND ? Existing::none : Existing::refused;
}

bool OutputPath::appendOnly() const {
    return false;
}

bool OutputPath::refusesReplacing(const FileInfo&) const {
    return false;
}

bool OutputPath::planted(const FileInfo&) const {
    return false;
}

bool OutputPath::leadsTo(const FileInfo& info) const {
    const File file = openToLookAt(name_);
    FileInfo named;
    return file.isOpen() && infoOf(file.get(), named) && named.sameFile(info);
}

// --- The new file ----------------------------------------------------------

struct TemporaryFile::State {
    std::wstring name;
    // Marked to go when it is closed, until the mark is taken back.
    bool goesOnClose = false;
};

TemporaryFile::TemporaryFile() : state_(std::make_unique<State>()) {
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

TemporaryFile::~TemporaryFile() {
    {
        EventLock locked;
        file_.close();
        if (!state_->name.empty()) ::DeleteFileW(state_->name.c_str());
        pendingName = nullptr;
        naming = false;
    }
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

TemporaryFile::Made TemporaryFile::create(const OutputPath& where, Purpose) {
    const std::wstring folder = folderOf(where.name_);
    if (folder.empty()) return Made::failed;
    for (int tries = 0; tries < 100; ++tries) {
        std::wstring name = freshName(folder);
        EventLock locked;
        // Delete sharing lets a console event remove it while it is written.
        file_ = File(nativeOf(::CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)));
        if (file_.isOpen()) {
            // Marked to go when it is closed, as the process ends however it
            // ends, killed too: the mark is taken back just before it takes
            // the output's name. A file system without the mark has the file
            // removed by the events and by a failure alone.
            FILE_DISPOSITION_INFO gone{TRUE};
            state_->goesOnClose =
                ::SetFileInformationByHandle(handleOf(file_.get()), FileDispositionInfo, &gone, sizeof gone);
            state_->name = std::move(name);
            pendingName = &state_->name;
            return Made::made;
        }
        const DWORD error = ::GetLastError();
        if (error == ERROR_ACCESS_DENIED) return Made::folderTakesNone;
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return Made::failed;
    }
    return Made::failed;
}

bool TemporaryFile::flush() const {
    return ::FlushFileBuffers(handleOf(file_.get())) != 0;
}

bool TemporaryFile::takeName(const OutputPath& where, Taking how) {
    State& state = *state_;
    // MoveFileExW's write-through covers the name alone: a new output's bytes
    // are flushed first too, as a replacement's are.
    if (how == Taking::aNewName && !flush()) return false;
    EventLock locked;
    FILE_DISPOSITION_INFO kept{FALSE};
    if (state.goesOnClose &&
        !::SetFileInformationByHandle(handleOf(file_.get()), FileDispositionInfo, &kept, sizeof kept))
        return false;
    if (!file_.close()) return false;
    naming = true;
    bool named = false;
    if (how == Taking::aNewName) {
        // No overwrite: a file made there meanwhile keeps its name.
        named = ::MoveFileExW(state.name.c_str(), where.name_.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    } else {
        // The old file steps aside under a name of its own, so that a failure
        // half-way leaves it where it was or lets it be put back. What
        // ReplaceFileW cannot carry over (an ACL without the right to write
        // it) fails the save, as on Linux.
        std::wstring aside;
        for (int tries = 0;
             tries < 100 && (aside.empty() || ::GetFileAttributesW(aside.c_str()) != INVALID_FILE_ATTRIBUTES);
             ++tries)
            aside = freshName(folderOf(where.name_));
        named =
            ::ReplaceFileW(where.name_.c_str(), state.name.c_str(), aside.c_str(), 0, nullptr, nullptr) != 0;
        if (named) {
            // Gone once the last program that holds the old file lets it go.
            ::DeleteFileW(aside.c_str());
        } else if (::GetLastError() == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
            ::MoveFileExW(aside.c_str(), where.name_.c_str(), MOVEFILE_WRITE_THROUGH);
        }
    }
    if (!named) {
        naming = false;
        return false;
    }
    pendingName = nullptr;
    state.name.clear();
    return true;
}

bool keepOwner(const FileInfo&, NativeFile) {
    return true;
}

bool keepAttributesAndMode(NativeFile, const FileInfo&, NativeFile) {
    return true;
}

bool cutAtPosition(NativeFile file) {
    return ::SetEndOfFile(handleOf(file)) != 0;
}

}  // namespace lumpweld::os
