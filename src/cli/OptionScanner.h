#pragma once

#include <iosfwd>

namespace lumpweld {

// The program's own option scanner. Its state lasts for one scan of the
// argument words; word 0 is the program's name.
struct OptionScanner {
    int optionIndex = 1;
    // The rest of the current word that still holds option letters.
    const char* scanPosition = "";
    // The argument of the option just returned, or null.
    const char* optionArgument = nullptr;
    // The last letter examined, sign-extended from a signed 8-bit character.
    int optionLetter = 0;

    // Returns the next option letter, '?' for an unknown letter or a missing
    // argument, and -1 when the options are over. Messages go to out.
    int nextOption(int count, const char* const* words, const char* optionString, std::ostream& out);
};

}  // namespace lumpweld
