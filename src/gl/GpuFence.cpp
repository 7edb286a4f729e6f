/*
 * Orders GL work between contexts with sync objects where the device has them, and with plain
 * flushes elsewhere. Insert stores the handle that Wait and Delete later use.
 */
#include "gl/GpuFence.h"

#include "gl/GlFunctions.h"
#include "gl/RenderDevice.h"

#include <GL/glew.h>

namespace hvn {

namespace {

bool DeviceHasSyncObjects(RenderDevice* device)
{
    return device && device->Caps().syncObjects;
}

}

bool GpuFence::Insert()
{
    const GlFunctions& gl = LoadGlFunctions();
    RenderDevice* device = StampContextGeneration(generation);
    if (DeviceHasSyncObjects(device)) {
        void* sync = gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        if (!sync)
            return false;
        handle = reinterpret_cast<uint64_t>(sync);
    } else {
        handle = 1;
    }
    // A sync that another context waits on must have been flushed by its own context, or that wait
    // might never end.
    gl.Flush();
    return true;
}

void GpuFence::Wait() const
{
    const GlFunctions& gl = LoadGlFunctions();
    if (!DeviceHasSyncObjects(RenderDevice::Get())) {
        gl.Flush();
        return;
    }
    // The wait happens in the GL server, so the calling thread goes on at once.
    gl.WaitSync(reinterpret_cast<void*>(handle), 0, GL_TIMEOUT_IGNORED);
}

void GpuFence::Delete()
{
    if (handle == 0)
        return;
    // The value 1 stands for "inserted without sync objects" and names no GL object.
    if (handle != 1 && DeviceHasSyncObjects(RenderDevice::Get())) {
        const GlFunctions& gl = LoadGlFunctions();
        void* sync = reinterpret_cast<void*>(handle);
        if (gl.IsSync(sync))
            gl.DeleteSync(sync);
    }
    handle = 0;
}

}
