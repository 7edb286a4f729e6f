/*
 * Answers substring searches over the names of one definition type's two sources. Build stores
 * each name with a lower-cased twin in one array, the first source ahead of the second, and Find
 * scans the part it is asked for. Each search replaces the result list and rewinds the cursor.
 */
#include "definitions/NameSearch.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace hvn {

namespace {

// Folds the ASCII letters A to Z; other bytes pass unchanged, so the length is kept.
String Folded(std::string_view text)
{
    String out;
    for (char c : text) {
        const char lower = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        out.Append(&lower, &lower + 1);
    }
    return out;
}

} // namespace

void NameSearch::Build()
{
    m_firstCount = std::max(0, m_source.FirstCount());
    m_secondCount = std::max(0, m_source.SecondCount());
    m_entries.clear();
    m_entries.reserve(size_t(m_firstCount) + size_t(m_secondCount));
    auto add = [this](int32_t id) {
        Entry entry;
        entry.id = id;
        // A missing definition still gets an entry: Find splits the sources by index, so each id
        // must hold its place. The reset drops whatever a failed Describe wrote.
        if (!m_source.Describe(id, entry.name, entry.searchable)) {
            entry.name = String();
            entry.searchable = false;
        }
        entry.folded = Folded(std::string_view(entry.name.CStr(), entry.name.Length()));
        m_entries.push_back(std::move(entry));
    };
    for (int32_t id = 0; id < m_firstCount; ++id)
        add(id);
    for (int32_t id = 0; id < m_secondCount; ++id)
        add(kSecondSourceBase + id);
}

int32_t NameSearch::Find(const char* text, bool secondSource)
{
    // An empty cache is built again: the source may not have been loaded at the first search.
    if (m_entries.empty())
        Build();
    const String wanted = Folded(text != nullptr ? std::string_view(text) : std::string_view());
    const std::string_view needle(wanted.CStr(), wanted.Length());
    // With counts 3 and 2, the first source is entries 0 to 2 and the second 3 to 4.
    const size_t begin = secondSource ? size_t(m_firstCount) : 0;
    const size_t end = secondSource ? m_entries.size() : size_t(m_firstCount);
    std::vector<const Entry*> matches;
    for (size_t i = begin; i < end; ++i) {
        const Entry& entry = m_entries[i];
        if (!entry.searchable)
            continue;
        if (std::string_view(entry.folded.CStr(), entry.folded.Length()).find(needle) == std::string_view::npos)
            continue;
        // Checked before the push, so 50 matches pass and the 51st empties the list.
        if (int32_t(matches.size()) == kMaxMatches) {
            m_results.clear();
            m_cursor = 0;
            return -1;
        }
        matches.push_back(&entry);
    }
    // The unfolded names are compared, so "Zebra" precedes "apple"; a name that begins another
    // comes before it.
    std::stable_sort(matches.begin(), matches.end(), [](const Entry* a, const Entry* b) {
        const size_t common = std::min(a->name.Length(), b->name.Length());
        const int order = std::memcmp(a->name.CStr(), b->name.CStr(), common);
        return order != 0 ? order < 0 : a->name.Length() < b->name.Length();
    });
    m_results.clear();
    for (const Entry* entry : matches)
        m_results.push_back(entry->id);
    m_cursor = 0;
    return int32_t(matches.size());
}

} // namespace hvn
