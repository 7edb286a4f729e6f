/*
 * Tracks the GL names held by the recycle pools in one shared set and supplies staging buffers for
 * texture uploads, from the pool if possible and otherwise newly created.
 */
#include "gl/RecyclePools.h"

#include <GL/glew.h>

#include <unordered_set>

namespace hvn {

namespace {

std::unordered_set<uint32_t>& PooledNames()
{
    static std::unordered_set<uint32_t> names;
    return names;
}

}

bool RecyclePoolTable::Insert(uint32_t name)
{
    // Answers false when the name was already present, leaving the set unchanged.
    return PooledNames().insert(name).second;
}

void RecyclePoolTable::Erase(uint32_t name)
{
    PooledNames().erase(name);
}

bool RecyclePoolTable::Contains(uint32_t name)
{
    return PooledNames().count(name) != 0;
}

bool PixelUnpackBufferPool::Acquire(GpuBuffer& record, uint32_t size)
{
    RenderDevice* device = RenderDevice::Get();
    // The swapped argument order selects the base pool's Acquire, so this is no recursion.
    if (device && Instance().Acquire(size, record)) {
        record.SetSize(size);
        return true;
    }
    uint32_t flags = device && device->Caps().bufferRecycling ? GpuBuffer::kDynamic | GpuBuffer::kUntracked
                                                               : GpuBuffer::kDynamic;
    return record.CreateGLBuffer(GL_PIXEL_UNPACK_BUFFER, GL_STATIC_DRAW, GL_STREAM_DRAW, size, flags, nullptr);
}

void PixelUnpackBufferPool::ReleasePooled(GpuBuffer& buffer)
{
    buffer.DeleteGLName(GL_PIXEL_UNPACK_BUFFER);
}

}
