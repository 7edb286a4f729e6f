/*
 * Queues a clear of the ambient-occlusion target to white as one command on the render context,
 * leaving the framebuffer binding as it was.
 */
#include "renderer/AmbientOcclusionTarget.h"

#include "gl/FrameBuffer.h"
#include "gl/GlFunctions.h"
#include "gl/GlStateShadow.h"
#include "gl/RenderContext.h"

#include <GL/glew.h>

namespace hvn {

void AmbientOcclusionTarget::ClearToWhite(RenderContext& context) const
{
    FrameBuffer* target = m_target.Get();
    if (target == nullptr)
        return;
    target->KeepAliveIn(context);
    context.Submit([target](RenderContext& current) {
        // The lambda holds a bare pointer, so the target is checked again when the command runs.
        if (!current.IsObjectLive(target))
            return;
        FrameBuffer* before = current.Shadow().currentFrameBuffer;
        current.BindFrameBuffer(target);
        current.Gl().ClearColor(1.0f, 1.0f, 1.0f, 1.0f);
        current.Gl().Clear(GL_COLOR_BUFFER_BIT);
        // The pass drawing next expects to find what it had bound.
        current.BindFrameBuffer(before);
    });
}

} // namespace hvn
