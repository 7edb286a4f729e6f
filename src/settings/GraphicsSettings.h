#pragma once

#include "settings/GraphicsOptions.h"
#include "settings/GraphicsPreset.h"
#include "settings/SettingsStore.h"

#include <array>
#include <functional>

namespace hvn {

struct GameRecord;

// Every graphics and client setting the player can change, the table that addresses 35 of them
// by option id, the "Config" store they live in, and the automatic setup levels. The application
// owns it; destroying it saves every option.
//
// Main thread only: construction, the store's load callback, listeners, script operations and
// the destructor all run there.
class GraphicsSettings {
public:
    static constexpr int32_t kOptionIdCount = 35;
    static constexpr int32_t kRecordVersion = 8;

    // Answers whether the safe-start key is held at the moment the stored values arrive.
    using KeyQuery = std::function<bool()>;

    // Builds the options with their ranges limited by the renderer's capabilities and opens the
    // "Config" store of the game; the stored values are loaded when the store delivers them.
    // safeStart ignores the stored graphics choices.
    GraphicsSettings(const GameRecord& game, OptionRenderer& renderer, OptionEffectSet& effects, bool safeStart,
        KeyQuery safeStartKeyHeld = {});
    // Writes every option to the store and closes it.
    ~GraphicsSettings();
    GraphicsSettings(const GraphicsSettings&) = delete;
    GraphicsSettings& operator=(const GraphicsSettings&) = delete;

    // The store's load callback: loads every option in record order with forced notification,
    // resetting what the record version or a safe start says to reset.
    void LoadFromStore(SettingsStore& settings, OptionRenderer& renderer, OptionEffectSet& effects);
    // Writes the record and closes the store.
    void SaveToStore(SettingsStore& settings);

    // The option of an id 0..34; callers check the id first.
    [[nodiscard]] GraphicsOptionBase& OptionById(int32_t id) const;
    // Whether the options screen may offer the option.
    [[nodiscard]] bool IsOptionEnabled(int32_t id, OptionRenderer& renderer) const;
    // Clamps each field into the current range of its option.
    void ClampPreset(GraphicsPreset& preset) const;
    // Sets the options of a preset, each a plain Set so that unchanged values do nothing; ground
    // blending first, depth of field last.
    void ApplyPreset(const GraphicsPreset& preset, OptionRenderer& renderer, OptionEffectSet& effects);
    // The record of an automatic setup level 1..5, clamped to this device at construction.
    [[nodiscard]] const GraphicsPreset& Preset(int32_t level) const;

    [[nodiscard]] SettingsStore& Store() { return m_store; }
    [[nodiscard]] bool IgnoresStored() const { return m_ignoreStored; }

#define KILN_GRAPHICS_OPTION_ACCESSOR(Class, member) \
    [[nodiscard]] GraphicsOptions::Class& Class() { return member; }
    KILN_GRAPHICS_OPTION_ACCESSOR(AutoSetup, m_autoSetup)
    KILN_GRAPHICS_OPTION_ACCESSOR(AnisotropicFiltering, m_anisotropicFiltering)
    KILN_GRAPHICS_OPTION_ACCESSOR(AntialiasingMode, m_antialiasingMode)
    KILN_GRAPHICS_OPTION_ACCESSOR(AntialiasingQuality, m_antialiasingQuality)
    KILN_GRAPHICS_OPTION_ACCESSOR(Bloom, m_bloom)
    KILN_GRAPHICS_OPTION_ACCESSOR(Brightness, m_brightness)
    KILN_GRAPHICS_OPTION_ACCESSOR(DOF, m_dof)
    KILN_GRAPHICS_OPTION_ACCESSOR(DrawDistance, m_drawDistance)
    KILN_GRAPHICS_OPTION_ACCESSOR(FlickeringEffects, m_flickeringEffects)
    KILN_GRAPHICS_OPTION_ACCESSOR(GroundBlending, m_groundBlending)
    KILN_GRAPHICS_OPTION_ACCESSOR(GroundDecor, m_groundDecor)
    KILN_GRAPHICS_OPTION_ACCESSOR(LightingQuality, m_lightingQuality)
    KILN_GRAPHICS_OPTION_ACCESSOR(Shadows, m_shadows)
    KILN_GRAPHICS_OPTION_ACCESSOR(ShadowQuality, m_shadowQuality)
    KILN_GRAPHICS_OPTION_ACCESSOR(AmbientOcclusion, m_ambientOcclusion)
    KILN_GRAPHICS_OPTION_ACCESSOR(Texturing, m_texturing)
    KILN_GRAPHICS_OPTION_ACCESSOR(Reflections, m_reflections)
    KILN_GRAPHICS_OPTION_ACCESSOR(VSync, m_vSync)
    KILN_GRAPHICS_OPTION_ACCESSOR(VolumetricLighting, m_volumetricLighting)
    KILN_GRAPHICS_OPTION_ACCESSOR(WindowMode, m_windowMode)
    KILN_GRAPHICS_OPTION_ACCESSOR(MaxForegroundFps, m_maxForegroundFps)
    KILN_GRAPHICS_OPTION_ACCESSOR(MaxBackgroundFps, m_maxBackgroundFps)
    KILN_GRAPHICS_OPTION_ACCESSOR(GameRenderScale, m_gameRenderScale)
    KILN_GRAPHICS_OPTION_ACCESSOR(InterfaceScale, m_interfaceScale)
    KILN_GRAPHICS_OPTION_ACCESSOR(SmoothClipFade, m_smoothClipFade)
    KILN_GRAPHICS_OPTION_ACCESSOR(CanopyCutout, m_canopyCutout)
    KILN_GRAPHICS_OPTION_ACCESSOR(CameraOcclusion, m_cameraOcclusion)
    KILN_GRAPHICS_OPTION_ACCESSOR(ConsoleKeyPress, m_consoleKeyPress)
    KILN_GRAPHICS_OPTION_ACCESSOR(ConsoleKeyJavaStyle, m_consoleKeyJavaStyle)
    KILN_GRAPHICS_OPTION_ACCESSOR(CustomCursors, m_customCursors)
    KILN_GRAPHICS_OPTION_ACCESSOR(DiskCacheSize, m_diskCacheSize)
    KILN_GRAPHICS_OPTION_ACCESSOR(Language, m_language)
    KILN_GRAPHICS_OPTION_ACCESSOR(EntityHighlights, m_entityHighlights)
    KILN_GRAPHICS_OPTION_ACCESSOR(RichPresence, m_richPresence)
    KILN_GRAPHICS_OPTION_ACCESSOR(Diagnostics, m_diagnostics)
#undef KILN_GRAPHICS_OPTION_ACCESSOR
    // The saved roof choice, and the copy that holds the choice in effect until the client exits.
    [[nodiscard]] GraphicsOptions::RemoveRoof& RemoveRoof() { return m_removeRoof; }
    [[nodiscard]] GraphicsOptions::RemoveRoof& RemoveRoofInEffect() { return m_removeRoofInEffect; }
    [[nodiscard]] GraphicsOptions::Volume& VolumeMainEffects() { return m_volumeMainEffects; }
    [[nodiscard]] GraphicsOptions::Volume& VolumeBackgroundEffects() { return m_volumeBackgroundEffects; }
    [[nodiscard]] GraphicsOptions::Volume& VolumeSpeech() { return m_volumeSpeech; }
    [[nodiscard]] GraphicsOptions::Volume& VolumeMainMusic() { return m_volumeMainMusic; }
    [[nodiscard]] GraphicsOptions::Volume& VolumeLoginMusic() { return m_volumeLoginMusic; }

private:
    void FillOptionTable();

