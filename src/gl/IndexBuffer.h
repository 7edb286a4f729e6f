#pragma once

#include "gl/GpuBuffer.h"

#include <cstdint>

namespace hvn {

// An element buffer and the type of its indices. Threads as for `GpuBuffer`.
class IndexBuffer : public GpuBuffer {
public:
    static constexpr uint32_t kNoIndexType = 0xFFFFFFFFu;

    // An empty record with a fresh generation stamp.
    IndexBuffer();
    IndexBuffer(IndexBuffer&& other) noexcept;
    IndexBuffer& operator=(IndexBuffer&& other) noexcept;
    ~IndexBuffer();

    // A static element buffer of `size` bytes holding indices of `indexType` (GL_UNSIGNED_SHORT
    // or GL_UNSIGNED_INT). On failure the index type and count stay as they were.
    [[nodiscard]] bool Create(uint32_t size, const void* data, uint32_t indexType);
    // A dynamic element buffer of 16-bit indices, which the index-buffer pool takes back.
    [[nodiscard]] bool CreateStreamed(uint32_t size, const void* data);
    // Drops the cached vertex arrays that use this index buffer, deletes its GL name and forgets
    // the index type.
    void Release();
    // Pools a dynamic buffer of 16-bit indices made in the current generation; releases others.
    // Main thread.
    void RecycleOrRelease();
    // Takes over the other record's name and its index type and count.
    void MoveAssign(IndexBuffer& source);

    [[nodiscard]] uint32_t IndexType() const { return m_indexType; }
    [[nodiscard]] uint32_t IndexCount() const { return m_indexCount; }

private:
    uint32_t m_indexType = kNoIndexType;
    uint32_t m_indexCount = 0;
};

}
