// Applying a draw state through the shadow, and the clears and copies that go with drawing.
#include "gl/GlStateShadow.h"

#include "gl/DrawState.h"
#include "gl/GlFunctions.h"
#include "gl/GpuBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/PredefinedStates.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/ShaderProgram.h"
#include "gl/VertexArray.h"
#include "core/FrameClock.h"

#include <GL/glew.h>

#include <mutex>

namespace hvn {

namespace {

// Blend state for a pipeline that names none: entry 0 of the predefined states, or a
// default-constructed one while that library does not exist. Both outlive the call, so returning a
// reference is sound.
const BlendState& DefaultBlend()
{
    static const BlendState fallback;
    PredefinedStates* library = PredefinedStates::Instance();
    return library ? library->blendStates[0].state : fallback;
}

const DepthStencilState& DefaultDepthStencil()
{
    static const DepthStencilState fallback;
    PredefinedStates* library = PredefinedStates::Instance();
    return library ? library->depthStencilStates[0].state : fallback;
}

const RasterState& DefaultRaster()
{
    static const RasterState fallback;
    PredefinedStates* library = PredefinedStates::Instance();
    return library ? library->rasterStates[0].state : fallback;
}

}

// Order matters here. The program is in use before the sampler uniforms are set, and the masks,
// scissor and framebuffer are in place before the clears, since glClear obeys them. A null
// pipeline or target is replaced by a default-constructed one.
void GlStateShadow::ApplyDrawState(RenderContext& context, const DrawState& state)
{
    // Without a device caps stays null, which skips the default vertex array and selects the
    // double-precision depth clear below.
    const DeviceCapabilities* caps = RenderDevice::Get() ? &RenderDevice::Get()->Caps() : nullptr;
    if (state.vertexLayout)
        ApplyVertexInput(context, state.vertexLayout);
    else if (caps && caps->vertexArrayObjects && defaultVertexArray.name != 0)
        VertexArray::Bind(context);

    static const PipelineState kNoPipeline {};
    const PipelineState& pipeline = state.pipeline ? *state.pipeline : kNoPipeline;
    ApplyBlend(pipeline.blend ? *pipeline.blend : DefaultBlend());
    ApplyDepthStencil(pipeline.depthStencil ? *pipeline.depthStencil : DefaultDepthStencil());
    ApplyRaster(pipeline.raster ? *pipeline.raster : DefaultRaster());

    ShaderProgram* program = pipeline.program;
    if (program) {
        program->SetLastUsed(FrameClock::Global().SecondsSinceStart());
        program->WaitCompiled();
        // boundProgram is the GL name last put in use, so consecutive draws with one program issue
        // a single glUseProgram.
        if (program->Name() != boundProgram) {
            m_gl->UseProgram(program->Name());
            boundProgram = program->Name();
        }
    } else {
        // Always issued: GL may hold a program that the shadow does not know of.
        m_gl->UseProgram(0);
        boundProgram = 0;
    }
    currentProgram = program;

    // Both lists write the same indexed binding points, so where they name the same index the
    // second list wins. A null buffer unbinds its index without consulting the shadow.
    for (const auto* list : {&pipeline.uniformBuffers, &pipeline.uniformBuffers2}) {
        for (const UniformBufferBinding& binding : *list) {
            if (binding.index >= uniformBufferNames.size())
                continue;
            if (!binding.buffer) {
                uniformBufferNames[binding.index] = 0;
                m_gl->BindBufferBase(GL_UNIFORM_BUFFER, binding.index, 0);
                continue;
            }
            uint32_t name = binding.buffer->Name();
            if (uniformBufferNames[binding.index] != name) {
                m_gl->BindBufferBase(GL_UNIFORM_BUFFER, binding.index, name);
                uniformBufferNames[binding.index] = name;
            }
        }
    }

    for (const TextureBinding& binding : pipeline.textures) {
        GpuTexture* texture = binding.texture;
        if (!texture || texture->Name() == 0)
            continue;
        // Slots are shifted up by one, so unit 0 is never assigned here: slot 0 goes to unit 1,
        // slot -1 would give unit 0 and is skipped, and slot kTextureUnits - 1 is already out of
        // range.
        int32_t unit = binding.slot + 1;
        if (unit <= 0 || unit >= kTextureUnits)
            continue;
        // The active unit is switched only when a bind is needed, and activeTextureUnit follows
        // it, because CopyFramebufferToTexture later uses that value to restore the binding.
        if (textureNames[size_t(unit)] != texture->Name()) {
            activeTextureUnit = unit;
            textureNames[size_t(unit)] = texture->Name();
            textureTargets[size_t(unit)] = texture->Target();
            m_gl->ActiveTexture(GL_TEXTURE0 + uint32_t(unit));
            m_gl->BindTexture(texture->Target(), texture->Name());
        }
        // A sampler in the binding overrides the texture's own sampling; a binding without one
        // ends an override that an earlier draw left on the texture.
        if (binding.sampler)
            texture->BeginSamplerOverride(*binding.sampler);
        else if (texture->SamplerOverridden())
            texture->EndSamplerOverride();
        // A sampler uniform needs the program it belongs to; without one there is nothing to set.
        if (binding.location < 0 || !program)
            continue;
        // Sampler uniforms are stored in the GL program and survive program switches, so the unit
        // is remembered per location. A new location, or one moved from unit 2 to 3, is sent; an
        // unchanged one is not.
        auto [entry, added] = program->SamplerUnits().try_emplace(binding.location, unit);
        if (!added) {
            if (entry->second == unit)
                continue;
            entry->second = unit;
        }
        m_gl->Uniform1i(binding.location, unit);
    }

    static const TargetState kNoTarget {};
    const TargetState& target = state.target ? *state.target : kNoTarget;
    // An empty list leaves the previous viewport in force, whereas an empty scissor list below
    // turns the scissor test off. Only the first entry of each list is used.
    if (!target.viewports.IsEmpty()) {
        const ViewportRect& rect = target.viewports[0];
        Viewport viewport {rect.x, rect.y, rect.width, rect.height, rect.minDepth, rect.maxDepth};
        ApplyViewports(&viewport, 1);
    }
    if (target.scissors.IsEmpty()) {
        ApplyScissor(false, 0, 0, 0, 0);
    } else {
        const hvn::ScissorRect& rect = target.scissors[0];
        ApplyScissor(true, rect.x, rect.y, rect.width, rect.height);
    }
    context.BindFrameBuffer(target.frameBuffer);

    if ((target.clearFlags & kClearColour) != 0 && !target.clearColours.IsEmpty()) {
        const std::array<float, 4>& colour = target.clearColours[0];
        m_gl->ClearColor(colour[0], colour[1], colour[2], colour[3]);
        m_gl->Clear(GL_COLOR_BUFFER_BIT);
    }
    if ((target.clearFlags & (kClearDepth | kClearStencil)) != 0)
        ClearDepthStencilBuffers(target.clearStencil, target.clearFlags, target.clearDepth,
                                 caps && caps->floatDepthClear);
}

// Collects the requested buffers in one mask so that depth and stencil are cleared by a single
// glClear. With neither flag set the mask is 0 and nothing is cleared.
void GlStateShadow::ClearDepthStencilBuffers(uint32_t stencil, uint32_t flags, float depth, bool floatDepthClear)
{
    uint32_t mask = 0;
    if ((flags & kClearDepth) != 0) {
        if (floatDepthClear)
            m_gl->ClearDepthf(depth);
        else
            m_gl->ClearDepth(depth);
        mask = GL_DEPTH_BUFFER_BIT;
    }
    if ((flags & kClearStencil) != 0) {
        m_gl->ClearStencil(int32_t(stencil));
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    m_gl->Clear(mask);
}

void GlStateShadow::CopyFramebufferToTexture(const GpuTexture* colourSource, bool copyImage, GpuTexture& texture,
                                             int32_t level, int32_t x, int32_t y, int32_t sourceX, int32_t sourceY,
                                             int32_t width, int32_t height, int32_t target)
{
    std::lock_guard lock(texture.Mutex());
    // The direct copy needs two distinct, existing textures of the same target. It reads level 0
    // of the source and touches no binding, so nothing has to be restored.
    if (copyImage && colourSource && colourSource->Target() == texture.Target() &&
        colourSource->Name() != texture.Name() && colourSource->Name() != 0) {
        m_gl->CopyImageSubData(colourSource->Name(), colourSource->Target(), 0, sourceX, sourceY, 0, texture.Name(),
                               texture.Target(), level, x, y, 0, width, height, 1);
        return;
    }
    // This path reads from the framebuffer currently bound for reading, and binds the destination
    // on the active unit behind the shadow's back.
    m_gl->BindTexture(texture.Target(), texture.Name());
    // A target of -1 means the texture's own. A cube map is bound by its cube target but copied
    // into by face, which is when the two differ.
    uint32_t copyTarget = target == -1 ? texture.Target() : uint32_t(target);
    m_gl->CopyTexSubImage2D(copyTarget, level, x, y, sourceX, sourceY, width, height);
    // Puts back what the shadow records for this unit; otherwise a later draw would find a
    // matching name and skip a bind it needs.
    size_t unit = size_t(activeTextureUnit);
    m_gl->BindTexture(textureTargets[unit], textureNames[unit]);
}

}
