/*
 * Builds the player options with their full ranges, narrows those ranges to what the device can
 * do, and keeps the setup presets and the numbered option table. The constructor's order matters:
 * limits, links and table come before the store is opened, because a load clamps into the ranges
 * and runs Apply, which may follow the links. Presets are clamped once at construction and later
 * pushed through each option's Set, so they notify like a player's own change. The destructor
 * saves.
 */
#include "settings/GraphicsSettings.h"

#include "core/Assertions.h"
#include "settings/GraphicsCapabilities.h"
#include "settings/Locale.h"
#include "settings/OptionEffectSet.h"
#include "settings/OptionRenderer.h"

#include <algorithm>

namespace hvn {

namespace {

// The range maximum of an option after the device's limits.
struct CapabilityLimits {
    // Apart from vSync, these defaults repeat the maxima given to the option constructors, so an
    // unrestricted device changes nothing. Widening an option's range means editing both places.
    int32_t anisotropicFiltering = 4;
    int32_t antialiasingMode = 3;
    int32_t bloom = 3;
    int32_t dof = 1;
    int32_t lightingQuality = 3;
    int32_t shadows = 1;
    int32_t ambientOcclusion = 2;
    int32_t texturing = 2;
    int32_t reflections = 3;
    // Starts closed, unlike the other limits: the range opens to 3 only when the device offers
    // swap control.
    int32_t vSync = 0;
    int32_t volumetricLighting = 4;
    int32_t smoothClipFade = 1;
    int32_t canopyCutout = 1;
};

CapabilityLimits LimitsFor(const GraphicsCapabilities& caps, const OptionEffectSet& effects)
{
    CapabilityLimits limits;
    if (!caps.hasAnisotropicFiltering)
        limits.anisotropicFiltering = 0;

    // Levels above 1 need multisampled colour and depth textures alike, hence the smaller of the
    // two counts: 8 colour samples with 1 depth sample still give a limit of 1.
    if (caps.featureTier <= 2)
        limits.antialiasingMode = 0;
    else if (std::min(caps.maxColorTextureSamples, caps.maxDepthTextureSamples) < 2 || !caps.hasMultisampleTextures)
        limits.antialiasingMode = 1;

    // One renderable format out of the three is enough.
    bool renderable = caps.canRenderToFormat1 || caps.canRenderToFormat3 || caps.canRenderToFormat6;
    if (!renderable || caps.videoMemoryTier < 1)
        limits.bloom = 0;
    if (caps.videoMemoryTier < 1)
        limits.dof = 0;
    if (caps.featureTier <= 2 || !caps.lightingQualitySupported)
        limits.lightingQuality = 0;
    if (!effects.IsSupported(EffectId::SunlightShadows))
        limits.shadows = 0;

    // Level 2 needs everything at once: a texel offset above 3, a GPU that is not ARM, and a
    // texture barrier. Missing one of them leaves level 1.
    if (!effects.IsSupported(EffectId::Ssao))
        limits.ambientOcclusion = 0;
    else if (caps.maxProgramTexelOffset <= 3 || caps.gpuVendor == kGpuVendorArm)
        limits.ambientOcclusion = 1;
    else
        limits.ambientOcclusion = caps.hasTextureBarrier ? 2 : 1;

    // Level 2 loads uncompressed textures, so it is withheld below 1536 MiB of video memory (tiers
    // 0 to 2), but only where a compressed format exists for level 1 to use.
    if (caps.featureTier == 2)
        limits.texturing = 0;
    else if ((caps.hasS3tcTextures || caps.hasEtc2Textures) && caps.videoMemoryTier <= 2)
        limits.texturing = 1;

    // The three tests run from mildest to strictest and the last match wins. In reverse order, a
    // tier 2 device without the reflection effect would end at 2 instead of 0.
    if (!effects.IsSupported(EffectId::Reflection))
        limits.reflections = 2;
    if (!caps.reflectionsSupported)
        limits.reflections = 1;
    if (caps.featureTier <= 2)
        limits.reflections = 0;

    if (caps.hasSwapControl)
        limits.vSync = 3;
    if (!effects.IsSupported(EffectId::VolumetricScattering))
        limits.volumetricLighting = 0;
    if (caps.featureTier == 2 || caps.videoMemoryTier < 1)
        limits.smoothClipFade = 0;
    if (!caps.canopyCutoutSupported || caps.featureTier == 2 || caps.videoMemoryTier < 1)
        limits.canopyCutout = 0;
    return limits;
}

}

// After this list each option's value is 0, whatever its range, until a load or a Set replaces it:
// WindowMode holds 0 although its range starts at 1.
GraphicsSettings::GraphicsSettings(const GameRecord& game, OptionRenderer& renderer, OptionEffectSet& effects,
    bool safeStart, KeyQuery safeStartKeyHeld)
    : m_autoSetup(&m_store, "AutoSetup", 0, 5)
    , m_anisotropicFiltering(&m_store, "AnisotropicFiltering", 0, 4)
    , m_antialiasingMode(&m_store, "AntialiasingMode", 0, 3)
    , m_antialiasingQuality(&m_store, "AntialiasingQuality", 0, 3)
    , m_bloom(&m_store, "Bloom", 0, 3)
    , m_brightness(&m_store, "Brightness", 0, 4)
    , m_dof(&m_store, "DOF", 0, 1)
    , m_drawDistance(&m_store, "DrawDistance", 0, 3)
    , m_flickeringEffects(&m_store, "FlickeringEffects", 0, 1)
    , m_groundBlending(&m_store, "GroundBlending", 0, 1)
    , m_groundDecor(&m_store, "GroundDecor", 0, 1)
    , m_lightingQuality(&m_store, "LightingQuality", 0, 3)
    , m_shadows(&m_store, "Shadows", 0, 1)
    , m_shadowQuality(&m_store, "ShadowQuality", 0, 3)
    , m_ambientOcclusion(&m_store, "AmbientOcclusion", 0, 2)
    , m_texturing(&m_store, "Texturing", 0, 2)
    , m_reflections(&m_store, "Reflections", 0, 3)
    // The swap interval keeps a ceiling of 3 even where the device cannot set it.
    , m_vSync(&m_store, "VSync", 0, 3)
    , m_volumetricLighting(&m_store, "VolumetricLighting", 0, 4)
    , m_windowMode(&m_store, "WindowMode", 1, 3)
    , m_maxForegroundFps(&m_store, "MaxForegroundFps", 5, 300)
    , m_maxBackgroundFps(&m_store, "MaxBackgroundFps", 5, 300)
    , m_gameRenderScale(&m_store, "GameRenderScale", 30, 200)
    , m_interfaceScale(&m_store, "InterfaceScale", 10, 400)
    , m_smoothClipFade(&m_store, "SmoothClipFade", 0, 1)
    , m_canopyCutout(&m_store, "CanopyCutout", 0, 1)
    , m_cameraOcclusion(&m_store, "CameraOcclusion", 0, 1)
    , m_consoleKeyPress(&m_store, "ConsoleKeyPress", 0, 1)
    , m_consoleKeyJavaStyle(&m_store, "ConsoleKeyJavaStyle", 0, 1)
    , m_customCursors(&m_store, "CustomCursors", 0, 1)
    , m_diskCacheSize(&m_store, "DiskCacheSize", -3, -1)
    , m_removeRoof(&m_store, "RemoveRoof", 0, 3)
    , m_removeRoofInEffect(&m_store, "RemoveRoof", 0, 3)
    // Every locale id is a valid choice: a narrower range would turn a saved Spanish (6) into
    // Portuguese (3) on the next load.
    , m_language(&m_store, "Language", 0, kLocaleCount - 1)
    , m_entityHighlights(&m_store, "EntityHighlights", 0, 1)
    , m_richPresence(&m_store, "RichPresence", 0, 1)
    , m_volumeMainEffects(&m_store, "VolumeMainEffects", 0, 255)
    , m_volumeBackgroundEffects(&m_store, "VolumeBackgroundEffects", 0, 255)
    , m_volumeSpeech(&m_store, "VolumeSpeech", 0, 255)
    , m_volumeMainMusic(&m_store, "VolumeMainMusic", 0, 255)
    , m_volumeLoginMusic(&m_store, "VolumeLoginMusic", 0, 255)
    , m_diagnostics(&m_store, "Diagnostics", 0, 1)
    , m_safeStartKeyHeld(std::move(safeStartKeyHeld))
{
    // LimitMax does not clamp a value already held, so the limits must be in place before a load:
    // with bloom limited to 0, a stored 3 then comes in as 0.
    CapabilityLimits limits = LimitsFor(renderer.Capabilities(), effects);
    m_anisotropicFiltering.LimitMax(limits.anisotropicFiltering);
    m_antialiasingMode.LimitMax(limits.antialiasingMode);
    m_bloom.LimitMax(limits.bloom);
    m_dof.LimitMax(limits.dof);
    m_lightingQuality.LimitMax(limits.lightingQuality);
    m_shadows.LimitMax(limits.shadows);
    m_ambientOcclusion.LimitMax(limits.ambientOcclusion);
    m_texturing.LimitMax(limits.texturing);
    m_reflections.LimitMax(limits.reflections);
    m_vSync.LimitMax(limits.vSync);
    m_volumetricLighting.LimitMax(limits.volumetricLighting);
    m_smoothClipFade.LimitMax(limits.smoothClipFade);
    m_canopyCutout.LimitMax(limits.canopyCutout);

    m_antialiasingMode.Link(&m_antialiasingQuality);
    m_antialiasingQuality.Link(&m_antialiasingMode);
    m_dof.Link(&m_drawDistance);
    m_shadows.Link(&m_shadowQuality);
    m_texturing.Link(&m_groundBlending);
    m_groundBlending.Link(&m_texturing);

    FillOptionTable();

    // The callback holds the renderer and the effect set by reference, so both must outlive every
    // load the store may start.
    m_store.OpenFromField(game, "Config", [this, &renderer, &effects](SettingsStore& settings) {
        LoadFromStore(settings, renderer, effects);
    });
    m_ignoreStored = safeStart;

    // Needs the limits set above. With bloom limited to 0, the 3 of level 5 becomes 0 in this
    // copy, while the shared base record stays unchanged.
    for (int32_t level = 1; level <= kPresetLevelCount; ++level) {
        GraphicsPreset& preset = m_presets[static_cast<size_t>(level - 1)];
        preset = BasePreset(level);
        ClampPreset(preset);
    }
}

GraphicsSettings::~GraphicsSettings()
{
    // The destructor's body runs before members are destroyed, so the options and the store are
    // both still alive here.
    SaveToStore(m_store);
}

void GraphicsSettings::FillOptionTable()
{
    // An entry's position is its id, so entries must not be reordered, and IsOptionEnabled names
    // some ids as plain numbers. The entries point at members of this object, so it must stay at
    // one address. Some options, such as WindowMode and AutoSetup, have no entry and cannot be
    // reached by id.
    m_optionTable = {
        &m_ambientOcclusion,     // 0
        &m_anisotropicFiltering, // 1
        &m_antialiasingMode,     // 2
        &m_antialiasingQuality,  // 3
        &m_bloom,                // 4
        &m_brightness,           // 5
        &m_customCursors,        // 6
        &m_dof,                  // 7
        &m_drawDistance,         // 8
        &m_groundBlending,       // 9
        &m_groundDecor,          // 10
        &m_interfaceScale,       // 11
        &m_lightingQuality,      // 12
        &m_maxForegroundFps,     // 13
        &m_maxBackgroundFps,     // 14
        &m_reflections,          // 15
        &m_removeRoof,           // 16
        &m_removeRoofInEffect,   // 17
        &m_gameRenderScale,      // 18
        &m_shadows,              // 19
        &m_shadowQuality,        // 20
        &m_texturing,            // 21
        &m_volumeMainEffects,    // 22
        &m_volumeMainMusic,      // 23
        &m_volumeBackgroundEffects, // 24
        &m_volumeSpeech,         // 25
        &m_volumeLoginMusic,     // 26
        &m_volumetricLighting,   // 27
        &m_vSync,                // 28
        &m_entityHighlights,     // 29
        &m_smoothClipFade,       // 30
        &m_canopyCutout,         // 31
        &m_diagnostics,          // 32
        &m_richPresence,         // 33
        &m_language,             // 34
    };
}

// Being const protects only the table: the option handed out can be changed. The id must be valid
// here, whereas IsOptionEnabled accepts any number.
GraphicsOptionBase& GraphicsSettings::OptionById(int32_t id) const
{
    KILN_VERIFY(id >= 0 && id < kOptionIdCount);
    return *m_optionTable[static_cast<size_t>(id)];
}

bool GraphicsSettings::IsOptionEnabled(int32_t id, OptionRenderer& renderer) const
{
    // The unsigned comparison also rejects negative ids: -1 becomes 4294967295.
    if (static_cast<uint32_t>(id) >= static_cast<uint32_t>(kOptionIdCount))
        return false;
    switch (id) {
    // Antialiasing quality has no effect to tune while the mode is 0.
    case 3:
        return m_antialiasingMode.GetValue() != 0;
    case 20:
        return m_shadows.GetValue() != 0;
    // Volumetric lighting needs both a range the device left open and shadows switched on.
    case 27:
        return m_volumetricLighting.Min() != m_volumetricLighting.Max() && m_shadows.GetValue() != 0;
    // These two answer true even where the device's limits close their range, in which case the
    // default branch would answer false.
    case 30:
    case 31:
        return true;
    default:
        return m_optionTable[static_cast<size_t>(id)]->IsAvailable(renderer);
    }
}

// Clamps to each option's range and ignores its remembered ceiling. A new preset field needs a
// line here and another in ApplyPreset.
void GraphicsSettings::ClampPreset(GraphicsPreset& preset) const
{
    auto clamp = [&](GraphicsPreset::Field field, const GraphicsOptions::Level& option) {
        preset[field] = option.Clamp(preset[field]);
    };
    clamp(GraphicsPreset::AntialiasingMode, m_antialiasingMode);
    clamp(GraphicsPreset::AntialiasingQuality, m_antialiasingQuality);
    clamp(GraphicsPreset::Bloom, m_bloom);
    clamp(GraphicsPreset::DOF, m_dof);
    clamp(GraphicsPreset::DrawDistance, m_drawDistance);
    clamp(GraphicsPreset::LightingQuality, m_lightingQuality);
    clamp(GraphicsPreset::Shadows, m_shadows);
    clamp(GraphicsPreset::ShadowQuality, m_shadowQuality);
    clamp(GraphicsPreset::Texturing, m_texturing);
    clamp(GraphicsPreset::Reflections, m_reflections);
    clamp(GraphicsPreset::AmbientOcclusion, m_ambientOcclusion);
    clamp(GraphicsPreset::AnisotropicFiltering, m_anisotropicFiltering);
    clamp(GraphicsPreset::VolumetricLighting, m_volumetricLighting);
    clamp(GraphicsPreset::GroundDecor, m_groundDecor);
    clamp(GraphicsPreset::SmoothClipFade, m_smoothClipFade);
    clamp(GraphicsPreset::CanopyCutout, m_canopyCutout);
    clamp(GraphicsPreset::EntityHighlights, m_entityHighlights);
}

// Set skips an option that already holds its value, so applying the same preset twice does not
// notify again. The AutoSetup value itself is not touched, so the caller has to set it.
void GraphicsSettings::ApplyPreset(const GraphicsPreset& preset, OptionRenderer& renderer, OptionEffectSet& effects)
{
    // Ground blending is no preset field: each level, even the lowest, asks for it to be on, and
    // its change hook may refuse without stopping the rest.
    m_groundBlending.Set(1, renderer, effects);
    m_antialiasingMode.Set(preset[GraphicsPreset::AntialiasingMode], renderer, effects);
    m_antialiasingQuality.Set(preset[GraphicsPreset::AntialiasingQuality], renderer, effects);
    m_bloom.Set(preset[GraphicsPreset::Bloom], renderer, effects);
    m_drawDistance.Set(preset[GraphicsPreset::DrawDistance], renderer, effects);
    m_lightingQuality.Set(preset[GraphicsPreset::LightingQuality], renderer, effects);
    m_shadows.Set(preset[GraphicsPreset::Shadows], renderer, effects);
    m_shadowQuality.Set(preset[GraphicsPreset::ShadowQuality], renderer, effects);
    m_texturing.Set(preset[GraphicsPreset::Texturing], renderer, effects);
    m_reflections.Set(preset[GraphicsPreset::Reflections], renderer, effects);
    m_ambientOcclusion.Set(preset[GraphicsPreset::AmbientOcclusion], renderer, effects);
    m_anisotropicFiltering.Set(preset[GraphicsPreset::AnisotropicFiltering], renderer, effects);
    m_volumetricLighting.Set(preset[GraphicsPreset::VolumetricLighting], renderer, effects);
    m_groundDecor.Set(preset[GraphicsPreset::GroundDecor], renderer, effects);
    m_smoothClipFade.Set(preset[GraphicsPreset::SmoothClipFade], renderer, effects);
    m_canopyCutout.Set(preset[GraphicsPreset::CanopyCutout], renderer, effects);
    m_entityHighlights.Set(preset[GraphicsPreset::EntityHighlights], renderer, effects);
    // Depth of field goes last: its availability depends on the draw distance set above.
    m_dof.Set(preset[GraphicsPreset::DOF], renderer, effects);
}

// Unlike BasePreset, this gives the record after the device's limits. The reference lasts as long
// as the settings object.
const GraphicsPreset& GraphicsSettings::Preset(int32_t level) const
{
    KILN_VERIFY(level >= 1 && level <= kPresetLevelCount);
    return m_presets[static_cast<size_t>(level - 1)];
}

}
