// Names between the run's UTF-8 and the wide names of the Windows calls.
// For the Windows side of the room only.
#pragma once

#include <string>
#include <string_view>

namespace lumpweld::os {

// UTF-8 to UTF-16 and back. A UTF-16 unit that is no valid character (an
// unpaired surrogate) is carried as the three bytes UTF-8 would give it
// (WTF-8), so that every wide name comes back as it was; invalid UTF-8 bytes
// become U+FFFD.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// The whole path of a name, from the current folder (GetFullPathNameW); empty
// when there is none.
std::wstring fullPath(const std::wstring& name);
// The form of a name that the file calls take: the name itself, or where its
// whole path is too long for them, that path in the \\?\ form, which has no
// limit.
std::wstring callablePath(const std::wstring& name);

}  // namespace lumpweld::os
