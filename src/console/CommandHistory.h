#pragma once

#include "console/LineEditor.h"
#include "core/String.h"

#include <cstdint>
#include <vector>

namespace hvn {

// The lines submitted at the console, oldest first, and the state of browsing them from the
// input row: Up and Down step through the lines that start with what was typed (compared without
// case), and the typed line comes back when browsing ends.
//
// Main thread only.
class CommandHistory {
public:
    // Shows the next older line (matching the prefix typed when browsing began).
    void Older(LineEditor& editLine);
    // Shows the next newer line; past the newest the typed line returns.
    void Newer(LineEditor& editLine);
    // Puts history line i (0 = newest) into the edit line, cursor at its end.
    void Show(LineEditor& editLine, int32_t i);
    // Escape: clears the edit line and, while browsing, brings back the typed line.
    void Cancel(LineEditor& editLine);
    // Forgets the browse state without touching the edit line.
    void ResetBrowse();
    // Moves an equal line to the newest place, or appends the line; ends browsing.
    void Add(const String& line);

    [[nodiscard]] int32_t Count() const { return int32_t(lines.size()); }
    // History line i, 0 = newest.
    [[nodiscard]] const String& Line(int32_t i) const { return lines[lines.size() - 1 - size_t(i)]; }

    LineEditor savedLine;
    String prefix;
    std::vector<String> lines;
    int32_t index = -1;
    int32_t matchLength = 0;

private:
    [[nodiscard]] bool Matches(int32_t i) const;
};

} // namespace hvn
