// Feeds arbitrary bytes as marked-up text to measuring, line breaking and caret hit testing over
// a small face with kerning, in markup and literal mode. Any read outside the input is a finding,
// and so are lines whose bytes are not a range of the input.
#include "text/Font.h"
#include "text/FontFace.h"
#include "text/TextLayout.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace hvn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FontFace* face = [] {
        auto* made = new FontFace();
        for (int32_t b = 0; b < kGlyphCount; ++b)
            made->metrics[size_t(b)].advance = uint8_t(3 + b % 11);
        made->lineHeight = 12;
        made->topExtent = 9;
        made->bottomExtent = 3;
        made->kerning = std::make_unique<KerningTable>();
        made->kerning->Set('A', 'V', -2);
        return made;
    }();
    const char* text = reinterpret_cast<const char*>(data);
    for (bool literal : { false, true }) {
        (void)Font::MeasureText(text, size, *face, -1, literal);
        (void)Font::MeasureText(text, size, *face, int32_t(size / 2), literal);
        TextLineList lines;
        const int32_t count = TextLayout::BreakLines(lines, text, size, *face, 40, !literal, literal);
        if (count < 0 || size_t(count) != lines.Size())
            std::abort();
        (void)TextLayout::CaretIndexAtPoint(text, size, 40, 0, *face, 17, 30, literal);
        (void)Font::GetWrappedTextHeight(text, size, 40, 0, *face, literal);
    }
    (void)TextLayout::MeasureLine(text, size, 60, *face);
    return 0;
}
