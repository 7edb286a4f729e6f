// Recorded framebuffer changes: attachments, invalidation and destruction.
#include "gl/FrameBuffer.h"

#include "gl/FramebuffersUsedThisFrame.h"
#include "gl/GlFunctions.h"
#include "gl/GpuTexture.h"
#include "gl/GpuTextureCommon.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/TextureFormat.h"

#include <GL/glew.h>

#include <array>

namespace hvn {

using texture_detail::RunOrRecord;

namespace {

// The order of the tests matters. IsObjectLive gets just the address, so it has to answer before
// Name() reads through a pointer whose texture may have been deleted since the command was
// recorded. A texture without a GL name cannot be attached either.
bool Usable(RenderContext& context, const GpuTexture* texture)
{
    return texture && context.IsObjectLive(texture) && texture->Name() != 0;
}

}

bool FrameBuffer::SetDepthAttachment(GpuTexture* texture)
{
    KeepAliveForFrame();
    // Compared with the recording view, which already includes changes still waiting to run, so
    // setting the same texture twice records one command.
    if (texture == m_depthTexture)
        return true;
    m_depthTexture = texture;
    // The command captures `this`, which the keep-alive above, or the set holding the framebuffer,
    // has to keep valid until it has run.
    RunOrRecord([this, texture](RenderContext& context) {
        m_renderDepthTexture = texture;
        if (!Usable(context, texture))
            return;
        BindForAttachment(context);
        texture->AttachAsDepth(texture->Desc().format == TextureFormatId::kDepth24Stencil8);
        (void)StatusComplete(context);
        Rebind(context);
    });
    return true;
}

bool FrameBuffer::SetColourTexture(GpuTexture* texture)
{
    KeepAliveForFrame();
    if (m_colourTextures.Size() == 1 && m_colourTextures[0] == texture)
        return true;
    m_colourTextures.Reset();
    m_colourTextures.PushBack(texture);
    // The command gets its own copy of the list, because the recording thread may change
    // m_colourTextures again before the command runs.
    TextureList list = m_colourTextures;
    RunOrRecord([this, list](RenderContext& context) {
        m_renderColourTextures = list;
        // Every texture is checked before anything is bound, so an unusable one leaves the GL
        // attachments as they were.
        for (GpuTexture* attached : list) {
            if (!Usable(context, attached))
                return;
        }
        BindForAttachment(context);
        for (GpuTexture* attached : list) {
            attached->AttachAsColour(0, 0, GL_TEXTURE_CUBE_MAP_POSITIVE_X);
            (void)StatusComplete(context);
        }
        Rebind(context);
    });
    return true;
}

void FrameBuffer::RemakeFromTextures(GpuTexture* colour, GpuTexture* depth)
{
    KeepAliveForFrame();
    // The recording view changes now; the render view when the command runs.
    m_colourTextures.Reset();
    m_colourTextures.PushBack(colour);
    m_depthTexture = depth;
    RunOrRecord([this, colour, depth](RenderContext& context) {
        // The old objects are deleted inside the command, not while recording, so that earlier
        // commands still find them.
        DestroyOnRenderThread(context);
        // A null depth means colour only, whereas a depth texture that was given but is gone
        // abandons the remake.
        if (!Usable(context, colour) || (depth != nullptr && !Usable(context, depth)))
            return;
        GpuTexture* const colours[1] = {colour};
        // The recording view was set when this was recorded and may have moved on since.
        (void)CreateFromTexturesBody(context, colours, 1, 0, 0, 0, depth != nullptr, 0, 0, depth, false);
    });
}

void FrameBuffer::SelectCubeFace(uint32_t index, uint32_t face)
{
    KeepAliveForFrame();
    // `index` picks the texture from the render view and `face` is the GL target of a cube face,
    // such as GL_TEXTURE_CUBE_MAP_POSITIVE_X.
    RunOrRecord([this, index, face](RenderContext& context) {
        // Checked when the command runs, because only then is it known how many textures the
        // render view holds.
        if (index >= m_renderColourTextures.Size())
            return;
        GpuTexture* texture = m_renderColourTextures[index];
        if (!Usable(context, texture) || texture->Target() != GL_TEXTURE_CUBE_MAP)
            return;
        BindForAttachment(context);
        context.Gl().FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, face, texture->Name(), 0);
        Rebind(context);
    });
}

