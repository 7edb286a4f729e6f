// Frame begin and end, present, resize and the default GL state of a context.
#include "gl/RenderContext.h"

#include "gl/CopyProgramSet.h"

#include "gl/FrameBuffer.h"
#include "gl/FramebuffersUsedThisFrame.h"
#include "gl/GpuTexture.h"
#include "gl/RenderDevice.h"
#include "gl/RenderWindow.h"
#include "gl/TextureFormat.h"
#include "gl/VertexArray.h"

#include <GL/glew.h>

namespace hvn {

namespace {

// The default framebuffer of a context; EGL surfaces always draw to name 0.
constexpr uint32_t kDefaultFrameBuffer = 0;

// Without a device the reference goes to a static default object, which lives as long as the
// program, so callers can hold the result without a null check.
const DeviceCapabilities& CapsOrDefaults()
{
    static const DeviceCapabilities none;
    RenderDevice* device = RenderDevice::Get();
    return device ? device->Caps() : none;
}

}

// On a deferred context only the owner thread resets GL state here. Another thread starts a
// recorded frame through the pipeline or, without a pipeline, just learns whether the context is
// live.
bool RenderContext::BeginFrame()
{
    if (m_deferred) {
        if (!IsOwnerThread())
            return m_framePipeline ? BeginRecordedFrame() : IsLive();
        m_skipNextDraw = false;
        (void)ResetFrameState();
        AgeDestroyedObjects();
    } else {
        (void)ResetFrameState();
    }
    // Asked after the reset, whose own result is dropped. A dead context leaves m_frameBegun
    // untouched, while EndFrame clears it in every case.
    bool live = IsLive();
    if (live)
        m_frameBegun = true;
    return live;
}

void RenderContext::EndFrame(const Callable& frameDone)
{
    m_frameBegun = false;
    if (RunsImmediately()) {
        InvalidateFrameFramebuffers();
        if (frameDone)
            frameDone(*this);
        return;
    }
    // Submitted ahead of CloseFrame, so the invalidation goes in before the frame is closed.
    Submit([](RenderContext& context) { context.InvalidateFrameFramebuffers(); });
    CloseFrame(frameDone);
}

void RenderContext::Present()
{
    // Off the owner thread of a deferred context the render thread presents each frame after
    // executing it; a swap is recorded only into a frame still open.
    if (!RunsImmediately()) {
        if (m_recordingList)
            Submit([](RenderContext& context) { context.Present(); });
        return;
    }
    // SwapBuffers also returns true when there is no surface, so a context with nothing to present
    // reports no failure.
    if (SwapBuffers())
        return;
    if (RenderDevice* device = RenderDevice::Get())
        device->ReportSwapFailure();
}

// The flag is cleared by a submitted command, so it changes when the frame's commands run and not
// while they are being recorded. Where commands run immediately, or no list is open, the call does
// nothing.
void RenderContext::SkipPresentOfFrame()
{
    if (!RunsImmediately() && m_recordingList)
        Submit([](RenderContext& context) { context.m_swapAfterFrame = false; });
}

void RenderContext::HandleWindowResize(bool force)
{
    // With force the window is not asked at all, and the device is told the size already stored.
    if (!force && (!m_window || !m_window->UpdateDrawableSize(m_width, m_height)))
        return;
    if (RenderDevice* device = RenderDevice::Get())
        device->NotifyWindowResize(m_width, m_height);
}

void RenderContext::EnableVsync()
{
    SetSwapInterval(1);
}

void RenderContext::SetSwapInterval(int32_t mode)
{
    // Swap control is checked when the command runs, not when it is submitted. Without it the
    // request is dropped and the shadow keeps its previous mode.
    Submit([mode](RenderContext& context) {
        if (CapsOrDefaults().swapControl)
            context.ApplySwapInterval(mode);
    });
}

bool RenderContext::ResetFrameState()
{
    // The statistics are closed even when the context is dead, before the early return.
    m_statistics.CloseFrame();
    if (!IsLive()) {
        m_frameOpen = false;
        return false;
    }
    ApplyDefaultState(false);
    m_shadow.ApplyDepthStencil(DepthStencilState {});
    m_shadow.ApplyRaster(RasterState {});
    m_shadow.ApplyBlend(BlendState {});
    m_frameOpen = true;
    return true;
}

// The short form runs at each frame reset. The full form also clears texture, uniform buffer,
// framebuffer and program bindings, and creation uses it once the initial clears are done.
void RenderContext::ApplyDefaultState(bool full)
{
    const DeviceCapabilities& caps = CapsOrDefaults();
    m_shadow.Reset(full);
    m_shadow.ForceDepthStencil(DepthStencilState {});
    m_shadow.ForceRaster(RasterState {});
    m_shadow.ForceBlend(BlendState {});
    m_gl.LineWidth(1.0f);
    m_gl.Disable(GL_SCISSOR_TEST);
    m_gl.Disable(GL_DITHER);
    m_shadow.ForceViewport(0, 0, m_width, m_height);
    // Rows are tightly packed in both directions. With GL's default alignment of 4, a row of three
    // RGB8 texels would take 12 bytes instead of 9.
    m_gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    m_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (!full)
        return;
    for (int32_t unit = 0; unit < caps.maxTextureImageUnits; ++unit) {
        m_gl.ActiveTexture(GL_TEXTURE0 + static_cast<uint32_t>(unit));
        m_gl.BindTexture(GL_TEXTURE_2D, 0);
    }
    // The loop leaves the last unit active, and BindDefaultTexture may return before selecting
    // unit 0 itself.
    m_gl.ActiveTexture(GL_TEXTURE0);
    BindDefaultTexture();
    if (caps.vertexArrayObjects && m_shadow.defaultVertexArray.name != 0)
        VertexArray::Bind(*this);
    if (caps.uniformBuffers) {
        for (int32_t binding = 0; binding < caps.maxUniformBufferBindings; ++binding)
            m_gl.BindBufferBase(GL_UNIFORM_BUFFER, static_cast<uint32_t>(binding), 0);
    }
    m_gl.BindFramebuffer(GL_FRAMEBUFFER, kDefaultFrameBuffer);
    m_shadow.boundFrameBuffer = kDefaultFrameBuffer;
    m_gl.BindBuffer(GL_ARRAY_BUFFER, 0);
    // This binding is part of the bound vertex array, so the order matters: it is cleared in the
    // default vertex array when that was bound above.
    m_gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    m_gl.UseProgram(0);
    m_shadow.boundProgram = 0;
}

void RenderContext::BindDefaultFrameBuffer()
{
    if (m_shadow.boundFrameBuffer != kDefaultFrameBuffer) {
        m_gl.BindFramebuffer(GL_FRAMEBUFFER, kDefaultFrameBuffer);
        m_shadow.boundFrameBuffer = kDefaultFrameBuffer;
    }
    // Cleared even when the bind is skipped, because the name and the object pointer are tracked
    // separately.
    m_shadow.currentFrameBuffer = nullptr;
}

void RenderContext::BindFrameBuffer(FrameBuffer* frameBuffer)
{
    if (!frameBuffer) {
        BindDefaultFrameBuffer();
        return;
    }
    frameBuffer->KeepAliveIn(*this);
    uint32_t name = frameBuffer->Name();
    if (name != m_shadow.boundFrameBuffer) {
        m_gl.BindFramebuffer(GL_FRAMEBUFFER, name);
        m_shadow.boundFrameBuffer = name;
        // Persistent framebuffers stay out of the set, so the invalidation at the end of the frame
        // does not discard their contents.
        if (!frameBuffer->IsPersistent())
            FramebuffersUsedThisFrame::Instance().Insert(frameBuffer);
    }
    m_shadow.currentFrameBuffer = frameBuffer;
}

void RenderContext::SetFrameBuffer(FrameBuffer* frameBuffer)
{
    m_requested.frameBuffer = frameBuffer;
    if (frameBuffer)
        frameBuffer->KeepAliveIn(*this);
    Submit([frameBuffer](RenderContext& context) {
        // The command may run after the object has been destroyed. The bind is then dropped and
        // the previous framebuffer stays bound.
        if (frameBuffer && !context.IsObjectLive(frameBuffer))
            return;
        context.BindFrameBuffer(frameBuffer);
    });
}

void RenderContext::InvalidateFrameFramebuffers()
{
    RenderDevice* device = RenderDevice::Get();
    if (IsLive() && device && device->MainContext()) {
        for (FrameBuffer* frameBuffer : FramebuffersUsedThisFrame::Instance().TakeAll()) {
            uint32_t name = frameBuffer->Name();
            if (name != 0 && name != kDefaultFrameBuffer)
                frameBuffer->Invalidate();
        }
    }
    // The frame counts as closed even if the context is dead or there is no main context, in which
    // case the set is not taken.
    m_frameOpen = false;
}

void RenderContext::BindDefaultTexture()
{
    if (!m_defaultTexture || m_defaultTexture->Name() == m_shadow.textureNames[0])
        return;
    m_shadow.activeTextureUnit = 0;
    m_shadow.textureNames[0] = m_defaultTexture->Name();
    m_shadow.textureTargets[0] = m_defaultTexture->Target();
    m_gl.ActiveTexture(GL_TEXTURE0);
    m_gl.BindTexture(m_defaultTexture->Target(), m_defaultTexture->Name());
}

// Built on first use and owned by the context, so the pointer is good until ReleaseBuiltinObjects.
// A failed build is not stored: the caller gets null and the next call tries again.
CopyProgramSet* RenderContext::CopyPrograms()
{
    if (!m_copyPrograms) {
        auto set = std::make_unique<CopyProgramSet>();
        if (!set->Build())
            return nullptr;
        m_copyPrograms = std::move(set);
    }
    return m_copyPrograms.get();
}

void RenderContext::CreateDefaultObjects()
{
    if (m_defaultTexture && m_defaultTexture->Name() != 0)
        return;
    // Magenta shows at a glance where a draw samples a texture that nobody bound.
    static constexpr uint8_t kMagenta[3] = {255, 0, 255};
    TextureDesc desc;
    desc.width = 1;
    desc.height = 1;
    desc.format = TextureFormatId::kRgb8;
    desc.mipLevels = 1;
    TextureLevelData level;
    level.data = kMagenta;
    level.size = sizeof kMagenta;
    auto texture = std::make_unique<Texture2D>();
    // On failure the member is left as it was, and a null default texture makes BindDefaultTexture
    // do nothing.
    if (!texture->CreateStorage2D(desc, &level, sizeof kMagenta))
        return;
    m_defaultTexture = std::move(texture);
    BindDefaultTexture();
}

void RenderContext::ReleaseBuiltinObjects()
{
    if (m_copyPrograms) {
        m_copyPrograms->Release();
        m_copyPrograms.reset();
    }
    if (!m_defaultTexture)
        return;
    // GL can hand out the same name again. If the old one stayed in the shadow, BindDefaultTexture
    // would take a new texture with that number for already bound and skip it.
    if (m_shadow.textureNames[0] == m_defaultTexture->Name())
        m_shadow.textureNames[0] = 0;
    m_defaultTexture.reset();
}

void RenderContext::ClearInitialBuffers()
{
    // Twice, so that both buffers of a double-buffered window start black.
    for (int pass = 0; pass < 2; ++pass) {
        // The reset switches off the scissor test, which would otherwise limit the clear, and
        // opens the frame that InvalidateFrameFramebuffers closes again.
        if (ResetFrameState()) {
            BindDefaultFrameBuffer();
            m_gl.ClearColor(0.0f, 0.0f, 0.0f, 0.0f);
            m_gl.Clear(GL_COLOR_BUFFER_BIT);
            InvalidateFrameFramebuffers();
        }
        if (!SwapBuffers()) {
            if (RenderDevice* device = RenderDevice::Get())
                device->ReportSwapFailure();
        }
    }
}

}
