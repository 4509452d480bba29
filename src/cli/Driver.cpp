#include "cli/Driver.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <ostream>

#include "cli/OptionScanner.h"
#include "cli/Texts.h"
#include "merge/MergeRun.h"
#include "merge/NameIndex.h"
#include "wad/WadError.h"

namespace lumpweld {

namespace {
constexpr const char* kOptionString = "dVIo:i:Pc";
}

int runLumpweld(int argc, const char* const* argv, std::ostream& out) {
    printBanner(out);
    if (argc < 2) {
        printUsage(out);
        return 0;
    }

    OptionScanner scanner;
    std::vector<WadFile> inputs;
    std::string outputName;
    RunFlags flags = 0;
    try {
        for (int letter; (letter = scanner.nextOption(argc, argv, kOptionString, out)) != -1;) {
            switch (letter) {
                case 'd': flags |= kAllowDuplicates; break;
                case 'c': flags |= kCompact; break;
                case 'I':
                case 'P':
                    if (flags & (letter == 'I' ? kForcePwad : kForceIwad)) {
                        out << "Can't set output as both IWAD and PWAD.\n";
                        return 1;
                    }
                    flags |= letter == 'I' ? kForceIwad : kForcePwad;
                    break;
                case 'V': printLicence(out); return 0;
                case 'o': outputName = scanner.optionArgument; break;
                case 'i': {
                    const std::string name = scanner.optionArgument;
                    out << "Loading " << name << '\n' << std::flush;
                    try {
                        inputs.emplace_back(name);
                    } catch (const WadError& error) {
                        out << error.what() << " : " << name << '\n' << std::flush;
                        return 1;
                    }
                    break;
                }
                default: break;  // the scanner has written its message
            }
        }
    } catch (const std::bad_alloc&) {
        out << kOutOfMemory << '\n' << std::flush;
        return 1;
    }

    if (inputs.empty()) {
        out << "No input WAD files specified.\n";
        return -1;
    }
    if (outputName.empty()) {
        out << "No valid output WAD files specified.\n";
        return -1;
    }
    return runSequence(inputs, outputName, flags, out);
}

void mergeInputs(WadFile& output, std::vector<WadFile>& inputs, RunFlags flags) {
    std::int64_t total = 0;
    for (const WadFile& input : inputs) total += input.entryCount();
    // The most entries the output can receive; sized once, before any merge.
    output.setIndexSize(static_cast<std::uint32_t>(
        nextPrime(static_cast<std::int32_t>(std::min<std::int64_t>(total, INT32_MAX)))));

    const bool forced = (flags & (kForceIwad | kForcePwad)) != 0;
    MergeRun run(output);
    for (WadFile& input : inputs) {
        if (!forced && input.wadType() == kWadTypeIwad) output.setWadType(kWadTypeIwad);
        run.merge(input, (flags & kAllowDuplicates) != 0);
        // The output's entries hold what they need of the input: its entry
        // list goes now.
        input = WadFile();
    }
    run.finish();
    if (flags & kForceIwad)
        output.setWadType(kWadTypeIwad);
    else if (flags & kForcePwad)
        output.setWadType(kWadTypePwad);
}

int runSequence(std::vector<WadFile>& inputs, const std::string& outputName, RunFlags flags,
                std::ostream& out) {
    WadFile output;
    try {
        out << "Merging...\n";
        mergeInputs(output, inputs, flags);

        out << "Writing " << outputName << "..." << '\n' << std::flush;
        // Compaction reads the bytes it compares from the inputs: an input that
        // can no longer give them fails the save.
        if (flags & kCompact) {
            out << "Deduplicating...\n";
            output.deduplicate();
        }
        // Every console line goes out before the save, which may write to the
        // same channel (-o /dev/stdout).
        out << std::flush;
        output.save(outputName);
    } catch (const WadError& error) {
        out << error.what() << " : " << outputName << '\n' << std::flush;
        return 1;
    } catch (const std::bad_alloc&) {
        out << kOutOfMemory << '\n' << std::flush;
        return 1;
    }
    output.printSummary(out);
    return 0;
}

}  // namespace lumpweld
