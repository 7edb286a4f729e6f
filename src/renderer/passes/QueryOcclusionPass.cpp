/*
 * Draws buckets 0 to 3 and 6 against a depth buffer and then makes the occlusion image from that
 * depth. UpdateDepthMode picks where the depth comes from, Prepare attaches, makes or drops
 * buffers to match, and Draw relies on the result, so they must run in that order. The depth is
 * either the scene's, attached to the shared frame buffer, or one the pass acquires for itself.
 */
#include "renderer/passes/RendererPasses.h"

#include "gl/FrameBuffer.h"
#include "gl/GlEnums.h"
#include "gl/GpuTexture.h"
#include "gl/RenderDevice.h"
#include "gl/RenderTargetSet.h"
#include "renderer/FrameTargets.h"
#include "renderer/passes/PassDrawHelpers.h"
#include "renderer/passes/RenderStateScope.h"
#include "renderer/sceneview/RenderView.h"

#include <optional>

namespace hvn {

// The second frame buffer counts only when the first is null; a first one without a depth texture
// gives null.
GpuTexture* QueryOcclusionPass::SceneDepth() const
{
    FrameBuffer* scene = m_sceneFirst ? m_sceneFirst : m_sceneSecond;
    return scene ? scene->GetDepthTexture() : nullptr;
}

FrameBuffer* QueryOcclusionPass::ActiveTarget() const
{
    return m_ownDepth ? m_ownDepth.Get() : m_shared.Get();
}

// Mode 2 borrows the scene depth, 1 uses an own depth, 0 has none and Draw does nothing. Scene
// depth wins: (true, true) gives 2, (false, true) gives 1.
uint32_t QueryOcclusionPass::ChooseDepthMode(bool sceneDepth, bool ownDepthPossible)
{
    if (sceneDepth)
        return 2;
    return ownDepthPossible ? 1 : 0;
}

void QueryOcclusionPass::UpdateDepthMode()
{
    RenderDevice* device = RenderDevice::Get();
    const bool ownDepthPossible = device && !FrameTargets::DepthCandidates(device->Caps()).empty();
    m_depthMode = ChooseDepthMode(SceneDepth() != nullptr, ownDepthPossible);
}

void QueryOcclusionPass::ReleaseOwnDepth()
{
    if (!m_ownDepth)
        return;
    if (RenderTargetSet* targets = Targets())
        targets->Release(m_ownDepth);
    else
        m_ownDepth.Reset();
}

void QueryOcclusionPass::RemoveSharedDepth()
{
    if (m_shared && m_shared->GetDepthTexture())
        (void)m_shared->SetDepthAttachment(nullptr);
}

// The mode stays as it was, so the next Prepare attaches or acquires the depth again.
void QueryOcclusionPass::ReleaseOcclusion()
{
    OcclusionPass::ReleaseOcclusion();
    ReleaseOwnDepth();
    RemoveSharedDepth();
}

void QueryOcclusionPass::Prepare(Renderer* renderer, const ShaderEffectSet& effects, const RenderView& view,
                                 RenderItemLists& lists)
{
    OcclusionPass::Prepare(renderer, effects, view, lists);
    if (view.occlusionAllowed != 0)
        UpdateVisibilityFrames(lists);

    // Own depth must go first here, since ActiveTarget prefers it over the shared frame buffer.
    if (m_depthMode != 1) {
        ReleaseOwnDepth();
        if (m_depthMode == 2) {
            GpuTexture* depth = SceneDepth();
            if (m_shared && m_shared->Name() == 0) {
                // The first attachment makes the frame buffer; it waits for the render thread.
                if (depth)
                    (void)m_shared->CreateFromTexturesWithDepth(nullptr, 0, 0, 0, 0, depth);
                return;
            }
            if (m_shared && m_shared->GetDepthTexture() != depth)
                (void)m_shared->SetDepthAttachment(depth);
        } else if (m_depthMode == 0) {
            RemoveSharedDepth();
        }
        return;
    }

    if (m_ownWidth == 0 || m_ownHeight == 0)
        return;
    if (m_ownDepth) {
        GpuTexture* depth = m_ownDepth->GetDepthTexture();
        // Reused only when both sides match: an own depth of 1280 x 720 is replaced once the
        // wanted size becomes 1920 x 1080.
        if (depth && depth->Desc().width == m_ownWidth && depth->Desc().height == m_ownHeight)
            return;
    }
    ReleaseOwnDepth();
    RemoveSharedDepth();
    RenderDevice* device = RenderDevice::Get();
    RenderTargetSet* targets = Targets();
    if (!device || !targets)
        return;
    const std::vector<uint32_t> formats = FrameTargets::DepthCandidates(device->Caps());
    if (formats.empty())
        return;
    TextureDesc depthDesc;
    depthDesc.width = m_ownWidth;
    depthDesc.height = m_ownHeight;
    depthDesc.format = formats.front();
    depthDesc.samples = 1;
    m_ownDepth = targets->Acquire("OcclusionDepth", GlEnum::Texture2D, TextureDesc {}, 0, depthDesc);
    // An incomplete target is given back at once, so m_ownDepth is either usable or null, and the
    // next Prepare in this mode tries again.
    if (m_ownDepth && (m_ownDepth->Name() == 0 || !m_ownDepth->GetDepthTexture()))
        ReleaseOwnDepth();
}

void QueryOcclusionPass::Draw(Renderer* renderer, DrawState& drawState, const ShaderEffectSet& effects,
                              const RenderView& view, RenderItemLists& lists)
{
    FrameBuffer* target = ActiveTarget();
    if (m_depthMode == 0 || !target || target->Name() == 0 || !target->GetDepthTexture())
        return;
    RenderContext* context = RenderDevice::DrawContext();
    std::optional<RenderStateScope> scope;
    if (context)
        scope.emplace(*context);

    const bool occlusion = OcclusionFlag(*this, view);
    for (uint32_t bucket : {0u, 1u, 2u, 3u})
        SortAndDrawBucket(*this, renderer, drawState, effects, view, lists, bucket, occlusion);
    // Bucket 6 holds what must be tested every frame: it is never culled by an older image.
    SortAndDrawBucket(*this, renderer, drawState, effects, view, lists, 6, false);

    // Comes after the buckets because the image is made from the depth they were drawn against.
    if (IsOcclusionActiveForView(view) && m_imagePass) {
        GpuTexture* depth = m_depthMode == 1 && m_ownDepth ? m_ownDepth->GetDepthTexture() : SceneDepth();
        DrawOcclusionImage(*this, *m_imagePass, renderer, effects, view, lists, depth);
    }
}

}
