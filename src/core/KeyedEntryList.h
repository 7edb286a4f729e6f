#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hvn {

// One keyed record of entries that a server message fills and client scripts read: 64-bit values
// and, per entry, an id, a link to another entry (-1 for none) and a list of numbers. The three
// entry vectors stay parallel: every operation changes them together. Main thread only.
class KeyedEntryRecord {
public:
    // The message adds at most this many entries to one record.
    static constexpr size_t kMaxEntries = 40;
    static constexpr int32_t kNoLink = -1;

    explicit KeyedEntryRecord(int32_t id);
    // Takes over all four vectors, leaving the other record's empty.
    KeyedEntryRecord(KeyedEntryRecord&& other) noexcept = default;
    KeyedEntryRecord& operator=(KeyedEntryRecord&& other) noexcept = default;
    KeyedEntryRecord(const KeyedEntryRecord&) = delete;
    KeyedEntryRecord& operator=(const KeyedEntryRecord&) = delete;

    [[nodiscard]] int32_t Id() const { return m_id; }
    [[nodiscard]] size_t EntryCount() const { return m_entryIds.size(); }

    // Appends an entry; false, with nothing changed, once the record holds kMaxEntries.
    [[nodiscard]] bool AddEntry(int32_t entryId, int32_t link, std::vector<int32_t> list);
    // Takes the entry at position from out and puts it at position to, the others keeping their
    // order. Both positions come from messages: either outside 0..EntryCount()-1 changes nothing
    // and answers -1; otherwise to is answered.
    [[nodiscard]] int32_t MoveEntry(int32_t from, int32_t to);

    std::vector<int64_t> values;
    [[nodiscard]] const std::vector<int32_t>& EntryIds() const { return m_entryIds; }
    [[nodiscard]] const std::vector<int32_t>& Links() const { return m_links; }
    [[nodiscard]] const std::vector<std::vector<int32_t>>& EntryLists() const { return m_entryLists; }

private:
    int32_t m_id;
    std::vector<int32_t> m_entryIds;
    std::vector<int32_t> m_links;
    std::vector<std::vector<int32_t>> m_entryLists;
};

// The application's keyed records: at most kMaxRecords, each id at most once. Main thread only.
class KeyedEntryList {
public:
    static constexpr size_t kMaxRecords = 5;

    // Moves record into the list at position (-1 appends) and answers that position. -1, with the
    // list and the record unchanged, when the list is full, the id is already listed, or the
    // position lies outside 0..Count() (positions come from messages).
    [[nodiscard]] int32_t Insert(KeyedEntryRecord&& record, int32_t position);
    // The record with this id, or null.
    [[nodiscard]] const KeyedEntryRecord* Find(int32_t id) const;
    [[nodiscard]] KeyedEntryRecord* Find(int32_t id);

    [[nodiscard]] size_t Count() const { return m_records.size(); }
    [[nodiscard]] const std::vector<KeyedEntryRecord>& Records() const { return m_records; }
    void Clear() { m_records.clear(); }

private:
    std::vector<KeyedEntryRecord> m_records;
};

} // namespace hvn
