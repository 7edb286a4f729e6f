#include "gl/InstanceBufferSet.h"

#include "gl/RecyclePools.h"
#include "gl/RenderDevice.h"

#include <GL/glew.h>

namespace hvn {

namespace {

// Upload mode for a pooled buffer: no wait for the GPU (it has not read the buffer for more
// than three frames), and recorded when the main context records.
constexpr uint32_t kPooledUploadMode = 4;

}

bool InstanceBufferSet::Append(uint32_t size, const void* data)
{
    Entry& entry = m_entries.emplace_back();
    RenderDevice* device = RenderDevice::Get();
    if (device && VertexBufferPool::Instance().Acquire(size, entry.buffer)) {
        entry.buffer.SetSize(size);
        // A request without data only reserves the buffer; the caller fills it later.
        if (data != nullptr)
            entry.buffer.Upload(GL_ARRAY_BUFFER, GL_DYNAMIC_DRAW, 0, size, data, kPooledUploadMode);
        return true;
    }
    uint32_t flags = GpuBuffer::kUntracked;
    if (device && device->Caps().bufferRecycling)
        flags |= GpuBuffer::kDynamic;
    return entry.buffer.CreateGLBuffer(GL_ARRAY_BUFFER, GL_STATIC_DRAW, GL_DYNAMIC_DRAW, size, flags, data);
}

void InstanceBufferSet::Age()
{
    for (Entry& entry : m_entries)
        --entry.countdown;
    while (!m_entries.empty() && m_entries.front().countdown < 0) {
        m_entries.front().buffer.RecycleOrRelease();
        m_entries.pop_front();
    }
}

void InstanceBufferSet::Flush()
{
    for (Entry& entry : m_entries)
        entry.buffer.RecycleOrRelease();
    m_entries.clear();
}

}
