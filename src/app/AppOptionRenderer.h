#pragma once

#include "settings/GraphicsCapabilities.h"
#include "settings/OptionRenderer.h"

namespace hvn {

struct DeviceCapabilities;
struct PostProcessSettings;
class Renderer;

// Writes the options' render settings into a look: bloom, where the device can draw it, with the
// values of its level (the bloom filter, the bright pass's source level and the blur's strength:
// Gaussian sigma and pairs, dual-filtering iterations; a look keeps its own until a level is
// chosen), the screen-space anti-aliasing switch and, while it is on, its quality, and the
// depth-of-field switch.
void WriteRenderSettings(const RenderSettings& options, bool bloomSupported, PostProcessSettings& look);

// The graphics options' view of the running client's renderer: frame targets built with the
// samples the anti-aliasing options ask for, the shared anisotropic samplers, the texture
// managers' refresh, the refraction effect's support answer and the main window. The render
// settings and renderer fields that options write are kept here, where the frame code reads
// them; written render settings go on into the renderer's current look, which switches the
// post-processing effects. Without a renderer (a client that ticks without drawing) the
// frame-target and texture calls do nothing and no frame target exists.
//
// Main thread only.
class AppOptionRenderer final : public OptionRenderer {
public:
    // Neither the renderer nor the window is owned; both may be null and must outlive this
    // object. The capabilities are those of the device probe, defaults without a device.
    AppOptionRenderer(Renderer* renderer, const DeviceCapabilities* device, OptionWindow* window);

    const GraphicsCapabilities& Capabilities() const override { return m_capabilities; }
    RenderSettings& CurrentRenderSettings() override { return m_renderSettings; }
    RendererOptionFields& Fields() override { return m_fields; }

    void ReleaseFrameTargets() override;
    bool CreateFrameTargets(int32_t samples) override;
    bool HasRefractionSupport() override;
    bool HasFrameTarget(std::string_view name) const override;
    void SetAnisotropy(float factor) override;
    void ReleaseUnusedTextures() override;
    void UpdateTextureManagers() override;
    void SetRenderScaleTarget(float scale) override { m_renderScaleTarget = scale; }
    // The renderer's current look takes the render settings and is applied; nothing before the
    // renderer's post-processing exists.
    void RenderSettingsWritten() override;
    OptionWindow* Window() override { return m_window; }
    // Writes the field and switches this renderer's highlight pass with it.
    void SetEntityHighlights(bool on) override;
    // Gives the passes of `renderer` (null, or one without passes yet: nothing) the switches the
    // options wrote into the fields: a renderer's passes start with the highlight pass on, so
    // new passes take the option's value.
    void ApplyPassStates(Renderer* renderer) const;

    // The scale the "GameRenderScale" option last handed the application (1 before any).
    [[nodiscard]] float RenderScaleTarget() const { return m_renderScaleTarget; }

private:
    Renderer* m_renderer;
    OptionWindow* m_window;
    GraphicsCapabilities m_capabilities;
    RenderSettings m_renderSettings;
    RendererOptionFields m_fields;
    float m_renderScaleTarget = 1.0f;
};

} // namespace hvn