void FrameBuffer::SelectLevelLayer(uint32_t index, int32_t level, int32_t layer)
{
    KeepAliveForFrame();
    RunOrRecord([this, index, level, layer](RenderContext& context) {
        if (index >= m_renderColourTextures.Size())
            return;
        GpuTexture* texture = m_renderColourTextures[index];
        // Cube maps are turned away because the face passed below is 0, which names no cube face;
        // SelectCubeFace handles them.
        if (!Usable(context, texture) || texture->Target() == GL_TEXTURE_CUBE_MAP)
            return;
        BindForAttachment(context);
        texture->AttachAsColour(level, layer, 0);
        Rebind(context);
    });
}

void FrameBuffer::ShareRenderbuffers(FrameBuffer& source)
{
    KeepAliveForFrame();
    // The command reads the source through a raw pointer, so the source has to last as long as
    // this framebuffer does.
    source.KeepAliveForFrame();
    FrameBuffer* from = &source;
    RunOrRecord([this, from](RenderContext& context) {
        const GlFunctions& gl = context.Gl();
        BindForAttachment(context);
        // The names are read when the command runs, so renderbuffers the source gains from earlier
        // commands are seen.
        if (from->m_depthRenderbuffer != 0) {
            gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, from->m_depthRenderbuffer);
            // Only the name is noted, for HasDepthStencil and the getters. m_usesRenderbuffers is
            // not set here, so borrowing alone gives no right to delete.
            m_depthRenderbuffer = from->m_depthRenderbuffer;
        }
        if (from->m_stencilRenderbuffer != 0) {
            gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                       from->m_stencilRenderbuffer);
            m_stencilRenderbuffer = from->m_stencilRenderbuffer;
        }
        (void)StatusComplete(context);
        Rebind(context);
    });
}

void FrameBuffer::DetachAll()
{
    KeepAliveForFrame();
    // The recording view empties at once, while the render view keeps its textures until the
    // command runs.
    m_depthTexture = nullptr;
    m_colourTextures.Reset();
    RunOrRecord([this](RenderContext& context) {
        const GlFunctions& gl = context.Gl();
        BindForAttachment(context);
        for (GpuTexture* texture : m_renderColourTextures) {
            // A dead texture is skipped because the switch below would read its target from freed
            // memory.
            if (!context.IsObjectLive(texture))
                continue;
            switch (texture->Target()) {
            case GL_TEXTURE_2D:
            case GL_TEXTURE_2D_MULTISAMPLE:
                // Texture name 0 detaches whatever is attached at that point.
                gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture->Target(), 0, 0);
                break;
            case GL_TEXTURE_3D:
            case GL_TEXTURE_2D_ARRAY:
            case GL_TEXTURE_2D_MULTISAMPLE_ARRAY:
                gl.FramebufferTexture3D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture->Target(), 0, 0, 0);
                break;
            case GL_TEXTURE_CUBE_MAP:
                gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_CUBE_MAP_POSITIVE_X, 0, 0);
                break;
            default: break;
            }
        }
        m_renderColourTextures.Reset();
        // Deleted only after the detach above and after the view has dropped its pointers to them.
        DeleteOwnedColourTextures();
        if (m_renderDepthTexture && context.IsObjectLive(m_renderDepthTexture)) {
            gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
            gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
            m_renderDepthTexture = nullptr;
            DeleteOwnedDepthTexture();
        }
        Rebind(context);
    });
}

void FrameBuffer::Invalidate()
{
    KeepAliveForFrame();
    RunOrRecord([this](RenderContext& context) {
        // One unusable attachment cancels the whole invalidation before any GL call is made.
        for (GpuTexture* texture : m_renderColourTextures) {
            if (!Usable(context, texture))
                return;
        }
        if (m_renderDepthTexture && !Usable(context, m_renderDepthTexture))
            return;
        const DeviceCapabilities& caps = RenderDevice::CurrentCaps();
        // Invalidation is only a hint that the contents are no longer needed, so skipping it does
        // not change what is drawn.
        if (!caps.invalidateSubdata)
            return;
        const GlFunctions& gl = context.Gl();
        // InvalidateFramebuffer acts on the bound framebuffer. When another one is bound, the
        // textures are invalidated one by one instead, which saves a change of binding.
        if (context.Shadow().boundFrameBuffer == Name()) {
            if (!m_ownedColourTextures.IsEmpty()) {
                uint32_t colour = GL_COLOR_ATTACHMENT0;
                gl.InvalidateFramebuffer(GL_FRAMEBUFFER, 1, &colour);
            }
            if (m_ownedDepthTexture) {
                std::array<uint32_t, 2> depth {GL_DEPTH_ATTACHMENT, GL_STENCIL_ATTACHMENT};
                // The array lists depth first, so a count of 1 names depth alone and 2 adds
                // stencil, which only the packed format has.
                int32_t count = m_ownedDepthTexture->Desc().format == TextureFormatId::kDepth24Stencil8 ? 2 : 1;
                gl.InvalidateFramebuffer(GL_FRAMEBUFFER, count, depth.data());
            }
            return;
        }
        // Textures the framebuffer was made over are their owner's, who may read them in a later
        // frame (the frame end invalidates every transient framebuffer bound in the frame).
        for (GpuTexture* texture : m_ownedColourTextures)
            texture->Invalidate();
        if (m_renderDepthTexture && m_ownedDepthTexture)
            m_renderDepthTexture->Invalidate();
    });
}

