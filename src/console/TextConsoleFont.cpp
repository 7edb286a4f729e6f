/*
 * Answers the console's font calls by forwarding them to the text library. Measuring, wrapping and
 * hit tests read the font's current face on each call, so no metric is cached here; drawing builds
 * a short-lived painter on the caller's canvas. Text ranges arrive as first and past-the-last
 * pointers and go on as pointer and length. The console's markup flag is passed on negated, since
 * the library's flag has the opposite sense.
 */
#include "console/TextConsoleFont.h"

#include "text/FontFace.h"
#include "text/TextLayout.h"
#include "text/TextPainter.h"

namespace hvn {

int32_t TextConsoleFont::TopExtent() const
{
    return m_font->Face().topExtent;
}

int32_t TextConsoleFont::BottomExtent() const
{
    return m_font->Face().bottomExtent;
}

int32_t TextConsoleFont::LineSpacing() const
{
    return m_font->Face().lineHeight;
}

int32_t TextConsoleFont::CentringOffset() const
{
    return m_font->Face().auxMetric1;
}

int32_t TextConsoleFont::MeasureMarkup(const char* first, const char* last) const
{
    // Before "::" the name Font means the library's class, although this class has a method called
    // Font: that lookup ignores functions.
    return Font::MeasureMarkupText(first, size_t(last - first), m_font->Face());
}

int32_t TextConsoleFont::DrawAligned(TextCanvas& canvas, const char* first, const char* last, int32_t x, int32_t top,
                                     int32_t alignment, uint32_t colour, const uint32_t* shadow, bool markup)
{
    TextPainter painter(&canvas);
    return painter.DrawAlignedIfText(first, size_t(last - first), x, top, *m_font, 0, alignment, colour, shadow,
                                     !markup);
}

void TextConsoleFont::WrapText(const String& text, int32_t wrapWidth, int32_t lineHeight, bool markup, int32_t& rows,
                               int32_t& height) const
{
    // Cleared first so that the caller's old count never reaches the library, which takes rows by
    // reference and returns the height.
    rows = 0;
    height = Font::GetWrappedTextLines(rows, text.Begin(), text.Length(), wrapWidth, lineHeight, m_font->Face(),
                                       !markup);
}

int32_t TextConsoleFont::MeasureText(const char* first, const char* last) const
{
    return Font::MeasureText(first, size_t(last - first), m_font->Face(), -1, true);
}

int32_t TextConsoleFont::CaretIndexAtPoint(const String& text, int32_t x) const
{
    const FontFace& face = m_font->Face();
    // Only x comes from the caller. The two extents are summed for the row, so 12 and 4 give 16.
    return TextLayout::CaretIndexAtPoint(text.Begin(), text.Length(), 0, face.topExtent + face.bottomExtent, face, x,
                                         0, true);
}

void TextConsoleFont::DrawRow(TextCanvas& canvas, const char* first, const char* last, int32_t x, int32_t y,
                              uint32_t colour, const uint32_t* shadow, bool markup)
{
    TextPainter painter(&canvas);
    // DrawMarkup takes neither colour nor shadow here, so both must be set on the painter
    // beforehand.
    painter.Reset(colour, shadow);
    // The painter's y is the baseline, one line spacing below the row's origin.
    (void)painter.DrawMarkup(first, size_t(last - first), x, y + LineSpacing(), *m_font, nullptr, 0, !markup);
}

void TextConsoleFont::DrawRowAtTop(TextCanvas& canvas, const char* first, const char* last, int32_t x, int32_t top,
                                   uint32_t colour, bool markup)
{
    TextPainter painter(&canvas);
    // Unlike DrawRow, top goes on without the line spacing added, and no shadow can be given.
    painter.DrawText(first, size_t(last - first), x, top, *m_font, 0, colour, nullptr, !markup);
}

void TextConsoleFont::DrawInBox(TextCanvas& canvas, const String& text, int32_t x, int32_t y, int32_t boxWidth,
                                int32_t boxHeight, int32_t lineHeight, uint32_t colour, const uint32_t* shadow,
                                bool markup)
{
    TextPainter painter(&canvas);
    painter.DrawInBox(text.Begin(), text.Length(), x, y, *m_font, boxWidth, boxHeight, 0, 2, lineHeight, nullptr,
                      colour, shadow, !markup);
}

} // namespace hvn
