// Sprite frames as engines read them from the names of the entries between
// S_START and S_END: which views of which sprite an entry draws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "wad/LumpEntry.h"

namespace lumpweld {

// The tag of the sprite namespace (S_START, SS_START).
inline constexpr NamespaceTag kSpriteNamespace = 4;

// The views an entry draws, each a key: the sprite's 4 name bytes, then the
// frame, then the rotation 1..8. A key is never 0.
struct SpriteViews {
    std::array<std::uint64_t, 16> keys{};
    std::size_t count = 0;  // 0: the name is no sprite frame
};

// The name's bytes up to its first zero byte, when there are exactly 6 or 8,
// are a sprite name of 4 bytes and one or two pairs of a frame ('A' to ']')
// and a rotation ('0' to '8'); the second pair, the mirrored one, may name
// another frame. Rotation 0 draws all eight views. Bytes are compared as they
// are, with no case folding, as engines do. A name with a pair out of these
// ranges draws nothing.
inline SpriteViews spriteViews(const LumpName& name) {
    SpriteViews views;
    std::size_t length = 0;
    while (length < name.size() && name[length] != 0) ++length;
    if (length != 6 && length != 8) return views;
    const std::uint64_t sprite = std::uint64_t{name[0]} | std::uint64_t{name[1]} << 8 |
                                 std::uint64_t{name[2]} << 16 | std::uint64_t{name[3]} << 24;
    for (std::size_t at = 4; at < length; at += 2)
        if (name[at] < 'A' || name[at] > ']' || name[at + 1] < '0' || name[at + 1] > '8') return views;
    for (std::size_t at = 4; at < length; at += 2) {
        const std::uint64_t frame = sprite | std::uint64_t{name[at]} << 32;
        const int rotation = name[at + 1] - '0';
        for (int r = rotation == 0 ? 1 : rotation; r <= (rotation == 0 ? 8 : rotation); ++r)
            views.keys[views.count++] = frame | std::uint64_t(r) << 40;
    }
    return views;
}

}  // namespace lumpweld
