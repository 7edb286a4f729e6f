/*
 * Switches shader effects on and off by numeric id and checks the resulting sets along with the
 * device work, which a recording host keeps as lines of text. An id becomes requested when Enable
 * succeeds and initialised the first time that happens; it is active while it is requested and
 * also has a registered effect class. Initialised outlasts Disable, so many expectations here
 * depend on the order of calls within a test. Tests that need a weaker device build their own host
 * and lower its capabilities before constructing a registry on it.
 */
#include "shaders/ShaderEffectRegistry.h"

#include "RecordingEffectHost.h"
#include "gl/DrawState.h"
#include "gl/ShaderProgram.h"
#include "shaders/EffectOverrideScope.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/TextureEffects.h"
#include "shaders/VolumetricScatteringEffect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace hvn {
namespace {

using test::RecordingEffectHost;

// Scans all 128 bit positions, not just the 106 valid ids, so a stray bit above 105 shows up as a
// mismatch. The result is in ascending order, and the expected lists must be too, because vector
// comparison is order-sensitive.
std::vector<size_t> Ids(const ShaderEffectSet& set)
{
    std::vector<size_t> ids;
    for (size_t id = 0; id < 128; ++id) {
        if (set.Has(id))
            ids.push_back(id);
    }
    return ids;
}

class ShaderEffectRegistryTest : public ::testing::Test {
protected:
    // Must stay declared before the registry: members are constructed in declaration order, and
    // the registry is built on this host.
    RecordingEffectHost host;
    ShaderEffectRegistry registry {host};
};

TEST_F(ShaderEffectRegistryTest, TheTwentyTwoEffectClassesAreRegisteredAndEveryOtherIdHoldsANullEffect)
{
    const std::vector<size_t> expected {9, 15, 27, 28, 29, 35, 36, 42, 46, 48, 49,
                                        50, 53, 71, 72, 78, 93, 94, 95, 97, 103, 105};
    EXPECT_EQ(Ids(registry.Registered()), expected);
    EXPECT_TRUE(registry.Requested().IsEmpty());
    EXPECT_TRUE(registry.Initialised().IsEmpty());
    for (size_t id = 0; id < kShaderEffectCount; ++id) {
        // The pointer form of dynamic_cast yields null for any other class instead of throwing, so
        // it serves as a plain yes or no test.
        bool isNull = dynamic_cast<NullEffect*>(&registry.Effect(id)) != nullptr;
        EXPECT_EQ(isNull, !registry.Registered().Has(id)) << id;
        // -1 is the level reported before one has been applied, by null effects and real ones
        // alike.
        EXPECT_EQ(registry.Effect(id).Level(), -1) << id;
    }
}

TEST_F(ShaderEffectRegistryTest, EnablingSetsRequestedAndOnlyRegisteredFeaturesBecomeActive)
{
    // Id 7 has no effect class and id 53 has one, so the pair separates requested from active.
    registry.Enable(kEffectGammaCorrectInputs);
    registry.Enable(kEffectFogDistance);
    EXPECT_EQ(Ids(registry.Requested()), (std::vector<size_t> {7, 53}));
    EXPECT_EQ(Ids(registry.Active()), (std::vector<size_t> {53}));
    // Id 7 counts as initialised too: holding a null effect does not keep an id out of this set.
    EXPECT_EQ(Ids(registry.Initialised()), (std::vector<size_t> {7, 53}));

    registry.Disable(kEffectFogDistance);
    EXPECT_EQ(Ids(registry.Requested()), (std::vector<size_t> {7}));
    EXPECT_TRUE(registry.Active().IsEmpty());
    // Disable leaves the initialised bit alone, which is what lets a later Enable skip Init.
    EXPECT_TRUE(registry.Initialised().Has(kEffectFogDistance));
}

TEST_F(ShaderEffectRegistryTest, ViewsDrawWithTheActiveFeaturesAndTheRequestedProgramTextFeatures)
{
    // Nothing requested: nothing to draw with, vertex colours included.
    EXPECT_TRUE(registry.ViewEffects().IsEmpty());

    // The start-up switches request many features without an effect class; of those only the
    // vertex colours, the linear inputs and the global albedo reach a view, beside every active
    // feature. Without the linear inputs the environment's colours are made linear and the vertex
    // colours they light are not; without the global albedo the texturing option could never turn
    // texel colours, sky maps or ground atlases on.
    registry.SwitchStartupEffects(GpuVendor::Intel);
    std::vector<size_t> expected = Ids(registry.Active());
    expected.push_back(kEffectGammaCorrectInputs);
    expected.push_back(kEffectTextureAlbedoGlobal);
    expected.push_back(kEffectVertexColour);
    // The three ids were appended at the end, while Ids returns ascending order, so the list has
    // to be sorted before comparing.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Ids(registry.ViewEffects()), expected);
    // Had an appended id already been active, it would stand twice in the expected list, so these
    // two checks also back up the comparison above.
    EXPECT_FALSE(registry.Active().Has(kEffectVertexColour));
    EXPECT_FALSE(registry.Active().Has(kEffectGammaCorrectInputs));
    EXPECT_FALSE(registry.ViewEffects().Has(kEffectIrradianceLighting));
    EXPECT_FALSE(registry.ViewEffects().Has(kEffectTextureAtlas));

    // Switched off, each leaves the view's set again.
    registry.Disable(kEffectVertexColour);
    registry.Disable(kEffectGammaCorrectInputs);
    registry.Disable(kEffectTextureAlbedoGlobal);
    // With the three extra ids gone, the view's set is exactly the active set, so nothing else
    // without an effect class gets through.
    EXPECT_EQ(Ids(registry.ViewEffects()), Ids(registry.Active()));
}

TEST_F(ShaderEffectRegistryTest, IdsAreEightBitAndThoseAbove105ChangeNothing)
{
    // 106 and 127 still fit the 128 bits of a set but lie past the last feature. -1 becomes 255
    // when cut to eight bits, so it must behave just like the literal 255.
    for (int32_t id : {106, 127, 255, -1}) {
        registry.Enable(id);
        // True means that nothing failed, not that a level was stored; an ignored id reports it as
        // well.
        EXPECT_TRUE(registry.SetEffectLevel(id, 2)) << id;
    }
    EXPECT_TRUE(registry.Requested().IsEmpty());
    EXPECT_TRUE(registry.Initialised().IsEmpty());
    // 263 is 7 once taken modulo 256.
    registry.Enable(263);
    EXPECT_EQ(Ids(registry.Requested()), (std::vector<size_t> {7}));
    // Disable has to reduce the id the same way as Enable, otherwise an id switched on as 263
    // could not be switched off by the same number.
    registry.Disable(256 + 7);
    EXPECT_TRUE(registry.Requested().IsEmpty());
}

TEST_F(ShaderEffectRegistryTest, PointLightShadowsCanNeverBeSwitchedOnNorTakeALevel)
{
    registry.Enable(kEffectPointLightShadows);
    EXPECT_TRUE(registry.Requested().IsEmpty());
    EXPECT_TRUE(registry.Initialised().IsEmpty());
    // No sampler slot may be reserved either, so the refusal leaves no trace on the host.
    EXPECT_TRUE(host.Lines("slot").empty());
    // The call succeeds although the level is dropped, so a caller can learn the outcome only by
    // reading the level back.
    EXPECT_TRUE(registry.SetEffectLevel(kEffectPointLightShadows, 3));
    EXPECT_EQ(registry.EffectLevel(kEffectPointLightShadows), -1);
}

TEST_F(ShaderEffectRegistryTest, InitRunsUntilItFirstSucceedsAndNeverAfterwards)
{
    // Makes the host refuse this one slot, so Init fails for a reason that can later go away,
    // unlike a missing capability.
    host.refusedSlots = {EffectSamplerSlot::kSsao};
    registry.Enable(kEffectSsao);
    EXPECT_FALSE(registry.Requested().Has(kEffectSsao));
    EXPECT_FALSE(registry.Initialised().Has(kEffectSsao));
    host.refusedSlots.clear();
    registry.Enable(kEffectSsao);
    EXPECT_TRUE(registry.Active().Has(kEffectSsao));
    // Two slot lines cover the refused attempt and the successful one together. The count is taken
    // here as the baseline for the check at the end of the test.
    EXPECT_EQ(host.Lines("slot").size(), 2u);

    registry.Disable(kEffectSsao);
    registry.Enable(kEffectSsao);
    registry.Enable(kEffectSsao);
    EXPECT_TRUE(registry.Active().Has(kEffectSsao));
    // Still two: neither switching back on after Disable nor enabling twice in a row runs Init
    // again.
    EXPECT_EQ(host.Lines("slot").size(), 2u);
}

TEST_F(ShaderEffectRegistryTest, UnsupportedFeaturesStayOffWhateverTheirInitWouldSay)
{
    // Each case takes one capability away from an otherwise full device. The lambdas capture
    // nothing, so they convert to the plain function pointer.
    struct Case {
        const char* what;
        size_t id;
        void (*degrade)(DeviceCapabilities&);
    };
    const Case cases[] = {
        {"sunlight shadows below tier 3", kEffectSunlightShadows, [](DeviceCapabilities& c) { c.shaderLevel = 2; }},
        {"refraction without texture storage", kEffectRefraction,
         [](DeviceCapabilities& c) { c.textureStorage = false; }},
        {"refraction without texture arrays", kEffectRefraction,
         [](DeviceCapabilities& c) { c.textureArrays = false; }},
        {"ssao without full-float textures", kEffectSsao, [](DeviceCapabilities& c) { c.floatTextures32 = false; }},
        {"ssao on GL 2", kEffectSsao, [](DeviceCapabilities& c) { c.glMajor = 2; }},
        {"caustics without image load/store", kEffectCaustics,
         [](DeviceCapabilities& c) { c.imageLoadStore = false; }},
        {"volumetric without depth textures", kEffectVolumetricScattering,
         [](DeviceCapabilities& c) { c.depthTextures = false; }},
        {"volumetric at capability tier 0", kEffectVolumetricScattering,
         [](DeviceCapabilities& c) { c.graphicsMemoryTier = 0; }},
        {"reflection below tier 3", kEffectReflection, [](DeviceCapabilities& c) { c.shaderLevel = 2; }},
    };
    for (const Case& test : cases) {
        RecordingEffectHost local;
        // Lowered before the registry exists, so the result does not depend on whether
        // capabilities are read at construction or at Enable.
        test.degrade(local.caps);
        ShaderEffectRegistry effects(local);
        effects.Enable(int32_t(test.id));
        EXPECT_FALSE(effects.Requested().Has(test.id)) << test.what;
        // An empty log shows that support is decided before the host is asked for anything; a
        // failed Init could have left lines behind.
        EXPECT_TRUE(local.log.empty()) << test.what;
        // The full device switches it on.
        RecordingEffectHost full;
        // The control run: the same id on an unaltered host must become active, which pins the
        // refusal above on the one capability removed.
        ShaderEffectRegistry working(full);
        working.Enable(int32_t(test.id));
        EXPECT_TRUE(working.Active().Has(test.id)) << test.what;
    }
}

TEST_F(ShaderEffectRegistryTest, ALevelAppliesOnlyToAnInitialisedFeatureAndAFailedOneSwitchesItOff)
{
    // Not yet switched on: the level is not even stored.
    EXPECT_TRUE(registry.SetEffectLevel(kEffectCaustics, 2));
    EXPECT_EQ(registry.EffectLevel(kEffectCaustics), -1);
    EXPECT_TRUE(host.Lines("caustics").empty());

    registry.Enable(kEffectCaustics);
    EXPECT_TRUE(registry.SetEffectLevel(kEffectCaustics, 1));
    EXPECT_TRUE(registry.SetEffectLevel(kEffectCaustics, 3));
    // Two pairs, one for each level: the old target is released before the new one is made, even
    // though levels 1 and 3 end up with the same size here.
    EXPECT_EQ(host.Lines("caustics"),
              (std::vector<std::string> {"caustics release", "caustics 1024x2048", "caustics release",
                                         "caustics 1024x2048"}));
    // The same level again does nothing.
    EXPECT_TRUE(registry.SetEffectLevel(kEffectCaustics, 3));
    EXPECT_EQ(host.Lines("caustics").size(), 4u);

    // A level that cannot be applied returns false and also switches the feature off, so callers
    // must not assume it is still requested afterwards.
    EXPECT_FALSE(registry.SetEffectLevel(kEffectCaustics, -1));
    EXPECT_FALSE(registry.Requested().Has(kEffectCaustics));
    // Here -1 is the refused level itself, now stored, and not the mark of an effect that never
    // had one.
    EXPECT_EQ(registry.EffectLevel(kEffectCaustics), -1);
    // The refused level stays stored: asking for it again changes nothing, not even the switch.
    registry.Enable(kEffectCaustics);
    EXPECT_TRUE(registry.SetEffectLevel(kEffectCaustics, -1));
    EXPECT_TRUE(registry.Requested().Has(kEffectCaustics));
    // Levels 1, 3 and the refused -1 released once each. Enabling again and repeating -1 add no
    // fourth release.
    EXPECT_EQ(host.Lines("caustics release").size(), 3u);
}

TEST_F(ShaderEffectRegistryTest, VolumetricStepsAndLevelFollowTheOptionPath)
{
    // Never initialised: only the step count changes.
    RecordingEffectHost unsupported;
    // Without depth textures this effect is unsupported, so SetEffect with true leaves it neither
    // requested nor initialised.
    unsupported.caps.depthTextures = false;
    ShaderEffectRegistry cold(unsupported);
    cold.SetEffect(kEffectVolumetricScattering, true);
    cold.SetSampleCount(kEffectVolumetricScattering, 64);
    EXPECT_TRUE(cold.SetEffectLevel(kEffectVolumetricScattering, 3));
    EXPECT_FALSE(cold.Requested().Has(kEffectVolumetricScattering));
    // The step count is a plain setting kept without initialisation, whereas the level needs an
    // initialised effect and so stays at -1.
    EXPECT_EQ(cold.EffectAs<VolumetricScatteringEffect>(kEffectVolumetricScattering).stepCount, 64);
    EXPECT_EQ(cold.EffectLevel(kEffectVolumetricScattering), -1);

    registry.Enable(kEffectVolumetricScattering);
    EXPECT_EQ(host.ditherTexels,
              (std::vector<uint8_t> {0, 128, 32, 160, 192, 64, 224, 96, 48, 176, 16, 144, 240, 112, 208, 80}));
    registry.SetSampleCount(kEffectVolumetricScattering, 8);
    EXPECT_TRUE(registry.SetEffectLevel(kEffectVolumetricScattering, 2));
    EXPECT_EQ(registry.EffectAs<VolumetricScatteringEffect>(kEffectVolumetricScattering).stepCount, 8);
    EXPECT_EQ(registry.EffectLevel(kEffectVolumetricScattering), 2);
    // Enable builds the programs once; the step count and level changes then cause a single
    // release and rebuild between them, not one each.
    EXPECT_EQ(host.Lines("volumetric programs"),
              (std::vector<std::string> {"volumetric programs 4", "volumetric programs release",
                                         "volumetric programs 4"}));
}

TEST_F(ShaderEffectRegistryTest, ScatteringPhaseValuesStartFromTheEnvironmentDefaults)
{
    // The effect is read without ever being enabled, so these values must already be in place once
    // the registry is constructed.
    const VolumetricScatteringEffect& effect =
        registry.EffectAs<VolumetricScatteringEffect>(kEffectVolumetricScattering);
    const std::array<float, 4> mie = effect.MieG();
    const std::array<float, 4> expected {0.36f, 1.64f, 1.6f, 0.7853982f};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(mie[i], expected[i], 1e-6f) << i;
    EXPECT_FLOAT_EQ(effect.ScatteringParameters()[0], 0.000001f);
}

TEST_F(ShaderEffectRegistryTest, DeviceLossAndRestorationReachOnlyInitialisedEffects)
{
    // Sets up three states: volumetric scattering stays on, reflection is initialised but switched
    // off again, and ambient occlusion fails its Init.
    registry.Enable(kEffectVolumetricScattering);
    registry.Enable(kEffectReflection);
    registry.Disable(kEffectReflection);
    // Refused at Init (no unit): never initialised, so device events pass it by.
    host.refusedSlots = {EffectSamplerSlot::kSsao};
    registry.Enable(kEffectSsao);
    // Drops the lines written while enabling, so that only the device event's own work is
    // compared.
    host.log.clear();
    registry.OnDeviceLost();
    // The disabled reflection still answers with its line, because device events go by the
    // initialised set and not by the requested one.
    EXPECT_EQ(host.log, (std::vector<std::string> {"volumetric release", "keep none"}));
    host.log.clear();
    registry.OnDeviceRestored();
    // In id order; the reflection has no level yet, so its restore only drops the old target.
    EXPECT_EQ(host.log, (std::vector<std::string> {"dither 4", "volumetric programs 4", "keep none"}));
    // Losing and restoring the device leaves the switches as they were: what was on stays on, and
    // what was off is not revived.
    EXPECT_TRUE(registry.Requested().Has(kEffectVolumetricScattering));
    EXPECT_FALSE(registry.Requested().Has(kEffectReflection));
    EXPECT_TRUE(registry.Initialised().Has(kEffectReflection));
}

TEST_F(ShaderEffectRegistryTest, OverridesAreUndoneIncludingOnesThatFailedToSwitchOn)
{
    RecordingEffectHost lowTier;
    lowTier.caps.shaderLevel = 2;
    ShaderEffectRegistry effects(lowTier);
    effects.Enable(kEffectDeferredShadows);
    // A copy by value, needed because Apply and Restore change the registry's own set afterwards.
    ShaderEffectSet before = effects.Requested();

    EffectOverrideMap overrides;
    overrides.Set(kEffectSunlightShadowsCascadeTextureSelection, true);
    overrides.Set(kEffectDeferredShadows, false);
    // Sunlight shadows cannot be switched on below tier 3.
    overrides.Set(kEffectSunlightShadows, true);
    // Apply notes the previous state of the overridden ids before switching them, and Restore puts
    // that state back.
    EffectOverrideScope scope;
    scope.Apply(effects, overrides);
    EXPECT_FALSE(effects.Requested().Has(kEffectDeferredShadows));
    EXPECT_TRUE(effects.Requested().Has(kEffectSunlightShadowsCascadeTextureSelection));
    EXPECT_FALSE(effects.Requested().Has(kEffectSunlightShadows));
    // Saved holds the earlier state, not the override: deferred shadows were on before, the
    // cascade texture selection was off.
    EXPECT_TRUE(scope.Saved().Wanted(kEffectDeferredShadows));
    EXPECT_FALSE(scope.Saved().Wanted(kEffectSunlightShadowsCascadeTextureSelection));

    scope.Restore();
    // Whole sets are compared, so the override that failed to switch on must not leave a bit
    // behind either.
    EXPECT_EQ(effects.Requested(), before);
    // Restore also empties the saved state, so old switches are not kept for a later use of the
    // scope.
    EXPECT_TRUE(scope.Saved().IsEmpty());
}

TEST_F(ShaderEffectRegistryTest, StartUpSwitchesLeaveTheShadowPassesOffAndModelDetailOffOnArm)
{
    registry.SwitchStartupEffects(GpuVendor::ARM);
    // Without a render-target set the environment cube cannot be made, so 49 stays off.
    const std::vector<size_t> expected {7,  19, 20, 21, 22, 23, 24, 25, 26, 28, 29, 33, 37, 38, 43,
                                        45, 46, 47, 48, 50, 51, 52, 53, 55, 56, 57, 59, 60, 63,
                                        64, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79,
                                        83, 87, 88, 89, 91, 92, 93, 94, 95, 101};
    EXPECT_EQ(Ids(registry.Requested()), expected);

    RecordingEffectHost other;
    ShaderEffectRegistry effects(other);
    effects.SwitchStartupEffects(GpuVendor::Intel);
    // The start-up set depends on the vendor, which is why a second registry is started with
    // another one.
    EXPECT_TRUE(effects.Requested().Has(kEffectModelLod));
    // Each effect initialised when first switched on: shadows reserve their slots before water.
    std::vector<std::string> slots = other.Lines("slot");
    // The lines follow the order in which effects are initialised, not slot numbers. Reordering
    // the start-up switches therefore changes this list even when the final requested set is the
    // same.
    EXPECT_EQ(slots, (std::vector<std::string> {"slot 5", "slot 6", "slot 3", "slot 4", "slot 2", "slot 0",
                                                "slot 1"}));
}

TEST_F(ShaderEffectRegistryTest, TheCameraToggleRemembersWhatItSwitchedOff)
{
    // Refraction is on and ambient occlusion is off beforehand, so the test can tell restoring a
    // feature from switching it on regardless.
    registry.Enable(kEffectRefraction);
    registry.SetCameraToggle(true);
    EXPECT_FALSE(registry.Requested().Has(kEffectRefraction));
    EXPECT_FALSE(registry.Requested().Has(kEffectSsao));
    // Must be a reference: the distance is read again after the second toggle, and a copy would
    // still show the first value.
    auto& shadows = registry.EffectAs<SunlightShadowsEffect>(kEffectSunlightShadows);
    EXPECT_EQ(shadows.Settings().maxDistance, 25000.0f);
    registry.SetCameraToggle(false);
    EXPECT_TRUE(registry.Requested().Has(kEffectRefraction));
    // It was off before the toggle, so releasing the toggle must not turn it on.
    EXPECT_FALSE(registry.Requested().Has(kEffectSsao));
    EXPECT_EQ(shadows.Settings().maxDistance, 17500.0f);
}

TEST_F(ShaderEffectRegistryTest, OnlyActiveFeaturesOfTheProgramsSetApplyTheirBindings)
{
    // A binding needs both an active feature and its presence in the program's set. Deferred
    // shadows have both; ambient occlusion is in the set but disabled, caustics are in it but
    // never enabled, and reflection is active but left out of it.
    registry.Enable(kEffectDeferredShadows);
    registry.Enable(kEffectSsao);
    registry.Disable(kEffectSsao);
    registry.Enable(kEffectReflection);
    ShaderEffectSet programEffects;
    programEffects.Set(kEffectDeferredShadows);
    programEffects.Set(kEffectSsao);
    programEffects.Set(kEffectCaustics);
    ShaderProgram program("unlinked");
    DrawState draw;
    registry.ForEachActive(draw, program, programEffects);
    // These two checks stop the test on failure, since the lines after them dereference the
    // pipeline and index its first texture.
    ASSERT_NE(draw.pipeline, nullptr);
    ASSERT_EQ(draw.pipeline->textures.Size(), 1u);
    const TextureBinding& binding = draw.pipeline->textures[0];
    // The recorded slot is the effect's own slot number shifted up by 20.
    EXPECT_EQ(binding.slot, EffectSamplerSlot::kDeferredShadows + 20);
    // No deferred-shadow target yet and no such sampler in the program: still recorded.
    EXPECT_EQ(binding.texture, nullptr);
    EXPECT_EQ(binding.location, -1);
}

}
}
