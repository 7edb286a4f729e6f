/*
 * Moves the option values between the store and the options under a record version. Loading turns
 * the stored version and the safe-start choice into a reset flag for each option, which decides
 * whether it goes back to its default. Saving writes the current version first, then the options,
 * and closes the store. An option must appear in both methods to survive a restart.
 */
#include "settings/GraphicsSettings.h"

namespace hvn {

void GraphicsSettings::LoadFromStore(SettingsStore& settings, OptionRenderer& renderer, OptionEffectSet& effects)
{
    // The key's answer stays in a local, so m_ignoreStored keeps its value. The query is skipped
    // when a safe start is already chosen or no callback was given, since calling an empty
    // std::function throws.
    bool ignore = m_ignoreStored;
    if (!ignore && m_safeStartKeyHeld)
        ignore = m_safeStartKeyHeld();

    int32_t version = 1;
    bool hasVersion = settings.GetInt("Version", version);
    if (!hasVersion)
        version = 1;
    // Options added or changed in a record version go back to their defaults when the record
    // is older than that.
    bool before2 = ignore || version < 2;
    // Without a safe start, record version 5 makes before5 false and before6 true, so only ground
    // blending is reset. A new threshold needs kRecordVersion raised with it: a test for version <
    // 9 would hold for every record saved as 8 and reset the option at each load.
    bool before5 = ignore || version < 5;
    bool before6 = ignore || version < 6;

    auto load = [&](auto& option, bool reset) { option.Load(reset, renderer, effects); };
    load(m_anisotropicFiltering, ignore);
    load(m_antialiasingMode, ignore);
    load(m_antialiasingQuality, ignore);
    load(m_autoSetup, ignore);
    load(m_bloom, ignore);
    load(m_brightness, before2);
    load(m_dof, ignore);
    load(m_drawDistance, ignore);
    load(m_flickeringEffects, ignore);
    load(m_groundBlending, before6);
    load(m_groundDecor, before5);
    load(m_lightingQuality, ignore);
    load(m_shadows, ignore);
    load(m_shadowQuality, ignore);
    load(m_texturing, ignore);
    load(m_windowMode, ignore);
    load(m_maxForegroundFps, ignore);
    load(m_maxBackgroundFps, ignore);
    load(m_gameRenderScale, ignore);
    load(m_interfaceScale, ignore);
    load(m_ambientOcclusion, ignore);
    load(m_smoothClipFade, ignore);
    load(m_canopyCutout, ignore);
    load(m_reflections, before2);
    load(m_volumetricLighting, ignore);
    load(m_vSync, ignore);
    load(m_cameraOcclusion, ignore);
    // The console-key choices follow only the record version: a safe start keeps them.
    load(m_consoleKeyPress, version <= 2);
    // A version 3 record resets this choice but keeps the one above.
    load(m_consoleKeyJavaStyle, version <= 3);
    load(m_customCursors, false);
    load(m_diskCacheSize, false);
    load(m_removeRoof, false);
    // Must follow the load above to pick up the loaded choice. SaveToStore writes only
    // m_removeRoof, so later changes to this copy are not saved.
    m_removeRoofInEffect.CopyValueSilently(m_removeRoof.GetValue());
    load(m_entityHighlights, false);
    load(m_richPresence, false);
    load(m_language, false);
    load(m_volumeMainEffects, false);
    load(m_volumeBackgroundEffects, false);
    load(m_volumeSpeech, false);
    load(m_volumeMainMusic, false);
    load(m_volumeLoginMusic, false);
    load(m_diagnostics, ignore);
}

void GraphicsSettings::SaveToStore(SettingsStore& settings)
{
    // Settings destroyed before their stored values arrived hold nothing but construction
    // zeros; writing those would overwrite every choice the player saved. Waiting lets a load
    // that is on its way finish (its callback loads the options first).
    settings.WaitLoaded();
    // If the wait ends without values, the store is closed with nothing written.
    if (!settings.IsLoaded()) {
        settings.Close();
        return;
    }
    (void)settings.SetInt("Version", kRecordVersion);
    m_anisotropicFiltering.Save();
    m_antialiasingMode.Save();
    m_antialiasingQuality.Save();
    m_autoSetup.Save();
    m_bloom.Save();
    m_brightness.Save();
    m_dof.Save();
    m_drawDistance.Save();
    m_flickeringEffects.Save();
    m_groundBlending.Save();
    m_groundDecor.Save();
    m_lightingQuality.Save();
    m_shadows.Save();
    m_shadowQuality.Save();
    m_texturing.Save();
    m_windowMode.Save();
    m_maxForegroundFps.Save();
    m_maxBackgroundFps.Save();
    m_gameRenderScale.Save();
    m_interfaceScale.Save();
    m_ambientOcclusion.Save();
    m_reflections.Save();
    m_volumetricLighting.Save();
    m_vSync.Save();
    m_smoothClipFade.Save();
    m_canopyCutout.Save();
    m_cameraOcclusion.Save();
    m_consoleKeyPress.Save();
    m_consoleKeyJavaStyle.Save();
    m_customCursors.Save();
    m_diskCacheSize.Save();
    m_removeRoof.Save();
    m_entityHighlights.Save();
    m_richPresence.Save();
    m_language.Save();
    m_volumeMainEffects.Save();
    m_volumeBackgroundEffects.Save();
    m_volumeSpeech.Save();
    m_volumeMainMusic.Save();
    m_volumeLoginMusic.Save();
    m_diagnostics.Save();
    settings.Close();
}

}
