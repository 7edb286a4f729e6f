/*
 * Serves column indexes from the cache, building an index on a miss and storing only a successful
 * one.
 */
#include "script/TableColumnIndexCache.h"

namespace hvn {

SharedPtr<const TableColumnIndex> TableColumnIndexCache::Get(int32_t reference)
{
    // Reference 0x5123 gives key 0x512, table 5 and column 0x12 (18); position 3 is dropped.
    int32_t key = reference >> 4;
    if (SharedPtr<const TableColumnIndex>* found = m_indexes.Find(key))
        return *found;
    int32_t tableId = reference >> 12;
    int32_t column = key & 0xff;
    if (m_source == nullptr || column >= kColumnSlots)
        return {};
    SharedPtr<const TableColumnIndex> index = TableColumnIndex::BuildShared(m_source->ColumnData(tableId, column));
    if (!index)
        return {};
    ++m_builds;
    m_indexes.Insert(key, index);
    return index;
}

} // namespace hvn
