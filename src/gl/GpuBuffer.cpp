#include "gl/GpuBuffer.h"

#include "gl/GlFunctions.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"

#include <GL/glew.h>

namespace hvn {

namespace {

// The calling thread's own context's table, so that a context's replaced functions apply.
const GlFunctions& CallingThreadGl()
{
    if (RenderContext* context = RenderDevice::CurrentThreadContext())
        return context->Gl();
    return LoadGlFunctions();
}

bool IsReadUsage(uint32_t usage)
{
    return usage == GL_STREAM_READ || usage == GL_STATIC_READ || usage == GL_DYNAMIC_READ;
}

// Immutable storage is slower than mutable storage on AMD's and NVIDIA's drivers.
bool UsesImmutableStorage(const RenderDevice* device)
{
    if (!device)
        return false;
    const DeviceCapabilities& caps = device->Caps();
    return caps.bufferStorage && caps.mapBufferRange && caps.vendor != GpuVendor::AMD &&
           caps.vendor != GpuVendor::NVIDIA;
}

}

GpuBuffer::~GpuBuffer()
{
    Release();
}

bool GpuBuffer::CreateGLBuffer(uint32_t target, uint32_t usage, uint32_t dynamicUsage, uint32_t size, uint32_t flags,
                               const void* data)
{
    tracked = (flags & kUntracked) == 0;
    const GlFunctions& gl = CallingThreadGl();
    RenderDevice* device = RenderDevice::Get();
    uint32_t name = 0;
    gl.GenBuffers(1, &name);
    if (name != 0) {
        gl.BindBuffer(target, name);
        uint32_t hint = (flags & kDynamic) != 0 ? dynamicUsage : usage;
        if (UsesImmutableStorage(device)) {
            // Read-back stores are only mapped for reading. Every other store may be written
            // after creation (uploads fall back to glBufferSubData when mapping fails), which an
            // immutable store allows only with the dynamic-storage bit.
            uint32_t storage = IsReadUsage(hint) ? GL_MAP_READ_BIT : GL_DYNAMIC_STORAGE_BIT | GL_MAP_WRITE_BIT;
            gl.BufferStorage(target, static_cast<intptr_t>(size), data, storage);
        } else {
            gl.BufferData(target, static_cast<intptr_t>(size), data, hint);
        }
        gl.BindBuffer(target, 0);
    }
    RenderContext* main = device ? device->MainContext() : nullptr;
    generation = main ? main->Generation() : 2;
    m_name = name;
    m_size = size;
    m_capacity = size;
    m_flags = flags;
    if (name != 0 && tracked && main)
        main->ForgetDestroyed(this);
    return name != 0;
}

void GpuBuffer::Release()
{
    if (m_name == 0)
        return;
    NotifyDestroyed(this);
    if (RenderDevice::Get())
        CallingThreadGl().DeleteBuffers(1, &m_name);
    m_name = 0;
    m_size = 0;
    m_capacity = 0;
}

}