    // The store is declared first so that it outlives the options that point to it.
    SettingsStore m_store;

    GraphicsOptions::AutoSetup m_autoSetup;
    GraphicsOptions::AnisotropicFiltering m_anisotropicFiltering;
    GraphicsOptions::AntialiasingMode m_antialiasingMode;
    GraphicsOptions::AntialiasingQuality m_antialiasingQuality;
    GraphicsOptions::Bloom m_bloom;
    GraphicsOptions::Brightness m_brightness;
    GraphicsOptions::DOF m_dof;
    GraphicsOptions::DrawDistance m_drawDistance;
    GraphicsOptions::FlickeringEffects m_flickeringEffects;
    GraphicsOptions::GroundBlending m_groundBlending;
    GraphicsOptions::GroundDecor m_groundDecor;
    GraphicsOptions::LightingQuality m_lightingQuality;
    GraphicsOptions::Shadows m_shadows;
    GraphicsOptions::ShadowQuality m_shadowQuality;
    GraphicsOptions::AmbientOcclusion m_ambientOcclusion;
    GraphicsOptions::Texturing m_texturing;
    GraphicsOptions::Reflections m_reflections;
    GraphicsOptions::VSync m_vSync;
    GraphicsOptions::VolumetricLighting m_volumetricLighting;
    GraphicsOptions::WindowMode m_windowMode;
    GraphicsOptions::MaxForegroundFps m_maxForegroundFps;
    GraphicsOptions::MaxBackgroundFps m_maxBackgroundFps;
    GraphicsOptions::GameRenderScale m_gameRenderScale;
    GraphicsOptions::InterfaceScale m_interfaceScale;
    GraphicsOptions::SmoothClipFade m_smoothClipFade;
    GraphicsOptions::CanopyCutout m_canopyCutout;
    GraphicsOptions::CameraOcclusion m_cameraOcclusion;
    GraphicsOptions::ConsoleKeyPress m_consoleKeyPress;
    GraphicsOptions::ConsoleKeyJavaStyle m_consoleKeyJavaStyle;
    GraphicsOptions::CustomCursors m_customCursors;
    GraphicsOptions::DiskCacheSize m_diskCacheSize;
    GraphicsOptions::RemoveRoof m_removeRoof;
    GraphicsOptions::RemoveRoof m_removeRoofInEffect;
    GraphicsOptions::Language m_language;
    GraphicsOptions::EntityHighlights m_entityHighlights;
    GraphicsOptions::RichPresence m_richPresence;
    GraphicsOptions::Volume m_volumeMainEffects;
    GraphicsOptions::Volume m_volumeBackgroundEffects;
    GraphicsOptions::Volume m_volumeSpeech;
    GraphicsOptions::Volume m_volumeMainMusic;
    GraphicsOptions::Volume m_volumeLoginMusic;
    GraphicsOptions::Diagnostics m_diagnostics;

    std::array<GraphicsOptionBase*, kOptionIdCount> m_optionTable {};
    bool m_ignoreStored = false;
    KeyQuery m_safeStartKeyHeld;
    // Each object clamps its own copy of the level records, so a settings object built for one
    // device never narrows the levels another one offers.
    std::array<GraphicsPreset, kPresetLevelCount> m_presets {};
};

}
