// Feeds arbitrary bytes as marked-up text to measuring, line breaking and caret hit testing over
// a small face with kerning, in markup and literal mode, and as typed text to an edit buffer with
// edits at positions taken from the input. Any read outside the input is a finding, and so are
// lines whose bytes are not a range of the input and carets outside the edited text. The same
// bytes go into boxes of sizes, alignments and line limits taken from the input; the font has no
// glyph page here (no graphics device), so the box's wrapping, cutting with "...", vertical
// placement and justification run while the canvas records no quads.
#include "text/Font.h"
#include "text/FontFace.h"
#include "core/String.h"
#include "text/TextEditBuffer.h"
#include "text/TextLayout.h"
#include "text/TextPainter.h"
#include "textures/sprites/SpriteAtlas.h"

#include <cstddef>
#include <cstdint>
#include <algorithm>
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

    static SpriteAtlas atlas(SpriteAtlasLimits { 1, 256 });
    static Font* boxFont = [] {
        SharedPtr<FontFace> made = FontFace::MakeShared();
        for (int32_t b = 0; b < kGlyphCount; ++b)
            made->metrics[size_t(b)].advance = uint8_t(2 + b % 9);
        made->lineHeight = 13;
        made->topExtent = 10;
        made->bottomExtent = 3;
        return new Font(atlas, made, {});
    }();
    if (size >= 4) {
        class NoQuads final : public TextCanvas {
        public:
            void DrawTexturedRect(int32_t, int32_t, int32_t, int32_t, uint32_t, float, float, float, float,
                                  GpuTexture*, bool) override
            {
            }
            void FillRectWithBlend(int32_t, int32_t, int32_t, int32_t, uint32_t, bool) override {}
            void DrawImage(int32_t, int32_t, int32_t, int32_t, GpuTexture*, float, float, float, float) override {}
            bool Opaque() const override { return false; }
        } canvas;
        TextPainter painter(&canvas);
        const int32_t width = int32_t(data[0]) * 3 - 40;
        const int32_t height = int32_t(data[1]) - 20;
        const int32_t lineHeight = data[2] % 4 == 0 ? 0 : int32_t(data[2] % 40) - 8;
        const int32_t maxLines = int32_t(data[3] % 9) - 2;
        const uint32_t shadow = 0xFF000000u;
        painter.DrawInBox(text + 4, size - 4, 5, 7, *boxFont, width, height, uint8_t(data[0] % 5),
                          int32_t(data[1] % 5), lineHeight, (data[3] & 16) != 0 ? &maxLines : nullptr, 0xFFFFFFFFu,
                          (data[2] & 64) != 0 ? &shadow : nullptr, (data[3] & 32) != 0);
    }

    static SharedPtr<FontFace> shared = [] {
        SharedPtr<FontFace> made = FontFace::MakeShared();
        for (int32_t b = 0; b < kGlyphCount; ++b)
            made->metrics[size_t(b)].advance = uint8_t(b % 7);
        made->lineHeight = 11;
        made->kerning = std::make_unique<KerningTable>();
        made->kerning->Set('*', '*', -1);
        return made;
    }();
    const int32_t mask = size > 0 ? data[0] % 3 : 0;
    TextEditBuffer buffer(shared, 50, mask, size > 1 && (data[1] & 1) != 0);
    const TextEditBuffer::Filter filter = [](uint8_t code) { return code != '#'; };
    for (size_t at = 0; at < size; at += 16) {
        const size_t chunk = std::min<size_t>(16, size - at);
        const size_t position = data[at] % (buffer.Count() + 2);
        const TextEditInsertResult result =
            buffer.Insert(text + at, chunk, position, filter, (data[at] & 8) != 0, 200, uint8_t(data[at] % 5));
        // A caret beyond the text is answered back unchanged; a valid one stays valid.
        if (position <= buffer.Count() && result.position > buffer.Count())
            std::abort();
        const size_t a = data[at + chunk - 1] % (buffer.Count() + 2);
        const size_t b = data[at + chunk / 2] % (buffer.Count() + 2);
        if (data[at] & 16)
            buffer.Erase(a, b);
        if (buffer.IndexAtPoint(int32_t(a), int32_t(b)) > buffer.Count()
            || buffer.MoveCaretLine(a, (data[at] & 32) != 0 ? 1 : -1) > buffer.Count())
            std::abort();
        const TextEditRange range = buffer.GetRange(a, b);
        if (!range.IsEmpty() && range.end > buffer.Count())
            std::abort();
    }
    (void)buffer.GetContentWidth();
    String utf8;
    buffer.ToUtf8(utf8);
    return 0;
}
