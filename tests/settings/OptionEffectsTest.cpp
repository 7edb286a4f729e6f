/*
 * Changes graphics options one at a time and checks what each change does to the renderer and its
 * effects. The fixture's renderer and effects write their calls to a shared log, so comparing it
 * with an expected list checks the calls, their arguments and their order at once. Build loads the
 * settings, so seeded values must be in place before it, and a test clears the log whenever
 * earlier calls should not count. Options keep their value between steps, which makes the order of
 * the steps and table rows part of many tests.
 */
#include "settings/DiagnosticsDisplay.h"
#include "settings/GraphicsOptions.h"

#include "GraphicsTestSupport.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace hvn {
namespace {

using Lines = std::vector<std::string>;

class OptionEffectsTest : public test::GraphicsFixture { };

TEST_F(OptionEffectsTest, AntialiasingModeAndQualityRecreateFrameTargets)
{
    // Quality 3 reaches 8 samples when both device limits are 8; this limit brings it down to the
    // 4 seen below.
    renderer.capabilities.maxDepthTextureSamples = 4;
    auto& s = Build();
    ASSERT_EQ(s.AntialiasingMode().GetValue(), 0);

    // The quality waits for a mode that uses it.
    s.AntialiasingQuality().Set(3, renderer, effects);
    EXPECT_EQ(log, Lines {});

    s.AntialiasingMode().Set(2, renderer, effects);
    // Switching to mode 2 or 3 releases twice before creating targets, while switching to 0 or 1
    // releases once and creates them with one sample.
    EXPECT_EQ(log, (Lines { "ReleaseFrameTargets", "ReleaseFrameTargets", "CreateFrameTargets 4" }));
    EXPECT_FALSE(renderer.renderSettings.postAntialiasing);

    log.clear();
    s.AntialiasingMode().Set(0, renderer, effects);
    EXPECT_EQ(log, (Lines { "ReleaseFrameTargets", "CreateFrameTargets 1" }));

    // A count the device cannot create falls back to one sample.
    log.clear();
    // The reported limit stays at 4, so 4 is still tried first. When that fails the next try is 1,
    // not 2.
    renderer.maxCreatableSamples = 2;
    s.AntialiasingMode().Set(3, renderer, effects);
    EXPECT_EQ(log, (Lines { "ReleaseFrameTargets", "ReleaseFrameTargets", "CreateFrameTargets 4", "CreateFrameTargets 1" }));
    EXPECT_TRUE(renderer.renderSettings.postAntialiasing);
    // Mode 3 combines multisampling with post antialiasing, so the quality set back in mode 0 now
    // reaches the render settings.
    EXPECT_EQ(renderer.renderSettings.postAntialiasingQuality, 3);

    log.clear();
    s.AntialiasingMode().Set(1, renderer, effects);
    EXPECT_EQ(log, (Lines { "ReleaseFrameTargets", "CreateFrameTargets 1" }));
    s.AntialiasingQuality().Set(1, renderer, effects);
    EXPECT_EQ(renderer.renderSettings.postAntialiasingQuality, 1);
}

TEST_F(OptionEffectsTest, QualitySampleCountsAreCappedByTheSmallerDeviceLimit)
{
    struct Case {
        int32_t quality;
        int32_t colorLimit;
        int32_t depthLimit;
        const char* created;
    };
    // Qualities 0 and 1 both give 2 samples. The third row is held down by the depth limit, the
    // last by the colour limit: quality 3 with limits 4 and 8 gives 4.
    const Case cases[] = {
        { 0, 8, 8, "CreateFrameTargets 2" },
        { 1, 8, 8, "CreateFrameTargets 2" },
        { 2, 8, 2, "CreateFrameTargets 2" },
        { 3, 8, 8, "CreateFrameTargets 8" },
        { 3, 4, 8, "CreateFrameTargets 4" },
    };
    auto& s = Build();
    s.AntialiasingMode().Set(2, renderer, effects);
    for (const Case& c : cases) {
        renderer.capabilities.maxColorTextureSamples = c.colorLimit;
        renderer.capabilities.maxDepthTextureSamples = c.depthLimit;
        log.clear();
        // The last argument forces the change to be applied even when the value is the same. The
        // last two rows need it, as both use quality 3 and differ only in the limits.
        s.AntialiasingQuality().Set(c.quality, renderer, effects, true);
        EXPECT_EQ(log, (Lines { "ReleaseFrameTargets", c.created })) << c.quality;
    }
}

TEST_F(OptionEffectsTest, ShadowsOnAgainReappliesTheCurrentQuality)
{
    auto& s = Build();
    s.ShadowQuality().Set(2, renderer, effects);
    std::vector<std::pair<int32_t, int32_t>> heard;
    s.ShadowQuality().InstallPreListener([&](const int32_t& now, const int32_t& old) { heard.emplace_back(now, old); });
    // Drops whatever was heard before this point, so only calls caused by the switch below are
    // compared.
    heard.clear();

    log.clear();
    s.Shadows().Set(0, renderer, effects);
    EXPECT_EQ(log, (Lines { "Disable 36", "Disable 29", "Disable 35" }));

    log.clear();
    s.Shadows().Set(1, renderer, effects);
    // Effects 31 to 34 stand for the quality levels: all four are disabled and then 31 + 2 = 33 is
    // enabled, so no more than one stays on.
    EXPECT_EQ(log, (Lines { "Disable 36", "Enable 29", "Disable 35", "Enable 37", "Disable 31", "Disable 32", "Disable 33",
                         "Disable 34", "Enable 33" }));
    // Old and new value are both 2: the quality is applied again without being changed, and its
    // listener still hears of it.
    EXPECT_EQ(heard, (std::vector<std::pair<int32_t, int32_t>> { { 2, 2 } }));
}

TEST_F(OptionEffectsTest, ShadowQualityReconfiguresSupportedEffectsAndDisablesAFailure)
{
    // Effect 29 refuses its new level, so a "Disable 29" must follow its "Reconfigure" directly,
    // while 35 accepts and stays as it is.
    effects.failingReconfigure = { 29 };
    renderer.capabilities.hasDepthTextures = false;
    auto& s = Build();
    log.clear();
    s.ShadowQuality().Set(3, renderer, effects);
    EXPECT_EQ(log, (Lines { "Reconfigure 35 3", "Reconfigure 29 3", "Disable 29", "Disable 37", "Disable 31", "Disable 32",
                         "Disable 33", "Disable 34", "Enable 34" }));
    // A failing effect neither stops the remaining steps nor takes the option back to its old
    // value.
    EXPECT_EQ(s.ShadowQuality().GetValue(), 3);
}

TEST_F(OptionEffectsTest, TexturingAndGroundBlendingPullEachOther)
{
    // Seeded before Build, which reads the values. Both options start at 0, so the first change
    // has something to pull up.
    Seed({ { "Version", 8 }, { "GroundBlending", 0 }, { "Texturing", 0 } });
    auto& s = Build();
    ASSERT_EQ(s.GroundBlending().GetValue(), 0);
    s.Texturing().Set(1, renderer, effects);
    EXPECT_EQ(s.GroundBlending().GetValue(), 1);
    EXPECT_EQ(TextureMode(), 1);

    // Now the other direction: with texturing at 2, switching ground blending off has to bring
    // texturing down to 0.
    s.Texturing().Set(2, renderer, effects);
    log.clear();
    s.GroundBlending().Set(0, renderer, effects);
    EXPECT_EQ(s.Texturing().GetValue(), 0);
    EXPECT_EQ(s.GroundBlending().GetValue(), 0);
    // Texturing level 0 runs in mode 1 with format flags 32, which is 0x20. Coming from level 2
    // the mode changes, so the old entries are released.
    EXPECT_EQ(log, (Lines { "Disable 26", "Enable 64", "SetTexturingMode 1 32", "ReleaseTexturingEntries", "Disable 65" }));
    // This reports the level, 0, and not the mode 1 handed to the effects.
    EXPECT_EQ(TextureMode(), 0);
}

TEST_F(OptionEffectsTest, TexturingPicksFormatsByDevice)
{
    struct Case {
        bool s3tc;
        bool etc2;
        bool srgb;
        int32_t level;
        uint32_t flags;
    };
    // Level 1 prefers S3TC (0x02) to ETC2 (0x04) and takes 0x20 when the device has neither. sRGB
    // support adds 0x80, so 0x02 becomes 0x82. Level 2 uses 0x20 even with both formats present,
    // which with sRGB makes 0xA0.
    const Case cases[] = {
        { true,  true,  false, 1, 0x02 },
        { false, true,  false, 1, 0x04 },
        { false, false, false, 1, 0x20 },
        { true,  false, true,  1, 0x82 },
        { true,  true,  true,  2, 0xA0 },
    };
    auto& s = Build();
    for (const Case& c : cases) {
        renderer.capabilities.hasS3tcTextures = c.s3tc;
        renderer.capabilities.hasEtc2Textures = c.etc2;
        renderer.capabilities.hasSrgbTextures = c.srgb;
        // Start from the other mode so that the state changes.
        s.Texturing().Set(c.level == 1 ? 2 : 1, renderer, effects);
        s.Texturing().Set(c.level, renderer, effects);
        EXPECT_EQ(effects.texturingFormatFlags, c.flags) << c.s3tc << c.etc2 << c.srgb << c.level;
        EXPECT_EQ(effects.texturingMode, c.level);
    }
    // Level 0 and 1 share a mode: no release between them.
    s.Texturing().Set(1, renderer, effects);
    log.clear();
    s.Texturing().Set(0, renderer, effects);
    // Neither "SetTexturingMode" nor a release appears; just the effect switches are repeated.
    EXPECT_EQ(log, (Lines { "Disable 26", "Enable 64", "Disable 65" }));
}

TEST_F(OptionEffectsTest, ReflectionLevelsSwitchWaterEffects)
{
    // Effect 95 needs both a level above 0 and refraction support: it is disabled at level 0
    // although the device supports it, and at level 2 because the device does not. Where 94 or 42
    // is switched off, it is also reconfigured with -1.
    struct Case {
        int32_t level;
        bool refraction;
        Lines calls;
    };
    // Each row starts from the previous row's level; the load left level 1.
    const Case cases[] = {
        { 3, true, { "HasRefractionSupport", "Enable 94", "Enable 95", "Enable 88", "Enable 90", "Enable 42", "Reconfigure 94 3",
                     "Reconfigure 42 3" } },
        { 0, true, { "HasRefractionSupport", "Disable 94", "Disable 95", "Disable 42", "Enable 88", "Disable 90",
                     "Reconfigure 94 -1", "Reconfigure 42 -1" } },
        { 2, false, { "HasRefractionSupport", "Enable 94", "Disable 95", "Enable 88", "Enable 90", "Enable 42",
                      "Reconfigure 94 2", "Reconfigure 42 2" } },
        { 1, true, { "HasRefractionSupport", "Enable 95", "Disable 42", "Enable 88", "Enable 90", "Reconfigure 42 -1",
                     "Enable 94", "Reconfigure 94 1" } },
    };
    auto& s = Build();
    // The first row depends on this starting level, so a different one should stop the test here.
    ASSERT_EQ(s.Reflections().GetValue(), 1);
    for (const Case& c : cases) {
        renderer.refractionSupported = c.refraction;
        log.clear();
        s.Reflections().Set(c.level, renderer, effects);
        EXPECT_EQ(log, c.calls) << c.level;
    }
}

TEST_F(OptionEffectsTest, LightingLevelsSwitchTheirEffects)
{
    struct Case {
        int32_t level;
        Lines calls;
    };
    // Effects 53 and 25 stay on at all four levels. 23, 46, 47 and 57 need level 1, 96 needs level
    // 2 and 52 needs level 3. The rows jump between levels, yet each lists eight calls: every
    // effect is set again on each change, whether or not its state differs.
    const Case cases[] = {
        { 3, { "Enable 53", "Enable 25", "Enable 23", "Enable 46", "Enable 47", "Enable 57", "Enable 52", "Enable 96" } },
        { 0, { "Enable 53", "Enable 25", "Disable 23", "Disable 46", "Disable 47", "Disable 57", "Disable 52", "Disable 96" } },
        { 2, { "Enable 53", "Enable 25", "Enable 23", "Enable 46", "Enable 47", "Enable 57", "Disable 52", "Enable 96" } },
        { 1, { "Enable 53", "Enable 25", "Enable 23", "Enable 46", "Enable 47", "Enable 57", "Disable 52", "Disable 96" } },
    };
    auto& s = Build();
    for (const Case& c : cases) {
        log.clear();
        s.LightingQuality().Set(c.level, renderer, effects);
        EXPECT_EQ(log, c.calls) << c.level;
    }
}

TEST_F(OptionEffectsTest, VolumetricLightingSetsSamplesAndLevel)
{
    auto& s = Build();
    s.VolumetricLighting().Set(3, renderer, effects);
    // The effect is given the level minus one: 2 for level 3, 3 for level 4 and -1 for off. The
    // sample count is 32 at level 3 and 64 at level 4, and is not touched when switching off.
    EXPECT_EQ(log, (Lines { "Enable 48", "SetSampleCount 48 32", "Reconfigure 48 2" }));

    log.clear();
    s.VolumetricLighting().Set(0, renderer, effects);
    EXPECT_EQ(log, (Lines { "Disable 48", "Reconfigure 48 -1" }));

    log.clear();
    // The effect is enabled before it is reconfigured, so a refusal has to disable it again. The
    // option still keeps 4.
    effects.failingReconfigure = { 48 };
    s.VolumetricLighting().Set(4, renderer, effects);
    EXPECT_EQ(log, (Lines { "Enable 48", "SetSampleCount 48 64", "Reconfigure 48 3", "Disable 48" }));
    EXPECT_EQ(s.VolumetricLighting().GetValue(), 4);
}

TEST_F(OptionEffectsTest, BloomOffKeepsTheLastLevelsValues)
{
    auto& s = Build();
    s.Bloom().Set(3, renderer, effects);
    s.Bloom().Set(0, renderer, effects);
    // A reference, so the checks after the next Set see the new values without fetching them
    // again.
    const RenderSettings& rs = renderer.renderSettings;
    EXPECT_FALSE(rs.bloom);
    // These are the values of level 3; level 0 changes the bloom switch and leaves them standing.
    EXPECT_EQ((std::vector<int32_t> { rs.bloomValue1, rs.bloomValue2, rs.bloomValue3, rs.bloomValue4, rs.bloomValue5 }),
        (std::vector<int32_t> { 5, 3, 2, -1, 3 }));
    s.Bloom().Set(2, renderer, effects);
    EXPECT_TRUE(rs.bloom);
    EXPECT_EQ((std::vector<int32_t> { rs.bloomValue1, rs.bloomValue2, rs.bloomValue3, rs.bloomValue4, rs.bloomValue5 }),
        (std::vector<int32_t> { 4, 2, 1, 0, 3 }));
}

// The options that write the render settings hand them on once written, whatever the value
// (bloom off keeps its levels but still switches bloom off); the others leave them alone.
TEST_F(OptionEffectsTest, RenderSettingsAreHandedOnOnceWritten)
{
    struct Case {
        const char* name;
        std::function<void(GraphicsSettings&)> change;
        bool handsOn;
    };
    // The rows build on each other. Quality 3 is handed on because the row before it chose mode 1;
    // quality 2 is not, because mode 0 was set just before.
    const Case cases[] = {
        { "bloom 3",        [&](GraphicsSettings& s) { s.Bloom().Set(3, renderer, effects); },              true },
        { "bloom 0",        [&](GraphicsSettings& s) { s.Bloom().Set(0, renderer, effects); },              true },
        { "dof off",        [&](GraphicsSettings& s) { s.DOF().Set(0, renderer, effects); },                true },
        { "dof on",         [&](GraphicsSettings& s) { s.DOF().Set(1, renderer, effects); },                true },
        { "aa mode 1",      [&](GraphicsSettings& s) { s.AntialiasingMode().Set(1, renderer, effects); },   true },
        { "aa quality 3",   [&](GraphicsSettings& s) { s.AntialiasingQuality().Set(3, renderer, effects); }, true },
        { "aa mode 0",      [&](GraphicsSettings& s) { s.AntialiasingMode().Set(0, renderer, effects); },   true },
        { "aa quality 2",   [&](GraphicsSettings& s) { s.AntialiasingQuality().Set(2, renderer, effects); }, false },
        { "highlights off", [&](GraphicsSettings& s) { s.EntityHighlights().Set(0, renderer, effects); },   false },
        { "render scale",   [&](GraphicsSettings& s) { s.GameRenderScale().Set(70, renderer, effects); },   false },
    };
    auto& s = Build();
    for (const Case& c : cases) {
        const int32_t before = renderer.renderSettingsWrites;
        // Emptied for each row, so that settings handed on by an earlier row cannot pass for this
        // one's.
        renderer.handedOn = RenderSettings {};
        c.change(s);
        EXPECT_EQ(renderer.renderSettingsWrites > before, c.handsOn) << c.name;
        if (!c.handsOn)
            continue;
        // Comparing the copy with the current settings catches an option that hands them on before
        // it has finished writing them.
        const RenderSettings& now = renderer.renderSettings;
        const RenderSettings& seen = renderer.handedOn;
        EXPECT_EQ((std::vector<int32_t> { seen.bloom, seen.bloomValue1, seen.bloomValue4, seen.postAntialiasing,
                      seen.postAntialiasingQuality, seen.depthOfField }),
            (std::vector<int32_t> { now.bloom, now.bloomValue1, now.bloomValue4, now.postAntialiasing,
                now.postAntialiasingQuality, now.depthOfField }))
            << c.name;
    }
    // Still 3: the later change to quality 2 came under mode 0 and did not reach the render
    // settings.
    EXPECT_EQ(renderer.renderSettings.postAntialiasingQuality, 3);
    EXPECT_FALSE(renderer.renderSettings.postAntialiasing);
}

TEST_F(OptionEffectsTest, SwitchOptionsDriveTheirOneEffect)
{
    struct Case {
        const char* name;
        std::function<void(GraphicsSettings&)> change;
        Lines calls;
    };
    // Flickering works the other way round from the rest: switching the option off enables effect
    // 40. Anisotropy is two to the power of the level, so 3 gives 8 and 0 gives 1. The render
    // scale is a percentage, and 150 becomes 1.5.
    const Case cases[] = {
        { "flickering off", [&](GraphicsSettings& s) { s.FlickeringEffects().Set(0, renderer, effects); }, { "Enable 40" } },
        { "flickering on", [&](GraphicsSettings& s) { s.FlickeringEffects().Set(1, renderer, effects); }, { "Disable 40" } },
        { "clip fade off", [&](GraphicsSettings& s) { s.SmoothClipFade().Set(0, renderer, effects); }, { "Disable 102" } },
        { "canopy off", [&](GraphicsSettings& s) { s.CanopyCutout().Set(0, renderer, effects); }, { "Disable 103" } },
        { "occlusion 2", [&](GraphicsSettings& s) { s.AmbientOcclusion().Set(2, renderer, effects); }, { "Enable 97" } },
        { "anisotropy 3", [&](GraphicsSettings& s) { s.AnisotropicFiltering().Set(3, renderer, effects); },
          { "SetAnisotropy 8", "ReleaseUnusedTextures", "UpdateTextureManagers" } },
        { "anisotropy 0", [&](GraphicsSettings& s) { s.AnisotropicFiltering().Set(0, renderer, effects); },
          { "SetAnisotropy 1", "ReleaseUnusedTextures", "UpdateTextureManagers" } },
        { "render scale", [&](GraphicsSettings& s) { s.GameRenderScale().Set(150, renderer, effects); },
          { "SetRenderScaleTarget 1.5" } },
        // Same scale again, forced: Apply runs and finds nothing to do.
        { "same scale", [&](GraphicsSettings& s) { s.GameRenderScale().Set(150, renderer, effects, true); }, {} },
    };
    auto& s = Build();
    for (const Case& c : cases) {
        log.clear();
        // Reset before each row, so that after the loop the flag tells about the last row alone.
        renderer.fields.renderScaleChanged = false;
        c.change(s);
        EXPECT_EQ(log, c.calls) << c.name;
    }
    // The forced repeat of 150 found the scale unchanged and must not mark it as changed.
    EXPECT_FALSE(renderer.fields.renderScaleChanged);
    EXPECT_FLOAT_EQ(renderer.fields.renderScale, 1.5f);
    EXPECT_EQ(AmbientOcclusionLevel(), 2);
    EXPECT_TRUE(effects.IsEnabled(97));
}

TEST_F(OptionEffectsTest, RendererFieldsFollowTheirOptions)
{
    auto& s = Build();
    s.DOF().Set(0, renderer, effects);
    EXPECT_FALSE(renderer.renderSettings.depthOfField);
    s.DOF().Set(1, renderer, effects);
    EXPECT_TRUE(renderer.renderSettings.depthOfField);
    s.EntityHighlights().Set(0, renderer, effects);
    EXPECT_FALSE(renderer.fields.entityHighlights);
    s.EntityHighlights().Set(1, renderer, effects);
    EXPECT_TRUE(renderer.fields.entityHighlights);
    s.InterfaceScale().Set(250, renderer, effects);
    // The interface scale is kept as a percentage, unlike the render scale, which is divided by
    // 100.
    EXPECT_EQ(renderer.fields.interfaceScalePercent, 250);
    s.GameRenderScale().Set(50, renderer, effects);
    EXPECT_TRUE(renderer.fields.renderScaleChanged);
}

TEST_F(OptionEffectsTest, WindowedModesLeaveFullScreen)
{
    // Writes to the fixture's log, so window calls appear in the same order as the renderer's.
    RecordingOptionWindow window(log);
    renderer.window = &window;
    auto& s = Build();
    // Set after Build and followed by a clear, so that loading the settings has no part in the
    // result.
    window.fullScreen = true;
    log.clear();
    // Mode 3 is the one tried here that leaves a full-screen window alone.
    s.WindowMode().Set(3, renderer, effects);
    EXPECT_EQ(log, Lines {});
    s.WindowMode().Set(1, renderer, effects);
    EXPECT_EQ(log, Lines { "LeaveFullScreen" });
    EXPECT_FALSE(window.fullScreen);

    // A failed switch leaves the window full-screen and the option at its new value.
    window.fullScreen = true;
    window.failLeave = true;
    s.WindowMode().Set(2, renderer, effects);
    EXPECT_TRUE(window.fullScreen);
    EXPECT_EQ(s.WindowMode().GetValue(), 2);
}

TEST_F(OptionEffectsTest, LanguageKeepsSpanishInsteadOfTurningItIntoPortuguese)
{
    // Seeded as a current value, so that loading it must leave 6 untouched.
    Seed({ { "Version", 8 }, { "Language", 6 } });
    auto& s = Build();
    EXPECT_EQ(s.Language().GetValue(), 6);
    s.Language().Set(5, renderer, effects);
    // Saved at once, without waiting for the settings to be destroyed. The row is written by
    // the store's writer thread, so it lands shortly after.
    std::string saved;
    // The first read comes at once, and up to 1499 waits of 20 ms follow, which gives the writer
    // about 30 seconds before the check fails.
    for (int32_t attempt = 0; attempt < 1500 && saved != "5"; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        saved = Saved("SELECT DATA FROM Config WHERE KEY='Language';");
    }
    EXPECT_EQ(saved, "5");
    s.Language().Set(9, renderer, effects);
    // A language above the range is clamped to the last id, where LocaleById would fall back to id
    // 0.
    EXPECT_EQ(s.Language().GetValue(), kLocaleCount - 1);
}

// Records the calls in order. The test keeps its own shared pointer, so it can read them after
// handing the display to the option.
class RecordingDisplay final : public DiagnosticsDisplay {
public:
    void Show() override { calls.push_back("Show"); }
    void Hide() override { calls.push_back("Hide"); }
    Lines calls;
};

TEST_F(OptionEffectsTest, DiagnosticsShowsAndHidesTheInstalledDisplay)
{
    auto& s = Build();
    // Without a display there is nothing to drive.
    s.Diagnostics().Set(1, renderer, effects);
    auto display = std::make_shared<RecordingDisplay>();
    s.Diagnostics().SetDisplay(display);
    s.Diagnostics().Set(0, renderer, effects);
    s.Diagnostics().Set(1, renderer, effects);
    // The list starts with "Hide", so installing a display does not show it, even though the
    // option was already at 1.
    EXPECT_EQ(display->calls, (Lines { "Hide", "Show" }));
}

}
}
