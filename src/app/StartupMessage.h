#pragma once

#include "archive/PngDecode.h"

#include <cstdint>
#include <string_view>

namespace hvn {

// Where the start-up screen's message font is looked for: the start-up screen speaks before any
// font has come from the archives, so it uses the system's DejaVu Sans.
inline constexpr const char* kStartupMessageFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Renders one line of UTF-8 text with FreeType into `image`: white pixels with the glyphs'
// coverage as alpha, on a transparent background with a one-pixel dark shadow below and to the
// right, rows bottom first as GL samples them. Characters past `maxWidth` pixels are left out
// and the line ends in "...". False, with the image empty, when the font cannot be opened or
// nothing is drawn. Any thread (a FreeType library of its own per call).
[[nodiscard]] bool RenderStartupMessage(std::string_view text, int32_t pixelSize, int32_t maxWidth, RgbaImage& image,
                                        const char* fontPath = kStartupMessageFont);

} // namespace hvn
