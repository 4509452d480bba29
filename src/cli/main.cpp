#include "cli/Driver.h"
#include "os/Process.h"

#ifdef _WIN32
// The command line comes as UTF-16 words; the run reads and prints UTF-8.
int wmain(int argc, wchar_t** argv) {
    if (!lumpweld::os::prepareProcess()) return 1;
    const lumpweld::os::Utf8Words words(argc, argv);
    return lumpweld::runConsole(words.count(), words.words());
}
#else
int main(int argc, char** argv) {
    if (!lumpweld::os::prepareProcess()) return 1;
    return lumpweld::runConsole(argc, argv);
}
#endif
