#include "os/Process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "os/windows/Text.h"

namespace lumpweld::os {

bool prepareProcess() {
    // The C runtime would write "\r\n" for every "\n"; the console text and
    // a WAD on standard output go out as their bytes, as on Linux. A stream
    // that is not there keeps failing its writes.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    ::_setmode(::_fileno(stdin), _O_BINARY);
    return true;
}

Utf8Words::Utf8Words(int count, wchar_t** words) {
    for (int i = 0; i < count; ++i) text_.push_back(narrow(words[i]));
    for (const std::string& word : text_) pointers_.push_back(word.c_str());
    pointers_.push_back(nullptr);
}

}  // namespace lumpweld::os
