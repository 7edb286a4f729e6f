#pragma once

#include <cstdint>
#include <string_view>

namespace hvn {

struct GraphicsCapabilities;

// The renderer's current render-settings record: the fields that graphics options write.
struct RenderSettings {
    int32_t bloomValue1 = 0;
    int32_t bloomValue2 = 0;
    bool bloom = false;
    int32_t bloomValue3 = 0;
    int32_t bloomValue4 = 0;
    int32_t bloomValue5 = 0;
    bool postAntialiasing = false;
    int32_t postAntialiasingQuality = 0;
    bool depthOfField = false;
};

// Renderer fields that options write directly.
struct RendererOptionFields {
    float renderScale = 1.0f;
    bool renderScaleChanged = false;
    int32_t interfaceScalePercent = 100;
    bool entityHighlights = false;
};

// The main window as the window-mode option sees it. Main thread only.
class OptionWindow {
public:
    virtual ~OptionWindow() = default;
    [[nodiscard]] virtual bool IsFullScreen() const = 0;
    // Leaves full screen; on failure the window stays marked full-screen.
    virtual void LeaveFullScreen() = 0;
};

// What graphics options reach of the renderer, its frame targets, the texture managers and the
// window. The application implements it over the real objects as they exist. Main thread only.
class OptionRenderer {
public:
    virtual ~OptionRenderer() = default;

    [[nodiscard]] virtual const GraphicsCapabilities& Capabilities() const = 0;
    [[nodiscard]] virtual RenderSettings& CurrentRenderSettings() = 0;
    [[nodiscard]] virtual RendererOptionFields& Fields() = 0;

    virtual void ReleaseFrameTargets() = 0;
    [[nodiscard]] virtual bool CreateFrameTargets(int32_t samples) = 0;
    [[nodiscard]] virtual bool HasRefractionSupport() = 0;
    [[nodiscard]] virtual bool HasFrameTarget(std::string_view name) const = 0;

    // Rebuilds the shared anisotropic sampler states.
    virtual void SetAnisotropy(float factor) = 0;
    // The renderer's texture manager drops unused textures; then every texture manager re-applies
    // the sampler states of its textures.
    virtual void ReleaseUnusedTextures() = 0;
    virtual void UpdateTextureManagers() = 0;

    // The application's render-scale target takes a new scale.
    virtual void SetRenderScaleTarget(float scale) = 0;

    // The "EntityHighlights" option's switch: written into the fields, and where a renderer is
    // drawing, its highlight pass turns on or off with it.
    virtual void SetEntityHighlights(bool on) { Fields().entityHighlights = on; }

    // Called by the options that write the render settings, once they have: the renderer's
    // current look takes the new values, so that the effects they switch follow at once.
    virtual void RenderSettingsWritten() {}

    // Null while there is no main window.
    [[nodiscard]] virtual OptionWindow* Window() = 0;
};

}
