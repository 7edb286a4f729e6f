/*
 * Clears a cube map face by face, and picks the texture an environment binding samples. ClearFaces
 * takes one framebuffer through its six faces on the main context; SetTexture chooses between the
 * texture it is given, the framebuffer's first colour attachment and the default. The two classes
 * share no state.
 */
#include "models/render/CubeMapTarget.h"

#include "gl/GlStateShadow.h"
#include "gl/GpuTexture.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"

#include <GL/glew.h>

namespace hvn {

void CubeMapTarget::ClearFaces()
{
    RenderDevice* device = RenderDevice::Get();
    RenderContext* context = device ? device->MainContext() : nullptr;
    if (!context || !m_frameBuffer)
        return;
    FrameBuffer& target = *m_frameBuffer;
    for (uint32_t face = 0; face < 6; ++face) {
        context->SetFrameBuffer(&target);
        target.KeepAliveIn(*context);
        // The GL face names are consecutive values, so adding 3 to +X gives -Y.
        target.SelectCubeFace(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face);
        // The calling thread's view of the attachment: the render thread's own, else the one
        // recorded so far.
        Viewport viewport;
        const FrameBuffer::TextureList& colours = target.GetColourTextures();
        if (colours.Size() > 0 && colours[0]) {
            viewport.width = int32_t(colours[0]->Desc().width);
            viewport.height = int32_t(colours[0]->Desc().height);
        }
        context->SetViewport(viewport);
        context->Clear(m_clear[0], m_clear[1], m_clear[2], m_clear[3]);
    }
    m_cleared = true;
}

float EnvironmentMapBinding::SetTexture(SharedPtr<GpuTexture> texture)
{
    m_texture = std::move(texture);
    GpuTexture* chosen = m_texture.Get();
    if (!chosen) {
        // Without a default the framebuffer is tried whatever the index and flag say. With index
        // 2, count 2 and a default set, the default is taken.
        const bool fromFrameBuffer = (m_index < m_count && m_useFrameBuffer) || !m_default;
        GpuTexture* attachment = nullptr;
        if (fromFrameBuffer && m_frameBuffer) {
            const FrameBuffer::TextureList& colours = m_frameBuffer->GetColourTextures();
            if (colours.Size() > 0)
                attachment = colours[0];
        }
        // A framebuffer-fed binding whose framebuffer has no colour yet samples the default.
        chosen = attachment ? attachment : m_default.Get();
    }
    // The choice is made only here, so a framebuffer or default set later takes effect at the next
    // SetTexture.
    m_chosen = chosen;
    m_parameters = {chosen ? float(chosen->MipCount()) : 0.0f, 8192.0f, 0.0f, 0.0f};
    return m_parameters[0];
}

} // namespace hvn
