/*
 * Walks the argument words one option letter at a time and keeps its place between calls.
 * scanPosition is the place inside a word of joined letters, and optionIndex is the word itself,
 * which moves on once its letters or its argument are used up.
 */
#include "cli/OptionScanner.h"

#include <cstring>
#include <ostream>

namespace lumpweld {

int OptionScanner::nextOption(int count, const char* const* words, const char* optionString,
                              std::ostream& out) {
    if (*scanPosition == '\0') {
        if (optionIndex >= count || words[optionIndex][0] != '-') {
            scanPosition = "";
            return -1;
        }
        const char* word = words[optionIndex];
        if (word[1] == '\0') {
            // A lone '-' is examined as a letter of its own, and ends the options.
            scanPosition = word;
        } else if (word[1] == '-') {
            ++optionIndex;
            scanPosition = "";
            return -1;
        } else {
            scanPosition = word + 1;
        }
    }

    const char letter = *scanPosition++;
    optionLetter = static_cast<signed char>(letter);
    const bool lastOfWord = *scanPosition == '\0';
    // A ':' in optionString marks the letter before it as taking an argument, so ':' itself is
    // refused as an option.
    const char* found = letter == ':' ? nullptr : std::strchr(optionString, letter);

    if (found == nullptr) {
        if (letter == '-') return -1;
        if (lastOfWord) ++optionIndex;
        out << "illegal option -- " << optionLetter << '\n' << std::flush;
        return '?';
    }

    if (found[1] != ':') {
        optionArgument = nullptr;
        if (lastOfWord) ++optionIndex;
        return optionLetter;
    }

    // With "ab:", the word "-abx" gives 'a', then 'b' with the argument "x"; a lone "-b" takes the
    // whole next word, even one that begins with '-'.
    if (!lastOfWord) {
        optionArgument = scanPosition;
    } else if (++optionIndex < count) {
        optionArgument = words[optionIndex];
    } else {
        scanPosition = "";
        out << "option requires an argument -- " << optionLetter << '\n' << std::flush;
        return '?';
    }
    scanPosition = "";
    ++optionIndex;
    return optionLetter;
}

}  // namespace lumpweld
