/*
 * Converts names between UTF-8 and UTF-16 and shapes paths for the Windows file calls. widen and
 * narrow each walk their input once, and replace or carry malformed text rather than reject it.
 * callablePath gets the absolute name from fullPath and adds a prefix only when that name is long.
 */
#include "os/windows/Text.h"

#include <windows.h>

#include <cstdint>

namespace lumpweld::os {

std::wstring widen(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    const auto byteAt = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    // The bounds check comes first, so a sequence cut short by the end of the text is not read
    // past it.
    const auto isTail = [&](std::size_t i) { return i < text.size() && (byteAt(i) & 0xC0) == 0x80; };
    for (std::size_t i = 0; i < text.size();) {
        const std::uint8_t b = byteAt(i);
        // Stands unless a branch below decodes a sequence: a bad byte gives one U+FFFD and the
        // loop resumes at the next byte.
        std::uint32_t c = 0xFFFD;
        std::size_t length = 1;
        if (b < 0x80) {
            c = b;
        } else if (b >= 0xC2 && b < 0xE0 && isTail(i + 1)) {
            // C0 and C1 could only begin overlong forms, so leads start at C2. C3 A9 gives 3 << 6
            // | 0x29, U+00E9.
            c = (b & 0x1Fu) << 6 | (byteAt(i + 1) & 0x3Fu);
            length = 2;
        } else if (b >= 0xE0 && b < 0xF0 && isTail(i + 1) && isTail(i + 2)) {
            c = (b & 0x0Fu) << 12 | (byteAt(i + 1) & 0x3Fu) << 6 | (byteAt(i + 2) & 0x3Fu);
            length = 3;
            if (c < 0x800) c = 0xFFFD;  // overlong
        } else if (b >= 0xF0 && b < 0xF5 && isTail(i + 1) && isTail(i + 2) && isTail(i + 3)) {
            c = (b & 0x07u) << 18 | (byteAt(i + 1) & 0x3Fu) << 12 | (byteAt(i + 2) & 0x3Fu) << 6 |
                (byteAt(i + 3) & 0x3Fu);
            length = 4;
            if (c < 0x10000 || c > 0x10FFFF) c = 0xFFFD;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            // U+1F600 leaves 0xF600, which splits into D83D and DE00.
            out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
        } else {
            // A surrogate of three bytes is one unit of a WTF-8 name.
            out.push_back(static_cast<wchar_t>(c));
        }
        i += length;
    }
    return out;
}

std::string narrow(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = static_cast<std::uint16_t>(text[i]);
        // Only a high surrogate with a low one after it is joined; a lone one takes the three-byte
        // branch.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
            const std::uint32_t next = static_cast<std::uint16_t>(text[i + 1]);
            if (next >= 0xDC00 && next < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
                ++i;
            }
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | c >> 6));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | c >> 12));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | c >> 18));
            out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::wstring fullPath(const std::wstring& name) {
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) return {};
        // On success the length omits the terminating null and is below the size; otherwise it is
        // the size needed, and the call is repeated.
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length);
    }
}

std::wstring callablePath(const std::wstring& name) {
    // A folder's name may take 248 units at most and a file's 259, and a file
    // made beside the output adds a name of its own; a relative name counts
    // with the folder it is taken from.
    constexpr std::size_t kShortEnough = 200;
    if (name.starts_with(LR"(\\?\)")) return name;
    const std::wstring full = fullPath(name);
    // A failed lookup gives an empty path, which also counts as short, so the name goes back
    // unchanged.
    if (full.size() < kShortEnough) return name;
    // Tested before the share form below, whose two backslashes it also begins with.
    if (full.starts_with(LR"(\\.\)")) return full;
    if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
    return LR"(\\?\)" + full;
}

}  // namespace lumpweld::os
