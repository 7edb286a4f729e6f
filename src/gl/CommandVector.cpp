/*
 * Stores commands in raw aligned memory, building and destroying each record by hand, so that just
 * the first `m_size` slots hold live objects.
 */
#include "gl/CommandVector.h"

#include <new>

namespace hvn {

namespace {

RenderCommand* AllocateRecords(size_t count)
{
    return static_cast<RenderCommand*>(
        ::operator new(count * sizeof(RenderCommand), std::align_val_t(alignof(RenderCommand))));
}

void FreeRecords(RenderCommand* records)
{
    ::operator delete(records, std::align_val_t(alignof(RenderCommand)));
}

}

CommandVector::~CommandVector()
{
    Clear();
    if (m_records)
        FreeRecords(m_records);
}

void CommandVector::Push(uint64_t generation, const CommandPayload& payload)
{
    if (m_size == m_capacity) {
        GrowAndPush(generation, payload);
        return;
    }
    new (m_records + m_size) RenderCommand {generation, payload};
    ++m_size;
}

void CommandVector::GrowAndPush(uint64_t generation, const CommandPayload& payload)
{
    // Capacity runs 1, 2, 4, 8, which keeps the average cost of a push constant.
    size_t capacity = m_size == 0 ? 1 : 2 * m_size;
    RenderCommand* records = AllocateRecords(capacity);
    for (size_t i = 0; i < m_size; ++i)
        new (records + i) RenderCommand(m_records[i]);
    // Built before the old records are destroyed, since `payload` may refer to one of them.
    new (records + m_size) RenderCommand {generation, payload};
    for (size_t i = 0; i < m_size; ++i)
        m_records[i].~RenderCommand();
    if (m_records)
        FreeRecords(m_records);
    m_records = records;
    m_capacity = capacity;
    ++m_size;
}

// Keeps the memory and its capacity, so the next frame can record without allocating until it
// outgrows them.
void CommandVector::Clear()
{
    for (size_t i = 0; i < m_size; ++i)
        m_records[i].~RenderCommand();
    m_size = 0;
}

}
