/*
 * Keeps groups in memory within a byte budget and an age limit. A list holds the entries, most
 * recently used first, and a map leads from a key to its list node. Inserting and finding put an
 * entry at the front with the current tick, so the budget evicts from the back and ageing starts
 * there. Every single removal goes through Unlink, which gives the cost back and saves nodes,
 * entries and blocks for later inserts.
 */
#include "archive/GroupCache.h"

#include "archive/ArchiveIndex.h"
#include "archive/GroupLayout.h"
#include "archive/SpareNodes.h"
#include "core/HeapShared.h"

namespace hvn {

namespace {

// The map starts with room for this many groups so that ordinary use never rehashes.
constexpr size_t InitialBuckets = 4097;

} // namespace

// A budget limit of 0 turns the byte accounting off; entries then leave by age, replacement or
// removal.
GroupCache::GroupCache(int32_t budgetLimit, int32_t ageLimit)
    : m_ageLimit(ageLimit)
    , m_budgetLimit(budgetLimit)
    , m_remaining(budgetLimit)
{
    m_map.reserve(InitialBuckets);
}

bool GroupCache::Insert(uint8_t archive, uint32_t group, int32_t version, int32_t crc, DataBlockRef data)
{
    if (group >= ArchiveIndex::MaxGroupIdLimit || !data)
        return false;
    const uint64_t key = KeyOf(archive, group);
    // The old entry goes first, so its cost is back before the new one is charged. It stays gone
    // even when the insert then fails.
    Erase(key);
    // A block that holds a message's memory keeps all of it alive, not only the bytes it shows.
    const size_t bytes = data->IsHeld() ? data->HeldBytes() : data->Size();
    if (bytes > size_t(INT32_MAX))
        return false;
    const int32_t cost = int32_t(bytes);
    if (m_budgetLimit != 0) {
        if (cost > m_budgetLimit)
            return false;
        m_remaining -= cost;
        // With a limit of 100, 10 remaining and a cost of 30, the balance falls to -20; evicting a
        // last entry of cost 25 brings it to 5. As the cost is within the limit, an emptied list
        // always leaves room.
        while (m_remaining < 0 && !m_recency.empty())
            Unlink(std::prev(m_recency.end()));
    }
    SharedPtr<GroupCacheEntry> entry;
    if (!m_spareEntries.empty()) {
        entry = std::move(m_spareEntries.back());
        m_spareEntries.pop_back();
        *entry = GroupCacheEntry { version, crc, std::move(data) };
    } else {
        entry = MakeHeapShared<GroupCacheEntry>(GroupCacheEntry { version, crc, std::move(data) });
    }
    if (!entry) {
        // Takes back the charge made above; the entries evicted for it stay evicted.
        m_remaining += m_budgetLimit != 0 ? cost : 0;
        return false;
    }
    if (!m_spareNodes.empty()) {
        m_recency.splice(m_recency.begin(), m_spareNodes, m_spareNodes.begin());
        m_recency.front() = Node { key, std::move(entry), cost, m_ticks };
    } else {
        m_recency.push_front(Node { key, std::move(entry), cost, m_ticks });
    }
    InsertThroughSpare(m_map, m_spareKeys, key, m_recency.begin());
    return true;
}

// The block keeps its capacity and may still show its former bytes until the caller refills it.
DataBlockRef GroupCache::TakeSpareBlock()
{
    if (m_spareBlocks.empty())
        return nullptr;
    DataBlockRef block = std::move(m_spareBlocks.back());
    m_spareBlocks.pop_back();
    return block;
}

SharedPtr<GroupCacheEntry> GroupCache::Find(uint8_t archive, uint32_t group, const ArchiveIndex& index)
{
    const uint64_t key = KeyOf(archive, group);
    const auto found = m_map.find(key);
    if (found == m_map.end())
        return nullptr;
    const auto node = found->second;
    // Splicing moves the node without invalidating its iterator, so the one in the map stays
    // right.
    m_recency.splice(m_recency.begin(), m_recency, node);
    node->stamp = m_ticks;

    const GroupCacheEntry& entry = *node->entry;
    const bool valid = index.IsSingleFile()
        ? entry.version == int32_t(index.Version()) && entry.crc == int32_t(index.ExpectedCrc())
        : entry.version == index.VersionOf(group) && entry.crc == index.CrcOf(group);
    if (!valid) {
        Erase(key);
        return nullptr;
    }
    return node->entry;
}

ArchiveStatus GroupCache::ExtractFile(DataBlockRef& out, uint8_t archive, uint32_t group, uint32_t file,
                                      const ArchiveIndex& index, bool take)
{
    const auto entry = Find(archive, group, index);
    if (!entry)
        return ArchiveStatus::Pending;
    const uint32_t files = index.IsSingleFile() ? index.GroupCount() : index.FileCountOf(group);
    if (files == 1) {
        // A one-file group is handed out as the cached block itself, not a copy. After a take,
        // `out` keeps the bytes alive, and the reference in `entry` stops Unlink from recycling
        // them.
        out = entry->data;
        if (take)
            Erase(KeyOf(archive, group));
        return ArchiveStatus::Ready;
    }
    std::span<const uint8_t> bytes;
    if (!GroupFileBytes(entry->data->Bytes(), index.FileSlotOf(group, file), bytes))
        return ArchiveStatus::NotFound;
    out = MakeSharedBlock(bytes);
    return out ? ArchiveStatus::Ready : ArchiveStatus::Pending;
}

void GroupCache::Erase(uint64_t key)
{
    const auto found = m_map.find(key);
    if (found != m_map.end())
        Unlink(found->second);
}

namespace {

// Whether `ref` is the only way to the object: no other strong reference and no weak one that
// could become strong again.
template <typename T> bool OnlyHolder(const SharedPtr<T>& ref)
{
    return ref && ref.UseCount() == 1 && ref.Block()->WeakCount() == 1;
}

} // namespace

void GroupCache::Unlink(Recency::iterator node)
{
    if (m_budgetLimit != 0)
        m_remaining += node->cost;
    // Extracted rather than erased, so the map node's memory can serve a later key.
    KeepSpareNode(m_spareKeys, m_map.extract(node->key), kSpareNodes);
    SharedPtr<GroupCacheEntry> entry = std::move(node->entry);
    if (OnlyHolder(entry)) {
        // Moved out so that a spare entry doesn't keep a block alive.
        DataBlockRef data = std::move(entry->data);
        // A held block lets its keeper (a whole message) go at once; the block itself still
        // serves the next group.
        if (OnlyHolder(data) && data->IsHeld())
            data->Clear();
        if (OnlyHolder(data) && data->Capacity() <= kSpareBlockBytes && m_spareBlocks.size() < kSpareBlocks)
            m_spareBlocks.push_back(std::move(data));
        if (m_spareEntries.size() < kSpareNodes)
            m_spareEntries.push_back(std::move(entry));
    }
    if (m_spareNodes.size() < kSpareNodes)
        m_spareNodes.splice(m_spareNodes.begin(), m_recency, node);
    else
        m_recency.erase(node);
}

void GroupCache::Age()
{
    const uint64_t now = m_ticks++;
    auto node = m_recency.end();
    while (node != m_recency.begin()) {
        const auto current = std::prev(node);
        // With a limit of 3, an entry untouched since its insert survives two calls and goes on
        // the third. Stamps only grow towards the front, so the first entry young enough ends the
        // walk.
        if (int64_t(now - current->stamp + 1) < m_ageLimit)
            break;
        // An entry someone still holds stays; ageing looks on to the next more recent one.
        if (current->entry.UseCount() == 1)
            Unlink(current);
        else
            node = current;
    }
}

// Drops the spares too, and resets the balance at once instead of entry by entry. The tick count
// runs on.
void GroupCache::Clear()
{
    m_map.clear();
    m_recency.clear();
    m_spareNodes.clear();
    m_spareKeys.clear();
    m_spareEntries.clear();
    m_spareBlocks.clear();
    m_remaining = m_budgetLimit;
}

} // namespace hvn
