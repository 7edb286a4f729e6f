#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace hvn {

// One entry of a named coordinate table: a map position (level, x, y), a 16-bit value and a flag.
// A position that is absent has level -1 and x = y = 0.
struct CoordinateEntry {
    int32_t level { -1 };
    int32_t x { 0 };
    int32_t y { 0 };
    int32_t value { 0 };
    bool flag { false };

    bool operator==(const CoordinateEntry&) const = default;
};

// The packed form stands for "no position".
inline constexpr uint32_t NoPackedCoordinate = 0xFFFFFFFFu;

struct UnpackedCoordinate {
    int32_t level;
    int32_t x;
    int32_t y;

    bool operator==(const UnpackedCoordinate&) const = default;
};

// Splits a packed position: level in bits 28-29, x in bits 14-27, y in bits 0-13.
[[nodiscard]] constexpr UnpackedCoordinate UnpackCoordinate(uint32_t packed)
{
    if (packed == NoPackedCoordinate)
        return { -1, 0, 0 };
    return { int32_t((packed >> 28) & 0x3), int32_t((packed >> 14) & 0x3FFF), int32_t(packed & 0x3FFF) };
}

// Decodes a table file: a big-endian entry count, then per entry the packed position (u32),
// the value (u16) and the flag byte (true exactly when it is 1). The vector is replaced only
// when the count differs from its size, so a reload of a same-sized table reuses it. False when
// the data ends before the entries it announces; `entries` is then empty.
[[nodiscard]] bool DecodeCoordinateTable(std::span<const uint8_t> data, std::vector<CoordinateEntry>& entries);

} // namespace hvn
