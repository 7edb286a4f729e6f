#include "script/LookupIndexCache.h"

#include "core/HeapShared.h"

namespace hvn {

SharedPtr<const TableColumnIndex> LookupIndexCache::Get(int32_t id)
{
    if (SharedPtr<const TableColumnIndex>* found = m_indexes.Find(id))
        return *found;
    const std::span<const uint8_t> data = m_files ? m_files(id) : std::span<const uint8_t>();
    if (data.empty())
        return {};
    SharedPtr<TableColumnIndex> index = MakeHeapShared<TableColumnIndex>();
    if (!index || !index->Build(data))
        return {};
    ++m_builds;
    m_indexes.Insert(id, index);
    return index;
}

} // namespace hvn
