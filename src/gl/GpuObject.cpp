/*
 * Marks a tracked object as destroyed on a deferred main context when a thread other than its
 * owner destroys it.
 */
#include "gl/GpuObject.h"

#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"

namespace hvn {

void GpuObject::NotifyDestroyed(const void* key) const
{
    if (!tracked)
        return;
    RenderDevice* device = RenderDevice::Get();
    RenderContext* main = device ? device->MainContext() : nullptr;
    if (!main || !main->IsDeferred() || main->IsOwnerThread())
        return;
    main->MarkObjectDestroyed(key);
}

}
