#pragma once

#include "archive/ArchiveStatus.h"
#include "archive/DataBlock.h"

#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

namespace hvn {

class ArchiveIndex;

// One cached group: the version and CRC it had in the index when it was cached, and its data
// (in the indexed layout when it holds two or more files). Shared with callers of Find.
struct GroupCacheEntry {
    int32_t version { 0 };
    int32_t crc { 0 };
    DataBlockRef data;
};

// Recently arrived, decompressed groups kept in memory under a byte budget, so repeated file
// requests of a group need not go to the disk cache again. Every lookup validates the entry
// against the current archive index, so a new index version drops stale groups on their next
// lookup. Entries untouched for the age limit (counted in ageing passes) are dropped unless
// someone else still holds them.
//
// Main thread only; no locks.
class GroupCache {
public:
    static constexpr int32_t DefaultBudget = 64 << 20;
    static constexpr int32_t DefaultAgeLimit = 1024;

    explicit GroupCache(int32_t budgetLimit = DefaultBudget, int32_t ageLimit = DefaultAgeLimit);

    // archive | group << 8: archive ids are below 256 and group ids below 2^24.
    static constexpr uint64_t KeyOf(uint8_t archive, uint32_t group)
    {
        return uint64_t(uint32_t(archive) | group << 8);
    }

    // Stores a group, replacing any entry with the same key and evicting the least recently
    // used groups until the budget holds. False (nothing stored) for a group id of 2^24 or
    // more, a null block, or a group larger than the whole budget: such a group could never be
    // made to fit, and caching it would empty the cache for nothing.
    [[nodiscard]] bool Insert(uint8_t archive, uint32_t group, int32_t version, int32_t crc, DataBlockRef data);

    // The entry, refreshed in recency, when it is present and still matches `index`; a stale
    // entry is erased and null is answered.
    SharedPtr<GroupCacheEntry> Find(uint8_t archive, uint32_t group, const ArchiveIndex& index);

    // Ready with the file's bytes in `out`, or Pending when the group is not cached. A one-file
    // group is handed over whole without a copy (and with `take` leaves the cache); a file of a
    // multi-file group is copied out. NotFound when the group's offset table does not hold the
    // file's slot inside the group data.
    [[nodiscard]] ArchiveStatus ExtractFile(DataBlockRef& out, uint8_t archive, uint32_t group, uint32_t file,
                                            const ArchiveIndex& index, bool take);

    void Erase(uint64_t key);
    // A block that a dropped entry held and nobody else holds any more, for the next group's
    // bytes; null when there is none. The block's contents are left as they were, but a block
    // that held another owner's memory comes back empty, having let that memory go.
    [[nodiscard]] DataBlockRef TakeSpareBlock();
    // One ageing pass (one per store pump).
    void Age();
    // Drops every entry and restores the budget; the settings stay.
    void Clear();

    size_t Count() const { return m_map.size(); }
    int32_t RemainingBudget() const { return m_remaining; }
    int32_t BudgetLimit() const { return m_budgetLimit; }
    uint64_t Ticks() const { return m_ticks; }
    bool Contains(uint8_t archive, uint32_t group) const { return m_map.contains(KeyOf(archive, group)); }

private:
    struct Node {
        uint64_t key;
        SharedPtr<GroupCacheEntry> entry;
        int32_t cost;
        uint64_t stamp;
    };
    using Recency = std::list<Node>; // most recently inserted or found first
    using Lookup = std::unordered_map<uint64_t, Recency::iterator>;
    // What dropped entries leave for the next ones, at most: their list and lookup nodes, their
    // entries and (small enough) blocks when nobody else holds them. A steady stream of groups
    // through the cache then takes no heap memory per group.
    static constexpr size_t kSpareNodes = 64;
    static constexpr size_t kSpareBlocks = 2;
    static constexpr size_t kSpareBlockBytes = 1 << 20;

    void Unlink(Recency::iterator node);

    int32_t m_ageLimit;
    int32_t m_budgetLimit;
    int32_t m_remaining;
    Lookup m_map;
    Recency m_recency;
    Recency m_spareNodes;
    std::vector<Lookup::node_type> m_spareKeys;
    std::vector<SharedPtr<GroupCacheEntry>> m_spareEntries;
    std::vector<DataBlockRef> m_spareBlocks;
    uint64_t m_ticks { 0 };
};

} // namespace hvn
