/*
 * Sets up three fixed pipeline states once and lets draw states borrow them by address.
 */
#include "shaders/FullScreenPassStates.h"

#include "gl/DrawState.h"
#include "gl/DrawStateRecords.h"
#include "gl/RenderDevice.h"

namespace hvn {

namespace {

template <typename Block>
void Stamp(StateObject<Block>& object)
{
    StampContextGeneration(object.generation);
    object.tracked = true;
}

} // namespace

FullScreenPassStates::FullScreenPassStates()
{
    // Blend keeps its default values; only the raster and depth-stencil states are changed here.
    raster.state.cullFace = 0;
    depthStencil.state.depthTest = false;
    depthStencil.state.depthWrite = false;
    depthStencil.state.depthFunction = GlEnum::Always;
    Stamp(blend);
    Stamp(raster);
    Stamp(depthStencil);
}

FullScreenPassStates::~FullScreenPassStates()
{
    blend.NotifyDestroyed(&blend.state);
    raster.NotifyDestroyed(&raster.state);
    depthStencil.NotifyDestroyed(&depthStencil.state);
}

void UseRendererPassStates(DrawState& state, const FullScreenPassStates& states)
{
    // Only addresses are stored, so a change to `states` would show in each draw state that points
    // at it.
    PipelineState& pipeline = state.MutablePipelineState();
    pipeline.blend = &states.blend.state;
    pipeline.raster = &states.raster.state;
    pipeline.depthStencil = &states.depthStencil.state;
}

} // namespace hvn
