// The per-frame drawing of the open console and the set-up of its first font.
#include "console/Console.h"

#include "console/ConsoleCanvas.h"
#include "console/ConsoleFont.h"
#include "console/ConsoleHost.h"
#include "console/TextConsoleFont.h"
#include "text/FontCache.h"

#include <algorithm>

namespace hvn {

namespace {

// Colours are packed with alpha in the lowest byte.
constexpr uint32_t kWhite = 0xffffffff;
constexpr uint32_t kShadow = 0x000000ff;
constexpr uint32_t kMarkerColour = 0x808080ff;
constexpr uint32_t kOpaqueBand = 0x332277ff;
constexpr char kMarker[] = "->";

} // namespace

// Answers false and leaves the current font in place when the base font cannot be had, even if the
// preferred one loaded. Otherwise the base only stands in for a preferred font that is missing or,
// with an id of -1, not asked for.
bool Console::PrepareFont(FontCache& cache, int32_t preferredFontId, int32_t baseFontId)
{
    FontRef preferred;
    if (preferredFontId != -1)
        preferred = cache.GetFont(preferredFontId);
    // GetFont's reference lasts only until the next call: each is copied at once.
    FontRef base = cache.GetFont(baseFontId);
    if (!base)
        return false;
    SetFont(std::make_shared<TextConsoleFont>(preferred ? preferred : base));
    return true;
}

// Paints back to front, with the popup last so that it lies over the output. The pass also changes
// state: DrawInputRow refreshes m_editRect and the edit line's scroll.
void Console::Draw(ConsoleCanvas& canvas, uint32_t frameCounter)
{
    // The helpers below use m_font unchecked, so this test has to come before them.
    if (!m_visible || !m_font)
        return;
    int32_t width = 0;
    int32_t windowHeight = 0;
    CanvasSize(width, windowHeight);
    const int32_t height = m_height;
    const int32_t extents = FaceExtents();
    const int32_t separator = SeparatorY();

    canvas.UpdateViewportSize();
    const ClipRect saved = canvas.SavedClip();
    canvas.SetClip(0, 0, width, height);

    // The mask keeps an alpha outside 0 to 255 from spilling into the colour bytes.
    const uint32_t background = kBackgroundColour | (uint32_t(m_backgroundAlpha) & 0xffu);
    canvas.Fill(0, 0, width, height, background);
    canvas.Fill(0, separator, width, separator + 1, kWhite);
    // Away from the live environment the input row sits on an opaque band, so that a test
    // client is told apart at a glance.
    if (m_host.Environment() != 0) {
        canvas.Fill(0, 0, width, height - extents - 1, background);
        canvas.Fill(0, separator, width, separator + 1, kWhite);
        // height - extents - 1 equals separator + 1, so the band starts right under the line. With
        // a height of 300 and extents of 16, the separator is at 282 and the band runs from 283 to
        // 300.
        canvas.Fill(0, height - extents - 1, width, height, kOpaqueBand);
    }

    DrawInputRow(canvas, width, separator, frameCounter);

    const ScrollBar bar = ComputeScrollBar();
    if (bar.shown) {
        canvas.Fill(bar.left, bar.trackTop, bar.right, bar.trackBottom, bar.trackColour);
        canvas.Fill(bar.left, bar.thumbTop, bar.right, bar.thumbBottom, bar.thumbColour);
    }

    // The lines are clipped 20 pixels short of the right edge and the bar starts 16 short of it,
    // so the two cannot overlap.
    DrawLines(canvas, width, separator);
    DrawMatchPopup(canvas, separator, frameCounter);
    canvas.RestoreClip(saved);
}

void Console::DrawInputRow(ConsoleCanvas& canvas, int32_t width, int32_t separator, uint32_t frameCounter)
{
    // DrawRow wants an origin one line spacing above the baseline. For a separator at 282, a top
    // extent of 12 and a spacing of 16 this gives 280, which puts the top of the row at 284.
    const int32_t rowOriginY = separator + 2 + m_font->TopExtent() - m_font->LineSpacing();
    const uint32_t shadow = kShadow;
    const char* prompt = m_prompt.Begin();
    const int32_t promptWidth = m_font->MeasureText(prompt, m_prompt.End());
    m_font->DrawRow(canvas, prompt, m_prompt.End(), width - 2 - promptWidth, separator, kWhite, &shadow, false);
    m_font->DrawRow(canvas, kMarker, kMarker + 2, 4, rowOriginY, kMarkerColour, &shadow, false);

    // The marker is drawn at x 4, so adding 8 to its width leaves a gap of 4 before the text.
    m_editRect = EditRect {m_font->MeasureText(kMarker, kMarker + 2) + 8, separator + 2, width, m_height - 1};
    const int32_t left = m_editRect.left;
    const int32_t available = width - left;

    String shown;
    MaskLine(shown, m_editLine.text);
    const char* text = shown.Begin();
    const int32_t length = int32_t(shown.Length());
    // The cursor indexes the unmasked line. Clamping it to the masked text keeps the pointer
    // arithmetic below inside the shown string.
    const int32_t cursor = std::clamp(m_editLine.cursor, 0, length);
    const int32_t caretX = m_font->MeasureText(text, text + cursor);
    // Has to run before scrollX is read, or the text and caret would be drawn with the previous
    // frame's scroll.
    UpdateEditScroll(caretX, m_font->MeasureText(text, text + length), available);
    const int32_t scroll = m_editLine.scrollX;

    const ClipRect rowClip = canvas.SavedClip();
    // SetClip takes a width and a height, whereas Fill takes right and bottom edges.
    canvas.SetClip(left, m_editRect.top, available, m_editRect.bottom - m_editRect.top + 1);
    const int32_t x = left - scroll;
    const LineEditor& edit = m_editLine;
    const uint32_t editShadow = edit.shadowColour;
    if (!edit.HasSelection()) {
        m_font->DrawRow(canvas, text, text + length, x, rowOriginY, edit.textColour, &editShadow, false);
    } else {
        // The selection may run either way: anchor 5 with cursor 2 gives a = 2 and b = 5. The text
        // is then drawn in three runs, each placed by the measured width of what precedes it.
        const int32_t a = std::clamp(std::min(edit.anchor, edit.cursor), 0, length);
        const int32_t b = std::clamp(std::max(edit.anchor, edit.cursor), 0, length);
        const int32_t startX = x + m_font->MeasureText(text, text + a);
        const int32_t endX = x + m_font->MeasureText(text, text + b);
        m_font->DrawRow(canvas, text, text + a, x, rowOriginY, edit.textColour, &editShadow, false);
        // The fill goes before the selected run, which would otherwise be painted over.
        canvas.Fill(startX, rowOriginY, endX, m_height - 1, edit.selectionColour);
        m_font->DrawRow(canvas, text + a, text + b, startX, rowOriginY, edit.selectedTextColour, nullptr, false);
        m_font->DrawRow(canvas, text + b, text + length, endX, rowOriginY, edit.textColour, &editShadow, false);
    }
    // The prefix a history search matched stands out.
    const int32_t matched = m_history.matchLength;
    // Redraws the prefix over the row already drawn. A match that covers the whole line is not
    // marked.
    if (matched > 0 && matched < length)
        m_font->DrawRow(canvas, text, text + matched, x, rowOriginY, edit.matchColour, &editShadow, false);

    // The caret shows for remainders 16 to 29, that is 14 of every 30 frames.
    if (frameCounter % 30 > 15) {
        const int32_t caret = left + caretX - scroll;
        canvas.Fill(caret, separator + 3, caret + 1, m_height - 2, edit.textColour);
    }
    canvas.RestoreClip(rowClip);
}

void Console::DrawLines(ConsoleCanvas& canvas, int32_t width, int32_t separator)
{
    const ClipRect outer = canvas.SavedClip();
    canvas.SetClip(0, 0, width - 20, separator);
    const uint32_t shadow = kShadow;
    int32_t bottom = separator - 2;
    int32_t walked = 0;
    for (const OutputLine& line : m_lines) {
        if (bottom < 0)
            break;
        // Rows of all the lines newer than this one; m_lines runs from newest to oldest while the
        // drawing climbs from the separator.
        const int32_t newer = walked;
        walked += line.rows;
        if (newer + line.rows < m_scrollRows)
            continue;
        // A line partly scrolled away has its lowest rows pushed under the clip.
        const int32_t drawn =
            newer >= m_scrollRows ? line.height : line.height - m_lineHeight * (m_scrollRows - newer - 1);
        // With m_scrollRows at 3 and a newest line of 4 rows, 16 pixels each, drawn is 64 - 16 * 2
        // = 32. The top sits 32 above bottom and the other 32 pixels fall below the clip.
        const int32_t top = bottom - drawn;
        const uint32_t colour = LevelColour(line.level);
        // Has to agree with the flag RewrapLine passes to WrapText, or the stored height would not
        // fit what is drawn.
        const bool markup = line.level == 6;
        const char* begin = line.text.Begin();
        const char* end = line.text.End();
        if (std::find(begin, end, '\b') == end) {
            m_font->DrawInBox(canvas, line.text, 4, top, width - 24, line.height, m_lineHeight, colour, &shadow,
                              markup);
        } else {
            // Columns: the fields between runs of '\b', empty ones dropped, each in an equal share.
            int32_t fields = 0;
            for (const char* p = begin; p != end;) {
                const char* stop = std::find(p, end, '\b');
                fields += stop != p ? 1 : 0;
                p = stop == end ? end : stop + 1;
            }
            // The text "a\b\bb" has two fields, so a width of 820 gives columns of 400 and fields
            // at x 4 and 404. The lower bound of 1 avoids a division by zero for a line made only
            // of '\b'.
            const int32_t column = (width - 20) / std::max(1, fields);
            int32_t index = 0;
            for (const char* p = begin; p != end;) {
                const char* stop = std::find(p, end, '\b');
                if (stop != p) {
                    m_font->DrawRowAtTop(canvas, p, stop, 4 + index * column, top, colour, markup);
                    ++index;
                }
                p = stop == end ? end : stop + 1;
            }
        }
        // Moves up by the visible part only, so the hidden rows leave no gap under the next older
        // line.
        bottom -= drawn;
    }
    canvas.RestoreClip(outer);
}

} // namespace hvn
