/*
 * Keeps a frame buffer over a square colour texture of its own, sized from the window, along with
 * a reference to a texture supplied by the caller. Create may be called again: it frees the old GL
 * objects but reuses the texture and frame buffer objects that held them.
 */
#include "renderer/passes/ConsoleDebugTarget.h"

#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/TextureDesc.h"
#include "gl/TextureFormat.h"

#include <algorithm>

namespace hvn {

ConsoleDebugTarget::ConsoleDebugTarget()
    : GpuResource(GpuResourceKind::Device)
{
}

ConsoleDebugTarget::~ConsoleDebugTarget()
{
    if (m_frameBuffer)
        m_frameBuffer->DestroyGLObjects();
    if (m_texture)
        m_texture->ReleaseGLTexture();
}

uint32_t ConsoleDebugTarget::SideFor(int32_t windowWidth, int32_t windowHeight)
{
    // 1920 by 1080 gives 960, and 1281 by 720 gives 640. The 0 in the list keeps negative sizes
    // from wrapping to huge unsigned values.
    return uint32_t(std::max({ windowWidth, windowHeight, 0 }) / 2);
}

bool ConsoleDebugTarget::Create(int32_t windowWidth, int32_t windowHeight, const SharedPtr<GpuTexture>& shared)
{
    m_side = SideFor(windowWidth, windowHeight);
    if (m_side == 0 || !shared || shared->Name() == 0)
        return false;
    // A new creation drops only what is the target's own; the old shared texture is its owner's.
    if (m_frameBuffer)
        m_frameBuffer->DestroyGLObjects();
    if (m_texture)
        m_texture->ReleaseGLTexture();
    // The list holds plain pointers that own nothing, so it is emptied along with the storage it
    // refers to.
    m_attachments.Clear();
    SharedPtr<GpuTexture> texture = m_texture ? m_texture : GpuTexture::MakeShared2D("ConsoleDebug");
    SharedPtr<FrameBuffer> frameBuffer = m_frameBuffer ? m_frameBuffer : FrameBuffer::CreateShared();
    if (!texture || !frameBuffer)
        return false;
    TextureDesc desc;
    desc.width = m_side;
    desc.height = m_side;
    desc.format = TextureFormatId::kRgba8;
    desc.mipLevels = 1;
    if (!texture->CreateStorage(desc))
        return false;
    GpuTexture* const colour = texture.Get();
    if (!frameBuffer->CreateFromTextures(&colour, 1, 0, 0, 0, 0, 0)) {
        // On a first creation the members are still unset here, so the new storage is released
        // through the local pointer.
        texture->ReleaseGLTexture();
        return false;
    }
    m_texture = std::move(texture);
    m_shared = shared;
    m_frameBuffer = std::move(frameBuffer);
    m_attachments.Clear();
    m_attachments.PushBack(colour);
    return true;
}

void ConsoleDebugTarget::ReleaseGLObjects()
{
    // Here the shared texture's GL storage goes too, so a later Create needs a shared texture that
    // has a name again.
    if (m_shared)
        m_shared->ReleaseGLTexture();
    if (m_texture)
        m_texture->ReleaseGLTexture();
    if (m_frameBuffer)
        m_frameBuffer->DestroyGLObjects();
    m_attachments.Clear();
}

} // namespace hvn
