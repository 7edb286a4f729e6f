// The console-level keys of the input row, the paste, and the persisted history.
#include "console/Console.h"

#include "console/Clipboard.h"
#include "core/InputState.h"

#include <algorithm>
#include <string>
#include <vector>

namespace hvn {

namespace {

// The history keeps at most this many lines in its store, under the keys "0" (newest) upward.
constexpr int32_t kStoredHistoryLines = 100;

// Accepting both characters lets Paste treat "\r\n" as a single break, because it skips runs of
// them.
bool IsLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

} // namespace

// Answers whether the key was consumed. The match popup is asked first, so while it takes a key
// the input row does not see it.
bool Console::HandleKey(int32_t key)
{
    if (HandleMatchPopupKey(key))
        return true;
    bool ctrl = IsKeyDown(ConsoleKey::kLeftCtrl);
    switch (key) {
    case ConsoleKey::kTab:
        // Only sets a flag; no completion is done during the key event.
        m_completionRequested = true;
        return true;
    case ConsoleKey::kEnter:
        if (!m_editLine.text.IsEmpty()) {
            // Queued before the clear, which would otherwise empty the text first. The -1 keeps
            // Execute from putting a source position before an error.
            EnqueueLine(m_editLine.text, String(), -1);
            m_editLine.Clear();
        }
        return true;
    case ConsoleKey::kEscape:
        m_history.Cancel(m_editLine);
        return true;
    case ConsoleKey::kC:
        // With an empty input row Ctrl+C copies the whole output, otherwise the selection in the
        // row. Both C and V answer false even when they acted.
        if (ctrl) {
            if (m_editLine.text.IsEmpty())
                (void)CopyAllLines();
            else
                m_editLine.CopySelection();
        }
        return false;
    case ConsoleKey::kV:
        if (ctrl)
            Paste();
        return false;
    case ConsoleKey::kPageUp:
    case ConsoleKey::kPageDown:
        if (PageKeysBrowseHistory()) {
            if (key == ConsoleKey::kPageUp)
                m_history.Older(m_editLine);
            else
                m_history.Newer(m_editLine);
        } else {
            ScrollPage(key);
        }
        return true;
    case ConsoleKey::kUp:
        m_history.Older(m_editLine);
        return true;
    case ConsoleKey::kDown:
        m_history.Newer(m_editLine);
        return true;
    default:
        return m_editLine.HandleKey(key, ctrl);
    }
}

// Text without inner line breaks goes into the input row at the cursor. Text with several lines is
// queued for execution instead, without waiting for Enter, and the row stays as it was.
void Console::Paste()
{
    String text;
    (void)GetClipboardText(text);
    // One trailing line end is dropped, '\n' before '\r' to match "\r\n". A copied "foo\r\n" is
    // thus inserted as "foo" and not run.
    size_t length = text.Length();
    if (length > 0 && text[length - 1] == '\n')
        --length;
    if (length > 0 && text[length - 1] == '\r')
        --length;
    const char* first = text.Begin();
    const char* last = first + length;
    if (std::find_if(first, last, IsLineEnd) != last) {
        // Several lines run one per tick, like a script.
        static const String kSource("Clipboard");
        int32_t number = 0;
        const char* p = first;
        // Empty lines are skipped and not counted: in "a\n\nb" the b is number 2.
        while (p < last) {
            while (p < last && IsLineEnd(*p))
                ++p;
            const char* end = std::find_if(p, last, IsLineEnd);
            // Fails when only line ends were left, so a trailing break queues nothing.
            if (end > p)
                EnqueueLine(String(p, end), kSource, ++number);
            p = end;
        }
        return;
    }
    (void)m_editLine.DeleteSelection();
    // The selection state is dropped before the insertion, since the anchor belonged to the text
    // just deleted.
    m_editLine.anchor = -1;
    m_editLine.shiftSelecting = false;
    m_editLine.InsertAtCursor(first, last);
}

void Console::SaveHistory(SettingsStore& store)
{
    int32_t stored = 0;
    for (int32_t i = 0; i < m_history.Count() && stored < kStoredHistoryLines; ++i) {
        const String& line = m_history.Line(i);
        const char* first = line.Begin();
        const char* word = first;
        while (word < line.End() && *word != ' ' && *word != '\t')
            ++word;
        // Lines of commands that take credentials never reach the disk.
        if (IsSensitiveName(first, word, nullptr))
            continue;
        // Numbered by lines stored, not by i, because LoadHistory stops at the first missing key.
        // If the second of three lines is left out, the others get keys "0" and "1" with no gap.
        std::string key = std::to_string(stored);
        (void)store.SetBytes(key, line.Begin(), line.Length());
        ++stored;
    }
    m_historyDirty = false;
}

// Adds to the lines already held and treats the loaded ones as newer, so it belongs before any
// line is entered. It fills the list directly and leaves m_historyDirty alone.
void Console::LoadHistory(SettingsStore& store)
{
    std::vector<String> loaded;
    for (int32_t k = 0; k < kStoredHistoryLines; ++k) {
        std::string key = std::to_string(k);
        uint64_t size = store.GetValueSize(key);
        if (size == 0)
            break;
        // The buffer has one zero byte more than the value. For a size of 5 it holds 6, and the
        // smaller of length and size below keeps that extra byte out of the line.
        std::string buffer(size + 1, '\0');
        uint64_t length = buffer.size();
        if (!store.GetValue(buffer.data(), length, key))
            break;
        loaded.emplace_back(buffer.data(), buffer.data() + std::min<uint64_t>(length, size));
    }
    // The store holds the newest first; the history keeps the oldest first.
    for (auto line = loaded.rbegin(); line != loaded.rend(); ++line)
        m_history.lines.push_back(std::move(*line));
}

} // namespace hvn
