/*
 * Checks how the graphics settings limit, load, apply and save their options, using a renderer and
 * effect set that only record calls. A typical test changes the fixture's capabilities or seeds a
 * store, builds the settings, then reads values, ranges or ceilings from the options. Capabilities
 * and seeded records have to be in place before construction, because that is when the settings
 * take them in. Destroying the settings saves them, so tests that read the saved file reset the
 * pointer first. A test that needs several independent records takes a new store name for each.
 */
#include "settings/GraphicsSettings.h"

#include "GraphicsTestSupport.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace hvn {
namespace {

class GraphicsSettingsTest : public test::GraphicsFixture { };

TEST_F(GraphicsSettingsTest, DeviceCapabilitiesLimitOptionRanges)
{
    using Caps = GraphicsCapabilities;
    // One row of the table: device alters a fully capable device, max reads the upper end of one
    // option's range, and expected is what that range should shrink to.
    struct Case {
        const char* name;
        std::function<void(Caps&, std::set<int32_t>&)> device;
        std::function<int32_t(GraphicsSettings&)> max;
        int32_t expected;
    };
    auto aniso = [](GraphicsSettings& s) { return s.AnisotropicFiltering().Max(); };
    auto aaMode = [](GraphicsSettings& s) { return s.AntialiasingMode().Max(); };
    auto bloom = [](GraphicsSettings& s) { return s.Bloom().Max(); };
    auto ao = [](GraphicsSettings& s) { return s.AmbientOcclusion().Max(); };
    auto texturing = [](GraphicsSettings& s) { return s.Texturing().Max(); };
    auto reflections = [](GraphicsSettings& s) { return s.Reflections().Max(); };
    // Leaves the device fully capable, so rows using it pin the unrestricted maximum that the
    // other rows are compared with.
    auto none = [](Caps&, std::set<int32_t>&) { };
    // Limits can combine or stand alone. Bloom keeps its maximum of 3 while one of the three
    // render formats works and drops to 0 when none does. Removing effect 94 alone lowers
    // reflections to 2, but together with feature tier 2 the maximum is 0. The clip fade rows show
    // that a tier limit need not grow with the number: tier 1 still gives 1 where tier 2 gives 0.
    const Case cases[] = {
        { "full aniso",          none,                                                   aniso, 4 },
        { "no aniso",            [](Caps& c, auto&) { c.hasAnisotropicFiltering = false; }, aniso, 0 },
        { "full aa",             none,                                                   aaMode, 3 },
        { "tier 2 aa",           [](Caps& c, auto&) { c.featureTier = 2; },              aaMode, 0 },
        { "one depth sample",    [](Caps& c, auto&) { c.maxDepthTextureSamples = 1; },  aaMode, 1 },
        { "no ms textures",      [](Caps& c, auto&) { c.hasMultisampleTextures = false; }, aaMode, 1 },
        { "no render formats",   [](Caps& c, auto&) { c.canRenderToFormat1 = c.canRenderToFormat3 = c.canRenderToFormat6 = false; }, bloom, 0 },
        { "one render format",   [](Caps& c, auto&) { c.canRenderToFormat1 = c.canRenderToFormat3 = false; }, bloom, 3 },
        { "low memory bloom",    [](Caps& c, auto&) { c.videoMemoryTier = 0; },          bloom, 0 },
        { "dof low memory",      [](Caps& c, auto&) { c.videoMemoryTier = 0; },          [](GraphicsSettings& s) { return s.DOF().Max(); }, 0 },
        { "lighting unsupported",[](Caps& c, auto&) { c.lightingQualitySupported = false; }, [](GraphicsSettings& s) { return s.LightingQuality().Max(); }, 0 },
        { "no shadow effect",    [](Caps&, auto& e) { e.erase(29); },                    [](GraphicsSettings& s) { return s.Shadows().Max(); }, 0 },
        { "ao full",             none,                                                   ao, 2 },
        { "ao no effect",        [](Caps&, auto& e) { e.erase(97); },                    ao, 0 },
        { "ao small offset",     [](Caps& c, auto&) { c.maxProgramTexelOffset = 3; },    ao, 1 },
        { "ao arm",              [](Caps& c, auto&) { c.gpuVendor = 5; },                ao, 1 },
        { "ao no barrier",       [](Caps& c, auto&) { c.hasTextureBarrier = false; },    ao, 1 },
        { "texturing tier 2",    [](Caps& c, auto&) { c.featureTier = 2; },              texturing, 0 },
        { "texturing compressed small memory", [](Caps& c, auto&) { c.hasEtc2Textures = true; c.videoMemoryTier = 2; }, texturing, 1 },
        { "texturing compressed big memory",   [](Caps& c, auto&) { c.hasS3tcTextures = true; c.videoMemoryTier = 3; }, texturing, 2 },
        { "texturing uncompressed small",      [](Caps& c, auto&) { c.videoMemoryTier = 1; }, texturing, 2 },
        { "reflections full",    none,                                                   reflections, 3 },
        { "no reflection effect",[](Caps&, auto& e) { e.erase(94); },                    reflections, 2 },
        { "reflections unsupported", [](Caps& c, auto&) { c.reflectionsSupported = false; }, reflections, 1 },
        { "reflections tier 2",  [](Caps& c, auto& e) { c.featureTier = 2; e.erase(94); }, reflections, 0 },
        { "vsync control",       none,                                                   [](GraphicsSettings& s) { return s.VSync().Max(); }, 3 },
        { "vsync none",          [](Caps& c, auto&) { c.hasSwapControl = false; },       [](GraphicsSettings& s) { return s.VSync().Max(); }, 0 },
        { "no volumetric effect",[](Caps&, auto& e) { e.erase(48); },                    [](GraphicsSettings& s) { return s.VolumetricLighting().Max(); }, 0 },
        { "clip fade tier 2",    [](Caps& c, auto&) { c.featureTier = 2; },              [](GraphicsSettings& s) { return s.SmoothClipFade().Max(); }, 0 },
        { "clip fade tier 1",    [](Caps& c, auto&) { c.featureTier = 1; },              [](GraphicsSettings& s) { return s.SmoothClipFade().Max(); }, 1 },
        { "canopy unsupported",  [](Caps& c, auto&) { c.canopyCutoutSupported = false; }, [](GraphicsSettings& s) { return s.CanopyCutout().Max(); }, 0 },
        { "canopy low memory",   [](Caps& c, auto&) { c.videoMemoryTier = 0; },          [](GraphicsSettings& s) { return s.CanopyCutout().Max(); }, 0 },
    };
    for (const Case& c : cases) {
        // Each row gets its own log, renderer and effects, so a capability switched off by one row
        // cannot affect the next. They are declared before the settings, so they are destroyed
        // after them and are still alive while the settings save.
        CallLog caseLog;
        RecordingOptionRenderer caseRenderer(caseLog);
        RecordingEffectSet caseEffects(caseLog);
        caseRenderer.capabilities = test::FullCapabilities();
        caseEffects.supported = { 29, 35, 42, 48, 94, 97 };
        c.device(caseRenderer.capabilities, caseEffects.supported);
        // The settings save when they go out of scope, so a shared store name would let one row
        // load what an earlier row wrote.
        std::string caseSub = test::UniqueName("caps");
        GameRecord caseGame { 0, caseSub.c_str(), "caps" };
        // The ranges are read without waiting for the stored values, so they must already be
        // settled when the constructor returns.
        GraphicsSettings caseSettings(caseGame, caseRenderer, caseEffects, false);
        EXPECT_EQ(c.max(caseSettings), c.expected) << c.name;
    }
}

TEST_F(GraphicsSettingsTest, WithoutSwapControlVSyncKeepsItsCeilingAboveTheRange)
{
    renderer.capabilities.hasSwapControl = false;
    // The settings are created after the capability changes, because the range is worked out from
    // the device during construction.
    settings = std::make_unique<GraphicsSettings>(game, renderer, effects, false);
    EXPECT_EQ(settings->VSync().Min(), 0);
    EXPECT_EQ(settings->VSync().Max(), 0);
    // The ceiling stays at 3, the maximum VSync has with swap control, although the range itself
    // has collapsed to 0. Code that reads MaxLower therefore cannot assume it lies within Min and
    // Max.
    EXPECT_EQ(settings->VSync().MaxLower(), 3);
}

TEST_F(GraphicsSettingsTest, PresetsAreClampedToTheDevice)
{
    renderer.capabilities.hasAnisotropicFiltering = false;
    renderer.capabilities.hasMultisampleTextures = false;
    auto& s = Build();
    // Levels count from 1 up to and including kPresetLevelCount, so Preset and BasePreset take the
    // level itself and not a zero-based index.
    for (int32_t level = 1; level <= kPresetLevelCount; ++level) {
        EXPECT_EQ(s.Preset(level)[GraphicsPreset::AnisotropicFiltering], 0) << level;
        // Without multisample textures the antialiasing mode stops at 1, so a level may ask for 0
        // or 1 but nothing higher.
        EXPECT_LE(s.Preset(level)[GraphicsPreset::AntialiasingMode], 1) << level;
    }
    // Bloom does not depend on the two missing features, so level 5 keeps its full value of 3.
    // This catches a clamp that lowers the whole preset instead of single fields.
    EXPECT_EQ(s.Preset(5)[GraphicsPreset::Bloom], 3);
    // The shared records are untouched: another device still gets the full levels.
    EXPECT_EQ(BasePreset(5)[GraphicsPreset::AnisotropicFiltering], 3);
}

TEST_F(GraphicsSettingsTest, OptionEnabledRules)
{
    auto& s = Build();
    // Ids with no option behind them answer false, so a caller can ask about an arbitrary id
    // without checking it first.
    EXPECT_FALSE(s.IsOptionEnabled(35, renderer));
    EXPECT_FALSE(s.IsOptionEnabled(-1, renderer));
    // Option 3 follows the antialiasing mode: it is disabled at 0 and enabled as soon as the mode
    // is 1. The answer is worked out from current values, so it changes without rebuilding the
    // settings.
    s.AntialiasingMode().Set(0, renderer, effects);
    EXPECT_FALSE(s.IsOptionEnabled(3, renderer));
    s.AntialiasingMode().Set(1, renderer, effects);
    EXPECT_TRUE(s.IsOptionEnabled(3, renderer));
    // Options 20 and 27 both depend on shadows, so switching shadows off disables the two
    // together.
    s.Shadows().Set(0, renderer, effects);
    EXPECT_FALSE(s.IsOptionEnabled(20, renderer));
    EXPECT_FALSE(s.IsOptionEnabled(27, renderer));
    s.Shadows().Set(1, renderer, effects);
    EXPECT_TRUE(s.IsOptionEnabled(27, renderer));
    EXPECT_TRUE(s.IsOptionEnabled(1, renderer));
}

TEST_F(GraphicsSettingsTest, ClipFadeAndCanopyAreOfferedEvenWhenTheDeviceCannot)
{
    // Both limits apply before Build, so the clip fade range is already down to 0 when the enabled
    // state is asked for. Options 30 and 31 still answer true, which shows that an enabled option
    // may have just one value to choose.
    renderer.capabilities.featureTier = 2;
    effects.supported.erase(48);
    auto& s = Build();
    EXPECT_TRUE(s.IsOptionEnabled(30, renderer));
    EXPECT_TRUE(s.IsOptionEnabled(31, renderer));
    // Shadows are on here, which was enough to enable option 27 on the full device. It stays
    // disabled now, so the device limits count as well as the shadow setting.
    s.Shadows().Set(1, renderer, effects);
    EXPECT_FALSE(s.IsOptionEnabled(27, renderer));
    EXPECT_FALSE(s.IsOptionEnabled(2, renderer));
}

TEST_F(GraphicsSettingsTest, OptionTableAddressesOptionsById)
{
    auto& s = Build();
    struct Case {
        int32_t id;
        const char* name;
    };
    const Case cases[] = {
        { 0, "AmbientOcclusion" }, { 6, "CustomCursors" }, { 11, "InterfaceScale" }, { 16, "RemoveRoof" },
        { 17, "RemoveRoof" }, { 18, "GameRenderScale" }, { 23, "VolumeMainMusic" }, { 24, "VolumeBackgroundEffects" },
        { 28, "VSync" }, { 32, "Diagnostics" }, { 33, "RichPresence" }, { 34, "Language" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(s.OptionById(c.id).GetName(), c.name) << c.id;
    // Ids 16 and 17 report the same name but are separate objects, so a name alone does not tell
    // which of the two is meant.
    EXPECT_NE(&s.OptionById(16), &s.OptionById(17));
}

TEST_F(GraphicsSettingsTest, LevelOneTurnsEveryPresetOptionOffAndDepthOfFieldLast)
{
    auto& s = Build();
    std::vector<std::string> order;
    // Makes an option append its name to order after a change, which turns the sequence in which a
    // preset is applied into a list that can be compared.
    auto watch = [&](auto& option) {
        option.InstallPostListener([&order, &option](const auto&, const auto&) { order.push_back(option.GetName()); });
    };
    watch(s.DrawDistance());
    watch(s.DOF());
    watch(s.Bloom());
    watch(s.GroundBlending());
    order.clear();
    // Ground blending is 1 by default, so it is switched off first. Otherwise the check for 1
    // after the preset would pass even if the preset never touched it.
    s.GroundBlending().Set(0, renderer, effects);
    // Drops the entry made by switching ground blending off, so the list holds only what
    // ApplyPreset does.
    order.clear();

    s.ApplyPreset(s.Preset(1), renderer, effects);
    EXPECT_EQ(s.GroundBlending().GetValue(), 1);
    // The fields of level 1 are all 0, yet ground blending has just ended at 1. That option is
    // thus switched on by applying a preset and not by a value in one of its fields.
    for (int32_t field = 0; field < GraphicsPreset::FieldCount; ++field)
        EXPECT_EQ(s.Preset(1).fields[static_cast<size_t>(field)], 0);
    EXPECT_EQ(s.DrawDistance().GetValue(), 0);
    EXPECT_EQ(s.DOF().GetValue(), 0);
    EXPECT_EQ(s.Bloom().GetValue(), 0);
    EXPECT_EQ(s.Texturing().GetValue(), 0);
    EXPECT_EQ(s.EntityHighlights().GetValue(), 0);
    // The comparison is exact, so a reordered, missing or repeated change fails. Depth of field
    // must come after draw distance.
    EXPECT_EQ(order, (std::vector<std::string> { "GroundBlending", "Bloom", "DrawDistance", "DOF" }));
}

// Stored values that differ from every default, for the record's version rules.
std::map<std::string, int32_t> StoredRecord(int32_t version)
{
    std::map<std::string, int32_t> values = {
        { "Brightness", 4 }, { "Reflections", 0 }, { "GroundDecor", 0 }, { "GroundBlending", 0 }, { "Texturing", 0 },
        { "ConsoleKeyPress", 1 }, { "ConsoleKeyJavaStyle", 1 }, { "DrawDistance", 3 }, { "Language", 6 },
        { "VolumeSpeech", 9 }, { "CustomCursors", 0 }, { "Diagnostics", 1 },
    };
    // Version 0 leaves the key out entirely, which tests a record without a version instead of one
    // that stores 0.
    if (version > 0)
        values["Version"] = version;
    return values;
}

TEST_F(GraphicsSettingsTest, RecordVersionAndSafeStartDecideWhatIsReset)
{
    enum Source { D, S }; // default or stored
    // Each Source column says whether the stored value or the default should be in effect after
    // loading. The drawDistance column also covers Diagnostics, and keep covers the language,
    // speech volume and cursor options.
    struct Case {
        const char* name;
        int32_t version; // 0: absent
        bool safeStart;
        bool keyHeld;
        Source brightness, reflections, groundDecor, groundBlending, keyPress, javaStyle, drawDistance, keep;
    };
    // Reading down a column shows the first version whose stored value is trusted: 2 for
    // brightness and reflections, 3 for the key press, 4 for the Java style, 5 for ground decor
    // and 6 for ground blending. With version 3, for example, a stored GroundDecor of 0 comes back
    // as 1 while ConsoleKeyPress stays 1. A missing version acts like version 1. Safe start and
    // the held key give the same result, and both spare the console key options.
    const Case cases[] = {
        { "version 1",     1, false, false, D, D, D, D, D, D, S, S },
        { "no version",    0, false, false, D, D, D, D, D, D, S, S },
        { "version 2",     2, false, false, S, S, D, D, D, D, S, S },
        { "version 3",     3, false, false, S, S, D, D, S, D, S, S },
        { "version 4",     4, false, false, S, S, D, D, S, S, S, S },
        { "version 5",     5, false, false, S, S, S, D, S, S, S, S },
        { "version 6",     6, false, false, S, S, S, S, S, S, S, S },
        { "version 7",     7, false, false, S, S, S, S, S, S, S, S },
        { "version 8",     8, false, false, S, S, S, S, S, S, S, S },
        { "safe start",    8, true,  false, D, D, D, D, S, S, D, S },
        { "s key held",    8, false, true,  D, D, D, D, S, S, D, S },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new name per row keeps the record saved by the previous row from mixing with the keys
        // seeded here.
        sub = test::UniqueName("record");
        // Seed writes under sub while the settings find their store through game, so both must
        // name the same store before Build.
        game.displayName = sub.c_str();
        Seed(StoredRecord(c.version));
        auto& s = Build(c.safeStart, c.keyHeld);
        // Compares with the stored value or the default as the row's column says; what names the
        // option when the check fails.
        auto expect = [](Source source, int32_t value, int32_t stored, int32_t fallback, const char* what) {
            EXPECT_EQ(value, source == S ? stored : fallback) << what;
        };
        expect(c.brightness, s.Brightness().GetValue(), 4, 2, "Brightness");
        expect(c.reflections, s.Reflections().GetValue(), 0, 1, "Reflections");
        expect(c.groundDecor, s.GroundDecor().GetValue(), 0, 1, "GroundDecor");
        expect(c.groundBlending, s.GroundBlending().GetValue(), 0, 1, "GroundBlending");
        expect(c.keyPress, s.ConsoleKeyPress().GetValue(), 1, 0, "ConsoleKeyPress");
        expect(c.javaStyle, s.ConsoleKeyJavaStyle().GetValue(), 1, 0, "ConsoleKeyJavaStyle");
        expect(c.drawDistance, s.DrawDistance().GetValue(), 3, 1, "DrawDistance");
        expect(c.drawDistance, s.Diagnostics().GetValue(), 1, 0, "Diagnostics");
        // Cursor, language and volume choices survive every reset.
        expect(c.keep, s.Language().GetValue(), 6, 0, "Language");
        expect(c.keep, s.VolumeSpeech().GetValue(), 9, 127, "VolumeSpeech");
        expect(c.keep, s.CustomCursors().GetValue(), 0, 1, "CustomCursors");
        // Destroying the settings saves them, so this happens while game still refers to this
        // row's store and before the next row renames it.
        settings.reset();
    }
}

// Every option of the table loads from the record: stored values other than the defaults come
// back as stored, and a safe start returns the graphics options to their defaults while the
// cursor, roof, highlight, presence, language and volume choices keep theirs.
TEST_F(GraphicsSettingsTest, EveryOptionLoadsItsStoredValueAndASafeStartResetsOnlyTheGraphicsOnes)
{
    const std::set<std::string> keptOnSafeStart = {
        "CustomCursors", "RemoveRoof", "EntityHighlights", "RichPresence", "Language", "VolumeMainEffects",
        "VolumeMainMusic", "VolumeBackgroundEffects", "VolumeSpeech", "VolumeLoginMusic",
    };
    std::map<int32_t, int32_t> defaults;
    std::map<std::string, int32_t> record = { { "Version", 8 } };
    {
        // Nothing has been seeded yet, so the values read here are the defaults. They are
        // collected at run time, which means a new option in the table is covered without editing
        // this test.
        auto& fresh = Build();
        for (int32_t id = 0; id < GraphicsSettings::kOptionIdCount; ++id) {
            // The second roof option has no key of its own: it copies the first.
            if (id == 17)
                continue;
            const GraphicsOptionBase& option = fresh.OptionById(id);
            // Options hold 0 until their values load, so a stored 0 is the last choice.
            const int32_t fallback = option.GetValueInt();
            // Picks a value in range that differs from the default, trying near neighbours first.
            // A default of 1 in a range of 0 to 3 gives 2 at once. In a range of 0 to 1, 2 is
            // refused and 0 is recorded, but the search goes on because a later non-zero candidate
            // would replace it. An option with no other value in range is left out of both maps.
            for (int32_t candidate : { fallback + 1, fallback - 1, fallback + 2, fallback - 2, 0 }) {
                if (candidate != fallback && option.IsInRangeInt(candidate) && (candidate != 0 || !defaults.count(id))) {
                    defaults[id] = fallback;
                    record[option.GetName()] = candidate;
                    if (candidate != 0)
                        break;
                }
            }
        }
        settings.reset();
    }
    // Texturing switched on turns ground blending back on when it applies after it, so the
    // texturing stored is off.
    record["Texturing"] = 0;
    // Options without a second value are skipped silently above, so this minimum keeps the test
    // from passing with almost nothing checked.
    ASSERT_GE(defaults.size(), 30u) << "options with a single value have nothing to show";
    for (bool safeStart : { false, true }) {
        SCOPED_TRACE(safeStart ? "safe start" : "plain start");
        sub = test::UniqueName("every-option");
        game.displayName = sub.c_str();
        Seed(record);
        auto& s = Build(safeStart);
        for (const auto& [id, fallback] : defaults) {
            const std::string name = s.OptionById(id).GetName();
            // Only a safe start resets anything, and then only names outside the kept set. The
            // record has the current version 8, so no version rule interferes.
            const bool reset = safeStart && keptOnSafeStart.count(name) == 0;
            EXPECT_EQ(s.OptionById(id).GetValueInt(), reset ? fallback : record.at(name)) << name;
        }
        // Id 17 was skipped while collecting values, so it is checked here against the option it
        // copies, after both kinds of start.
        EXPECT_EQ(s.OptionById(17).GetValueInt(), s.OptionById(16).GetValueInt());
        settings.reset();
    }
}

TEST_F(GraphicsSettingsTest, StoredValuesAreClampedAndCeilingsReadOnASafeStart)
{
    // WindowMode 0 and InterfaceScale 9000 lie outside their ranges, while the ceiling and the
    // full-screen size are ordinary values that must come through.
    Seed({ { "Version", 8 }, { "WindowMode", 0 }, { "Bloom_MaxLower", 1 }, { "InterfaceScale", 9000 },
        { "FullScreenWidth", 1920 }, { "FullScreenHeight", 1080 } });
    // On a safe start the window mode becomes 2 and not the clamped stored value, yet the Bloom
    // ceiling and the full-screen size are still read from the record.
    auto& s = Build(true);
    EXPECT_EQ(s.WindowMode().GetValue(), 2);
    EXPECT_EQ(s.Bloom().MaxLower(), 1);
    EXPECT_EQ(s.WindowMode().FullScreenWidth(), 1920);
    EXPECT_EQ(s.WindowMode().FullScreenHeight(), 1080);
    settings.reset();

    sub = test::UniqueName("record");
    game.displayName = sub.c_str();
    Seed({ { "Version", 8 }, { "WindowMode", 0 }, { "InterfaceScale", 9000 } });
    auto& again = Build();
    // A plain start clamps instead of resetting: the stored 0 rises to 1, the lowest window mode,
    // and 9000 comes down to 400.
    EXPECT_EQ(again.WindowMode().GetValue(), 1);
    EXPECT_EQ(again.InterfaceScale().GetValue(), 400u);
}

TEST_F(GraphicsSettingsTest, SavingWritesTheWholeRecordOnce)
{
    Seed({ { "Version", 3 }, { "RemoveRoof", 1 } });
    auto& s = Build();
    EXPECT_EQ(s.RemoveRoofInEffect().GetValue(), 1);
    // Changes only the roof option in effect. The saved RemoveRoof must stay at the seeded 1, as
    // checked below.
    s.RemoveRoofInEffect().Set(3, renderer, effects);
    s.Bloom().SetMaxLower(2);
    // Saving happens on destruction, so the file can be queried only after this line.
    settings.reset();

    // The total covers the complete record, including keys that were never seeded or changed.
    // Adding or removing a saved key changes this number.
    EXPECT_EQ(Saved("SELECT COUNT(*) FROM Config;"), "85");
    // The record was loaded as version 3 but is written back as 8, so the reset rules for older
    // versions do not run again on the next load.
    EXPECT_EQ(Saved("SELECT DATA FROM Config WHERE KEY='Version';"), "8");
    // Two rows start with this name, so giving the roof option in effect a key of its own would
    // break the count.
    EXPECT_EQ(Saved("SELECT COUNT(*) FROM Config WHERE KEY LIKE 'RemoveRoof%';"), "2");
    EXPECT_EQ(Saved("SELECT DATA FROM Config WHERE KEY='RemoveRoof';"), "1");
    EXPECT_EQ(Saved("SELECT DATA FROM Config WHERE KEY='Bloom_MaxLower';"), "2");
    EXPECT_EQ(Saved("SELECT DATA FROM Config WHERE KEY='AutoSetup_MaxLower';"), "5");
    EXPECT_EQ(Saved("SELECT DATA FROM Config WHERE KEY='FullScreenWidth';"), "0");
}
TEST_F(GraphicsSettingsTest, SettingsDestroyedBeforeTheirValuesArriveDoNotOverwriteThem)
{
    Seed({ { "Version", 8 }, { "VolumeSpeech", 9 }, { "WindowMode", 3 } });
    // Destroyed at once: the save waits for the load, so the stored values go back unchanged.
    settings = std::make_unique<GraphicsSettings>(game, renderer, effects, false);
    settings.reset();
    // The default speech volume is 127, so a save that ran ahead of the load would show up here as
    // 127 instead of 9.
    EXPECT_EQ(Saved("SELECT DATA FROM Config WHERE KEY='VolumeSpeech';"), "9");
    EXPECT_EQ(Saved("SELECT DATA FROM Config WHERE KEY='WindowMode';"), "3");

    // A load that does not arrive in time leaves the saved record alone.
    settings = std::make_unique<GraphicsSettings>(game, renderer, effects, false);
    // Set after construction so that the wait during destruction gives up at once. The checks
    // below do not depend on timing: if the load did arrive, the same values are written back, and
    // if it did not, nothing is written.
    SettingsStore::SetWaitLimit(std::chrono::milliseconds(0));
    settings.reset();
    SettingsStore::SetWaitLimit(std::chrono::seconds(60));
    EXPECT_EQ(Saved("SELECT DATA FROM Config WHERE KEY='VolumeSpeech';"), "9");
    EXPECT_EQ(Saved("SELECT DATA FROM Config WHERE KEY='WindowMode';"), "3");
}

}
}