void FrameBuffer::DestroyGLObjects()
{
    // On the render thread the deletion happens at once, using the main context or, without one,
    // the thread's own.
    if (OnRenderThread()) {
        RenderDevice* device = RenderDevice::Get();
        RenderContext* main = device ? device->MainContext() : nullptr;
        RenderContext* context = main ? main : RenderDevice::CurrentThreadContext();
        if (context)
            DestroyOnRenderThread(*context);
        return;
    }
    if (Name() == 0)
        return;
    // Has to come before recording, since the caller may drop its last reference while the command
    // is still waiting.
    KeepAliveForFrame();
    m_depthTexture = nullptr;
    m_colourTextures.Reset();
    RunOrRecord([this](RenderContext& context) { DestroyOnRenderThread(context); });
}

// Deletes the GL framebuffer, then its own renderbuffers and textures, and empties the render
// view. The creation bodies also use it to clean up after a failure, so it copes with any part
// being absent. The recording view is left to the callers.
void FrameBuffer::DestroyOnRenderThread(RenderContext& context)
{
    const GlFunctions& gl = context.Gl();
    uint32_t name = Name();
    if (name != 0 && gl.IsFramebuffer(name)) {
        // Unbound first, so the shadow does not go on naming a deleted framebuffer.
        if (context.Shadow().boundFrameBuffer == name)
            context.BindFrameBuffer(nullptr);
        name = m_name.exchange(0, std::memory_order_acq_rel);
        gl.DeleteFramebuffers(1, &name);
    } else {
        // GL does not know this name, or there is none, so there is nothing to delete and the
        // member is just cleared.
        m_name.store(0, std::memory_order_release);
    }
    if (m_usesRenderbuffers) {
        if (m_stencilRenderbuffer != 0 && gl.IsRenderbuffer(m_stencilRenderbuffer))
            gl.DeleteRenderbuffers(1, &m_stencilRenderbuffer);
        if (m_depthRenderbuffer != 0 && gl.IsRenderbuffer(m_depthRenderbuffer))
            gl.DeleteRenderbuffers(1, &m_depthRenderbuffer);
        // Zeroed so that a second destruction or the destructor does not delete the same names
        // again.
        m_stencilRenderbuffer = 0;
        m_depthRenderbuffer = 0;
    }
    // Cleared without a delete, because this may be the caller's texture; only the owned one is
    // deleted next.
    m_renderDepthTexture = nullptr;
    DeleteOwnedDepthTexture();
    DeleteOwnedColourTextures();
    m_renderColourTextures.Reset();
    FramebuffersUsedThisFrame::Instance().Remove(this);
}

GpuTexture* FrameBuffer::GetDepthTexture()
{
    KeepAliveForFrame();
    return OnRenderThread() ? m_renderDepthTexture : m_depthTexture;
}

const FrameBuffer::TextureList& FrameBuffer::GetColourTextures()
{
    KeepAliveForFrame();
    // This is a reference to the live member, not a copy, so later attachment changes show through
    // it and can invalidate iteration.
    return OnRenderThread() ? m_renderColourTextures : m_colourTextures;
}

bool FrameBuffer::HasDepthStencil()
{
    // GetDepthTexture picks the view for the calling thread and also does the keep-alive. The
    // renderbuffer name covers framebuffers whose depth is not a texture.
    return GetDepthTexture() != nullptr || m_depthRenderbuffer != 0;
}

}
