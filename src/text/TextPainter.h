#pragma once

#include <cstddef>
#include <cstdint>

namespace hvn {

class Canvas2D;
class Font;
struct ClipRect;
class GpuTexture;

// A per-character displacement of DrawMarkup: entry i moves the i-th code point (tags included).
struct GlyphOffset {
    int32_t dx = 0;
    int32_t dy = 0;
};

// Where the painter's quads go: the 2D canvas in the client, a recorder in tests.
// Main thread only.
class TextCanvas {
public:
    virtual ~TextCanvas() = default;
    virtual void DrawTexturedRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour, float s1, float t1,
                                  float s2, float t2, GpuTexture* texture, bool opaque) = 0;
    virtual void FillRectWithBlend(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                                   bool opaque) = 0;
    virtual void DrawImage(int32_t x, int32_t y, int32_t width, int32_t height, GpuTexture* texture, float s1,
                           float t1, float s2, float t2) = 0;
    [[nodiscard]] virtual bool Opaque() const = 0;
    // The clip rectangle: saved before a text clips itself, intersected with a rectangle, put
    // back afterwards. Targets without clipping ignore these.
    virtual void SaveClip(ClipRect& saved) const { (void)saved; }
    virtual void MergeClip(int32_t x, int32_t y, int32_t width, int32_t height)
    {
        (void)x;
        (void)y;
        (void)width;
        (void)height;
    }
    virtual void RestoreClip(const ClipRect& saved) { (void)saved; }
};

// The client's text canvas: the interface's Canvas2D (not owned).
class CanvasTextTarget final : public TextCanvas {
public:
    explicit CanvasTextTarget(Canvas2D& canvas) : m_canvas(canvas) {}
    void DrawTexturedRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour, float s1, float t1, float s2,
                          float t2, GpuTexture* texture, bool opaque) override;
    void FillRectWithBlend(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour, bool opaque) override;
    void DrawImage(int32_t x, int32_t y, int32_t width, int32_t height, GpuTexture* texture, float s1, float t1,
                   float s2, float t2) override;
    [[nodiscard]] bool Opaque() const override;
    void SaveClip(ClipRect& saved) const override;
    void MergeClip(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void RestoreClip(const ClipRect& saved) override;

private:
    Canvas2D& m_canvas;
};

// Draws lines of marked-up UTF-8 text with a font's glyphs into a canvas: colours and the colour
// stack, strike-through, underline, shadow, icons, sprites and entities. A plain value object;
// style set by tags lives until the next call that resets it (the aligned draws).
//
// Main thread only.
class TextPainter {
public:
    explicit TextPainter(TextCanvas* target = nullptr) : canvas(target) {}

    // Draws one line from (x, y) (the baseline; a bitmap face's reference is lineHeight above
    // it) and answers the pen's advance. Nothing is drawn (0) while the font has no glyph page.
    int32_t DrawMarkup(const char* text, size_t length, int32_t x, int32_t y, Font& font, const GlyphOffset* offsets,
                       size_t offsetCount, bool literal);
    // One glyph quad at (x, y) plus the glyph's bearing and offset.
    void DrawGlyph(uint8_t code, int32_t x, int32_t y, uint32_t colour, Font& font, GpuTexture* page);
    // Resets the style and draws the line with y at its top: alignment 0 left, 1 centred, 2 right,
    // 3 justified across width. The drawn width (0) or the measured width (1 to 3); another
    // alignment draws nothing and answers 0.
    int32_t DrawAligned(const char* text, size_t length, int32_t x, int32_t y, Font& font, int32_t width,
                        int32_t alignment, uint32_t colour, const uint32_t* shadowColour, bool literal);
    int32_t DrawAlignedIfText(const char* text, size_t length, int32_t x, int32_t y, Font& font, int32_t width,
                              int32_t alignment, uint32_t colour, const uint32_t* shadowColour, bool literal);
    void DrawText(const char* text, size_t length, int32_t x, int32_t y, Font& font, int32_t alignment,
                  uint32_t colour, const uint32_t* shadowColour, bool literal)
    {
        (void)DrawAlignedIfText(text, length, x, y, font, 0, alignment, colour, shadowColour, literal);
    }
    // Centred on x with shadow, markup on and per-character offsets (overhead chat).
    int32_t DrawCentredWithOffsets(const char* text, size_t length, int32_t x, int32_t y, Font& font,
                                   uint32_t colour, uint32_t shadowColour, const GlyphOffset* offsets,
                                   size_t offsetCount);
    // Draws the text into a box: wrapped to its width (unless the box is under two lines high),
    // cut to maxLines (or to the lines that fit) with "..." ending a cut line that is too wide,
    // aligned horizontally (0 left, 1 centred, 2 right, 3 justified) and vertically (0 top,
    // 1 middle, 2 bottom, 3 spread). A line height of 0 means the face's; a null or non-positive
    // maxLines means as many as fit.
    void DrawInBox(const char* text, size_t length, int32_t x, int32_t y, Font& font, int32_t boxWidth,
                   int32_t boxHeight, uint8_t horizontal, int32_t vertical, int32_t lineHeight,
                   const int32_t* maxLines, uint32_t colour, const uint32_t* shadowColour, bool literal);

    // The style of a call that takes a colour; a null shadow colour means no shadow.
    void Reset(uint32_t colour, const uint32_t* shadowColour);

    int32_t strikeColour = -1;
    int32_t underlineColour = -1;
    uint32_t colour = 0xFFFFFFFF;
    uint32_t defaultColour = 0xFFFFFFFF;
    int32_t extraSpaceWidth = 0;
    bool shadowOn = false;
    uint32_t shadowColour = 0;
    uint32_t defaultShadowColour = 0;
    TextCanvas* canvas = nullptr;
};

} // namespace hvn
