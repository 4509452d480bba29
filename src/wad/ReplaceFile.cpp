// Where a save writes, and how the written file takes the output's name: the
// policy, the same on every system.
#include "wad/ReplaceFile.h"

#include <memory>
#include <string>

#include "wad/WadError.h"

namespace lumpweld {

namespace {

[[noreturn]] void failSave() {
    throw WadError(kErrorSaving);
}

}  // namespace

ReplaceFile::ReplaceFile(const std::string& path) : path_(path) {
    openOutput(path);
}

ReplaceFile::~ReplaceFile() = default;

void ReplaceFile::openOutput(const std::string& path) {
    if (os::isStandardOutput(path)) {
        standardOutput_ = true;
        out_ = os::standardOutput();
        if (!os::infoOf(out_, targetInfo_)) failSave();
        inPlace_ = targetInfo_.regular;
        return;
    }
    if (!where_.find(path)) failSave();
    if (os::File opened = where_.takeOpened(); opened.isOpen()) {
        // A pipe, a FIFO or a device is written as it comes.
        target_ = std::move(opened);
        out_ = target_.get();
        return;
    }
    // Only a file this process may write is replaced. Nothing is cut or
    // written yet.
    switch (where_.openExisting(target_)) {
        case os::OutputPath::Existing::none:
            if (where_.mustBe()) failSave();
            prepareBeside(nullptr);
            return;
        case os::OutputPath::Existing::refused: failSave();
        case os::OutputPath::Existing::opened: break;
    }
    if (!os::infoOf(target_.get(), targetInfo_)) failSave();
    if (where_.mustBe() && !targetInfo_.sameFile(where_.expected())) failSave();
    // The link of /proc goes on leading to the old file once it is replaced:
    // the final check follows the link's text.
    if (where_.mustBe()) path_ = where_.expectedPath();
    // Decided on the file opened, which another process may have put there
    // since the walk; nothing has been written to it.
    if (where_.planted(targetInfo_)) failSave();
    out_ = target_.get();
    if (!targetInfo_.regular) return;
    if (prepareBeside(&targetInfo_)) return;
    // It cannot be replaced in its folder: the one case written in place.
    inPlace_ = true;
}

// Opens a temporary file beside the output that is to replace it; old is the
// file being replaced, whose owner, group, attributes and mode the new one
// keeps, or nullptr for a new output. False when the folder does not let a
// writable old file be replaced, which is then written in place.
bool ReplaceFile::prepareBeside(const os::FileInfo* old) {
    // Such a folder would keep the old name as it is and a temporary file for ever.
    if (old != nullptr && where_.appendOnly()) failSave();
    if (old != nullptr && where_.refusesReplacing(*old)) return false;
    auto temp = std::make_unique<os::TemporaryFile>();
    const auto purpose =
        old != nullptr ? os::TemporaryFile::Purpose::replacement : os::TemporaryFile::Purpose::newOutput;
    switch (temp->create(where_, purpose)) {
        case os::TemporaryFile::Made::made: break;
        case os::TemporaryFile::Made::folderTakesNone:
            if (old != nullptr) return false;
            failSave();
        case os::TemporaryFile::Made::failed: failSave();
    }
    if (old != nullptr && !os::keepOwner(*old, temp->get())) failSave();
    replacing_ = old != nullptr;
    out_ = temp->get();
    temp_ = std::move(temp);
    // The old file stays open: its attributes are carried over at commit().
    return true;
}

bool ReplaceFile::sameFile(os::NativeFile file) const {
    os::FileInfo info;
    return inPlace_ && os::infoOf(file, info) && info.sameFile(targetInfo_);
}

void ReplaceFile::commit() {
    if (temp_ != nullptr) {
        commitBeside();
    } else if (inPlace_ && !standardOutput_) {
        commitInPlace();
    } else if (!standardOutput_ && !target_.close()) {
        failSave();
    }
}

// Every step that can fail comes before the new file takes the output's
// name; only the check that the name still leads to it comes after.
void ReplaceFile::commitBeside() {
    os::TemporaryFile& temp = *temp_;
    os::FileInfo written;
    if (!os::infoOf(temp.get(), written)) failSave();
    if (replacing_) {
        if (!os::keepAttributesAndMode(target_.get(), targetInfo_, temp.get())) failSave();
        target_.close();
        // The old file is about to go; its replacement must be on disk first.
        if (!temp.flush()) failSave();
    }
    const auto taking =
        replacing_ ? os::TemporaryFile::Taking::replacingTheOld : os::TemporaryFile::Taking::aNewName;
    if (!temp.takeName(where_, taking)) failSave();
    // Renamed away meanwhile, the file no longer is the output.
    if (!os::leadsTo(path_, written)) failSave();
}

void ReplaceFile::commitInPlace() {
    if (!os::cutAtPosition(target_.get()) || !target_.close()) failSave();
    // Renamed away while it was written, the file no longer is the output.
    if (!os::leadsTo(path_, targetInfo_)) failSave();
}

}  // namespace lumpweld
