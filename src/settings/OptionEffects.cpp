/*
 * Carries graphics options out: each Apply reads m_value and turns it into calls on the renderer,
 * the effect set or an object the option holds. Some options drive a partner: antialiasing mode
 * and shadows commit their quality, while texturing and ground blending can set each other.
 * Options that write the render settings call RenderSettingsWritten afterwards. The ambient
 * occlusion level and the texture mode are also kept in file-level variables, read through free
 * functions.
 */
#include "settings/DiagnosticsDisplay.h"
#include "settings/GraphicsCapabilities.h"
#include "settings/GraphicsOptions.h"
#include "settings/OptionEffectSet.h"
#include "settings/OptionRenderer.h"

#include <algorithm>
#include <array>
#include <atomic>

namespace hvn {

namespace {

int32_t g_ambientOcclusionLevel = 1;
// Read by model builds on asset workers while the main thread applies the option.
std::atomic<int32_t> g_textureMode { 1 };

// Stores the level and reconfigures unless the effect is unsupported or already there; a failed
// reconfiguration turns the effect off.
void ReconfigureEffect(OptionEffectSet& effects, int32_t id, int32_t level)
{
    (void)effects.SetEffectLevel(id, level);
}

}

int32_t AmbientOcclusionLevel() { return g_ambientOcclusionLevel; }
// Relaxed order is enough because the number stands alone; no other data is published together
// with it.
int32_t TextureMode() { return g_textureMode.load(std::memory_order_relaxed); }

namespace GraphicsOptions {

void WindowMode::Apply(OptionRenderer& renderer, OptionEffectSet&, int32_t)
{
    // Full screen itself is entered by the script operation that selects it.
    if (m_value != 1 && m_value != 2)
        return;
    OptionWindow* window = renderer.Window();
    if (window != nullptr && window->IsFullScreen())
        window->LeaveFullScreen();
}

void WindowMode::SaveExtra()
{
    (void)Store().SetInt("FullScreenWidth", m_fullScreenWidth);
    (void)Store().SetInt("FullScreenHeight", m_fullScreenHeight);
}

void WindowMode::LoadExtra()
{
    (void)Store().GetInt("FullScreenWidth", m_fullScreenWidth);
    (void)Store().GetInt("FullScreenHeight", m_fullScreenHeight);
}

void AnisotropicFiltering::Apply(OptionRenderer& renderer, OptionEffectSet&, int32_t)
{
    // Values 1 to 4 pick a factor, so 3 reads kFactors[2], which is 8; every other value gives 1,
    // meaning no anisotropy.
    static constexpr std::array<float, 4> kFactors { 2.0f, 4.0f, 8.0f, 16.0f };
    float factor = m_value >= 1 && m_value <= 4 ? kFactors[static_cast<size_t>(m_value - 1)] : 1.0f;
    renderer.SetAnisotropy(factor);
    // The sampler states are rebuilt first and unused textures dropped next, so the update that
    // follows has fewer textures to re-apply them to.
    renderer.ReleaseUnusedTextures();
    renderer.UpdateTextureManagers();
}

void AntialiasingMode::Apply(OptionRenderer& renderer, OptionEffectSet& effects, int32_t)
{
    renderer.ReleaseFrameTargets();
    RenderSettings& settings = renderer.CurrentRenderSettings();
    switch (m_value) {
    case 0:
        (void)renderer.CreateFrameTargets(1);
        settings.postAntialiasing = false;
        break;
    case 1:
        settings.postAntialiasing = true;
        (void)renderer.CreateFrameTargets(1);
        break;
    case 2:
        settings.postAntialiasing = false;
        break;
    case 3:
        settings.postAntialiasing = true;
        break;
    default:
        break;
    }
    // The multisampled modes get their frame targets from the quality, which knows the count.
    if (m_quality != nullptr)
        m_quality->Commit(renderer, effects, m_quality->GetValue());
    // In modes 0 and 2 the quality makes no such call itself, so the changed flag reaches the
    // renderer only from here.
    renderer.RenderSettingsWritten();
}

void AntialiasingQuality::Apply(OptionRenderer& renderer, OptionEffectSet&, int32_t)
{
    // The quality has a meaning only together with the mode: 1 takes it as the post-processing
    // quality, 2 as a sample count, 3 as both. Without a linked mode, or in mode 0, there is
    // nothing to change.
    int32_t mode = m_mode != nullptr ? m_mode->GetValue() : 0;
    if (mode == 0 || (mode != 1 && mode != 2 && mode != 3))
        return;
    RenderSettings& settings = renderer.CurrentRenderSettings();
    if (mode == 1 || mode == 3) {
        settings.postAntialiasingQuality = m_value;
        renderer.RenderSettingsWritten();
    }
    if (mode == 1)
        return;
    const GraphicsCapabilities& caps = renderer.Capabilities();
    // The smaller of the colour and depth maximums rules: with 8 and 4, quality 3 asks for min(8,
    // 4) = 4 samples.
    int32_t limit = std::min(caps.maxColorTextureSamples, caps.maxDepthTextureSamples);
    renderer.ReleaseFrameTargets();
    int32_t samples = 2;
    if (m_value == 2)
        samples = std::min(4, limit);
    else if (m_value == 3)
        samples = std::min(8, limit);
    // The old targets are already gone, so a refused sample count falls back to single-sample
    // ones; the result of that second attempt is ignored.
    if (!renderer.CreateFrameTargets(samples))
        (void)renderer.CreateFrameTargets(1);
}

void Bloom::Apply(OptionRenderer& renderer, OptionEffectSet&, int32_t)
{
    struct Values {
        int32_t v1, v2, v3, v4, v5;
    };
    static constexpr std::array<Values, 3> kLevels { {
        { 3, 1, 0, 0, 2 },
        { 4, 2, 1, 0, 3 },
        { 5, 3, 2, -1, 3 },
    } };
    RenderSettings& settings = renderer.CurrentRenderSettings();
    settings.bloom = m_value != 0;
    // Off keeps the values of the last level, so turning bloom on again looks the same.
    if (m_value >= 1 && m_value <= 3) {
        // Level 2 reads kLevels[1], so the five settings become 4, 2, 1, 0 and 3.
        const Values& level = kLevels[static_cast<size_t>(m_value - 1)];
        settings.bloomValue1 = level.v1;
        settings.bloomValue2 = level.v2;
        settings.bloomValue3 = level.v3;
        settings.bloomValue4 = level.v4;
        settings.bloomValue5 = level.v5;
    }
    renderer.RenderSettingsWritten();
}

bool DOF::IsAvailable(OptionRenderer& renderer) const
{
    // With no draw distance linked, or one at 0, depth of field is unavailable even if the base
    // check passes.
    return Level::IsAvailable(renderer) && m_drawDistance != nullptr && m_drawDistance->GetValue() > 0;
}

void DOF::Apply(OptionRenderer& renderer, OptionEffectSet&, int32_t)
{
    renderer.CurrentRenderSettings().depthOfField = m_value == 1;
    renderer.RenderSettingsWritten();
}

void FlickeringEffects::Apply(OptionRenderer&, OptionEffectSet& effects, int32_t)
{
    // The sense is reversed: the effect suppresses flicker, so option value 0 turns it on.
    effects.SetEffect(EffectId::SuppressLightFlicker, m_value == 0);
}

void SmoothClipFade::Apply(OptionRenderer&, OptionEffectSet& effects, int32_t)
{
    effects.SetEffect(EffectId::StippleClipPlaneFade, m_value == 1);
}

void CanopyCutout::Apply(OptionRenderer&, OptionEffectSet& effects, int32_t)
{
    effects.SetEffect(EffectId::StippleTransparencyCutout, m_value == 1);
}

bool AmbientOcclusion::IsAvailable(OptionRenderer& renderer) const
{
    return renderer.HasFrameTarget("GBufferNormalDepth");
}

void AmbientOcclusion::Apply(OptionRenderer&, OptionEffectSet& effects, int32_t)
{
    // Every nonzero level switches the same effect on; the number stored below is what tells the
    // levels apart.
    effects.SetEffect(EffectId::Ssao, m_value != 0);
    g_ambientOcclusionLevel = m_value;
}

void EntityHighlights::Apply(OptionRenderer& renderer, OptionEffectSet&, int32_t)
{
    renderer.SetEntityHighlights(m_value == 1);
}

void GameRenderScale::Apply(OptionRenderer& renderer, OptionEffectSet&, uint32_t)
{
    // The option holds a percentage, so 50 becomes 0.5. The same percentage gives the same float
    // each time, which is why an exact comparison can detect that nothing changed.
    float scale = static_cast<float>(m_value) * 0.01f;
    RendererOptionFields& fields = renderer.Fields();
    if (scale == fields.renderScale)
        return;
    fields.renderScale = scale;
    renderer.SetRenderScaleTarget(scale);
    fields.renderScaleChanged = true;
}

void InterfaceScale::Apply(OptionRenderer& renderer, OptionEffectSet&, uint32_t)
{
    renderer.Fields().interfaceScalePercent = static_cast<int32_t>(m_value);
}

void LightingQuality::Apply(OptionRenderer&, OptionEffectSet& effects, int32_t)
{
    // An unknown level leaves the effects as they are. Within the range, fog and point lighting
    // are on even at 0; level 2 adds the lit group and transblurency, but not the point light
    // specular.
    if (m_value < 0 || m_value > 3)
        return;
    effects.Enable(EffectId::FogDistance);
    effects.Enable(EffectId::PointLighting);
    bool lit = m_value >= 1;
    effects.SetEffect(EffectId::SpecularLighting, lit);
    effects.SetEffect(EffectId::LightScattering, lit);
    effects.SetEffect(EffectId::SkyboxLightScattering, lit);
    effects.SetEffect(EffectId::NormalMap, lit);
    effects.SetEffect(EffectId::PointLightingSpecular, m_value == 3);
    effects.SetEffect(EffectId::Transblurency, m_value >= 2);
}

void Shadows::Apply(OptionRenderer& renderer, OptionEffectSet& effects, int32_t)
{
    effects.Disable(EffectId::PointLightShadowsPass);
    if (m_value != 0) {
        effects.Enable(EffectId::SunlightShadows);
        effects.Disable(EffectId::PointLightShadows);
        // The quality follows the enable because a failed reconfiguration there disables the
        // effect, and enabling afterwards would undo that.
        if (m_quality != nullptr)
            m_quality->Commit(renderer, effects, m_quality->GetValue());
    } else {
        effects.Disable(EffectId::SunlightShadows);
        effects.Disable(EffectId::PointLightShadows);
    }
}

void ShadowQuality::Apply(OptionRenderer& renderer, OptionEffectSet& effects, int32_t)
{
    ReconfigureEffect(effects, EffectId::PointLightShadows, m_value);
    ReconfigureEffect(effects, EffectId::SunlightShadows, m_value);
    effects.SetEffect(EffectId::TranslucentShadows, m_value >= 2 && renderer.Capabilities().hasDepthTextures);
    // The four quality effects have consecutive ids, 31 to 34, and at most one stays on: value 2
    // clears all four and enables 33.
    for (int32_t level = 0; level < 4; ++level)
        effects.Disable(EffectId::ShadowsQualityLow + level);
    if (m_value >= 0 && m_value <= 3)
        effects.Enable(EffectId::ShadowsQualityLow + m_value);
}

void VolumetricLighting::Apply(OptionRenderer&, OptionEffectSet& effects, int32_t)
{
    effects.SetEffect(EffectId::VolumetricScattering, m_value != 0);
    // Off uses level -1, so switching on again differs from the stored level and reconfigures the
    // effect.
    int32_t level = -1;
    if (m_value >= 1 && m_value <= 4) {
        // The shift doubles the count per level: values 1 to 4 give 8, 16, 32 and 64. It is set
        // before the reconfiguration below, so the new count is in place when that runs.
        effects.SetSampleCount(EffectId::VolumetricScattering, 8 << (m_value - 1));
        level = m_value - 1;
    }
    ReconfigureEffect(effects, EffectId::VolumetricScattering, level);
}

void Texturing::Apply(OptionRenderer& renderer, OptionEffectSet& effects, int32_t)
{
    int32_t targetMode = 0;
    switch (m_value) {
    case 0:
        effects.Disable(EffectId::TextureAlbedoGlobal);
        effects.Enable(EffectId::CompressedNormals);
        g_textureMode.store(0, std::memory_order_relaxed);
        targetMode = 1;
        break;
    case 1:
        effects.Enable(EffectId::TextureAlbedoGlobal);
        effects.Enable(EffectId::CompressedNormals);
        g_textureMode.store(1, std::memory_order_relaxed);
        targetMode = 1;
        break;
    case 2:
        effects.Enable(EffectId::TextureAlbedoGlobal);
        effects.Disable(EffectId::CompressedNormals);
        g_textureMode.store(2, std::memory_order_relaxed);
        targetMode = 2;
        break;
    default:
        break;
    }
    // Values 0 and 1 share mode 1, so moving between them switches effects but keeps the cached
    // entries; only a change of mode releases them. A target of 0 marks an unknown option value.
    if (targetMode != 0 && effects.TexturingMode() != targetMode) {
        const GraphicsCapabilities& caps = renderer.Capabilities();
        // One format bit is chosen, S3TC before ETC2, and mode 2 stays uncompressed. With S3TC and
        // sRGB support, mode 1 gets 0x02 | 0x80 = 0x82.
        uint32_t flags = TexturingFormat::Uncompressed;
        if (targetMode == 1 && caps.hasS3tcTextures)
            flags = TexturingFormat::S3tc;
        else if (targetMode == 1 && caps.hasEtc2Textures)
            flags = TexturingFormat::Etc2;
        if (caps.hasSrgbTextures)
            flags |= TexturingFormat::Srgb;
        effects.SetTexturingMode(targetMode, flags);
        effects.ReleaseTexturingEntries();
    }
    effects.Disable(EffectId::EtcChannelSwizzle);
    // Textures imply blended ground; ground blending only ever pulls texturing down, so the two
    // never call each other back and forth.
    if (m_value != 0 && m_groundBlending != nullptr)
        m_groundBlending->Set(1, renderer, effects);
}

void GroundBlending::Apply(OptionRenderer& renderer, OptionEffectSet& effects, int32_t)
{
    // Without blended ground, texturing falls to 0. Its Apply skips the call back for 0, which
    // ends the chain.
    if (m_value == 0 && m_texturing != nullptr)
        m_texturing->Set(0, renderer, effects);
}

void Reflections::Apply(OptionRenderer& renderer, OptionEffectSet& effects, int32_t)
{
    if (m_value < 0 || m_value > 3)
        return;
    // Asked once, before the switch, so levels 1 to 3 treat refraction alike: it is on only where
    // the renderer supports it.
    bool refraction = renderer.HasRefractionSupport();
    switch (m_value) {
    case 0:
        // Level 0 still keeps the water normal maps. Both effect levels drop to -1, so a positive
        // level later counts as a change and reconfigures the effect.
        effects.Disable(EffectId::Reflection);
        effects.Disable(EffectId::Refraction);
        effects.Disable(EffectId::Caustics);
        effects.Enable(EffectId::WaterNormalMaps);
        effects.Disable(EffectId::WaterFoamMap);
        (void)effects.SetEffectLevel(EffectId::Reflection, -1);
        (void)effects.SetEffectLevel(EffectId::Caustics, -1);
        break;
    case 1:
        effects.SetEffect(EffectId::Refraction, refraction);
        effects.Disable(EffectId::Caustics);
        effects.Enable(EffectId::WaterNormalMaps);
        effects.Enable(EffectId::WaterFoamMap);
        (void)effects.SetEffectLevel(EffectId::Caustics, -1);
        // Enabled before its level is set, so a failed reconfiguration has the last word and
        // leaves reflection off.
        effects.Enable(EffectId::Reflection);
        (void)effects.SetEffectLevel(EffectId::Reflection, 1);
        break;
    case 2:
        effects.Enable(EffectId::Reflection);
        effects.SetEffect(EffectId::Refraction, refraction);
        effects.Enable(EffectId::WaterNormalMaps);
        effects.Enable(EffectId::WaterFoamMap);
        (void)effects.SetEffectLevel(EffectId::Caustics, -1);
        // Caustics passes through level -1 first, so the step to 2 below reconfigures it even if
        // it was at 2 before. Enabling in between undoes a disable caused by a failed step to -1.
        effects.Enable(EffectId::Caustics);
        (void)effects.SetEffectLevel(EffectId::Reflection, 2);
        (void)effects.SetEffectLevel(EffectId::Caustics, 2);
        break;
    case 3:
        effects.Enable(EffectId::Reflection);
        effects.SetEffect(EffectId::Refraction, refraction);
        effects.Enable(EffectId::WaterNormalMaps);
        effects.Enable(EffectId::WaterFoamMap);
        effects.Enable(EffectId::Caustics);
        (void)effects.SetEffectLevel(EffectId::Reflection, 3);
        (void)effects.SetEffectLevel(EffectId::Caustics, 3);
        break;
    default:
        break;
    }
}

void Diagnostics::Apply(OptionRenderer&, OptionEffectSet&, int32_t)
{
    // The option can exist without a display, and then applying it does nothing.
    if (!m_display)
        return;
    if (m_value == 1)
        m_display->Show();
    else
        m_display->Hide();
}

int32_t Volume::StepUp(OptionRenderer& renderer, OptionEffectSet& effects)
{
    // The range ends at 255: a step from 254 reaches it, and further calls change nothing. The
    // answer is read back after Set, so it is the value actually held.
    if (m_value <= 254)
        Set(m_value + 1, renderer, effects);
    return m_value;
}

int32_t Volume::StepDown(OptionRenderer& renderer, OptionEffectSet& effects)
{
    // At 0 no step is taken, so stepping down cannot make the value negative.
    if (m_value >= 1)
        Set(m_value - 1, renderer, effects);
    return m_value;
}

} // namespace GraphicsOptions

}
