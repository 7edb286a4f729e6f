#include "renderer/map/MapPass.h"

#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "renderer/passes/PassDrawHelpers.h"
#include "renderer/passes/StockStates.h"
#include "renderer/sceneview/RenderView.h"

namespace hvn {

namespace {

void ApplyToContext(RenderContext* context, const BlendState* blend, const DepthStencilState* depth,
                    const RasterState* raster)
{
    if (context == nullptr)
        return;
    context->SetBlendState(blend ? *blend : BlendState {});
    context->SetDepthStencilState(depth ? *depth : DepthStencilState {});
    context->SetRasterState(raster ? *raster : RasterState {});
}

}

bool MapPass::Begin(DrawState& drawState, RenderContext& context, const ShaderEffectSet&, const RenderView& view,
                    RenderItemLists&)
{
    TargetState& target = drawState.MutableTargetState();
    target.viewports = view.Viewports();
    target.SetFrameBuffer(context, view.target.Get());

    if (FrameBuffer* frameBuffer = view.target.Get()) {
        int32_t width = 0;
        int32_t height = 0;
        TargetSize(*frameBuffer, width, height);
        ViewportRect first;
        if (!view.Viewports().IsEmpty())
            first = view.Viewports()[0];
        const bool whole = first.x == 0 && first.y == 0 && first.width == width && first.height == height;
        if (whole) {
            context.SetScissor(false, first.x, first.y, first.width, first.height);
        } else {
            target.scissors.PushBack(ScissorRect {first.x, first.y, first.width, first.height});
            context.SetScissor(true, first.x, first.y, first.width, first.height);
        }
        if ((view.clearFlags & RenderView::kClearColour) != 0)
            context.ClearColour(frameBuffer, view.clearColour[0], view.clearColour[1], view.clearColour[2],
                                view.clearColour[3]);
        const uint32_t depthStencil = view.clearFlags & (RenderView::kClearDepth | RenderView::kClearStencil);
        if (depthStencil != 0)
            context.ClearDepthStencil(frameBuffer, uint32_t(view.stencilClearValue), depthStencil,
                                      view.depthClearValue);
    }
    return true;
}

void MapPass::Draw(Renderer* renderer, DrawState& drawState, const ShaderEffectSet& effects, const RenderView& view,
                   RenderItemLists& lists)
{
    RenderDevice* device = RenderDevice::Get();
    RenderContext* context = device != nullptr ? device->MainContext() : nullptr;
    for (const Step& step : kSteps) {
        const BlendState* blend = step.blended ? StockStates::AlphaBlend() : StockStates::OpaqueRgbBlend();
        std::vector<RenderItemEntry>& entries = lists.Bucket(Id(), step.bucket).entries;
        // The map draws whole squares at once from straight above: grouping by program depth
        // buys nothing there, so the key order alone decides.
        if (!entries.empty())
            (void)SortEntriesByKey(entries.data(), entries.size());
        // Bucket 1 draws with the states bucket 0 left on the context and the state as given.
        if (step.bucket == 1) {
            lists.DrawBucket(renderer, drawState, view, step.bucket, Id(), effects);
            continue;
        }
        // The ground is wound to face the world's eye, and the map's camera straight above does
        // not share that eye's handedness: culling back faces here drops every terrain triangle and
        // leaves the buffer at its clear colour. Nothing is culled; the depth test keeps what is on top.
        const RasterState* raster = StockStates::FillNoCullNoMultisample();
        ApplyToContext(context, blend, StockStates::DepthLess(), raster);
        DrawState copy;
        copy.CopyFrom(drawState);
        PipelineState& pipeline = copy.MutablePipelineState();
        pipeline.blend = blend;
        pipeline.depthStencil = StockStates::DepthLess();
        pipeline.raster = raster;
        lists.DrawBucket(renderer, copy, view, step.bucket, Id(), effects);
        copy.Release();
    }
    if (context != nullptr)
        context->BindDefaultVertexArray();
}

void MapPass::VisitBucketSources(RenderItemLists& lists)
{
    for (uint32_t bucket = 0; bucket < RenderItemLists::kBucketsPerRow; ++bucket) {
        for (RenderItemEntry& entry : lists.Bucket(Id(), bucket).entries) {
            if (entry.source)
                entry.source->OnBucketVisit(Id(), entry.item);
        }
    }
}

}
