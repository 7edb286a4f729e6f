#pragma once

#include "gl/GpuBuffer.h"

#include <cstddef>
#include <cstdint>
#include <deque>

namespace hvn {

// The vertex buffers a renderer module fills during a frame and keeps while frames that read
// them may still be in flight; they come from and go back to the vertex buffer pool. Main
// thread.
class InstanceBufferSet {
public:
    // Frames an appended buffer is kept: it goes back on the seventh aging after its append.
    static constexpr int32_t kFramesKept = 6;

    InstanceBufferSet() = default;
    ~InstanceBufferSet() { Flush(); }
    InstanceBufferSet(const InstanceBufferSet&) = delete;
    InstanceBufferSet& operator=(const InstanceBufferSet&) = delete;

    // Adds a buffer holding `size` bytes of `data`: a pooled one when the pool has one that
    // fits, else a new one. Answers whether the entry got a buffer (the entry is kept either way).
    [[nodiscard]] bool Append(uint32_t size, const void* data);
    // Once per frame: counts every entry down and hands the expired ones back to the pool.
    void Age();
    // Hands every buffer back and empties the set.
    void Flush();

    [[nodiscard]] size_t Count() const { return m_entries.size(); }
    [[nodiscard]] const GpuBuffer& Buffer(size_t index) const { return m_entries[index].buffer; }
    // The same buffer for binding as a draw's vertex stream.
    [[nodiscard]] GpuBuffer& Buffer(size_t index) { return m_entries[index].buffer; }

private:
    struct Entry {
        GpuBuffer buffer;
        int32_t countdown = kFramesKept;
    };

    // A deque keeps every entry at its address while others come and go, which recorded
    // uploads rely on.
    std::deque<Entry> m_entries;
};

}
