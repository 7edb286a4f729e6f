/*
 * Resets a view to its starting values and keeps the pass list and the mask of pass ids in step.
 */
#include "renderer/sceneview/RenderView.h"

#include "gl/FrameBuffer.h"
#include "renderer/items/ViewTransforms.h"
#include "renderer/passes/RenderPass.h"

namespace hvn {

void RenderView::Init()
{
    ViewTransforms::SetIdentity(camera);
    camera.eye.w = 0.0f;
    const Matrix44 identity;
    Frustum::FromMatrices(frustum, identity, identity);
    target = nullptr;
    clearColour = {0.0f, 0.0f, 0.0f, 1.0f};
    clearFlags = kClearColour;
    depthClearValue = 1.0f;
    stencilClearValue = 0;
    while (!m_viewports.IsEmpty())
        m_viewports.PopBack();
    while (!m_passes.IsEmpty())
        m_passes.PopBack();
    depthPrepassDone = 0;
    occlusionAllowed = 0;
    occlusionMinimumExtent = 0.0f;
    occlusionEnlargeLimit = 0.0f;
    m_viewMask = 0;
    stippleClipNear = {0.0f, 0.01f};
    stippleClipFar = {0.0f, 0.01f};
    flags = 0;
    submissionFlags = 0;
    effects = ShaderEffectSet {};
}

void RenderView::AddPass(RenderPass* pass)
{
    m_passes.PushBack(pass);
    // Keeping the low five bits holds the shift within the 32-bit mask: id 3 sets 0x8, and id 35
    // would set the same bit.
    m_viewMask |= uint32_t(1) << (pass->Id() & 31);
}

void RenderView::RemoveLastPass()
{
    if (m_passes.IsEmpty())
        return;
    // Read before the pop because its id is still needed to clear the bit.
    const RenderPass* last = m_passes[m_passes.Size() - 1];
    m_passes.PopBack();
    m_viewMask &= ~(uint32_t(1) << (last->Id() & 31));
}

}
