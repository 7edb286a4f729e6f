#pragma once

#include "core/String.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace hvn {

// Where the searched names come from: a type with two sources of definitions, the first with ids
// 0 .. firstCount - 1 and the second with ids 0x8000 .. 0x8000 + secondCount - 1.
class NameSearchSource {
public:
    virtual ~NameSearchSource() = default;
    [[nodiscard]] virtual int32_t FirstCount() const = 0;
    [[nodiscard]] virtual int32_t SecondCount() const = 0;
    // The definition's name and whether it may be searched; false when the definition is
    // missing (it is then listed with an empty name, not searchable).
    [[nodiscard]] virtual bool Describe(int32_t id, String& name, bool& searchable) = 0;
};

// The case-insensitive search over the names of one definition type's two sources, for the
// scripts: at most kMaxMatches ids, sorted by name. The names are read once, on the first search
// that finds the source holding any.
// Main thread only.
class NameSearch {
public:
    static constexpr int32_t kMaxMatches = 50;
    static constexpr int32_t kSecondSourceBase = 0x8000;

    explicit NameSearch(NameSearchSource& source)
        : m_source(source)
    {
    }

    // Finds the searchable entries of one source whose lower-cased name holds the lower-cased
    // text (the empty text is in every name). Answers the number of matches, their ids in the
    // result list ordered by name byte for byte (equal names in search order); or -1 with the
    // list emptied when there are more than kMaxMatches.
    [[nodiscard]] int32_t Find(const char* text, bool secondSource);

    [[nodiscard]] const std::vector<int32_t>& Results() const { return m_results; }
    [[nodiscard]] int32_t Cursor() const { return m_cursor; }
    void SetCursor(int32_t cursor) { m_cursor = cursor; }

private:
    struct Entry {
        int32_t id = 0;
        String name;
        String folded;
        bool searchable = false;
    };

    void Build();

    NameSearchSource& m_source;
    std::vector<Entry> m_entries;
    int32_t m_firstCount = 0;
    int32_t m_secondCount = 0;
    std::vector<int32_t> m_results;
    int32_t m_cursor = 0;
};

} // namespace hvn
