/*
 * Stands in for the host, canvas and font so that what the console draws can be compared as plain
 * data. Drawing ends up in one vector, RecordingConsoleCanvas::ops, from two sides: the canvas
 * appends its own fills and clips, and the font appends text to whichever recording canvas it is
 * handed, so fills and text keep their call order. The font measures by simple arithmetic on byte
 * counts, so expected positions can be worked out by hand. ConsoleFixture joins a real Console to
 * the fake host, whose public fields a test changes between calls.
 */
#pragma once

// Fakes shared by the console tests: a host with a window, a language and a frame clock that
// the test moves by hand, and a fixed-width font.

#include "console/Console.h"
#include "console/ConsoleCanvas.h"
#include "console/ConsoleFont.h"
#include "console/ConsoleHost.h"
#include "core/DisplayScale.h"
#include "core/InputDispatcher.h"

#include "settings/SettingsTestSupport.h"

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace hvn::test {

// Every getter reads its field at the time of the call, so assigning a field takes effect at the
// next query. Nothing advances nowMs by itself, which keeps time-dependent results the same from
// run to run.
class FakeConsoleHost final : public ConsoleHost {
public:
    void WindowSize(int32_t& width, int32_t& height) const override
    {
        width = windowWidth;
        height = windowHeight;
    }
    const DisplayScale& Scale() const override { return scale; }
    int32_t LanguageId() const override { return language; }
    int32_t Environment() const override { return environment; }
    uint64_t FrameMilliseconds() const override { return nowMs; }

    int32_t windowWidth = 1000;
    int32_t windowHeight = 650;
    DisplayScale scale;
    int32_t language = 0;
    int32_t environment = 0;
    uint64_t nowMs = 1000;
};

// One drawing operation of the console, as the recording canvas and font see it.
struct DrawOp {
    // operator<< indexes kNames by this value, so a new kind needs its name at the same position
    // there.
    enum Kind { kFill, kClip, kRestoreClip, kViewport, kRow, kRowAtTop, kBox, kGlyphQuad, kAligned } kind = kFill;
    // x1 and y1 are the left and top as passed in, except that kAligned stores the worked-out left
    // edge. kAligned also puts the measured width in x2; both row kinds leave x2 and y2 at 0.
    int32_t x1 = 0;
    int32_t y1 = 0;
    int32_t x2 = 0; // fills: right edge; clips: width; boxes: width
    int32_t y2 = 0; // fills: bottom edge; clips: height; boxes: height
    uint32_t colour = 0;
    bool shadow = false;
    uint32_t shadowColour = 0;
    bool markup = false;
    // Set by DrawInBox alone. It counts in the comparison but is not part of the printed form.
    int32_t lineHeight = 0;
    std::string text;

    // Compares every field, so an expected operation must also match in shadow, markup and text.
    // The font stores a shadow colour of 0 when there is no shadow, which keeps such operations
    // equal.
    bool operator==(const DrawOp&) const = default;
};

// GoogleTest prints failed comparisons through this. Colours are in hexadecimal and coordinates in
// decimal; the switch back to std::dec also leaves the stream in decimal for the next operation.
inline std::ostream& operator<<(std::ostream& out, const DrawOp& op)
{
    static const char* const kNames[] = {"fill", "clip", "restore", "viewport", "row", "rowAtTop", "box", "glyph", "aligned"};
    out << kNames[op.kind] << "(" << op.x1 << "," << op.y1 << "," << op.x2 << "," << op.y2 << " #" << std::hex
        << op.colour;
    if (op.shadow)
        out << " shadow #" << op.shadowColour;
    out << std::dec << (op.markup ? " markup" : "") << " '" << op.text << "')";
    return out;
}

inline DrawOp Op(DrawOp::Kind kind, int32_t x1 = 0, int32_t y1 = 0, int32_t x2 = 0, int32_t y2 = 0, uint32_t colour = 0)
{
    DrawOp op;
    op.kind = kind;
    op.x1 = x1;
    op.y1 = y1;
    op.x2 = x2;
    op.y2 = y2;
    op.colour = colour;
    return op;
}

// Records fills, clips and text drawing in order.
class RecordingConsoleCanvas final : public ConsoleCanvas {
public:
    void DrawTexturedRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour, float, float, float, float,
                          GpuTexture*, bool) override
    {
        ops.push_back(Op(DrawOp::kGlyphQuad, x1, y1, x2, y2, colour));
    }
    void FillRectWithBlend(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour, bool) override
    {
        // Converts the size to edges, so this compares equal to a Fill of the same area: x 10 with
        // width 20 is recorded with x2 30.
        ops.push_back(Op(DrawOp::kFill, x, y, x + width, y + height, colour));
    }
    // Images leave no trace in ops, so a test that compares the whole vector does not see them.
    void DrawImage(int32_t, int32_t, int32_t, int32_t, GpuTexture*, float, float, float, float) override {}
    bool Opaque() const override { return false; }
    void UpdateViewportSize() override { ops.push_back(Op(DrawOp::kViewport)); }
    ClipRect SavedClip() const override { return clip; }
    void SetClip(int32_t x, int32_t y, int32_t width, int32_t height) override
    {
        // Keeps edges and size together, so a clip taken with SavedClip can be handed back
        // unchanged. SetClip(10, 20, 100, 50) stores 10, 20, 110, 70, 100, 50 but records 10, 20,
        // 100, 50.
        clip = ClipRect {x, y, x + width, y + height, width, height};
        ops.push_back(Op(DrawOp::kClip, x, y, width, height));
    }
    void RestoreClip(const ClipRect& saved) override
    {
        clip = saved;
        ops.push_back(Op(DrawOp::kRestoreClip, saved.left, saved.top, saved.width, saved.height));
    }
    void Fill(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) override
    {
        ops.push_back(Op(DrawOp::kFill, x1, y1, x2, y2, colour));
    }

    // Until the first SetClip, saving and restoring records -1, -1, 0, 0.
    ClipRect clip {-1, -1, -1, -1, 0, 0};
    std::vector<DrawOp> ops;
};

