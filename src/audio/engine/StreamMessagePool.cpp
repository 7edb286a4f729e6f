/*
 * Lends message blocks by index: Take pops a free index under the lock and wraps its block in a
 * shared pointer whose deleter calls Return, which pushes the index back. With no index free, Take
 * makes a heap block that never joins the pool.
 */
#include "audio/engine/StreamMessagePool.h"

namespace hvn {

StreamMessagePool::StreamMessagePool(size_t blocks)
{
    m_blocks.reserve(blocks);
    m_free.reserve(blocks);
    for (size_t i = 0; i < blocks; ++i) {
        // Heap storage: a block is filled on one thread and released on another.
        m_blocks.emplace_back(ByteArray::Storage::Heap);
        m_free.push_back(blocks - 1 - i);
    }
}

StreamMessagePool& StreamMessagePool::Inputs()
{
    static StreamMessagePool* pool = new StreamMessagePool(kInputBlocks);
    return *pool;
}

StreamMessagePool& StreamMessagePool::Results()
{
    static StreamMessagePool* pool = new StreamMessagePool(kResultBlocks);
    return *pool;
}

std::shared_ptr<StreamMessage> StreamMessagePool::Take(size_t n)
{
    size_t index = m_blocks.size();
    {
        std::lock_guard lock(m_lock);
        if (!m_free.empty()) {
            index = m_free.back();
            m_free.pop_back();
        }
    }
    // Still the block count, which is no valid index, when the free list was empty.
    if (index == m_blocks.size()) {
        m_heapBlocks.fetch_add(1, std::memory_order_relaxed);
        auto block = std::make_shared<StreamMessage>(ByteArray::Storage::Heap);
        block->Resize(n);
        return block;
    }
    StreamMessage* block = &m_blocks[index];
    block->Resize(n);
    block->generation = 0;
    // The deleter holds a plain pointer to the pool, so the pool must outlive its lent blocks.
    return std::shared_ptr<StreamMessage>(block, [this, index](StreamMessage*) { Return(index); });
}

void StreamMessagePool::Return(size_t index)
{
    // Emptied before the index is published: after the push another thread may take this block.
    m_blocks[index].Resize(0);
    std::lock_guard lock(m_lock);
    m_free.push_back(index);
}

size_t StreamMessagePool::InUse()
{
    std::lock_guard lock(m_lock);
    return m_blocks.size() - m_free.size();
}

bool StreamMessagePool::Owns(const StreamMessage* block) const
{
    return !m_blocks.empty() && block >= &m_blocks.front() && block <= &m_blocks.back();
}

} // namespace hvn
