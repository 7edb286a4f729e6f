/*
 * Builds keyed records and keeps them in a short ordered list with unique ids. Limits and
 * positions are checked before anything is changed, so a refused call leaves the record and the
 * list as they were. Entry moves apply one rotation to all three parallel vectors.
 */
#include "core/KeyedEntryList.h"

#include <algorithm>
#include <utility>

namespace hvn {

namespace {

// Room made when a record is created: the usual number of values and of entries.
constexpr size_t kReservedValues = 2;
constexpr size_t kReservedEntries = 20;

// Rotates only the range between the two positions. With A B C D, moving 0 to 2 gives B C A D, and
// moving 3 to 1 gives A D B C; equal positions change nothing.
template <typename T>
void MoveElement(std::vector<T>& items, size_t from, size_t to)
{
    if (from < to)
        std::rotate(items.begin() + std::ptrdiff_t(from), items.begin() + std::ptrdiff_t(from) + 1,
                    items.begin() + std::ptrdiff_t(to) + 1);
    else if (to < from)
        std::rotate(items.begin() + std::ptrdiff_t(to), items.begin() + std::ptrdiff_t(from),
                    items.begin() + std::ptrdiff_t(from) + 1);
}

} // namespace

KeyedEntryRecord::KeyedEntryRecord(int32_t id)
    : m_id(id)
{
    values.reserve(kReservedValues);
    m_entryIds.reserve(kReservedEntries);
    m_links.reserve(kReservedEntries);
    m_entryLists.reserve(kReservedEntries);
}

bool KeyedEntryRecord::AddEntry(int32_t entryId, int32_t link, std::vector<int32_t> list)
{
    if (m_entryIds.size() >= kMaxEntries)
        return false;
    m_entryIds.push_back(entryId);
    m_links.push_back(link);
    m_entryLists.push_back(std::move(list));
    return true;
}

int32_t KeyedEntryRecord::MoveEntry(int32_t from, int32_t to)
{
    const size_t count = m_entryIds.size();
    // Negative positions are refused before the casts to size_t, and an empty record refuses every
    // position.
    if (from < 0 || to < 0 || size_t(from) >= count || size_t(to) >= count)
        return -1;
    MoveElement(m_entryIds, size_t(from), size_t(to));
    MoveElement(m_links, size_t(from), size_t(to));
    MoveElement(m_entryLists, size_t(from), size_t(to));
    return to;
}

int32_t KeyedEntryList::Insert(KeyedEntryRecord&& record, int32_t position)
{
    if (m_records.size() >= kMaxRecords || Find(record.Id()) != nullptr)
        return -1;
    if (position == -1)
        position = int32_t(m_records.size());
    // A position equal to the size is valid and appends: with 3 records, 0 to 3 are accepted, -1
    // has become 3, and -2 is refused.
    if (position < 0 || size_t(position) > m_records.size())
        return -1;
    // Inserting shifts or reallocates the records, so pointers obtained earlier from Find must not
    // be used afterwards.
    m_records.insert(m_records.begin() + position, std::move(record));
    return position;
}

const KeyedEntryRecord* KeyedEntryList::Find(int32_t id) const
{
    for (const KeyedEntryRecord& record : m_records) {
        if (record.Id() == id)
            return &record;
    }
    return nullptr;
}

KeyedEntryRecord* KeyedEntryList::Find(int32_t id)
{
    return const_cast<KeyedEntryRecord*>(std::as_const(*this).Find(id));
}

} // namespace hvn
