#pragma once

#include "audio/engine/DecoderMessages.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace hvn {

// A fixed set of reusable message blocks for the stream decoders, with heap blocks once every
// pooled one is in use. A pooled block's bytes are freed when its last reference goes, and its
// index returns to the pool. Any thread; the free list is guarded by the pool's mutex.
class StreamMessagePool {
public:
    static constexpr size_t kInputBlocks = 8;
    static constexpr size_t kResultBlocks = 2048;

    explicit StreamMessagePool(size_t blocks);
    StreamMessagePool(const StreamMessagePool&) = delete;
    StreamMessagePool& operator=(const StreamMessagePool&) = delete;

    // The process-wide pools, made on first use and kept to the end of the process, so a block
    // dropped during exit still finds its pool.
    [[nodiscard]] static StreamMessagePool& Inputs();
    [[nodiscard]] static StreamMessagePool& Results();

    // A zeroed block of n bytes, position 0, generation 0.
    [[nodiscard]] std::shared_ptr<StreamMessage> Take(size_t n);

    [[nodiscard]] size_t InUse();
    [[nodiscard]] uint64_t HeapBlocksMade() const { return m_heapBlocks.load(std::memory_order_relaxed); }
    // Whether the block is one of this pool's own.
    [[nodiscard]] bool Owns(const StreamMessage* block) const;

private:
    void Return(size_t index);

    std::vector<StreamMessage> m_blocks;
    std::mutex m_lock;
    std::vector<size_t> m_free;
    std::atomic<uint64_t> m_heapBlocks{0};
};

} // namespace hvn
