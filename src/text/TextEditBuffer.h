#pragma once

#include "core/SharedPtr.h"
#include "core/Vector.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace hvn {

class Font;
class FontFace;
class String;
class TextEditBuffer;
class TextPainter;

// One character of an edit buffer: its Windows-1252 code and the top left of its cell relative to
// the text's origin (lines are the face's line height apart).
struct TextEditEntry {
    uint32_t code = 0;
    int32_t x = 0;
    int32_t y = 0;
};

// A run of a buffer's entries for drawing or copying, with the mask mode it is drawn in.
struct TextEditRange {
    size_t first = 0;
    size_t end = 0;
    const TextEditBuffer* buffer = nullptr;
    int32_t maskMode = 0;
    uint8_t showLast = 0;

    [[nodiscard]] bool IsEmpty() const { return buffer == nullptr || first >= end; }
};

// What an insertion did: the caret after it, whether it stopped early (limit, rejected
// character, line limit) and how many characters the filter rejected.
struct TextEditInsertResult {
    uint64_t position = 0;
    uint8_t stopped = 0;
    uint16_t rejected = 0;
};

// The text of a text-input component, one laid-out entry per character, so that drawing, caret
// placement, clicks, selections and line limits never measure the whole text again. Characters
// are literal (no markup), wrapped at the wrap width character by character. Edits lay out only
// what follows the change and stop at the next newline, shifting later lines instead.
//
// Main thread only (the interface's components and scripts).
class TextEditBuffer {
public:
    // Answers whether the text input takes a Windows-1252 code.
    using Filter = std::function<bool(uint8_t code)>;
    static constexpr uint32_t kNewline = 10;
    static constexpr uint32_t kTab = 9;

    // maskMode: 0 plain, 1 masked but for the last character when showLast, 2 fully masked.
    TextEditBuffer(SharedPtr<FontFace> face, int32_t wrapWidth, int32_t maskMode = 0, bool showLast = false);

    // Inserts UTF-8 text at position; maxCharacters and maxLines 0 mean no limit. A position
    // beyond the count inserts nothing (stopped).
    TextEditInsertResult Insert(const char* text, size_t length, size_t position, const Filter& filter,
                                bool stopAtRejected, size_t maxCharacters, uint8_t maxLines);
    // Removes the characters between positions a and b (either order); nothing when either lies
    // beyond the count.
    void Erase(size_t a, size_t b);
    // Lays out entries first to end - 1 again; with stopAtNewline the lines from the first newline
    // on are shifted vertically instead.
    void LayoutRange(size_t first, size_t end, bool stopAtNewline);
    // The caret position for a click at (x, y) relative to the text's origin.
    [[nodiscard]] size_t IndexAtPoint(int32_t x, int32_t y) const;
    // The caret position one line down (direction 1) or up (-1) nearest the caret's x.
    [[nodiscard]] size_t MoveCaretLine(size_t position, int32_t direction) const;
    [[nodiscard]] int32_t GetContentWidth() const;
    [[nodiscard]] TextEditRange GetRange(size_t a, size_t b) const;
    // Replaces out with the buffer's text in UTF-8.
    void ToUtf8(String& out) const;
    // Draws the range at (x, y) with the font's glyphs; shadowColour null for none; entries below
    // stopY (-1: none) end the drawing. The pen position (y << 32 | x, relative to the text's
    // origin) after the last drawn entry, 0 for nothing drawn.
    uint64_t Draw(TextPainter& painter, const TextEditRange& range, int32_t x, int32_t y, Font& font, uint32_t colour,
                  const uint32_t* shadowColour, int32_t stopY) const;

    // The advance of an entry: 0 for a newline, '*''s when masked, else the glyph's (the space's
    // when the glyph has none, three spaces for a tab).
    [[nodiscard]] int32_t Advance(uint32_t code) const { return AdvanceOf(code, m_maskMode == 1 || m_maskMode == 2); }
    [[nodiscard]] int32_t AdvanceOf(uint32_t code, bool masked) const;
    // The caret x of a position: after entry p - 1, 0 at position 0.
    [[nodiscard]] int32_t CaretX(size_t position) const;

    [[nodiscard]] size_t Count() const { return m_entries.Size(); }
    [[nodiscard]] const TextEditEntry& Entry(size_t i) const { return m_entries[i]; }
    [[nodiscard]] const FontFace* Face() const { return m_face.Get(); }
    [[nodiscard]] int32_t WrapWidth() const { return m_wrapWidth; }
    [[nodiscard]] int32_t MaskMode() const { return m_maskMode; }
    [[nodiscard]] bool ShowLast() const { return m_showLast != 0; }
    void SetWrapWidth(int32_t width) { m_wrapWidth = width; }
    // Takes a face (the font arrived or changed) and lays every character out with it.
    void SetFace(SharedPtr<FontFace> face);
    // Removes every character; the storage is kept for the next text.
    void Clear() { m_entries.Clear(); }
    void SetMaskMode(int32_t mode) { m_maskMode = mode; }
    void SetShowLast(bool showLast) { m_showLast = showLast ? 1 : 0; }

private:
    // The face's line height; a face without glyphs counts as one pixel a line.
    [[nodiscard]] int32_t LineStep() const;
    // Places entry after previous (code 0 at (0, 0) with no advance before position 0).
    void Place(TextEditEntry& entry, const TextEditEntry* previous) const;

    SharedPtr<FontFace> m_face;
    int32_t m_wrapWidth = 0;
    int32_t m_maskMode = 0;
    uint8_t m_showLast = 0;
    Vector<TextEditEntry> m_entries;
};

} // namespace hvn
