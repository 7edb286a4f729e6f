/*
 * Edits one line of text by byte offsets, with -1 in the anchor meaning no selection. HandleKey
 * turns keys into cursor moves, erasures and clipboard copies through the small helpers. Cursor
 * and anchor are public fields that callers can set, so the helpers clamp them to the text before
 * using them as offsets.
 */
#include "console/LineEditor.h"

#include "console/Clipboard.h"

#include <algorithm>

namespace hvn {

namespace {

// isspace in the C locale, whatever locale the process runs under.
bool IsEditorBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

void LineEditor::Clear()
{
    text.Clear();
    cursor = 0;
    anchor = -1;
    shiftSelecting = false;
}

void LineEditor::SwapEditState(LineEditor& other)
{
    FixedString<256> mine = text;
    text = other.text;
    other.text = mine;
    std::swap(cursor, other.cursor);
    std::swap(anchor, other.anchor);
    std::swap(shiftSelecting, other.shiftSelecting);
}

// The text is stored first because the clamps measure the new length: with the cursor at 6, a
// change to "abc" moves it to 3.
void LineEditor::SetText(const String& newText)
{
    text.CopyAssign(newText);
    cursor = std::max(0, std::min(cursor, Length()));
    if (anchor != -1)
        anchor = std::max(0, std::min(anchor, Length()));
}

void LineEditor::SetText(const char* newText)
{
    text.AssignCString(newText);
    cursor = std::max(0, std::min(cursor, Length()));
    if (anchor != -1)
        anchor = std::max(0, std::min(anchor, Length()));
}

// With an anchor set, the selection afterwards runs from the clamped anchor to the end of the
// line.
void LineEditor::ReplaceLine(const String& newText)
{
    SetText(newText);
    cursor = Length();
}

// Clamps both ends, so a reversed or empty range erases nothing and callers may pass cursor + 1 at
// the end of the line. Cursor and anchor are not adjusted here; that is up to the caller.
void LineEditor::Erase(int32_t from, int32_t to)
{
    from = std::max(0, std::min(from, Length()));
    to = std::max(from, std::min(to, Length()));
    if (from == to)
        return;
    text.TextEraseRange(text.Data() + from, text.Data() + to);
}

void LineEditor::InsertAtCursor(const char* first, const char* last)
{
    cursor = std::max(0, std::min(cursor, Length()));
    (void)text.Insert(size_t(cursor), first, last);
    cursor += int32_t(last - first);
}

// The false answer lets Backspace and Delete go on to erase a single character.
bool LineEditor::DeleteSelection()
{
    if (anchor == -1)
        return false;
    shiftSelecting = false;
    if (anchor == cursor) {
        anchor = -1;
        return false;
    }
    // The anchor may lie on either side of the cursor; the cursor ends up at the lower end, where
    // the erased text began.
    int32_t from = std::min(anchor, cursor);
    int32_t to = std::max(anchor, cursor);
    Erase(from, to);
    cursor = std::max(0, std::min(from, Length()));
    anchor = -1;
    return true;
}

void LineEditor::CopySelection() const
{
    if (anchor == -1 || anchor == cursor)
        return;
    int32_t start = std::min(anchor, cursor);
    // In "hello world" an anchor of 6 and a cursor of 11 copy the five bytes "world"; the length
    // is also cut to what the text still holds.
    int32_t length = std::min(std::abs(anchor - cursor), Length() - start);
    if (start < 0 || length <= 0)
        return;
    String copy(text.Begin() + start, text.Begin() + start + length);
    (void)SetClipboardText(copy);
}

// Skips the rest of the current word, then the blanks: in "foo  bar" offset 1 leads to 5. From the
// last word it answers the length.
int32_t LineEditor::NextWordStart() const
{
    int32_t length = Length();
    int32_t p = std::max(0, std::min(cursor, length));
    if (p < length && !IsEditorBlank(text[size_t(p)])) {
        while (p < length && !IsEditorBlank(text[size_t(p)]))
            ++p;
    }
    while (p < length && IsEditorBlank(text[size_t(p)]))
        ++p;
    return p;
}

int32_t LineEditor::PreviousWordStart() const
{
    int32_t p = std::max(0, std::min(cursor, Length()));
    // Stepping back first lets a cursor already at a word's start reach the word before: in "foo
    // bar" offset 4 leads to 0, and offset 7 to 4.
    if (p > 0)
        --p;
    while (p > 0 && IsEditorBlank(text[size_t(p)]))
        --p;
    while (p > 0 && !IsEditorBlank(text[size_t(p - 1)]))
        --p;
    return p;
}

void LineEditor::NextWord()
{
    // In shift mode the anchor stays put, so the move extends the selection.
    if (!shiftSelecting)
        anchor = -1;
    cursor = NextWordStart();
}

void LineEditor::PreviousWord()
{
    if (!shiftSelecting)
        anchor = -1;
    cursor = PreviousWordStart();
}

bool LineEditor::HandleKey(int32_t key, bool ctrlHeld)
{
    switch (key) {
    case ConsoleKey::kBackspace:
        if (ctrlHeld) {
            // The start is computed before the erase, since it depends on the text and cursor as
            // they were.
            int32_t start = PreviousWordStart();
            Erase(start, cursor);
            cursor = start;
        } else if (!DeleteSelection() && cursor > 0) {
            Erase(cursor - 1, cursor);
            --cursor;
        }
        break;
    case ConsoleKey::kDelete:
        if (ctrlHeld)
            Erase(cursor, NextWordStart());
        else if (!DeleteSelection())
            Erase(cursor, cursor + 1);
        break;
    // A, C and X are reported as consumed even without Ctrl, though they then change nothing here.
    case ConsoleKey::kA:
        if (ctrlHeld) {
            anchor = 0;
            cursor = Length();
            // Leaving shift mode makes the next plain arrow collapse the selection instead of
            // extending it.
            shiftSelecting = false;
        }
        return true;
    case ConsoleKey::kC:
        if (ctrlHeld)
            CopySelection();
        return true;
    case ConsoleKey::kX:
        if (ctrlHeld) {
            CopySelection();
            (void)DeleteSelection();
        }
        return true;
    case ConsoleKey::kHome:
    case ConsoleKey::kEnd:
        cursor = key == ConsoleKey::kHome ? 0 : Length();
        if (!shiftSelecting)
            anchor = -1;
        return true;
    case ConsoleKey::kRight:
        if (ctrlHeld) {
            NextWord();
        } else if (shiftSelecting) {
            if (cursor < Length())
                ++cursor;
        } else {
            // A plain arrow collapses a selection to its edge without a further step: with anchor
            // 2 and cursor 5, Right gives 5 and Left gives 2.
            if (HasSelection())
                cursor = std::max(cursor, anchor);
            else if (cursor < Length())
                ++cursor;
            anchor = -1;
        }
        return true;
    case ConsoleKey::kLeft:
        if (ctrlHeld) {
            PreviousWord();
        } else if (shiftSelecting) {
            if (cursor > 0)
                --cursor;
        } else {
            if (HasSelection())
                cursor = std::min(cursor, anchor);
            else if (cursor > 0)
                --cursor;
            anchor = -1;
        }
        return true;
    case ConsoleKey::kLeftShift:
        shiftSelecting = true;
        // An existing anchor is kept, so pressing Shift again extends the old selection. The key
        // is reported as not consumed.
        if (anchor == -1)
            anchor = cursor;
        return false;
    default:
        return false;
    }
    // Text edits leave no anchor outside the shortened text.
    if (anchor > Length())
        anchor = Length();
    return true;
}

} // namespace hvn
