#pragma once

#include <cstdint>

namespace hvn {

// The box and advance of one glyph, in screen pixels. A glyph is drawn at (pen x + bearingX,
// line y + yOffset); measuring adds the advance (plus the pair's kerning).
struct GlyphMetrics {
    uint8_t width = 0;
    uint8_t height = 0;
    uint8_t advance = 0;
    int8_t bearingX = 0;
    int8_t yOffset = 0;
    bool operator==(const GlyphMetrics&) const = default;
};

// Where a glyph's pixels lie in the font image, in image pixels (before any scale division). A
// glyph of width or height 0 has no pixels.
struct GlyphPlacement {
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    bool operator==(const GlyphPlacement&) const = default;
};

// Number of glyphs of a face: one per Windows-1252 byte.
inline constexpr int32_t kGlyphCount = 256;

} // namespace hvn
