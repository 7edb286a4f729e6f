#pragma once

#include "gl/GlObjectRecyclePool.h"
#include "gl/GpuBuffer.h"
#include "gl/IndexBuffer.h"

#include <cstdint>

namespace hvn {

// Streamed vertex buffers (GL_ARRAY_BUFFER). Main thread.
class VertexBufferPool final : public GlObjectRecyclePool<VertexBufferPool, GpuBuffer> {
public:
    static void ReleasePooled(GpuBuffer& buffer) { buffer.Release(); }
};

// Streamed element buffers of 16-bit indices. Main thread.
class IndexBufferPool final : public GlObjectRecyclePool<IndexBufferPool, IndexBuffer> {
public:
    static void ReleasePooled(IndexBuffer& buffer) { buffer.Release(); }
};

// Staging buffers of texture uploads (GL_PIXEL_UNPACK_BUFFER). Main thread.
class PixelUnpackBufferPool final : public GlObjectRecyclePool<PixelUnpackBufferPool, GpuBuffer> {
public:
    using GlObjectRecyclePool::Acquire;

    // Fills `record` (which holds no GL name) with a pooled staging buffer for `size` bytes,
    // its size set to the request, or else with a new one of exactly `size` bytes (dynamic and
    // untracked while the device recycles buffers). False only when no GL name could be made.
    [[nodiscard]] static bool Acquire(GpuBuffer& record, uint32_t size);
    static void ReleasePooled(GpuBuffer& buffer);
};

}
