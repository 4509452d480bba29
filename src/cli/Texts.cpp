/*
 * Writes the fixed console texts to the stream the caller passes in. The functions share no state
 * and can run in any order; apart from the version and the refused word, what they write is
 * constant. None of them flushes the stream.
 */
#include "cli/Texts.h"

#include <ostream>

#include "Version.h"

namespace lumpweld {

void printBanner(std::ostream& out) {
    // The second line end leaves an empty line between the banner and whatever is printed next.
    out << "LUMPWELD: Joins/merges WAD files for Doom and Doom engine based games.\n"
        << "Written by the lumpweld developers.\t\tVersion " << kVersion << "\n\n";
}

// The texts below are compared byte for byte by the users' scripts: every
// space, tab and spelling stays as it is.
void printUsage(std::ostream& out) {
    // The adjacent literals join into one string at compile time, so a line ends only where its
    // literal says so.
    out << "By default, lumpweld will not include duplicate wad lumps.  The first entry\n"
           "encountered will be the one used in the output file.  If the input wads double\n"
           "up on wad data, put the wad with the data to keep first.\n"
           "\n"
           "By default, output wad will be a PWAD, unless at least one of the input wads is\n"
           "an IWAD.  Specify -I or -P to override this behaiviour.\n"
           "\n"
           "Usage : lumpweld [options] -i input1.wad -i input2.wad -i input3 -o output.wad\n"
           "\n"
           "Options :\n"
           " -d Allow duplicate lumps.\t\t-o Output filename.\n"
           " -I Output file is an IWAD.\t\t-P Output file is a PWAD.\n"
           " -i Input Wad filename.\n"
           " -c Compact (deduplicate).  Store multiple lumps with the same data\n"
           "    only once per wad.\n"
           " -V Show license.\n";
}

// This is a notice, not the licence itself: it names the file COPYING, so renaming that file means
// changing this text too.
void printLicence(std::ostream& out) {
    out << "lumpweld is free software: you may pass it on and change it under the terms\n"
           "of the GNU General Public License as published by the Free Software\n"
           "Foundation, either version 3 of that License or (at your choice) any later\n"
           "version.\n"
           "\n"
           "It is shared in the hope that it is useful, but it comes with NO WARRANTY of\n"
           "any kind, not even the implied warranty of MERCHANTABILITY or FITNESS FOR A\n"
           "PARTICULAR PURPOSE; the GNU General Public License tells the details.\n"
           "\n"
           "A copy of the licence comes with lumpweld in the file COPYING; it can also be\n"
           "read at <https://www.gnu.org/licenses/>.\n";
}

// The word is written by its length, as given, without quotes or escapes, so it needs no
// terminating null.
void printUnexpectedArgument(std::ostream& out, std::string_view word) {
    out << "Unexpected argument " << word << ": give each input with -i and the output with -o.\n";
}

}  // namespace lumpweld
