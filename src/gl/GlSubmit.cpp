/*
 * Decides which context a GL call reaches, and protects vertex arrays from stray buffer binds.
 * Operations go to the main context first and to the calling thread's live one only when there is
 * no main context.
 */
#include "gl/GlSubmit.h"

#include "gl/GlFunctions.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/VertexArray.h"

#include <GL/glew.h>

namespace hvn {

const GlFunctions& CallingThreadGl()
{
    if (RenderContext* context = RenderDevice::CurrentThreadContext())
        return context->Gl();
    return LoadGlFunctions();
}

void SubmitToMainContext(CommandPayload& payload)
{
    RenderDevice* device = RenderDevice::Get();
    if (!device)
        return;
    if (RenderContext* main = device->MainContext()) {
        main->Submit(payload);
        return;
    }
    RenderContext* current = RenderDevice::CurrentThreadContext();
    if (current && current->IsLive())
        payload.Invoke(*current);
}

// The element buffer binding is part of the bound vertex array object, so binding another one
// would alter the array a draw set up.
bool NeedsVertexArrayGuard(uint32_t target)
{
    if (target != GL_ARRAY_BUFFER && target != GL_ELEMENT_ARRAY_BUFFER)
        return false;
    RenderDevice* device = RenderDevice::Get();
    RenderContext* main = device ? device->MainContext() : nullptr;
    return main && main->IsOwnerThread() && main->IsLive();
}

void ApplyVertexArrayGuard(uint32_t target)
{
    if (!NeedsVertexArrayGuard(target))
        return;
    RenderDevice* device = RenderDevice::Get();
    RenderContext* context = RenderDevice::CurrentThreadContext();
    // The device needs no null check here: the guard is only needed when a device with a main
    // context exists.
    if (!context || !device->Caps().vertexArrayObjects)
        return;
    if (context->Shadow().defaultVertexArray.name != 0)
        VertexArray::Bind(*context);
}

}
