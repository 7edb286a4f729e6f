// Framebuffer creation on the render thread, with its attachments and fallbacks.
#include "gl/FrameBuffer.h"

#include "gl/FramebuffersUsedThisFrame.h"
#include "gl/GlFunctions.h"
#include "gl/GpuTexture.h"
#include "gl/GpuTextureCommon.h"
#include "gl/PredefinedStates.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/TextureFormat.h"
#include "core/HeapShared.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

namespace hvn {


namespace {

// Index handed to PredefinedStates::Sampler for the depth textures that CreateDepthStencil makes.
constexpr int32_t kDepthSampler = 1;

// Runs work on the main context's owner thread and waits; without a main context on the calling
// thread's own context. False when nothing ran (no context, or a deferred context without its
// pipeline).
bool RunOnRenderThread(const std::function<void(RenderContext&)>& work)
{
    RenderDevice* device = RenderDevice::Get();
    // The callers' lambdas capture locals and parameters by reference, so the work has to be
    // finished before this returns. RunAndWait blocks until then.
    if (RenderContext* main = device ? device->MainContext() : nullptr)
        return main->RunAndWait(work, false);
    // No main context means no other thread to hand over to, so the work runs right here on the
    // caller's stack.
    if (RenderContext* own = RenderDevice::CurrentThreadContext()) {
        work(*own);
        return true;
    }
    return false;
}

// The depth format id for a bit count (with stencil bits for 24), 0 for none.
uint32_t DepthFormatForBits(uint32_t depthBits, uint32_t stencilBits)
{
    switch (depthBits) {
    case 16: return TextureFormatId::kDepth16;
    // Only 24 depth bits with exactly 8 stencil bits give the packed format: 24 and 8 yield
    // kDepth24Stencil8, 24 and 0 yield kDepth24.
    case 24: return stencilBits == 8 ? TextureFormatId::kDepth24Stencil8 : TextureFormatId::kDepth24;
    case 32: return TextureFormatId::kDepth32;
    default: return TextureFormatId::kNone;
    }
}

// Makes a texture object of the class that fits the target and gives it storage. Null comes back
// for a target not listed here or when the storage fails, and the unique_ptr then deletes the
// half-made object. Plain and multisample variants share a class, so the descriptor has to carry
// the difference.
std::unique_ptr<GpuTexture> MakeColourTexture(uint32_t target, const TextureDesc& desc)
{
    switch (target) {
    case GL_TEXTURE_2D:
    case GL_TEXTURE_2D_MULTISAMPLE: {
        auto texture = std::make_unique<Texture2D>();
        if (texture->CreateStorage(desc))
            return texture;
        return nullptr;
    }
    case GL_TEXTURE_3D: {
        auto texture = std::make_unique<Texture3D>();
        if (texture->CreateStorage(desc, nullptr))
            return texture;
        return nullptr;
    }
    case GL_TEXTURE_CUBE_MAP: {
        auto texture = std::make_unique<TextureCube>();
        if (texture->CreateStorage(desc, nullptr))
            return texture;
        return nullptr;
    }
    case GL_TEXTURE_2D_ARRAY:
    case GL_TEXTURE_2D_MULTISAMPLE_ARRAY: {
        auto texture = std::make_unique<Texture2DArray>();
        if (texture->CreateStorage(desc))
            return texture;
        return nullptr;
    }
    default: return nullptr;
    }
}

}

SharedPtr<FrameBuffer> FrameBuffer::CreateShared()
{
    SharedPtr<FrameBuffer> frameBuffer = MakeHeapShared<FrameBuffer>();
    if (frameBuffer)
        StampContextGeneration(frameBuffer->m_generation);
    return frameBuffer;
}

SharedPtr<FrameBuffer> FrameBuffer::CreateShared(const char* name, uint32_t target, const TextureDesc* colourDescs,
                                                 uint32_t colourCount, const TextureDesc& depthDesc, uint32_t flags)
{
    // When Create fails, this local reference is the last one, so returning an empty one destroys
    // the framebuffer on the spot.
    SharedPtr<FrameBuffer> frameBuffer = CreateShared();
    if (!frameBuffer || !frameBuffer->Create(name, target, colourDescs, colourCount, depthDesc, flags))
        return SharedPtr<FrameBuffer>();
    return frameBuffer;
}

FrameBuffer::~FrameBuffer()
{
    // The list works with the raw address, so the entry has to go before the memory does.
    FramebuffersUsedThisFrame::Instance().Remove(this);
    // Takes the GL name out and leaves 0 behind. From here on the local copy is the only record of
    // what must be deleted.
    uint32_t name = m_name.exchange(0, std::memory_order_acq_rel);
    // Commands recorded before the last reference went must not reach this address.
    RenderDevice* device = RenderDevice::Get();
    // A context that runs commands immediately has none waiting that could still point here, so
    // only a deferring one is told.
    RenderContext* main = device ? device->MainContext() : nullptr;
    if (main && !main->RunsImmediately())
        main->MarkObjectDestroyed(this);
    // The GL objects go with a command that owns everything it deletes, since this object is
    // gone by the time a recorded command runs.
    uint32_t depthRenderbuffer = m_usesRenderbuffers ? m_depthRenderbuffer : 0;
    // Only CreateDepthStencil sets m_usesRenderbuffers. A framebuffer that merely borrowed names
    // through ShareRenderbuffers has it false and leaves the deletion to their owner.
    uint32_t stencilRenderbuffer = m_usesRenderbuffers ? m_stencilRenderbuffer : 0;
    std::vector<GpuTexture*> owned(m_ownedColourTextures.begin(), m_ownedColourTextures.end());
    if (m_ownedDepthTexture)
        owned.push_back(m_ownedDepthTexture);
    // Reset drops the pointers without deleting the textures, which now belong to the local list.
    m_ownedColourTextures.Reset();
    m_ownedDepthTexture = nullptr;
    auto* textures = new std::vector<GpuTexture*>(std::move(owned));
    // The textures are deleted by the command, or right here when it is dropped unrun.
    std::shared_ptr<std::vector<GpuTexture*>> textureList(textures, [](std::vector<GpuTexture*>* list) {
        for (GpuTexture* texture : *list)
            delete texture;
        delete list;
    });
    // With no GL name to delete, no command is needed. The last reference to textureList ends
    // here, and its deleter frees the textures on this thread.
    if (name == 0 && depthRenderbuffer == 0 && stencilRenderbuffer == 0)
        return;
    // Captures names and the list by value and never `this`, because the command may run after the
    // destructor has finished.
    texture_detail::RunOrRecord([name, depthRenderbuffer, stencilRenderbuffer, textureList](RenderContext& context) {
        const GlFunctions& gl = context.Gl();
        if (name != 0 && gl.IsFramebuffer(name)) {
            // GL falls back to framebuffer 0 by itself when the bound one is deleted, but the
            // shadow would go on naming the deleted one. Binding the default first keeps the two
            // in step.
            if (context.Shadow().boundFrameBuffer == name)
                context.BindDefaultFrameBuffer();
            gl.DeleteFramebuffers(1, &name);
        }
        if (stencilRenderbuffer != 0 && gl.IsRenderbuffer(stencilRenderbuffer))
            gl.DeleteRenderbuffers(1, &stencilRenderbuffer);
        if (depthRenderbuffer != 0 && gl.IsRenderbuffer(depthRenderbuffer))
            gl.DeleteRenderbuffers(1, &depthRenderbuffer);
    });
}

void FrameBuffer::Rename(const char* name)
{
    // A null name keeps the current one, and an equal one is not written again.
    if (name && std::strcmp(name, m_debugName.CStr()) != 0)
        m_debugName.AssignCString(name);
}

bool FrameBuffer::OnRenderThread() const
{
    RenderDevice* device = RenderDevice::Get();
    RenderContext* main = device ? device->MainContext() : nullptr;
    // Without a main context every thread counts as the render thread, which matches
    // RunOnRenderThread running the work on the caller.
    return main ? main->IsOwnerThread() : true;
}

void FrameBuffer::KeepAliveIn(RenderContext& context)
{
    if ((Flags() & kHeldBySet) != 0)
        return;
    context.KeepAliveSelf(*this);
}

void FrameBuffer::KeepAliveForFrame()
{
    RenderDevice* device = RenderDevice::Get();
    if (RenderContext* main = device ? device->MainContext() : nullptr)
        KeepAliveIn(*main);
}

void FrameBuffer::GenerateName(RenderContext& context)
{
    // Stamped anew with each GL name, because a framebuffer can be created again long after
    // CreateShared stamped it.
    StampContextGeneration(m_generation);
    uint32_t name = 0;
    context.Gl().GenFramebuffers(1, &name);
    // An earlier name would be overwritten here without being deleted. That is why creation must
    // start from a framebuffer without GL objects.
    m_name.exchange(name, std::memory_order_acq_rel);
}

// Binds straight through GL and leaves the shadow alone, so the shadow still records what was
// bound before. Rebind uses that to restore it, so each call here needs a Rebind once the
// attachments are done.
void FrameBuffer::BindForAttachment(RenderContext& context) const
{
    if (Name() != context.Shadow().boundFrameBuffer)
        context.Gl().BindFramebuffer(GL_FRAMEBUFFER, Name());
}

void FrameBuffer::Rebind(RenderContext& context) const
{
    context.Gl().BindFramebuffer(GL_FRAMEBUFFER, context.Shadow().boundFrameBuffer);
}

// GL checks whatever is bound at the moment, so this tells about this framebuffer only between
// BindForAttachment and Rebind.
bool FrameBuffer::StatusComplete(RenderContext& context) const
{
    return context.Gl().CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// Runs on the render thread but writes the recording thread's view. That works while the recording
// thread is blocked in RunAndWait; a recorded command must not do it, which is why
// RemakeFromTextures passes copyViews as false.
void FrameBuffer::CopyRenderViews()
{
    m_colourTextures = m_renderColourTextures;
    m_depthTexture = m_renderDepthTexture;
}

void FrameBuffer::DeleteOwnedDepthTexture()
{
    // Clears the render view only when it points at the texture about to be deleted; a texture of
    // the caller's stays in place.
    if (m_renderDepthTexture == m_ownedDepthTexture)
        m_renderDepthTexture = nullptr;
    delete m_ownedDepthTexture;
    m_ownedDepthTexture = nullptr;
}

// Leaves the render view untouched although it may list the same pointers, so both callers,
// DetachAll and DestroyOnRenderThread, empty that list as well.
void FrameBuffer::DeleteOwnedColourTextures()
{
    for (GpuTexture* texture : m_ownedColourTextures)
        delete texture;
    m_ownedColourTextures.Reset();
}

bool FrameBuffer::Create(const char* name, uint32_t target, const TextureDesc* colourDescs, uint32_t colourCount,
                         const TextureDesc& depthDesc, uint32_t flags)
{
    SetFlags(flags);
    Rename(name);
    bool result = false;
    bool ran = RunOnRenderThread([&](RenderContext& context) {
        result = CreateBody(context, target, colourDescs, colourCount, depthDesc);
    });
    // If the work never ran, result is still its initial false; both have to hold for success.
    return ran && result;
}

bool FrameBuffer::CreateBody(RenderContext& context, uint32_t target, const TextureDesc* colourDescs,
                             uint32_t colourCount, const TextureDesc& depthDesc)
{
    bool result = true;
    for (uint32_t i = 0; i < colourCount; ++i) {
        // Each descriptor overwrites the size, so the last one wins: a 512x512 colour texture
        // followed by a 1024x1024 depth texture leaves Width() and Height() at 1024.
        m_width = colourDescs[i].width;
        m_height = colourDescs[i].height;
        std::unique_ptr<GpuTexture> texture = MakeColourTexture(target, colourDescs[i]);
        if (!texture) {
            DestroyOnRenderThread(context);
            return false;
        }
        // The view gets the bare pointer before release() passes ownership to the owned list. The
        // other order would put null into the view.
        m_renderColourTextures.PushBack(texture.get());
        m_ownedColourTextures.PushBack(texture.release());
        CopyRenderViews();
    }
    if (TextureFormatIsDepth(depthDesc.format) && RenderDevice::CurrentCaps().depthTextures) {
        m_width = depthDesc.width;
        m_height = depthDesc.height;
        DeleteOwnedDepthTexture();
        auto depth = std::make_unique<Texture2D>();
        // The call stands before `&&`, so storage is attempted whatever result holds. The texture
        // is adopted below even when this fails, so that the clean-up deletes it.
        result = depth->CreateStorage(depthDesc) && result;
        m_ownedDepthTexture = depth.release();
    }
    if (!result) {
        DestroyOnRenderThread(context);
        return false;
    }
    m_renderDepthTexture = m_ownedDepthTexture;
    // The GL framebuffer is generated only after all the textures exist, so a failed texture never
    // costs a framebuffer name.
    GenerateName(context);
    BindForAttachment(context);
    const GlFunctions& gl = context.Gl();
    for (GpuTexture* texture : m_renderColourTextures) {
        texture->AttachAsColour(0, 0, GL_TEXTURE_CUBE_MAP_POSITIVE_X);
        result = StatusComplete(context) && result;
    }
    if (m_renderDepthTexture) {
        // A framebuffer object draws to and reads from colour attachment 0 by default, and without
        // an image there desktop GL may report it incomplete. Setting both to none makes
        // depth-only rendering valid.
        if (m_renderColourTextures.IsEmpty()) {
            gl.DrawBuffer(GL_NONE);
            gl.ReadBuffer(GL_NONE);
        }
        // The flag is true only for the packed format, which has stencil bits to attach as well.
        m_renderDepthTexture->AttachAsDepth(m_renderDepthTexture->Desc().format == TextureFormatId::kDepth24Stencil8);
        result = StatusComplete(context) && result;
    }
    Rebind(context);
    if (!result)
        DestroyOnRenderThread(context);
    // Copied after a failure too: DestroyOnRenderThread has emptied the render view by then, so
    // the recording view keeps no pointer to a deleted texture.
    CopyRenderViews();
    return result;
}

bool FrameBuffer::Create2D(uint32_t width, uint32_t height, uint32_t colourFormat, uint32_t depthBits,
                           uint32_t stencilBits, const Options& options)
{
    // The size is stored before the work is handed over, because Create2DBody reads it from the
    // members rather than from parameters.
    m_width = width;
    m_height = height;
    SetFlags(options.flags);
    bool result = false;
    bool ran = RunOnRenderThread([&](RenderContext& context) {
        result = Create2DBody(context, colourFormat, depthBits, stencilBits, options);
    });
    return ran && result;
}

bool FrameBuffer::Create2DBody(RenderContext& context, uint32_t colourFormat, uint32_t depthBits, uint32_t stencilBits,
                               const Options& options)
{
    bool result = true;
    const GlFunctions& gl = context.Gl();
    // Unlike CreateBody, this generates and binds the framebuffer first and attaches each texture
    // as it is made.
    GenerateName(context);
    BindForAttachment(context);
    if (colourFormat != 0) {
        TextureDesc desc;
        desc.width = m_width;
        desc.height = m_height;
        desc.format = colourFormat;
        desc.autoMips = options.autoMips;
        desc.cpuMappable = options.cpuMappable;
        desc.renderTarget = true;
        auto texture = std::make_unique<Texture2D>();
        if (texture->CreateStorage(desc)) {
            gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture->Name(), 0);
            m_renderColourTextures.PushBack(texture.get());
            m_ownedColourTextures.PushBack(texture.release());
            result = StatusComplete(context);
        } else {
            // A framebuffer without the colour target it was asked for is no success.
            result = false;
        }
    } else {
        // No colour was asked for, so draw and read buffers are switched off as for any depth-only
        // framebuffer.
        gl.DrawBuffer(GL_NONE);
        gl.ReadBuffer(GL_NONE);
    }
    // Runs even when the colour part failed; the shared clean-up below then removes both parts.
    if (depthBits != 0 || stencilBits != 0)
        result = CreateDepthStencil(context, m_width, m_height, depthBits, stencilBits) && result;
    Rebind(context);
    if (!result)
        DestroyOnRenderThread(context);
    CopyRenderViews();
    return result;
}

bool FrameBuffer::CreateFromTextures(GpuTexture* const* textures, uint32_t count, int32_t level, int32_t layer,
                                     uint32_t face, uint32_t depthBits, uint32_t stencilBits)
{
    bool result = false;
    bool ran = RunOnRenderThread([&](RenderContext& context) {
        result = CreateFromTexturesBody(context, textures, count, level, layer, face, false, depthBits, stencilBits,
                                        nullptr);
    });
    return ran && result;
}

bool FrameBuffer::CreateFromTexturesWithDepth(GpuTexture* const* textures, uint32_t count, int32_t level,
                                              int32_t layer, uint32_t face, GpuTexture* depthTexture)
{
    bool result = false;
    bool ran = RunOnRenderThread([&](RenderContext& context) {
        // Passing true with a null depthTexture is allowed and gives a framebuffer with colour
        // only.
        result = CreateFromTexturesBody(context, textures, count, level, layer, face, true, 0, 0, depthTexture);
    });
    return ran && result;
}

bool FrameBuffer::CreateFromTexturesBody(RenderContext& context, GpuTexture* const* textures, uint32_t count,
                                         int32_t level, int32_t layer, uint32_t face, bool withDepthTexture,
                                         uint32_t depthBits, uint32_t stencilBits, GpuTexture* depthTexture,
                                         bool copyViews)
{
    bool result = true;
    const GlFunctions& gl = context.Gl();
    GenerateName(context);
    BindForAttachment(context);
    // Starting at 1 keeps the depth storage at least 1x1 when there are no colour textures to take
    // a size from.
    uint32_t largestWidth = 1;
    uint32_t largestHeight = 1;
    for (uint32_t i = 0; i < count; ++i) {
        GpuTexture* texture = textures[i];
        m_width = texture->Desc().width;
        m_height = texture->Desc().height;
        // Depth made here has to cover every colour texture. For 256x128 and then 128x256 the
        // depth becomes 256x256, while Width() and Height() keep the last texture's 128x256.
        largestWidth = std::max(largestWidth, m_width);
        largestHeight = std::max(largestHeight, m_height);
        texture->AttachAsColour(level, layer, face);
        // Goes into the render view but not the owned list, so destruction drops the pointer and
        // leaves the texture to the caller.
        m_renderColourTextures.PushBack(texture);
        result = StatusComplete(context) && result;
    }
    if (!withDepthTexture && (depthBits != 0 || stencilBits != 0)) {
        if (count == 0) {
            gl.DrawBuffer(GL_NONE);
            gl.ReadBuffer(GL_NONE);
        }
        result = CreateDepthStencil(context, largestWidth, largestHeight, depthBits, stencilBits) && result;
    }
    if (withDepthTexture && depthTexture) {
        if (count == 0) {
            gl.DrawBuffer(GL_NONE);
            gl.ReadBuffer(GL_NONE);
        }
        // The given depth texture has the final say on the reported size, over that of the colour
        // textures.
        m_width = depthTexture->Desc().width;
        m_height = depthTexture->Desc().height;
        depthTexture->AttachAsDepth(depthTexture->Desc().format == TextureFormatId::kDepth24Stencil8);
        m_renderDepthTexture = depthTexture;
        result = StatusComplete(context) && result;
    }
    Rebind(context);
    if (!result)
        DestroyOnRenderThread(context);
    // False only for the recorded remake, where the recording thread may already be ahead of this
    // command.
    if (copyViews)
        CopyRenderViews();
    return result;
}

// Tries a depth texture first, then one packed renderbuffer for depth and stencil, then separate
// ones. The framebuffer must already be bound, since everything is attached to the current
// binding. The result is the status after attaching.
bool FrameBuffer::CreateDepthStencil(RenderContext& context, uint32_t width, uint32_t height, uint32_t depthBits,
                                     uint32_t stencilBits)
{
    const DeviceCapabilities& caps = RenderDevice::CurrentCaps();
    const GlFunctions& gl = context.Gl();
    // When the storage cannot be made, control falls through to the renderbuffers instead of
    // failing.
    if (caps.depthTextures) {
        TextureDesc desc;
        desc.width = width;
        desc.height = height;
        desc.format = DepthFormatForBits(depthBits, stencilBits);
        desc.renderTarget = true;
        auto texture = std::make_unique<Texture2D>();
        if (texture->CreateStorage(desc)) {
            texture->UpdateSamplerDesc(PredefinedStates::Sampler(kDepthSampler));
            // Deletes any earlier owned texture before the member that points at it is
            // overwritten.
            DeleteOwnedDepthTexture();
            m_ownedDepthTexture = texture.release();
            m_renderDepthTexture = m_ownedDepthTexture;
            m_renderDepthTexture->AttachAsDepth(stencilBits > 0);
            return StatusComplete(context);
        }
    }
    // Makes storage and attaches it to the bound framebuffer. The renderbuffer stays bound
    // afterwards, so the binding is reset once at the end.
    auto makeRenderbuffer = [&](uint32_t format, uint32_t attachment) {
        uint32_t name = 0;
        gl.GenRenderbuffers(1, &name);
        gl.BindRenderbuffer(GL_RENDERBUFFER, name);
        gl.RenderbufferStorage(GL_RENDERBUFFER, format, static_cast<int32_t>(width), static_cast<int32_t>(height));
        gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, name);
        return name;
    };
    if (caps.depthStencilFormats && caps.packedDepthStencil && depthBits != 0) {
        const TextureFormatInfo* info = FindTextureFormat(DepthFormatForBits(depthBits, stencilBits));
        m_depthRenderbuffer = makeRenderbuffer(info ? info->SizedFormat() : 0, GL_DEPTH_ATTACHMENT);
        // The same renderbuffer serves both attachment points; m_stencilRenderbuffer stays 0, so
        // the name is not deleted twice.
        if (stencilBits != 0)
            gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, m_depthRenderbuffer);
    } else {
        // Last resort with fixed formats: a request for 24 depth bits gets 16 here.
        if (depthBits != 0)
            m_depthRenderbuffer = makeRenderbuffer(GL_DEPTH_COMPONENT16, GL_DEPTH_ATTACHMENT);
        if (stencilBits != 0)
            m_stencilRenderbuffer = makeRenderbuffer(GL_STENCIL_INDEX8, GL_STENCIL_ATTACHMENT);
    }
    gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
    // Marks the renderbuffers as owned, which is what allows the destructor and
    // DestroyOnRenderThread to delete them.
    m_usesRenderbuffers = true;
    return StatusComplete(context);
}

}
