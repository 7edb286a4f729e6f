#pragma once

#include <cstdint>

namespace hvn {

// A world tile position packed into one int: level in bits 28-29, x in bits 14-27, z in bits 0-13;
// the packed value -1 means none. Scripts, server messages and placed-entry walks pass positions
// in this form. Any thread.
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
    // level << 28 | x << 14 | z, each field cut to its bits.
    [[nodiscard]] static constexpr int32_t Pack(int32_t level, int32_t x, int32_t z)
    {
        return int32_t((uint32_t(level) & 0x3u) << 28 | (uint32_t(x) & 0x3fffu) << 14 | (uint32_t(z) & 0x3fffu));
    }
    [[nodiscard]] constexpr int32_t Packed() const { return Pack(level, x, z); }

    friend constexpr bool operator==(const WorldCoord&, const WorldCoord&) = default;
};

} // namespace hvn
