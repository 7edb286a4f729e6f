#pragma once

#include "core/String.h"

#include <cstdint>

namespace hvn {

class TextCanvas;

// What the console needs of its font: the face's extents and the text layout it wraps, measures
// and hit-tests lines with, and the drawing of its rows. The text subsystem's font is adapted to
// it (TextConsoleFont); tests give the console fonts of fixed widths that record what they draw.
//
// Main thread only.
class ConsoleFont {
public:
    virtual ~ConsoleFont() = default;

    [[nodiscard]] virtual int32_t TopExtent() const = 0;
    [[nodiscard]] virtual int32_t BottomExtent() const = 0;
    [[nodiscard]] virtual int32_t LineSpacing() const = 0;
    // The ascent that vertical centring of text subtracts from a row's middle.
    [[nodiscard]] virtual int32_t CentringOffset() const = 0;

    // Breaks the text into rows no wider than wrapWidth and answers their count and pixel height.
    // markup: tags are honoured rather than shown.
    virtual void WrapText(const String& text, int32_t wrapWidth, int32_t lineHeight, bool markup, int32_t& rows,
                          int32_t& height) const = 0;
    // The width of plain text.
    [[nodiscard]] virtual int32_t MeasureText(const char* first, const char* last) const = 0;
    // The width of text with its markup honoured.
    [[nodiscard]] virtual int32_t MeasureMarkup(const char* first, const char* last) const = 0;
    // The byte index of the caret position nearest to x on one unwrapped plain row.
    [[nodiscard]] virtual int32_t CaretIndexAtPoint(const String& text, int32_t x) const = 0;

    // Draws one unwrapped row from its origin (x, y), the pen's start on the row. The origin lies
    // one line spacing above the row's baseline, so an origin of top + ascent - spacing puts the
    // row's top at top. shadow: null for none; markup: tags are honoured rather than shown.
    virtual void DrawRow(TextCanvas& canvas, const char* first, const char* last, int32_t x, int32_t y,
                         uint32_t colour, const uint32_t* shadow, bool markup) = 0;
    // Draws one unwrapped row with y at its top, left-aligned.
    virtual void DrawRowAtTop(TextCanvas& canvas, const char* first, const char* last, int32_t x, int32_t top,
                              uint32_t colour, bool markup) = 0;
    // Draws one row with y at its top: alignment 0 from x, 2 ending at x. Answers the drawn width.
    virtual int32_t DrawAligned(TextCanvas& canvas, const char* first, const char* last, int32_t x, int32_t top,
                                int32_t alignment, uint32_t colour, const uint32_t* shadow, bool markup) = 0;
    // Draws text wrapped to boxWidth into a box of boxHeight whose top is y, left- and
    // bottom-aligned, rows lineHeight apart.
    virtual void DrawInBox(TextCanvas& canvas, const String& text, int32_t x, int32_t y, int32_t boxWidth,
                           int32_t boxHeight, int32_t lineHeight, uint32_t colour, const uint32_t* shadow,
                           bool markup) = 0;
};

} // namespace hvn
