/*
 * Hands out request records from a fixed array through a stack of free pointers, and falls back to
 * counted heap records when the stack is empty.
 */
#include "archive/GroupRequest.h"

namespace hvn {

GroupRequestPool::GroupRequestPool()
{
    m_free.reserve(Capacity);
    // Filled backwards so that Take, which pops the back, hands out record 0 first.
    for (size_t i = Capacity; i-- > 0;)
        m_free.push_back(&m_records[i]);
}

GroupRequestPool::~GroupRequestPool() = default;

GroupRequest* GroupRequestPool::Take()
{
    if (m_free.empty()) {
        ++m_heapCount;
        return new GroupRequest;
    }
    GroupRequest* request = m_free.back();
    m_free.pop_back();
    *request = GroupRequest {};
    return request;
}

void GroupRequestPool::Give(GroupRequest* request)
{
    if (!request)
        return;
    bool pooled = request >= m_records.data() && request < m_records.data() + Capacity;
    if (!pooled) {
        --m_heapCount;
        delete request;
        return;
    }
    request->digest.reset();
    m_free.push_back(request);
}

} // namespace hvn
