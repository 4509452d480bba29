#pragma once

#include <iosfwd>
#include <string_view>

namespace lumpweld {

void printBanner(std::ostream& out);
void printUsage(std::ostream& out);
void printLicence(std::ostream& out);
// The refusal of a word left over after the options, with its line end.
void printUnexpectedArgument(std::ostream& out, std::string_view word);

}  // namespace lumpweld
