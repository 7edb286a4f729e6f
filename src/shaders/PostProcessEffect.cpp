/*
 * Gives the full-screen effects their common plumbing: fetching programs from the source-program
 * cache, returning them, and drawing a pass with one. A pass fills a fresh draw state from the
 * run's arguments, adds the vertex layout and the textures, applies the state and then draws a
 * four-vertex quad. Both the cache and the preset library are reached through global instances
 * that may be null, and each use checks for that.
 */
#include "shaders/PostProcessEffect.h"

#include "gl/DrawState.h"
#include "gl/RenderContext.h"
#include "gl/UniformKey.h"
#include "gl/VertexLayout.h"
#include "gl/PredefinedStates.h"
#include "gl/RenderDevice.h"
#include "gl/ShaderProgram.h"
#include "shaders/PostProcessProgramSources.h"
#include "shaders/SourceProgramCache.h"

namespace hvn {

void PostProcessEffect::GiveBack(SharedPtr<ShaderProgram>& program)
{
    // Without a cache the handle keeps its reference; GiveBackAndDrop is the variant that empties
    // it in that case too.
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
    // Both source strings are temporaries that live until the end of this statement, so their
    // character pointers are valid only during the call.
    return cache->GetOrCreate(FullScreenVertexSource(caps).c_str(), PostProcessFragmentSource(program, caps).c_str());
}

bool PostProcessEffect::ProgramBuilt(const SharedPtr<ShaderProgram>& program)
{
    return program && program->ProgramState() != ShaderProgram::kFailed;
}

bool PostProcessEffect::ProgramNotFailed(const SharedPtr<ShaderProgram>& program)
{
    return !program || program->ProgramState() != ShaderProgram::kFailed;
}

void PostProcessEffect::PrepareFullscreenState(DrawState& state, ShaderProgram& program, const PostProcessRunArgs& args)
{
    PipelineState& pipeline = state.MutablePipelineState();
    // Without the preset library the three state pointers stay as the draw state had them;
    // program, viewport and target are still set.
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

void PostProcessEffect::DrawFullScreenPass(const PostProcessRunArgs& args, ShaderProgram& program, VertexLayout& layout,
                                           FrameBuffer* target, const ViewportRect& viewport,
                                           std::initializer_list<NamedTexture> textures)
{
    constexpr uint32_t kTriangleStrip = 0x0005;
    // Works on a copy, so an effect with several passes can send each to another target and
    // viewport while its own arguments stay unchanged.
    PostProcessRunArgs pass = args;
    pass.target = target;
    pass.viewport = viewport;
    DrawState state;
    PrepareFullscreenState(state, program, pass);
    // The layout is the effect's own, not a pool block: releasing the draw state leaves it.
    layout.Assign(&program.Attributes(), args.quadVertices);
    state.SetVertexLayout(&layout);
    int32_t slot = 0;
    for (const NamedTexture& named : textures) {
        // The slot advances only for textures that exist: with {a, null, b}, a takes slot 0 and b
        // slot 1. The sampler location is looked up by name, so a skipped entry does not shift the
        // pairing of the others.
        if (named.texture != nullptr)
            state.MutablePipelineState().AddTexture(slot++, named.texture, program.GetUniformLocation(MakeUniformKey(named.sampler)),
                                                    nullptr, 0);
    }
    args.context->ApplyDrawState(state);
    args.context->DrawArrays(kTriangleStrip, 0, 4);
    state.Release();
}

}
