/*
 * Browses submitted lines by exchanging the typed line's edit state with savedLine. While index is
 * -1 the typed line is in the edit line; otherwise it is parked in savedLine and index names the
 * history line shown. Older parks it on the first step, and Newer and Cancel bring it back. The
 * prefix taken on that first step filters the later ones.
 */
#include "console/CommandHistory.h"

#include <algorithm>
#include <cctype>

namespace hvn {

bool CommandHistory::Matches(int32_t i) const
{
    const String& line = Line(i);
    size_t length = prefix.Length();
    if (line.Length() < length)
        return false;
    for (size_t k = 0; k < length; ++k) {
        // tolower needs a value in the unsigned char range, so bytes above 127 must not arrive as
        // negative chars.
        if (std::tolower(static_cast<unsigned char>(line[k])) != std::tolower(static_cast<unsigned char>(prefix[k])))
            return false;
    }
    return true;
}

void CommandHistory::Show(LineEditor& editLine, int32_t i)
{
    index = i;
    editLine.text.CopyAssign(Line(i));
    editLine.cursor = int32_t(editLine.text.Length());
    editLine.anchor = -1;
    editLine.shiftSelecting = false;
}

void CommandHistory::Older(LineEditor& editLine)
{
    bool began = false;
    if (index == -1) {
        prefix = editLine.text;
        // The prefix is copied before the swap, since afterwards the edit line no longer holds the
        // typed text.
        editLine.SwapEditState(savedLine);
        began = true;
    }
    if (prefix.IsEmpty()) {
        matchLength = 0;
        if (index < Count() - 1)
            Show(editLine, index + 1);
        else if (began)
            editLine.SwapEditState(savedLine); // nothing to browse: the typed line stays
        return;
    }
    // Without an older match a browse already under way stays on its current line; only one that
    // has just begun is undone.
    for (int32_t j = index + 1; j < Count(); ++j) {
        if (Matches(j)) {
            Show(editLine, j);
            matchLength = int32_t(prefix.Length());
            return;
        }
    }
    if (began)
        editLine.SwapEditState(savedLine);
}

void CommandHistory::Newer(LineEditor& editLine)
{
    if (index == -1)
        return;
    if (index == 0) {
        index = -1;
        matchLength = 0;
        editLine.SwapEditState(savedLine);
        return;
    }
    if (prefix.IsEmpty()) {
        matchLength = 0;
        Show(editLine, index - 1);
        return;
    }
    for (int32_t j = index - 1; j >= 0; --j) {
        if (Matches(j)) {
            Show(editLine, j);
            matchLength = int32_t(prefix.Length());
            return;
        }
    }
    index = -1;
    matchLength = 0;
    editLine.SwapEditState(savedLine);
}

void CommandHistory::Cancel(LineEditor& editLine)
{
    // Clearing comes before the swap: the shown history line is discarded and the typed line,
    // parked in savedLine, survives.
    editLine.Clear();
    if (index != -1)
        editLine.SwapEditState(savedLine);
    prefix.Clear();
    index = -1;
    matchLength = 0;
}

void CommandHistory::ResetBrowse()
{
    savedLine.Clear();
    prefix.Clear();
    index = -1;
    matchLength = 0;
}

void CommandHistory::Add(const String& line)
{
    // The caller must not pass a reference into lines, because the erase would change or destroy
    // it before push_back reads it.
    auto same = std::find(lines.begin(), lines.end(), line);
    if (same != lines.end())
        lines.erase(same);
    lines.push_back(line);
    index = -1;
}

} // namespace hvn
