#pragma once

#include <iosfwd>

namespace lumpweld {

void printBanner(std::ostream& out);
void printUsage(std::ostream& out);
void printLicence(std::ostream& out);

}  // namespace lumpweld
