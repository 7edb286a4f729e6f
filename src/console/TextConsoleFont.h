/*
 * Declares the adapter through which console code draws and measures with a text library font
 * while knowing only the ConsoleFont interface. It holds one font reference, set at construction,
 * and its overrides all work through it. Metric and measuring calls are const; the drawing calls
 * are not and take the target canvas each time, so no canvas is kept between calls.
 */
#pragma once

#include "console/ConsoleFont.h"
#include "text/Font.h"

namespace hvn {

// The console's view of a font of the text library: its face's extents, wrapping and hit tests
// through the text layout, rows painted by the text painter.
//
// Main thread only.
class TextConsoleFont final : public ConsoleFont {
public:
    // The font must not be null, since the overrides dereference it unchecked. It is taken by
    // value and moved into place, which spares a second copy of the reference.
    explicit TextConsoleFont(FontRef font)
        : m_font(std::move(font))
    {
    }

    [[nodiscard]] int32_t TopExtent() const override;
    [[nodiscard]] int32_t BottomExtent() const override;
    [[nodiscard]] int32_t LineSpacing() const override;
    [[nodiscard]] int32_t CentringOffset() const override;
    [[nodiscard]] int32_t MeasureMarkup(const char* first, const char* last) const override;
    int32_t DrawAligned(TextCanvas& canvas, const char* first, const char* last, int32_t x, int32_t top,
                        int32_t alignment, uint32_t colour, const uint32_t* shadow, bool markup) override;
    void WrapText(const String& text, int32_t wrapWidth, int32_t lineHeight, bool markup, int32_t& rows,
                  int32_t& height) const override;
    [[nodiscard]] int32_t MeasureText(const char* first, const char* last) const override;
    [[nodiscard]] int32_t CaretIndexAtPoint(const String& text, int32_t x) const override;
    void DrawRow(TextCanvas& canvas, const char* first, const char* last, int32_t x, int32_t y, uint32_t colour,
                 const uint32_t* shadow, bool markup) override;
    void DrawRowAtTop(TextCanvas& canvas, const char* first, const char* last, int32_t x, int32_t top,
                      uint32_t colour, bool markup) override;
    void DrawInBox(TextCanvas& canvas, const String& text, int32_t x, int32_t y, int32_t boxWidth, int32_t boxHeight,
                   int32_t lineHeight, uint32_t colour, const uint32_t* shadow, bool markup) override;

    // Returns the member itself, so the result is valid only as long as this object; copy it to
    // keep the font longer.
    [[nodiscard]] const FontRef& Font() const { return m_font; }

private:
    FontRef m_font;
};

} // namespace hvn