// Every byte is 8 units wide; rows break at the wrap width. Text drawing is recorded into the
// canvas it is given when that is a recording canvas.
class FixedWidthFont final : public ConsoleFont {
public:
    static constexpr int32_t kGlyphWidth = 8;

    int32_t TopExtent() const override { return 10; }
    int32_t BottomExtent() const override { return 4; }
    int32_t LineSpacing() const override { return 16; }
    int32_t CentringOffset() const override { return 3; }
    // Tags measure nothing.
    int32_t MeasureMarkup(const char* first, const char* last) const override
    {
        // Counts the bytes outside angle brackets: "a<b>c" measures 16. A '<' without a closing
        // '>' hides the rest of the text, while a '>' outside a tag counts as a normal byte.
        int32_t width = 0;
        bool inTag = false;
        for (const char* p = first; p != last; ++p) {
            if (inTag)
                inTag = *p != '>';
            else if (*p == '<')
                inTag = true;
            else
                width += kGlyphWidth;
        }
        return width;
    }
    // Recorded with x at the row's left edge; alignment 2 is taken off before recording.
    int32_t DrawAligned(TextCanvas& canvas, const char* first, const char* last, int32_t x, int32_t top,
                        int32_t alignment, uint32_t colour, const uint32_t* shadow, bool markup) override
    {
        if (first == last)
            return 0;
        const int32_t width = markup ? MeasureMarkup(first, last) : MeasureText(first, last);
        // With alignment 2, x is the right edge: "abc" at x 100 is 24 wide and is recorded at 76.
        // Other alignments leave x as it is.
        const int32_t left = alignment == 2 ? x - width : x;
        // Another canvas records nothing, and no text is copied (allocation tests draw so).
        if (dynamic_cast<RecordingConsoleCanvas*>(&canvas) == nullptr)
            return width;
        Record(canvas, {DrawOp::kAligned, left, top, width, 0, colour, shadow != nullptr, shadow ? *shadow : 0u,
                        markup, 0, std::string(first, last)});
        return width;
    }
    void WrapText(const String& text, int32_t wrapWidth, int32_t lineHeight, bool, int32_t& rows,
                  int32_t& height) const override
    {
        // At least one byte per row avoids a division by zero when the wrap width is under 8. The
        // row count rounds up: width 100 holds 12 bytes, so 25 bytes take 3 rows. Empty text still
        // takes one row.
        int32_t perRow = std::max(1, wrapWidth / kGlyphWidth);
        rows = std::max<int32_t>(1, (int32_t(text.Length()) + perRow - 1) / perRow);
        height = rows * lineHeight;
    }
    int32_t MeasureText(const char* first, const char* last) const override
    {
        return int32_t(last - first) * kGlyphWidth;
    }
    int32_t CaretIndexAtPoint(const String&, int32_t x) const override
    {
        // Rounds to the nearest gap between glyphs: x 3 gives 0 and x 4 gives 1. The index follows
        // from x alone, not from the text's length.
        return (x + kGlyphWidth / 2) / kGlyphWidth;
    }
    void DrawRow(TextCanvas& canvas, const char* first, const char* last, int32_t x, int32_t y, uint32_t colour,
                 const uint32_t* shadow, bool markup) override
    {
        Record(canvas, {DrawOp::kRow, x, y, 0, 0, colour, shadow != nullptr, shadow ? *shadow : 0u, markup, 0,
                        std::string(first, last)});
    }
    void DrawRowAtTop(TextCanvas& canvas, const char* first, const char* last, int32_t x, int32_t top,
                      uint32_t colour, bool markup) override
    {
        Record(canvas, {DrawOp::kRowAtTop, x, top, 0, 0, colour, false, 0u, markup, 0, std::string(first, last)});
    }
    void DrawInBox(TextCanvas& canvas, const String& text, int32_t x, int32_t y, int32_t boxWidth, int32_t boxHeight,
                   int32_t lineHeight, uint32_t colour, const uint32_t* shadow, bool markup) override
    {
        Record(canvas, {DrawOp::kBox, x, y, boxWidth, boxHeight, colour, shadow != nullptr, shadow ? *shadow : 0u,
                        markup, lineHeight, std::string(text.Begin(), text.End())});
    }

private:
    static void Record(TextCanvas& canvas, DrawOp op)
    {
        // The pointer form of the cast gives null for another kind of canvas, and the operation is
        // then dropped without an exception.
        if (auto* recorder = dynamic_cast<RecordingConsoleCanvas*>(&canvas))
            recorder->ops.push_back(std::move(op));
    }
};

