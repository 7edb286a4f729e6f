/*
 * Copies the bound framebuffer into another one or the window, choosing among three routes by
 * size, sample count, requested buffers and device capabilities. Both ends are first reduced to a
 * CopySurface, and the choice is made on those. An image copy is preferred, then a blit when
 * multisampling is involved, and what remains is drawn as a quad through ApplyDrawState. The first
 * two bypass the shadow, so they must leave the bindings as the shadow records them; the drawn
 * copy goes through the shadow and changes its records.
 */
#include "gl/GlStateShadow.h"

#include "gl/CopyProgramSet.h"
#include "gl/DeviceCapabilities.h"
#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/FramebuffersUsedThisFrame.h"
#include "gl/GlFunctions.h"
#include "gl/GpuTexture.h"
#include "gl/PredefinedStates.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/ShaderProgram.h"
#include "gl/UniformKey.h"

#include <GL/glew.h>

namespace hvn {

namespace {

// The textures are borrowed. Both are null for the window, which has a size but no texture to copy
// from or to.
struct CopySurface {
    GpuTexture* colour = nullptr;
    GpuTexture* depth = nullptr;
    int32_t width = 0;
    int32_t height = 0;
};

CopySurface Surface(RenderContext& context, FrameBuffer* frameBuffer)
{
    CopySurface surface;
    if (frameBuffer) {
        const FrameBuffer::TextureList& colours = frameBuffer->GetColourTextures();
        surface.colour = colours.IsEmpty() ? nullptr : colours[0];
        surface.depth = frameBuffer->GetDepthTexture();
    }
    // Colour decides the size when both textures exist. With neither, as for the window, the
    // context's size is used.
    if (GpuTexture* sized = surface.colour ? surface.colour : surface.depth) {
        surface.width = int32_t(sized->Desc().width);
        surface.height = int32_t(sized->Desc().height);
    } else {
        surface.width = context.Width();
        surface.height = context.Height();
    }
    return surface;
}

bool Multi(const GpuTexture* texture)
{
    return texture && texture->Desc().samples > 1;
}

// Counts of 0 and 1 both become 1, so they compare as equal. The texture must not be null;
// CopyFrameBuffer asks only after it has found both ends.
uint32_t Samples(const GpuTexture* texture)
{
    return texture->Desc().samples > 1 ? texture->Desc().samples : 1;
}

// The copy program for the request, or -1 when nothing is requested.
int32_t ChooseCopyProgram(const CopySurface& source, bool colour, bool depth, bool down)
{
    // The combined multisample programs need both source textures to be multisampled. Colour alone
    // has no downsampling variant, so `down` is ignored there.
    if (colour && depth) {
        if (Multi(source.colour) && Multi(source.depth))
            return down ? CopyProgramSet::kColourDepthDownsampleMultisample : CopyProgramSet::kColourDepthMultisample;
        return down ? CopyProgramSet::kColourDepthDownsample : CopyProgramSet::kColourDepth;
    }
    if (depth) {
        if (Multi(source.depth))
            return down ? CopyProgramSet::kDepthDownsampleMultisample : CopyProgramSet::kDepthMultisample;
        return down ? CopyProgramSet::kDepthDownsample : CopyProgramSet::kDepth;
    }
    if (colour)
        return Multi(source.colour) ? CopyProgramSet::kColourMultisample : CopyProgramSet::kColour;
    return -1;
}

void CopyWithProgram(RenderContext& context, GlStateShadow& shadow, const GlFunctions& gl, const CopySurface& source,
                     const CopySurface& destination, FrameBuffer* target, uint32_t mask)
{
    CopyProgramSet* set = context.CopyPrograms();
    PredefinedStates* library = PredefinedStates::Instance();
    if (!set || !library)
        return;
    // The stencil bit is not looked at, so a mask with neither colour nor depth chooses no program
    // and returns before anything is drawn.
    bool colour = (mask & GL_COLOR_BUFFER_BIT) != 0;
    bool depth = (mask & GL_DEPTH_BUFFER_BIT) != 0;
    // One smaller dimension is enough: depth of 1920 by 1080 into 960 by 1080 counts as
    // downsampling.
    bool down = source.depth
        && (int32_t(source.depth->Desc().width) > destination.width
            || int32_t(source.depth->Desc().height) > destination.height);
    int32_t index = ChooseCopyProgram(source, colour, depth, down);
    if (index < 0)
        return;
    ShaderProgram& program = set->Program(index);
    // The name is read only after compilation has finished; 0 then means there is no usable
    // program, and the copy is dropped.
    program.WaitCompiled();
    if (program.Name() == 0)
        return;

    // The parts live on this stack: the process-wide draw-state pools belong to the recording
    // thread, and this runs on the render thread.
    PipelineState pipeline;
    TargetState targetState;
    pipeline.blend = &library->blendStates[0].state;
    pipeline.raster = &library->rasterStates[0].state;
    pipeline.program = &program;
    ViewportRect viewport {0, 0, destination.width, destination.height, 0.0f, 1.0f};
    targetState.SetViewports(&viewport, 1);
    targetState.frameBuffer = target;

    // Declared at function scope so that the addresses given to AddTexture stay valid through the
    // draw.
    SamplerState depthSampler = PredefinedStates::Sampler(1);
    SamplerState colourSampler = PredefinedStates::Sampler(4);
    if (depth && source.depth && source.depth->Name() != 0) {
        float width = float(source.depth->Desc().width);
        float height = float(source.depth->Desc().height);
        UniformKey scaleKey = MakeUniformKey("uViewportLookupScale");
        // Carries the source size and its reciprocals, so 1920 by 1080 gives 1920, 1080, 1/1920
        // and 1/1080. A program without this uniform reports a negative location and is left
        // alone.
        if (program.GetUniformLocation(scaleKey) >= 0)
            program.SetUniformFloat4(scaleKey, width, height, 1.0f / width, 1.0f / height);
        pipeline.AddTexture(1, source.depth, program.GetUniformLocation(MakeUniformKey("uDepthTexture")),
                            &depthSampler);
        pipeline.depthStencil = &library->depthStencilStates[3].state;
        // The clear is requested through the target state, so ApplyDrawState performs it after
        // binding the destination and before the quad is drawn.
        targetState.clearFlags = GpuTexture::DepthClearFlags(destination.depth) & (kClearDepth | kClearStencil);
        targetState.clearDepth = 1.0f;
        targetState.clearStencil = 0;
    } else {
        pipeline.depthStencil = &library->depthStencilStates[6].state;
    }
    if (colour && source.colour && source.colour->Name() != 0)
        pipeline.AddTexture(0, source.colour, program.GetUniformLocation(MakeUniformKey("uColourTexture")),
                            &colourSampler);

    // The set's layout is pointed at this program's attributes on each copy, because another
    // program of the set may have used it last.
    VertexLayout& layout = set->Layout();
    layout.Assign(&program.Attributes(), &set->QuadBuffer());
    DrawState state;
    state.pipeline = &pipeline;
    state.target = &targetState;
    state.SetVertexLayout(&layout);
    shadow.ApplyDrawState(context, state);
    targetState.ConsumeClears();
    // Four strip vertices make the two triangles of the quad. The draw is issued directly, not
    // through DrawElements, so it has to be counted here.
    gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    ++context.Statistics().drawCalls;
    // Borrowed parts: nothing goes back to a pool, the state only forgets them.
    state.pipeline = nullptr;
    state.target = nullptr;
    state.vertexLayout = nullptr;
}

}

void GlStateShadow::CopyFrameBuffer(RenderContext& context, FrameBuffer* destination, uint32_t mask)
{
    CopySurface source = Surface(context, currentFrameBuffer);
    CopySurface target = Surface(context, destination);
    if (destination)
        destination->Invalidate();

    bool colourRequested = (mask & GL_COLOR_BUFFER_BIT) != 0;
    bool depthRequested = (mask & GL_DEPTH_BUFFER_BIT) != 0;
    bool stencilRequested = (mask & GL_STENCIL_BUFFER_BIT) != 0;
    bool singleSampled = (mask & kCopyAsSingleSampled) != 0;
    // A texture is needed at both ends. This also guards the Samples calls below, which
    // dereference their argument.
    bool copyColour = colourRequested && source.colour && target.colour;
    bool copyDepth = (depthRequested || stencilRequested) && source.depth && target.depth;
    // kCopyAsSingleSampled clears both flags, which rules out the blit. Take a 4-sample colour
    // source and a 1-sample target of equal size on GL 3: without the option the blit is chosen;
    // with it the unequal sample counts still forbid an image copy, and the copy is drawn.
    bool colourMulti = source.colour && target.colour && !singleSampled && (Multi(source.colour) || Multi(target.colour));
    bool depthMulti = source.depth && target.depth && !singleSampled && (Multi(source.depth) || Multi(target.depth));
    bool samplesMatch = (!copyColour || Samples(source.colour) == Samples(target.colour))
        && (!copyDepth || Samples(source.depth) == Samples(target.depth));
    bool anyMulti = (copyColour && Multi(source.colour)) || (copyDepth && Multi(source.depth));
    bool sizesDiffer = source.width != target.width || source.height != target.height;

    const DeviceCapabilities& caps = RenderDevice::Get()->Caps();
    // The plain capability covers single-sampled sources only; the unrestricted one lifts that. A
    // window destination has no texture and so never qualifies, and neither does any request that
    // includes stencil.
    bool imageCopy = (caps.unrestrictedCopyImage || (caps.copyImage && !anyMulti)) && !sizesDiffer
        && (target.colour || target.depth) && !stencilRequested && !(colourMulti && colourRequested)
        && !(depthMulti && depthRequested) && samplesMatch;
    // GL scales depth and stencil only with GL_NEAREST, while the blit below uses GL_LINEAR for
    // differing sizes, so such requests are kept away from it.
    bool blit = !imageCopy && (mask & kCopyNeverBlit) == 0 && (!sizesDiffer || !(depthRequested || stencilRequested))
        && m_traits.glMajor >= 3 && (colourMulti || depthMulti);

    if (imageCopy) {
        // Works on texture names without binding anything, so no shadow record needs changing.
        if (copyColour)
            m_gl->CopyImageSubData(source.colour->Name(), source.colour->Target(), 0, 0, 0, 0, target.colour->Name(),
                                   target.colour->Target(), 0, 0, 0, 0, source.width, source.height, 1);
        if (copyDepth)
            m_gl->CopyImageSubData(source.depth->Name(), source.depth->Target(), 0, 0, 0, 0, target.depth->Name(),
                                   target.depth->Target(), 0, 0, 0, 0, source.width, source.height, 1);
    } else if (blit) {
        // Only the draw binding is replaced; the source stays bound for reading. The binding is
        // put back afterwards so that `boundFrameBuffer` remains true.
        m_gl->BindFramebuffer(GL_DRAW_FRAMEBUFFER, destination ? destination->Name() : 0);
        // The mask is cut down to the three buffer bits because glBlitFramebuffer rejects any
        // others, such as the copy options.
        m_gl->BlitFramebuffer(0, 0, source.width, source.height, 0, 0, target.width, target.height,
                              mask & (GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT),
                              sizesDiffer ? GL_LINEAR : GL_NEAREST);
        m_gl->BindFramebuffer(GL_DRAW_FRAMEBUFFER, boundFrameBuffer);
    } else {
        CopyWithProgram(context, *this, *m_gl, source, target, destination, mask);
    }

    // Reached on every route, even when the drawn copy gave up early. The window and persistent
    // framebuffers are not recorded.
    if (destination && !destination->IsPersistent())
        FramebuffersUsedThisFrame::Instance().Insert(destination);
}

}
