// The output area: the line store with its byte cap, the print operations, scrolling, copying
// the output, and the scroll bar and edit-line scroll of the drawn panel.
#include "console/Console.h"

#include "console/Clipboard.h"
#include "console/ConsoleFont.h"
#include "console/ConsoleHost.h"
#include "console/WidgetPanel.h"
#include "core/InputState.h"

#include <algorithm>
#include <cmath>

namespace hvn {

// PrintLine uses level 2, PrintError level 4 and the echo of SubmitLine level 5. Levels not listed
// here are drawn grey.
uint32_t Console::LevelColour(int32_t level)
{
    switch (level) {
    case 1: return 0xe0e0e0ff;
    case 2: return 0xa0ffa0ff;
    case 3: return 0xc0c040ff;
    case 4: return 0xff6060ff;
    case 5: return 0xc0c0a0ff;
    case 6: return 0xa0ffa0ff;
    default: return 0x808080ff;
    }
}

// Updates only the line itself; keeping m_totalRows in step is left to the caller. The 20 pixels
// taken off the width keep the text clear of the scroll bar.
void Console::RewrapLine(OutputLine& line)
{
    if (!m_font) {
        line.rows = 1;
        line.height = kRowHeightWithoutFont;
        return;
    }
    int32_t width = 0;
    int32_t height = 0;
    CanvasSize(width, height);
    // Only level 6 carries markup; other levels show a '<' as it is.
    m_font->WrapText(line.text, width - 20, m_lineHeight, line.level == 6, line.rows, line.height);
}

// Row counts depend on the font and the canvas width, so the total is rebuilt from zero instead of
// adjusted.
void Console::RewrapAll()
{
    m_totalRows = 0;
    for (OutputLine& line : m_lines) {
        RewrapLine(line);
        m_totalRows += line.rows;
    }
}

// Both totals are kept incrementally by AddLine and have to be reset together with the lines.
void Console::ClearOutput()
{
    m_lines.clear();
    m_lines.shrink_to_fit();
    m_totalRows = 0;
    m_totalBytes = 0;
}

void Console::AddLine(const String& text, int32_t level)
{
    OutputLine line {text, level, 1, kRowHeightWithoutFont};
    RewrapLine(line);
    int32_t rows = line.rows;
    int32_t bytes = int32_t(std::min<size_t>(text.Length(), size_t(INT32_MAX)));
    // The newest line goes to the front, an order that DrawLines and CopyAllLines rely on.
    m_lines.push_front(std::move(line));
    m_totalRows += rows;
    // A view scrolled up keeps showing the same text.
    if (m_scrollRows > 0)
        m_scrollRows += rows;
    // Adds at most the room left below INT32_MAX, so the sum cannot overflow.
    m_totalBytes += std::min(bytes, INT32_MAX - m_totalBytes);
    // Drops lines from the oldest end. A text that exceeds the cap by itself pushes out every
    // line, finally its own.
    while (m_totalBytes > kMaxOutputBytes && !m_lines.empty()) {
        const OutputLine& oldest = m_lines.back();
        // The totals are reduced before pop_back, which ends the life of the referenced line.
        m_totalBytes -= int32_t(std::min<size_t>(oldest.text.Length(), size_t(m_totalBytes)));
        m_totalRows -= oldest.rows;
        m_lines.pop_back();
    }
}

void Console::VPrint(int32_t level, const char* format, va_list args)
{
    FixedString<1024> text;
    text.AppendFormatV(format, args);
    AddLine(text, level);
}

// The format is a printf pattern. Text from elsewhere goes through "%s", as Execute does it, or a
// '%' in it would be read as a conversion.
void Console::PrintWithLevel(int32_t level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VPrint(level, format, args);
    va_end(args);
}

void Console::PrintLine(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VPrint(2, format, args);
    va_end(args);
}

void Console::PrintError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VPrint(4, format, args);
    va_end(args);
}

// One row less than fits, so that paging keeps a row of context. A height of 300, extents of 16
// and rows of 16 give 282 / 16 - 1 = 16.
int32_t Console::PageRows() const
{
    return (m_height - FaceExtents() - 2) / RowHeight() - 1;
}

int32_t Console::ScrollLimit() const
{
    return std::max(0, m_totalRows - PageRows());
}

