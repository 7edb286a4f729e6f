#include "gl/GpuFence.h"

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
    RenderDevice* device = StampContextGeneration(generation);
    if (DeviceHasSyncObjects(device)) {
        GLsync sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        if (!sync)
            return false;
        handle = reinterpret_cast<uint64_t>(sync);
    } else {
        handle = 1;
    }
    glFlush();
    return true;
}

void GpuFence::Wait() const
{
    if (!DeviceHasSyncObjects(RenderDevice::Get())) {
        glFlush();
        return;
    }
    glWaitSync(reinterpret_cast<GLsync>(handle), 0, GL_TIMEOUT_IGNORED);
}

void GpuFence::Delete()
{
    if (handle == 0)
        return;
    // The value 1 stands for "inserted without sync objects" and names no GL object.
    if (handle != 1 && DeviceHasSyncObjects(RenderDevice::Get())) {
        auto sync = reinterpret_cast<GLsync>(handle);
        if (glIsSync(sync))
            glDeleteSync(sync);
    }
    handle = 0;
}

}
