/*
 * Answers an index from the recently used map or builds it from its file; a failed build leaves no
 * entry, so the next request tries again.
 */
#include "script/LookupIndexCache.h"

namespace hvn {

SharedPtr<const TableColumnIndex> LookupIndexCache::Get(int32_t id)
{
    if (SharedPtr<const TableColumnIndex>* found = m_indexes.Find(id))
        return *found;
    SharedPtr<const TableColumnIndex> index =
        TableColumnIndex::BuildShared(m_files ? m_files(id) : std::span<const uint8_t>());
    if (!index)
        return {};
    ++m_builds;
    m_indexes.Insert(id, index);
    return index;
}

} // namespace hvn
