/*
 * Turns one line of text into an RGBA picture in stages: decode the bytes, open the font, measure
 * and shorten the line, gather glyph coverage in a top-first buffer, then compose text and shadow
 * into the bottom-first result. The height comes from the font's metrics and the width from the
 * summed advances. The image is emptied at the start, so each early return leaves it empty.
 */
#include "app/StartupMessage.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <memory>
#include <vector>

namespace hvn {

namespace {

// The code points of a UTF-8 text; a byte that does not start a valid sequence stands for itself
// (as Latin-1), so no input is dropped silently.
std::vector<uint32_t> CodePoints(std::string_view text)
{
    std::vector<uint32_t> points;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<uint8_t>(text[i]);
        // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so two bytes. A continuation
        // byte matches no pattern and gets 0.
        int length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (length <= 1 || i + size_t(length) > text.size()) {
            points.push_back(b);
            ++i;
            continue;
        }
        // Keeps the lead byte's payload bits; each later byte adds six. For 0xC3 0xA9 the mask is
        // 0x1F, leaving 3, and (3 << 6) | 0x29 is 233.
        uint32_t point = b & (0x7Fu >> length);
        bool valid = true;
        for (int k = 1; k < length; ++k) {
            const auto c = static_cast<uint8_t>(text[i + size_t(k)]);
            valid = valid && (c & 0xC0) == 0x80;
            point = (point << 6) | (c & 0x3F);
        }
        // Only the lead byte is consumed, so the bytes after it are tried again as possible
        // starts.
        if (!valid) {
            points.push_back(b);
            ++i;
            continue;
        }
        points.push_back(point);
        i += size_t(length);
    }
    return points;
}

struct LibraryCloser {
    void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceCloser {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};

int32_t AdvanceOf(FT_Face face, uint32_t point)
{
    if (FT_Load_Char(face, point, FT_LOAD_DEFAULT) != 0)
        return 0;
    // FreeType advances are in 1/64 pixel: 640 gives 10. A character that fails to load counts as
    // 0 wide.
    return int32_t(face->glyph->advance.x >> 6);
}

} // namespace

bool RenderStartupMessage(std::string_view text, int32_t pixelSize, int32_t maxWidth, RgbaImage& image,
                          const char* fontPath)
{
    image = {};
    if (text.empty() || pixelSize <= 0 || maxWidth <= 0)
        return false;
    FT_Library rawLibrary = nullptr;
    if (FT_Init_FreeType(&rawLibrary) != 0)
        return false;
    std::unique_ptr<FT_LibraryRec_, LibraryCloser> library(rawLibrary);
    FT_Face rawFace = nullptr;
    if (FT_New_Face(library.get(), fontPath, 0, &rawFace) != 0)
        return false;
    // Declared after the library so that it is destroyed first; FT_Done_FreeType also frees the
    // library's open faces, and closing one afterwards would touch freed memory.
    std::unique_ptr<FT_FaceRec_, FaceCloser> face(rawFace);
    if (FT_Set_Pixel_Sizes(face.get(), 0, FT_UInt(pixelSize)) != 0)
        return false;

    // What fits: the whole line, or as much as leaves room for the ellipsis.
    std::vector<uint32_t> points = CodePoints(text);
    const int32_t shadow = 1;
    int32_t width = 0;
    for (uint32_t point : points)
        width += AdvanceOf(face.get(), point);
    // With maxWidth 100 and dots 12 wide, the kept characters may take 87 pixels: 87 + 12 + 1 is
    // exactly 100.
    if (width + shadow > maxWidth) {
        const int32_t dots = 3 * AdvanceOf(face.get(), '.');
        int32_t kept = 0;
        size_t count = 0;
        while (count < points.size()) {
            const int32_t next = AdvanceOf(face.get(), points[count]);
            if (kept + next + dots + shadow > maxWidth)
                break;
            kept += next;
            ++count;
        }
        points.resize(count);
        points.insert(points.end(), 3, uint32_t('.'));
        width = kept + dots;
    }
    const int32_t ascender = int32_t(face->size->metrics.ascender >> 6);
    // The descender is normally negative. Shifting before negating rounds its depth up: -300 >> 6
    // is -5, giving 5 rows.
    const int32_t descender = int32_t(-(face->size->metrics.descender >> 6));
    const int32_t height = ascender + descender + shadow;
    if (width <= 0 || height <= 0)
        return false;

    // Coverage first, top row first; then the shadow and the text are composed.
    std::vector<uint8_t> coverage(size_t(width) * size_t(height), 0);
    int32_t penX = 0;
    for (uint32_t point : points) {
        if (FT_Load_Char(face.get(), point, FT_LOAD_RENDER) != 0)
            continue;
        const FT_GlyphSlot glyph = face->glyph;
        const FT_Bitmap& bitmap = glyph->bitmap;
        for (int32_t row = 0; row < int32_t(bitmap.rows); ++row) {
            // The baseline lies at row `ascender`, and bitmap_top counts up from it to the glyph's
            // first row.
            const int32_t y = ascender - glyph->bitmap_top + row;
            if (y < 0 || y >= height)
                continue;
            for (int32_t column = 0; column < int32_t(bitmap.width); ++column) {
                const int32_t x = penX + glyph->bitmap_left + column;
                if (x < 0 || x >= width)
                    continue;
                const uint8_t value = bitmap.buffer[row * bitmap.pitch + column];
                uint8_t& cell = coverage[size_t(y) * size_t(width) + size_t(x)];
                // Neighbouring glyphs can overlap; taking the larger value keeps one from erasing
                // the other.
                cell = std::max(cell, value);
            }
        }
        penX += int32_t(glyph->advance.x >> 6);
    }

    image.width = uint32_t(width);
    image.height = uint32_t(height);
    image.pixels.assign(size_t(width) * size_t(height) * 4, 0);
    bool drawn = false;
    for (int32_t y = 0; y < height; ++y) {
        // Rows bottom first.
        uint8_t* out = image.pixels.data() + size_t(height - 1 - y) * size_t(width) * 4;
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t glyph = coverage[size_t(y) * size_t(width) + size_t(x)];
            const uint8_t below = (x >= shadow && y >= shadow)
                                      ? coverage[size_t(y - shadow) * size_t(width) + size_t(x - shadow)]
                                      : 0;
            // White text over its black shadow: the colour is the text's share of the two.
            const uint32_t alpha = glyph + (255u - glyph) * below / 255u;
            if (alpha == 0)
                continue;
            // Half-covered text over full shadow: glyph 128 and below 255 give alpha 255 and grey
            // 128.
            const auto grey = uint8_t(255u * glyph / alpha);
            out[x * 4 + 0] = grey;
            out[x * 4 + 1] = grey;
            out[x * 4 + 2] = grey;
            out[x * 4 + 3] = uint8_t(alpha);
            // Only text coverage counts, so a line of spaces ends as false.
            drawn = drawn || glyph != 0;
        }
    }
    if (!drawn)
        image = {};
    return drawn;
}

} // namespace hvn
