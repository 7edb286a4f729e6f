/*
 * Builds and tears down a square colour cube map and depth texture for the scene capture, and
 * switches the renderer settings that go with it. ToggleCapture, Rebuild and phase 1 of a device
 * reset all take the side from the main context first and then call CreateTargets, which does its
 * GL work through that context. Releasing drops GL storage but keeps the C++ objects, so the same
 * textures and frame buffer are filled again next time.
 */
#include "renderer/HalfSizeSceneTarget.h"

#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/TextureDesc.h"
#include "renderer/Renderer.h"
#include "renderer/passes/SharedPassSwitch.h"
#include "shaders/ShaderEffectRegistry.h"

#include <GL/glew.h>

#include <algorithm>

namespace hvn {

namespace {

// The capture's colour is a packed float format: the scene's HDR range at a third of the
// bytes of half floats, six faces at a time.
constexpr uint32_t kColourFormat = 6;
// A 32-bit depth texture (GL_DEPTH_COMPONENT32).
constexpr uint32_t kDepthFormat = 12;

TextureDesc SquareDesc(int32_t side, uint32_t format)
{
    TextureDesc desc;
    desc.width = uint32_t(side);
    desc.height = uint32_t(side);
    desc.format = format;
    desc.mipLevels = 1;
    desc.renderTarget = true;
    return desc;
}

} // namespace

HalfSizeSceneTarget::HalfSizeSceneTarget(SharedPtr<TextureCube> colour)
    : GpuResource(GpuResourceKind::Device)
    , m_colour(std::move(colour))
    , m_depth(std::make_unique<Texture2D>())
{
    m_depth->SetDebugLabel("SceneCaptureDepth");
    if (RenderDevice* device = RenderDevice::Get())
        device->RegisterResource(*this);
}

HalfSizeSceneTarget::~HalfSizeSceneTarget()
{
    // GL storage goes first, while the textures and the frame buffer that refer to it still exist.
    ReleaseGLObjects();
    m_frame.Reset();
    m_depth.reset();
    m_colour.Reset();
}

int32_t HalfSizeSceneTarget::SideFor(int32_t width, int32_t height)
{
    // A 1920 × 1080 context gives 960. A 1 × 1 context gives 0, which CreateTargets refuses.
    return std::max(width, height) / 2;
}

void HalfSizeSceneTarget::ReleaseGLObjects()
{
    if (m_colour)
        m_colour->ReleaseGLTexture();
    if (m_depth)
        m_depth->ReleaseGLTexture();
    if (m_frame)
        m_frame->DestroyGLObjects();
    // The list holds plain pointers; clearing it does not destroy the colour texture, which
    // m_colour still holds.
    m_textures.clear();
}

void HalfSizeSceneTarget::SideFromMainContext()
{
    RenderDevice* device = RenderDevice::Get();
    RenderContext* main = device != nullptr ? device->MainContext() : nullptr;
    // Without a main context the previous side stays, at first kInitialSide.
    if (main != nullptr)
        m_side = SideFor(main->Width(), main->Height());
}

void HalfSizeSceneTarget::OnDeviceReset(int32_t phase)
{
    if (phase == 0) {
        ReleaseGLObjects();
    } else if (phase == 1) {
        SideFromMainContext();
        if (m_enabled)
            (void)CreateTargets();
    }
}

int32_t HalfSizeSceneTarget::Rebuild()
{
    ReleaseGLObjects();
    SideFromMainContext();
    if (m_enabled)
        (void)CreateTargets();
    return m_side;
}

bool HalfSizeSceneTarget::CreateTargets()
{
    if (!m_colour || m_side <= 0)
        return false;
    RenderDevice* device = RenderDevice::Get();
    RenderContext* main = device != nullptr ? device->MainContext() : nullptr;
    if (main == nullptr)
        return false;
    // A second creation over live storage would leak the old GL names and leave the frame
    // buffer pointing at them.
    ReleaseGLObjects();
    // The lambda writes this local by reference, so the call has to finish before the function
    // returns. It stays false if the work never ran or stopped early.
    bool made = false;
    const bool ran = main->RunAndWait(
        [&](RenderContext&) {
            const bool colour = m_colour->CreateStorage(SquareDesc(m_side, kColourFormat), nullptr);
            const bool depth = m_depth->CreateStorage(SquareDesc(m_side, kDepthFormat));
            m_textures.push_back(m_colour.Get());
            if (!colour || !depth)
                return;
            // Releasing leaves the frame buffer object in place, so it is made once and reused by
            // later creations.
            if (!m_frame)
                m_frame = FrameBuffer::CreateShared();
            if (!m_frame)
                return;
            GpuTexture* faces = m_colour.Get();
            // The attachment made here names the first cube face, positive X, with the depth
            // texture beside it.
            made = m_frame->CreateFromTexturesWithDepth(&faces, 1, 0, 0, GL_TEXTURE_CUBE_MAP_POSITIVE_X, m_depth.get());
        },
        false);
    return ran && made;
}

HalfSizeSceneTarget::Toggle HalfSizeSceneTarget::ToggleCapture(Renderer& renderer)
{
    if (m_enabled) {
        SwitchOff(renderer);
        return Toggle::SwitchedOff;
    }
    m_enabled = true;
    renderer.SetCaptureFrames(true);
    // The switch must be saved before it is cleared, or SwitchOff would restore false instead of
    // the value found.
    m_savedPassSwitch = SharedPassSwitch();
    SetSharedPassSwitch(false);
    renderer.Effects().SetCameraToggle(true);
    SideFromMainContext();
    if (CreateTargets())
        return Toggle::SwitchedOn;
    // Every setting has been changed by now, so the full switch-off undoes them all, as an
    // ordinary one would.
    SwitchOff(renderer);
    return Toggle::Failed;
}

void HalfSizeSceneTarget::SwitchOff(Renderer& renderer)
{
    m_enabled = false;
    renderer.SetCaptureFrames(false);
    SetSharedPassSwitch(m_savedPassSwitch);
    renderer.Effects().SetCameraToggle(false);
    ReleaseGLObjects();
}

} // namespace hvn
