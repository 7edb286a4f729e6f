#pragma once

#include "core/FixedString.h"

#include <cstdint>

namespace hvn {

// Key codes the console's input row reacts to, as the dispatcher delivers them (SDL key codes).
namespace ConsoleKey {
constexpr int32_t kBackspace = 8;
constexpr int32_t kTab = 9;
constexpr int32_t kEnter = 13;
constexpr int32_t kEscape = 27;
constexpr int32_t kA = 'a';
constexpr int32_t kC = 'c';
constexpr int32_t kV = 'v';
constexpr int32_t kX = 'x';
constexpr int32_t kDelete = 127;
constexpr int32_t kHome = 0x4000004a;
constexpr int32_t kPageUp = 0x4000004b;
constexpr int32_t kEnd = 0x4000004d;
constexpr int32_t kPageDown = 0x4000004e;
constexpr int32_t kRight = 0x4000004f;
constexpr int32_t kLeft = 0x40000050;
constexpr int32_t kDown = 0x40000051;
constexpr int32_t kUp = 0x40000052;
constexpr int32_t kLeftCtrl = 0x400000e0;
constexpr int32_t kLeftShift = 0x400000e1;
constexpr int32_t kLeftAlt = 0x400000e2;
constexpr int32_t kRightCtrl = 0x400000e4;
constexpr int32_t kRightShift = 0x400000e5;
constexpr int32_t kRightAlt = 0x400000e6;
// Sent by the dispatcher ahead of the grave key's own code.
constexpr int32_t kConsoleToggle = 7331;
} // namespace ConsoleKey

// A one-line editor over Windows-1252 bytes: a cursor, a selection between the anchor and the
// cursor, a shift-selection mode while Left Shift is held, word moves and the clipboard. The
// console's input row is one; the history keeps a second as the line typed before browsing.
//
// Main thread only.
class LineEditor {
public:
    // Answers whether the key was consumed. ctrlHeld: Left Ctrl is down.
    bool HandleKey(int32_t key, bool ctrlHeld);
    // Erases the selection; false when there is none (a set anchor equal to the cursor is cleared).
    bool DeleteSelection();
    // Replaces the text; cursor and a set anchor are kept inside it.
    void SetText(const String& text);
    void SetText(const char* text);
    // Replaces the whole line as a script does: the cursor goes to the end, a set anchor is kept
    // inside the new text (never below 0).
    void ReplaceLine(const String& text);
    // Puts the selected bytes on the clipboard; nothing without a selection.
    void CopySelection() const;
    void NextWord();
    void PreviousWord();
    // Empty text, cursor 0, no selection, shift mode off (the scroll and colours stay).
    void Clear();
    // Inserts bytes at the cursor and moves the cursor behind them.
    void InsertAtCursor(const char* first, const char* last);

    // True when anchor and cursor span at least one byte.
    [[nodiscard]] bool HasSelection() const { return anchor != -1 && anchor != cursor; }

    // The editable state moves as a whole (the history swaps it with its saved line).
    void SwapEditState(LineEditor& other);

    int32_t scrollX = 0;
    int32_t cursor = 0;
    FixedString<256> text;
    int32_t anchor = -1;
    bool shiftSelecting = false;
    uint32_t textColour = 0xffffffff;
    uint32_t shadowColour = 0x000000ff;
    uint32_t selectedTextColour = 0x000000ff;
    uint32_t selectionColour = 0x8080ffa0;
    uint32_t matchColour = 0xff8080ff;

private:
    [[nodiscard]] int32_t Length() const { return int32_t(text.Length()); }
    void Erase(int32_t from, int32_t to);
    [[nodiscard]] int32_t NextWordStart() const;
    [[nodiscard]] int32_t PreviousWordStart() const;
};

} // namespace hvn
