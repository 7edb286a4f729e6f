#pragma once

#include "core/FixedString.h"
#include "core/Vector.h"

#include <cstddef>
#include <cstdint>

namespace hvn {

class FontFace;

// One output line of BreakLines: an exact byte range of the input, tags kept (a line ended by a
// forced break keeps its "<br>").
using TextLine = FixedString<512>;
// The line list callers keep on the stack: 30 lines before it moves to the heap.
using TextLineList = SmallVector<TextLine, 30>;

// Line breaking and hit testing of marked-up text. Main thread.
class TextLayout {
public:
    struct CaretPoint {
        int32_t x = 0;
        int32_t y = 0;
    };

    // Appends the lines of the text broken at "<br>", then (with maxWidth > 0) after spaces and
    // hyphens, else inside words; the number of lines appended.
    static int32_t BreakLines(Vector<TextLine>& lines, const char* text, size_t length, const FontFace& face,
                              int32_t maxWidth, bool dropBreakSpace, bool literal);
    // Width of the widest line after breaking at maxWidth (markup on); 0 without lines.
    [[nodiscard]] static int32_t MeasureLine(const char* text, size_t length, int32_t maxWidth, const FontFace& face);
    // The code-point index of the caret position nearest to (x, y), relative to the text's top left.
    [[nodiscard]] static int32_t CaretIndexAtPoint(const char* text, size_t length, int32_t maxWidth,
                                                   int32_t lineHeight, const FontFace& face, int32_t x, int32_t y,
                                                   bool literal);
    // Where the caret after the first n code points of the text stands once it is broken at
    // maxWidth: x the width of its line's text before it, y its line times the line height (0: the
    // face's) plus the face's top extent. A caret right after a line's "<br>" stands at the start
    // of the next line; an n past the end stands after the last code point.
    [[nodiscard]] static CaretPoint CaretPosition(const char* text, size_t length, int32_t maxWidth, int32_t lineHeight,
                                                  const FontFace& face, int32_t n);
};

} // namespace hvn
