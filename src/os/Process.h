// What the process itself gets from the system: its standard streams, and on
// Windows its command line as UTF-8.
#pragma once

#include <string>
#include <vector>

namespace lumpweld::os {

// Readies the process for a run; false when it cannot be. On POSIX a closed
// standard descriptor is opened to /dev/null, so that no file of the run gets
// its number and receives console text, and a file-size limit or a closed pipe
// fails the write instead of killing the process half-way through a save. On
// Windows standard output and error carry their bytes as they are: "\n" stays
// "\n", as on Linux.
bool prepareProcess();

#ifdef _WIN32
// The words of wmain as UTF-8. A UTF-16 word that is not valid (an unpaired
// surrogate) keeps its units in the same form (WTF-8), so that the file it
// names is found again.
class Utf8Words {
   public:
    Utf8Words(int count, wchar_t** words);
    int count() const { return static_cast<int>(pointers_.size()) - 1; }
    const char* const* words() const { return pointers_.data(); }

   private:
    std::vector<std::string> text_;
    std::vector<const char*> pointers_;
};
#endif

}  // namespace lumpweld::os
