#pragma once

#include <stdexcept>
#include <string>

namespace lumpweld {

// The one error the reader and the writer raise: a plain message text that the
// driver prints beside the name of the file concerned.
class WadError : public std::runtime_error {
   public:
    explicit WadError(const std::string& message) : std::runtime_error(message) {}
};

inline constexpr const char* kErrorLoading = "Error loading file.";
inline constexpr const char* kErrorReading = "Error reading file.";
inline constexpr const char* kErrorSaving = "Error saving file.";

}  // namespace lumpweld
