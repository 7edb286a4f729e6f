#include "shaders/PostProcessEffect.h"

#include "gl/DrawState.h"
#include "gl/PredefinedStates.h"
#include "gl/RenderDevice.h"
#include "gl/ShaderProgram.h"
#include "shaders/PostProcessProgramSources.h"
#include "shaders/SourceProgramCache.h"

namespace hvn {

void PostProcessEffect::GiveBack(SharedPtr<ShaderProgram>& program)
{
    if (SourceProgramCache* cache = SourceProgramCache::Instance())
        cache->Release(program);
}

void PostProcessEffect::GiveBackAndDrop(SharedPtr<ShaderProgram>& program)
{
    GiveBack(program);
    program.Reset();
}

SharedPtr<ShaderProgram> PostProcessEffect::ObtainProgram(PostProcessProgram program)
{
    RenderDevice* device = RenderDevice::Get();
    SourceProgramCache* cache = SourceProgramCache::Instance();
    if (device == nullptr || cache == nullptr)
        return {};
    const DeviceCapabilities& caps = device->Caps();
    return cache->GetOrCreate(FullScreenVertexSource(caps).c_str(), PostProcessFragmentSource(program, caps).c_str());
}

void PostProcessEffect::PrepareFullscreenState(DrawState& state, ShaderProgram& program, const PostProcessRunArgs& args)
{
    PipelineState& pipeline = state.MutablePipelineState();
    if (PredefinedStates* library = PredefinedStates::Instance()) {
        pipeline.blend = &library->blendStates[0].state;
        pipeline.depthStencil = &library->depthStencilStates[6].state;
        pipeline.raster = &library->rasterStates[0].state;
    }
    pipeline.program = &program;
    TargetState& target = state.MutableTargetState();
    // The viewport goes first, so that the target adds none of its own.
    target.SetViewports(&args.viewport, 1);
    target.SetFrameBuffer(*args.context, args.target);
}

}
