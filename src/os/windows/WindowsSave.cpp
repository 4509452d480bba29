#include "os/WindowsSave.h"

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

bool identityOf(HANDLE file, WindowsSave::Identity& identity) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info)) return false;
    identity.volume = info.dwVolumeSerialNumber;
    identity.index = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
    return true;
}

// The identity of the file a name leads to, whatever may be done with it.
bool identityOf(const std::wstring& name, WindowsSave::Identity& identity) {
    const File file(nativeOf(::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
    return file.isOpen() && identityOf(handleOf(file.get()), identity);
}

// The whole name of an open file, links and junctions followed, in the form
// that has no limit of length (\\?\C:\...).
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

// The whole name of a file yet to be made, in the form the calls take.
std::wstring wholeName(const std::string& path) {
    const std::wstring full = fullPath(widen(path));
    return full.empty() ? full : callablePath(full);
}

std::wstring folderOf(const std::wstring& name) {
    const std::size_t slash = name.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : name.substr(0, slash);
}

// A short name of fixed length, whatever the length of the output's name.
std::wstring freshName(const std::wstring& folder, std::uint32_t attempt) {
    std::uint64_t value = runSeed().low + 0x9e3779b97f4a7c15ULL * (attempt + std::uint64_t{1});
    value ^= value >> 29;
    value *= 0xbf58476d1ce4e5b9ULL;
    value ^= value >> 32;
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
std::uint32_t namesMade = 0;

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

WindowsSave::~WindowsSave() {
    removeNewFile();
    {
        EventLock locked;
        naming = false;
    }
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

bool WindowsSave::isStandardOutput(const std::string& path) {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE || ::GetFileType(out) != FILE_TYPE_DISK) return false;
    Identity standard, named;
    return identityOf(out, standard) && identityOf(callablePath(widen(path)), named) && standard == named;
}

bool WindowsSave::open(const std::string& path) {
    if (isStandardOutput(path)) {
        standardOutput_ = true;
        output_ = nativeOf(::GetStdHandle(STD_OUTPUT_HANDLE));
        inPlace_ = identityOf(handleOf(output_), targetIdentity_);
        return true;
    }
    const std::wstring name = wholeName(path);
    if (name.empty()) return false;
    // Only a file this process may write is replaced. Nothing is cut or
    // written yet; a folder does not open.
    target_ = File(nativeOf(::CreateFileW(name.c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
    if (!target_.isOpen()) {
        if (::GetLastError() != ERROR_FILE_NOT_FOUND) return false;
        targetName_ = name;
        return createBeside(NewFile::forANewOutput);
    }
    if (::GetFileType(handleOf(target_.get())) != FILE_TYPE_DISK) {
        // A device or a pipe is written as it comes.
        output_ = target_.get();
        return true;
    }
    // The file itself is replaced where a link or junction leads to it. (Wine
    // gives no final name longer than MAX_PATH; the name as given serves.)
    targetName_ = finalName(handleOf(target_.get()));
    if (targetName_.empty()) targetName_ = name;
    if (!identityOf(handleOf(target_.get()), targetIdentity_)) return false;
    if (createBeside(NewFile::replacingTheOutput)) return true;
    if (::GetLastError() != ERROR_ACCESS_DENIED) return false;
    // It cannot be replaced in its folder: the one case written in place.
    inPlace_ = true;
    output_ = target_.get();
    return true;
}

bool WindowsSave::createBeside(NewFile purpose) {
    const std::wstring folder = folderOf(targetName_);
    if (folder.empty()) return false;
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    for (int tries = 0; tries < 100; ++tries) {
        std::wstring name = freshName(folder, namesMade++);
        EventLock locked;
        // Delete sharing lets a console event remove it while it is written.
        newFile_ = File(nativeOf(::CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)));
        if (newFile_.isOpen()) {
            // Marked to go when it is closed, as the process ends however it
            // ends, killed too: the mark is taken back just before it takes the
            // output's name. A file system without the mark has the file
            // removed by the events and by a failure alone.
            FILE_DISPOSITION_INFO gone{TRUE};
            goesOnClose_ = ::SetFileInformationByHandle(handleOf(newFile_.get()), FileDispositionInfo, &gone,
                                                        sizeof gone);
            newName_ = std::move(name);
            pendingName = &newName_;
            replacing_ = purpose == NewFile::replacingTheOutput;
            output_ = newFile_.get();
            target_.close();
            return true;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            ::SetLastError(error);
            return false;
        }
    }
    return false;
}

bool WindowsSave::sameFile(NativeFile file) const {
    Identity identity;
    return inPlace_ && identityOf(handleOf(file), identity) && identity == targetIdentity_;
}

bool WindowsSave::commit() {
    if (!newName_.empty()) return commitBeside();
    if (inPlace_ && !standardOutput_) return commitInPlace();
    return standardOutput_ || target_.close();
}

bool WindowsSave::commitBeside() {
    // The bytes are on the disk before the file takes the output's name.
    if (!::FlushFileBuffers(handleOf(newFile_.get()))) return false;
    EventLock locked;
    FILE_DISPOSITION_INFO kept{FALSE};
    if (goesOnClose_ &&
        !::SetFileInformationByHandle(handleOf(newFile_.get()), FileDispositionInfo, &kept, sizeof kept))
        return false;
    if (!newFile_.close()) return false;
    naming = true;
    bool named = false;
    if (!replacing_) {
        // A new output does not take the place of a file made there meanwhile.
        named = ::MoveFileExW(newName_.c_str(), targetName_.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    } else {
        // The old file steps aside under a name of its own, so that a failure
        // half-way leaves it where it was or lets it be put back.
        std::wstring aside;
        for (int tries = 0;
             tries < 100 && (aside.empty() || ::GetFileAttributesW(aside.c_str()) != INVALID_FILE_ATTRIBUTES);
             ++tries)
            aside = freshName(folderOf(targetName_), namesMade++);
        // What ReplaceFileW cannot carry over (an ACL without the right to
        // write it) fails the save, as on Linux.
        named =
            ::ReplaceFileW(targetName_.c_str(), newName_.c_str(), aside.c_str(), 0, nullptr, nullptr) != 0;
        if (named) {
            // Gone once the last program that holds the old file lets it go.
            ::DeleteFileW(aside.c_str());
        } else if (::GetLastError() == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
            ::MoveFileExW(aside.c_str(), targetName_.c_str(), MOVEFILE_WRITE_THROUGH);
        }
    }
    if (!named) {
        naming = false;
        return false;
    }
    pendingName = nullptr;
    newName_.clear();
    return true;
}

bool WindowsSave::commitInPlace() {
    // An old file longer than the new one is cut where the new one ends.
    if (!::SetEndOfFile(handleOf(target_.get())) || !target_.close()) return false;
    // Renamed away while it was written, the file no longer is the output.
    Identity now;
    return identityOf(targetName_, now) && now == targetIdentity_;
}

void WindowsSave::removeNewFile() {
    if (newName_.empty()) return;
    EventLock locked;
    newFile_.close();
    ::DeleteFileW(newName_.c_str());
    pendingName = nullptr;
    newName_.clear();
}

}  // namespace lumpweld::os
