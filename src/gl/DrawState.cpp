/*
 * Manages the three parts of a draw state, taking missing ones from shared pools and returning or
 * copying them later. No ownership flag is stored: a part is owned exactly when its address lies
 * inside the pool of its kind, and Release, SetVertexLayout and CopyFrom all decide by that test.
 * TargetState's framebuffer setter, also here, derives default viewports from the colour
 * attachments.
 */
#include "gl/DrawState.h"

#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/RenderContext.h"

namespace hvn {

// The pools are never destroyed: frames a deferred context recorded but never executed still
// hold draw states when the render device goes at process exit, after function-local statics.
DrawStatePool<VertexLayout>& DrawState::LayoutPool()
{
    static auto* pool = new DrawStatePool<VertexLayout>();
    return *pool;
}

DrawStatePool<PipelineState>& DrawState::PipelinePool()
{
    static auto* pool = new DrawStatePool<PipelineState>();
    return *pool;
}

DrawStatePool<TargetState>& DrawState::TargetPool()
{
    static auto* pool = new DrawStatePool<TargetState>();
    return *pool;
}

// The pool also claims addresses of slots already freed, so a pointer must be cleared or replaced
// once its block is given back; otherwise a later Release would destroy the record twice.
bool DrawState::OwnsLayout(const VertexLayout* layout)
{
    return layout && LayoutPool().Owns(layout);
}

bool DrawState::OwnsPipeline(const PipelineState* pipeline)
{
    return pipeline && PipelinePool().Owns(pipeline);
}

bool DrawState::OwnsTarget(const TargetState* target)
{
    return target && TargetPool().Owns(target);
}

VertexLayout& DrawState::MutableVertexLayout()
{
    if (!vertexLayout) {
        vertexLayout = LayoutPool().Take();
        vertexLayout->Init();
    }
    return *vertexLayout;
}

PipelineState& DrawState::MutablePipelineState()
{
    if (!pipeline)
        pipeline = PipelinePool().Take();
    return *pipeline;
}

PipelineState& DrawState::AcquirePipelineState()
{
    KILN_ASSERT(!pipeline);
    pipeline = PipelinePool().Take();
    return *pipeline;
}

TargetState& DrawState::MutableTargetState()
{
    if (!target)
        target = TargetPool().Take();
    return *target;
}

// A pool block passed in counts as owned from here on, so no other draw state may keep it too.
void DrawState::SetVertexLayout(VertexLayout* layout)
{
    if (OwnsLayout(vertexLayout))
        (void)LayoutPool().Free(vertexLayout);
    vertexLayout = layout;
}

void DrawState::Release()
{
    // Freeing destroys the record: the layout drops its vertex-array reference, the lists give
    // their heap storage back.
    if (OwnsLayout(vertexLayout)) {
        (void)LayoutPool().Free(vertexLayout);
        vertexLayout = nullptr;
    }
    if (OwnsPipeline(pipeline)) {
        (void)PipelinePool().Free(pipeline);
        pipeline = nullptr;
    }
    if (OwnsTarget(target)) {
        (void)TargetPool().Free(target);
        target = nullptr;
    }
}

void DrawState::CopyFrom(const DrawState& source)
{
    // Releasing first would destroy the very blocks about to be copied.
    if (&source == this)
        return;
    // Blocks this state owned would otherwise be lost to their pools for good.
    Release();
    // TakeCopy may add a pool block while reading the source record; that works because growth
    // never moves records.
    vertexLayout = OwnsLayout(source.vertexLayout) ? LayoutPool().TakeCopy(*source.vertexLayout) : source.vertexLayout;
    pipeline = OwnsPipeline(source.pipeline) ? PipelinePool().TakeCopy(*source.pipeline) : source.pipeline;
    target = OwnsTarget(source.target) ? TargetPool().TakeCopy(*source.target) : source.target;
}

void TargetState::SetFrameBuffer(RenderContext& context, FrameBuffer* target)
{
    frameBuffer = target;
    if (!target || !viewports.IsEmpty())
        return;
    const FrameBuffer::TextureList& colours = target->GetColourTextures();
    if (colours.IsEmpty())
        return;
    target->KeepAliveIn(context);
    for (GpuTexture* texture : colours) {
        ViewportRect rect;
        if (texture) {
            rect.width = int32_t(texture->Desc().width);
            rect.height = int32_t(texture->Desc().height);
        }
        // A null attachment still adds a 0 x 0 entry, keeping viewport and attachment indices
        // aligned: 1280 x 720, null, 640 x 360 gives three viewports, the second empty.
        viewports.PushBack(rect);
    }
}

}
