#pragma once

#include <cstdint>

namespace hvn {

// The Unicode code point a face's glyph table entry b stands for: b itself for 1 to 127 and 160
// to 255, the Windows-1252 character for 128 to 159, and '?' for 0 and the five positions the code
// page leaves undefined. Any thread.
[[nodiscard]] uint32_t GlyphCodePoint(uint8_t b);

} // namespace hvn
