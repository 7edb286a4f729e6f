#pragma once

#include "core/String.h"

#include <cstdint>

namespace hvn {

// What the console needs of its font: the face's extents and the text layout it wraps, measures
// and hit-tests lines with. The text subsystem's font is adapted to it; the console never draws
// through it.
//
// Main thread only.
class ConsoleFont {
public:
    virtual ~ConsoleFont() = default;

    [[nodiscard]] virtual int32_t TopExtent() const = 0;
    [[nodiscard]] virtual int32_t BottomExtent() const = 0;
    [[nodiscard]] virtual int32_t LineSpacing() const = 0;

    // Breaks the text into rows no wider than wrapWidth and answers their count and pixel height.
    // markup: tags are honoured rather than shown.
    virtual void WrapText(const String& text, int32_t wrapWidth, int32_t lineHeight, bool markup, int32_t& rows,
                          int32_t& height) const = 0;
    // The width of plain text.
    [[nodiscard]] virtual int32_t MeasureText(const char* first, const char* last) const = 0;
    // The byte index of the caret position nearest to x on one unwrapped plain row.
    [[nodiscard]] virtual int32_t CaretIndexAtPoint(const String& text, int32_t x) const = 0;
};

} // namespace hvn
