#include "cli/Driver.h"

#include <iostream>
#include <new>
#include <ostream>

#include "cli/OptionScanner.h"
#include "cli/Texts.h"
#include "merge/MergeInputs.h"
#include "wad/ReplaceFile.h"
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
    // A word the scanner stopped at is most often a second input without its
    // -i; ignoring it would merge less than the user asked for.
    if (scanner.optionIndex < argc) {
        printUnexpectedArgument(out, argv[scanner.optionIndex]);
        return -1;
    }
    return runSequence(inputs, outputName, flags, out);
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

namespace {

// The output name the options give, found before anything is printed; empty
// when the run ends before it saves (the licence notice, both -I and -P).
std::string outputNameOf(int argc, const char* const* argv) {
    std::ostream silent(nullptr);
    OptionScanner scanner;
    std::string outputName;
    RunFlags types = 0;
    for (int letter; (letter = scanner.nextOption(argc, argv, kOptionString, silent)) != -1;) {
        if (letter == 'V') return {};
        if (letter == 'o') outputName = scanner.optionArgument;
        if (letter == 'I' || letter == 'P') {
            types |= letter == 'I' ? kForceIwad : kForcePwad;
            if (types == (kForceIwad | kForcePwad)) return {};
        }
    }
    return outputName;
}

}  // namespace

int runConsole(int argc, const char* const* argv) {
    // When the WAD goes to standard output, every console line goes to
    // standard error instead, as it would have been written.
    const std::string outputName = argc < 2 ? std::string() : outputNameOf(argc, argv);
    const bool wadOnStandardOutput = !outputName.empty() && ReplaceFile::isStandardOutput(outputName);
    std::ostream& console = wadOnStandardOutput ? std::cerr : std::cout;
    int status = runLumpweld(argc, argv, console);
    // Console text that could not be written is a failure of the run, even
    // when the output was saved.
    if (!console.flush()) {
        std::cerr.clear();
        std::cerr << kConsoleLost << '\n' << std::flush;
        status = 1;
    }
    return status;
}

}  // namespace lumpweld