// A console on a plain dispatcher, its history store in a fresh game folder.
struct ConsoleFixture {
    ConsoleFixture()
        : folder(UniqueName("console"))
    {
        (void)TestHome();
        console = std::make_unique<Console>(host, dispatcher, folder);
    }

    // The texts of the stored lines, oldest first.
    std::vector<std::string> LineTexts() const
    {
        // Lines() has the newest line first, hence the walk from its end.
        std::vector<std::string> texts;
        for (auto line = console->Lines().rbegin(); line != console->Lines().rend(); ++line)
            texts.emplace_back(line->text.Begin(), line->text.End());
        return texts;
    }
    // Same order as LineTexts, so equal indexes describe the same line as long as the console has
    // not changed between the two calls.
    std::vector<int32_t> LineLevels() const
    {
        std::vector<int32_t> levels;
        for (auto line = console->Lines().rbegin(); line != console->Lines().rend(); ++line)
            levels.push_back(line->level);
        return levels;
    }

    FakeConsoleHost host;
    InputDispatcher dispatcher;
    std::string folder;
    // Declared last so that it is destroyed first, while the host and dispatcher it was given
    // still exist.
    std::unique_ptr<Console> console;
};

inline std::string Text(const String& s)
{
    return std::string(s.Begin(), s.End());
}

} // namespace hvn::test
