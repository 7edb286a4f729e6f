#include "script/TableColumnIndexCache.h"

#include "core/HeapShared.h"

namespace hvn {

SharedPtr<const TableColumnIndex> TableColumnIndexCache::Get(int32_t reference)
{
    int32_t key = reference >> 4;
    auto found = m_byKey.find(key);
    if (found != m_byKey.end()) {
        m_nodes.splice(m_nodes.begin(), m_nodes, found->second);
        return found->second->index;
    }
    int32_t tableId = reference >> 12;
    int32_t column = key & 0xff;
    if (m_source == nullptr || column >= kColumnSlots)
        return {};
    std::span<const uint8_t> data = m_source->ColumnData(tableId, column);
    if (data.empty())
        return {};
    SharedPtr<TableColumnIndex> index = MakeHeapShared<TableColumnIndex>();
    if (!index || !index->Build(data))
        return {};
    ++m_builds;
    if (m_capacity != 0) {
        while (m_nodes.size() >= m_capacity) {
            m_byKey.erase(m_nodes.back().key);
            m_nodes.pop_back();
        }
    }
    m_nodes.push_front(Node { key, index });
    m_byKey[key] = m_nodes.begin();
    return index;
}

} // namespace hvn