// m_scrollRows counts rows up from the newest output, with 0 at the bottom. Ctrl jumps straight to
// either end.
void Console::ScrollPage(int32_t key)
{
    bool ctrl = IsKeyDown(ConsoleKey::kLeftCtrl);
    int32_t page = PageRows();
    if (key == ConsoleKey::kPageUp)
        m_scrollRows = ctrl ? ScrollLimit() : std::min(ScrollLimit(), m_scrollRows + page);
    else
        m_scrollRows = ctrl ? 0 : m_scrollRows - page;
    m_scrollRows = std::max(0, m_scrollRows);
}

bool Console::OnMouseWheel(const DisplayScale& scale, float windowX, float windowY, float delta)
{
    int32_t x = 0;
    int32_t y = 0;
    ToCanvas(scale, windowX, windowY, x, y);
    if (!m_visible)
        return false;
    // Over the popup the wheel belongs to it, whether or not it scrolls.
    if (m_matchPopup && m_matchPopup->Wheel(x, y, delta))
        return true;
    if (y > m_height)
        return false;
    // Three rows per unit of delta, cut towards zero: 0.25 gives 0.75 and so no movement.
    // Fractions are not carried over.
    int32_t step = int32_t(std::trunc(delta * 3.0f));
    m_scrollRows = std::max(0, std::min(ScrollLimit(), m_scrollRows + step));
    return true;
}

bool Console::CopyAllLines()
{
    String all;
    // Walks backwards so that the oldest line comes first in the copied text.
    for (auto line = m_lines.rbegin(); line != m_lines.rend(); ++line) {
        bool inTag = false;
        for (const char* p = line->text.Begin(); p != line->text.End(); ++p) {
            if (inTag) {
                inTag = *p != '>';
                continue;
            }
            // inTag starts afresh for each line, so an unclosed '<' cannot swallow the lines after
            // it.
            if (*p == '<')
                inTag = true;
            else
                all.PushBack(*p == '\b' ? '\n' : *p);
        }
        all.PushBack('\n');
    }
    if (!all.IsEmpty())
        (void)SetClipboardText(all);
    return false;
}

int32_t Console::SeparatorY() const
{
    return m_height - (FaceExtents() + 2);
}

// With a separator at 282, rows of 16 and 100 rows in all, 17 fit, the track ends at 274 and the
// thumb is 17 * 274 / 99 = 47 high. Unscrolled it spans 227 to 274.
Console::ScrollBar Console::ComputeScrollBar() const
{
    ScrollBar bar;
    int32_t width = 0;
    int32_t height = 0;
    CanvasSize(width, height);
    int32_t separator = SeparatorY();
    int32_t fit = separator / RowHeight();
    if (fit >= m_totalRows)
        return bar;
    bar.shown = true;
    int32_t bottom = separator - 8;
    int32_t thumb = std::max(1, fit * bottom / std::max(1, m_totalRows - 1));
    // The early return guarantees m_totalRows > fit, so the divisor is positive.
    int32_t position = (bottom - thumb) * (m_totalRows - fit - m_scrollRows) / (m_totalRows - fit);
    uint32_t alpha = uint32_t(m_backgroundAlpha) & 0xff;
    bool scrolled = m_scrollRows != 0;
    bar.left = width - 16;
    bar.right = width;
    bar.trackTop = 4;
    bar.trackBottom = bottom;
    bar.trackColour = (scrolled ? 0x28285000u : 0x20202000u) | alpha;
    // ScrollLimit is based on PageRows, one less than fit, so at full scroll position can turn
    // slightly negative. The clamp holds the thumb at 4.
    bar.thumbTop = std::min(bottom - thumb, std::max(4, position + 4));
    bar.thumbBottom = bar.thumbTop + thumb;
    bar.thumbColour = (scrolled ? 0x8080c000u : 0x40408000u) | alpha;
    return bar;
}

// Scrolls only when the caret comes within a fifth of an edge, then places it two fifths in, so
// the text does not shift on every keystroke.
void Console::UpdateEditScroll(int32_t caretX, int32_t textWidth, int32_t available)
{
    int32_t margin = available / 5;
    int32_t& scroll = m_editLine.scrollX;
    // At scroll 0 there is nothing hidden on the left to bring back.
    if (scroll >= 1 && caretX - scroll < margin) {
        scroll = textWidth < available ? 0 : std::max(0, caretX - 2 * margin);
        return;
    }
    if (caretX - scroll > available - margin)
        scroll = std::max(0, 2 * margin + caretX - available);
}

} // namespace hvn
