/*
 * Renders one sunlight cascade's casters into its tile of the shadow atlas and, beside that,
 * builds a receiver grid from the camera's depth. Fit has to run first and leaves the light box in
 * m_fit; Prepare starts the grid job, Begin binds the target and fits the projection, and Draw
 * submits the buckets with that fitted camera. Grid jobs alternate between two slots, so the grid
 * that Prepare publishes comes from the call before.
 */
#include "renderer/shadows/ShadowCascadePass.h"

#include "core/ThreadPool.h"
#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/RenderContext.h"
#include "gl/TextureFormat.h"
#include "renderer/Renderer.h"
#include "renderer/passes/PassSet.h"
#include "renderer/passes/RendererPasses.h"
#include "renderer/passes/SceneRenderer.h"
#include "renderer/passes/StockStates.h"
#include "renderer/sceneview/RenderView.h"
#include "renderer/shadows/ShadowMapAtlas.h"
#include "shaders/BlockEffects.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"

#include <cstdio>

namespace hvn {

void ClearShadowTile(RenderContext& context, FrameBuffer* target, const ViewportRect& tile, bool colour)
{
    ViewClearRequest clear;
    clear.frameBuffer = target;
    clear.colour = {1.0f, 0.0f, 0.0f, 0.0f};
    clear.flags = RenderView::kClearDepth | (colour ? RenderView::kClearColour : 0u);
    if (target && target->GetDepthTexture() &&
        target->GetDepthTexture()->Desc().format == TextureFormatId::kDepth24Stencil8)
        clear.flags |= RenderView::kClearStencil;
    // 1.0 is the far end of the depth range, so the first caster closer than that passes the
    // less-than test set in BeginCasterDraw.
    clear.depth = 1.0f;
    ClearViewTarget(context, clear, std::span<const ViewportRect>(&tile, 1));
}

// Takes over the source state and then replaces blend, depth and raster. The returned reference
// points into state, which lets Draw change the raster between buckets without building the state
// again.
PipelineState& BeginCasterDraw(DrawState& state, const DrawState& source, const RasterState* raster)
{
    state.CopyFrom(source);
    PipelineState& pipeline = state.MutablePipelineState();
    pipeline.blend = StockStates::OpaqueBlend();
    pipeline.depthStencil = StockStates::DepthLess();
    pipeline.raster = raster;
    return pipeline;
}

ShadowCascadePass::ShadowCascadePass(int32_t cascadeIndex, ShadowMapAtlas* atlas, RenderTargetSet* targets,
                                     ThreadPool* pool)
    : OcclusionPass(kPassId, targets), m_cascadeIndex(cascadeIndex), m_atlas(atlas), m_pool(pool)
{
    std::snprintf(m_name, sizeof(m_name), "Cascade%dOcclusion", int(cascadeIndex));
}

// The jobs capture this and write into its grids, so the pass cannot go away before they end. wait
// does not rethrow a job's exception, which get would do inside a destructor.
ShadowCascadePass::~ShadowCascadePass()
{
    for (std::future<void>& job : m_jobs) {
        if (job.valid())
            job.wait();
    }
}

void ShadowCascadePass::SetUpOcclusionReadback()
{
    m_readbackConfigured = true;
}

CascadeFitSettings ShadowCascadePass::FitSettings() const
{
    CascadeFitSettings settings;
    if (m_atlas) {
        const SunlightShadowSettings& s = m_atlas->Settings();
        // The mask keeps the index within 0 to 3: cascade 5 would read entry 1.
        settings.mode = s.cascadeSettings[size_t(m_cascadeIndex & 3)];
        settings.casterDepthExtension = s.casterDepthExtension;
        settings.depthMinusOneToOne = s.depthMinusOneToOne != 0;
    }
    return settings;
}

void ShadowCascadePass::Fit(const CameraMatrices& camera, const Matrix44& sunView, float nearSplit, float farSplit)
{
    FitCascadeSlice(m_fit, camera, sunView, nearSplit, farSplit, FitSettings());
}

void ShadowCascadePass::FitProjection(const RenderItemLists& lists)
{
    const CascadeFitSettings settings = FitSettings();
    // Mode 1 shrinks the light box to the items in place, before the projection is built from it.
    // Snapping then works on that projection, so the combined transforms are set last.
    if (settings.mode == 1) {
        LightSpaceBounds items;
        GatherLightSpaceBounds(items, lists, Id(), m_fit.lightView);
        NarrowBoundsToItems(m_fit.lightBoxMin, m_fit.lightBoxMax, items);
    }
    // Bounds without width keep the projection already built.
    (void)BuildCascadeProjection(m_fit.projection, m_fit.lightBoxMin, m_fit.lightBoxMax, settings.depthMinusOneToOne);
    (void)SnapProjectionToTexels(m_fit.projection, m_fit.lightView, float(m_viewport.width));
    CameraMatrices::Set(m_fit.viewTransforms, m_fit.lightView, m_fit.projection);
}

// Double-buffers the grid jobs: the first call fills slot 0 and publishes zeros; the second fills
// slot 1 and publishes slot 0's result. Passing null drains both slots, so the next source starts
// again with zeros.
void ShadowCascadePass::RunReceiverJobs(const ReceiverSource* source)
{
    if (!source) {
        // A job may still be writing its slot: wait before forgetting it.
        for (size_t slot = 0; slot < 2; ++slot) {
            if (m_jobs[slot].valid())
                m_jobs[slot].wait();
            m_jobs[slot] = {};
            m_jobPending[slot] = false;
        }
        m_occlusionValid = false;
        m_published.cells.fill(0.0f);
        m_publishedValue = 0.0f;
        return;
    }
    m_occlusionValid = true;
    const size_t slot = size_t(m_jobSlot);
    // The slot's earlier job must be finished before its source is overwritten.
    if (m_jobs[slot].valid())
        m_jobs[slot].get();
    m_sources[slot] = *source;
    // Copied into the job, because Begin may refit m_fit while a worker is still running.
    const Matrix44 cascadeViewProjection = m_fit.viewTransforms.viewProjection;
    const int32_t dilation = m_dilationRadius;
    auto job = [this, slot, cascadeViewProjection, dilation] {
        const ReceiverSource& input = m_sources[slot];
        m_minReceiverValue[slot] =
            BuildReceiverGrid(input.depth, input.width, input.height, input.viewProjection, cascadeViewProjection,
                              dilation, m_rawGrids[slot], m_receiverGrids[slot]);
    };
    if (m_pool) {
        m_jobs[slot] = m_pool->Submit(std::move(job));
    } else {
        // Without a pool the job runs here and leaves a ready future, so both cases share the code
        // below and publish one call late.
        std::promise<void> done;
        job();
        done.set_value();
        m_jobs[slot] = done.get_future();
    }
    m_jobPending[slot] = true;
    m_jobSlot ^= 1;

    // After the flip m_jobSlot names the slot filled by the previous call; get blocks until that
    // grid is complete.
    const size_t previous = size_t(m_jobSlot);
    if (m_jobPending[previous]) {
        m_jobs[previous].get();
        m_published = m_receiverGrids[previous];
        m_publishedValue = m_minReceiverValue[previous];
    } else {
        m_published.cells.fill(0.0f);
        m_publishedValue = 0.0f;
    }
}

void ShadowCascadePass::Prepare(Renderer* renderer, const ShaderEffectSet& effects, const RenderView& view,
                                RenderItemLists& lists)
{
    m_occlusionValid = false;
    if (view.occlusionAllowed != 0)
        OcclusionPass::Prepare(renderer, effects, view, lists);
    // Each path from here ends in one RunReceiverJobs call, which gives m_occlusionValid its final
    // value.
    PassSet* passes = renderer ? renderer->Passes() : nullptr;
    if (!passes) {
        RunReceiverJobs(nullptr);
        return;
    }
    OcclusionPass& geometry = passes->geometry;
    // This choice just decides whose activity gates the grid; the depth itself comes from the
    // geometry pass in both cases.
    OcclusionPass& source = geometry.IsOcclusionActive() && geometry.HasRecentOcclusion()
                                ? static_cast<OcclusionPass&>(geometry)
                                : static_cast<OcclusionPass&>(passes->forward);
    const std::vector<float>& depth = geometry.CurrentDepth();
    // The size check keeps the job from being given fewer depth values than width times height;
    // widening to size_t first keeps that product from overflowing 32 bits.
    const bool ready = source.IsOcclusionActiveForView(view) && m_readbackConfigured && view.occlusionAllowed != 0 &&
                       !depth.empty() && geometry.HasRecentOcclusion() &&
                       depth.size() >= size_t(geometry.OcclusionWidth()) * geometry.OcclusionHeight();
    if (!ready) {
        RunReceiverJobs(nullptr);
        return;
    }
    ReceiverSource input;
    input.depth = depth;
    input.width = int32_t(geometry.OcclusionWidth());
    input.height = int32_t(geometry.OcclusionHeight());
    input.viewProjection = view.camera.viewProjection;
    RunReceiverJobs(&input);
}

bool ShadowCascadePass::Begin(DrawState& drawState, RenderContext& context, const ShaderEffectSet& /*effects*/,
                              const RenderView& view, RenderItemLists& lists)
{
    TargetState& target = drawState.MutableTargetState();
    target.SetViewports(&m_viewport, 1);
    FrameBuffer* atlasTarget = m_atlas && m_atlas->Target() ? m_atlas->Target().Get() : view.target.Get();
    target.SetFrameBuffer(context, atlasTarget);
    if (needsRender) {
        ClearShadowTile(context, atlasTarget, m_viewport, true);
    } else {
        context.SetScissor(false, m_viewport.x, m_viewport.y, m_viewport.width, m_viewport.height);
    }
    // Has to come before the copies below: it rebuilds the transforms and may narrow the box whose
    // z range gives the depth parameters.
    FitProjection(lists);
    m_viewBlock = m_fit.viewTransforms;
    const float nearDepth = m_fit.lightBoxMin.z;
    const float farDepth = m_fit.lightBoxMax.z;
    // A z range of 2 to 10 gives {20, -8, 10, 2}.
    m_depthParams = {farDepth * nearDepth, nearDepth - farDepth, farDepth, nearDepth};
    return true;
}

void ShadowCascadePass::Draw(Renderer* renderer, DrawState& drawState, const ShaderEffectSet& effects,
                             const RenderView& view, RenderItemLists& lists)
{
    // The casters are drawn with the view block Begin fitted around them, which may differ from
    // the one the view was prepared with; the block uploads only what changed.
    if (renderer != nullptr) {
        ViewTransformsBlockData block;
        SceneRenderer::FillViewTransforms(block, m_viewBlock);
        // Set after FillViewTransforms so that the cascade's own depth range is what gets written.
        block.zBufferParams = m_depthParams;
        renderer->Effects().EffectAs<ViewTransformsEffect>(kEffectViewTransforms).WriteBlock(block);
    }
    // Items that combine their own matrix with the view's camera (mesh parts) take it from the
    // view they are drawn with: that is the fitted camera too, or they would land in the tile
    // through the camera the view was set up with and be looked up through this one.
    RenderView fitted = view;
    fitted.camera = m_viewBlock;
    DrawState state;
    PipelineState& pipeline =
        BeginCasterDraw(state, drawState, m_atlas ? &m_atlas->RasterStates()[1] : StockStates::CullFront());
    const bool occlusion = m_occlusionValid;
    auto visible = [this, &view](const OrientedBox& box) { return TestBox(box, view, 1.0f); };
    // Only the first bucket is given the occlusion test, and that test takes the original view
    // rather than the fitted one.
    SortBucket(renderer, state, effects, fitted, lists, kDrawnBuckets[0], occlusion, visible);
    pipeline.raster = m_atlas ? &m_atlas->RasterStates()[0] : StockStates::FillNoCullNoMultisample();
    for (size_t i = 1; i < kDrawnBuckets.size(); ++i)
        SortBucket(renderer, state, effects, fitted, lists, kDrawnBuckets[i]);
    state.Release();
}

}
