#pragma once

#include <cstdint>

namespace hvn {

// A world position as scripts pass it: level in bits 28-29, x in bits 14-27, z in bits 0-13 of an
// int; the packed value -1 means none. Any thread.
struct WorldCoord {
    int32_t level = 0;
    int32_t x = 0;
    int32_t z = 0;

    static constexpr int32_t kNone = -1;

    [[nodiscard]] static constexpr WorldCoord Unpack(int32_t packed)
    {
        if (packed == kNone)
            return { -1, 0, 0 };
        auto bits = uint32_t(packed);
        return { int32_t((bits >> 28) & 0x3u), int32_t((bits >> 14) & 0x3fffu), int32_t(bits & 0x3fffu) };
    }

    friend constexpr bool operator==(const WorldCoord&, const WorldCoord&) = default;
};

} // namespace hvn
