// Runs the steps of a merge one by one and prints how long each took, to see
// where the time of a slow case goes:
//
//   lumpweld_phases [-c] [-d] -i IN.wad ... -o OUT.wad
//
// The steps are those of the tool's run sequence: load every input, merge them
// as the tool does, compact (with -c), save, and free everything.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "merge/MergeInputs.h"
#include "wad/WadFile.h"

namespace {

using Clock = std::chrono::steady_clock;

class Phases {
   public:
    void mark(const char* name) {
        const Clock::time_point now = Clock::now();
        std::printf("%-8s %9.1f ms\n", name, std::chrono::duration<double, std::milli>(now - last_).count());
        last_ = now;
    }

   private:
    Clock::time_point last_ = Clock::now();
};

}  // namespace

int main(int argc, char** argv) {
    lumpweld::RunFlags flags = 0;
    std::vector<std::string> inputs;
    std::string output;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-c") == 0) {
            flags |= lumpweld::kCompact;
        } else if (std::strcmp(argv[i], "-d") == 0) {
            flags |= lumpweld::kAllowDuplicates;
        } else if (std::strcmp(argv[i], "-i") == 0 && i + 1 < argc) {
            inputs.emplace_back(argv[++i]);
        } else if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            output = argv[++i];
        } else {
            std::fprintf(stderr, "usage: lumpweld_phases [-c] [-d] -i IN.wad ... -o OUT.wad\n");
            return 2;
        }
    }
    if (inputs.empty() || output.empty()) {
        std::fprintf(stderr, "usage: lumpweld_phases [-c] [-d] -i IN.wad ... -o OUT.wad\n");
        return 2;
    }

    Phases phases;
    auto loaded = std::make_unique<std::vector<lumpweld::WadFile>>();
    for (const std::string& path : inputs) loaded->emplace_back(path);
    phases.mark("load");

    auto merged = std::make_unique<lumpweld::WadFile>();
    lumpweld::mergeInputs(*merged, *loaded, flags);
    phases.mark("merge");

    if (flags & lumpweld::kCompact) {
        merged->deduplicate();
        phases.mark("compact");
    }
    // The save lays the file out again; timing the layout alone shows its share.
    merged->computeLayout();
    phases.mark("layout");
    merged->save(output);
    phases.mark("save");

    merged.reset();
    loaded.reset();
    phases.mark("free");
    return 0;
}
