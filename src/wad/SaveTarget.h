// The save of the system the program is built for: on Windows its own class
// under the name and the errors of the Linux one.
#pragma once

#ifdef _WIN32

#include <string>

#include "os/WindowsSave.h"
#include "wad/WadError.h"

namespace lumpweld {

class ReplaceFile {
   public:
    // Throws WadError(kErrorSaving) when the output cannot be written.
    explicit ReplaceFile(const std::string& path) {
        if (!save_.open(path)) throw WadError(kErrorSaving);
    }
    os::NativeFile fd() const { return save_.output(); }
    bool inPlace() const { return save_.inPlace(); }
    bool sameFile(os::NativeFile file) const { return save_.sameFile(file); }
    // Throws WadError(kErrorSaving); the old output is then as it was, unless
    // it was written in place.
    void commit() {
        if (!save_.commit()) throw WadError(kErrorSaving);
    }
    static bool isStandardOutput(const std::string& path) { return os::WindowsSave::isStandardOutput(path); }

   private:
    os::WindowsSave save_;
};

}  // namespace lumpweld

#else
#include "wad/ReplaceFile.h"
#endif
