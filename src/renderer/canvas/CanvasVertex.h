#pragma once

#include <cstdint>

namespace hvn {

struct VertexAttributeDesc;

// The GPU vertex of quad and triangle batches. The colour holds the bytes of a little-endian
// 0xRRGGBBAA value (alpha first); the vertex program puts them back in order. A u and v of
// kUntextured mark a vertex drawn in its colour alone. Origin and extent locate the image inside
// its atlas in units of 1/32767; a negative extent clamps to that rectangle, a positive one
// repeats the image inside it.
struct CanvasVertex {
    int16_t x = 0;
    int16_t y = 0;
    uint8_t colour[4] {};
    float u = 0.0f;
    float v = 0.0f;
    int16_t originU = 0;
    int16_t originV = 0;
    int16_t extentU = 0;
    int16_t extentV = 0;
};
static_assert(sizeof(CanvasVertex) == 24, "the canvas vertex layout is fixed at 24 bytes");

// The vertex of line batches: position and the colour bytes in the order R, G, B, A.
struct LineVertex {
    int16_t x = 0;
    int16_t y = 0;
    uint8_t colour[4] {};
};
static_assert(sizeof(LineVertex) == 8, "the line vertex layout is fixed at 8 bytes");

inline constexpr float kUntextured = -65000.0f;

// Every float that becomes a vertex coordinate passes here: truncated toward zero and held
// inside the 16-bit range, with NaN as 0, so no value outside the integer's range ever reaches
// a conversion. Inline: every vertex of every quad takes several.
[[nodiscard]] inline int16_t ToVertexCoordinate(float value)
{
    if (value >= 32767.0f)
        return 32767;
    if (value <= -32768.0f)
        return -32768;
    // In range the conversion truncates toward zero; NaN fails the comparison.
    return value == value ? int16_t(value) : int16_t(0);
}

// The same for a 32-bit integer coordinate (whole canvas units).
[[nodiscard]] inline int32_t ToCanvasInteger(double value)
{
    if (value >= 2147483647.0)
        return 2147483647;
    if (value <= -2147483648.0)
        return -2147483647 - 1;
    return value == value ? int32_t(value) : 0;
}

// An atlas origin or extent in texture units as a normalised 16-bit value.
[[nodiscard]] inline int16_t ToAtlasUnit(float value)
{
    const double scaled = double(value) * 32767.0;
    if (scaled >= 32767.0)
        return 32767;
    if (scaled <= -32768.0)
        return -32768;
    return scaled == scaled ? int16_t(scaled) : int16_t(0);
}

// Writes 0xRRGGBBAA as the vertex bytes A, B, G, R. Inline: four bytes of every canvas vertex.
inline void StoreCanvasColour(uint8_t* bytes, uint32_t colour)
{
    bytes[0] = uint8_t(colour);
    bytes[1] = uint8_t(colour >> 8);
    bytes[2] = uint8_t(colour >> 16);
    bytes[3] = uint8_t(colour >> 24);
}
// Writes 0xRRGGBBAA as the line vertex bytes R, G, B, A.
void StoreLineColour(uint8_t* bytes, uint32_t colour);

// The attribute tables of the two formats, in location order; programs bind their attribute
// names to the same locations.
inline constexpr int32_t kCanvasAttributeCount = 5;
inline constexpr int32_t kLineAttributeCount = 2;
[[nodiscard]] const VertexAttributeDesc* CanvasVertexAttributes();
[[nodiscard]] const VertexAttributeDesc* LineVertexAttributes();

} // namespace hvn
