/*
 * Checks what a level does to a shader effect, first by setting it directly and then through the
 * graphics options. A test typically builds a registry on a recording host, enables an effect and
 * sets its level, then compares the effect's own state with the text lines the host logged. Device
 * capabilities and forced failures are set on the host before the registry is built, and the log
 * is cleared wherever only later requests should count. The sky-box table, the atlas sizing and
 * the map-key arithmetic are also tested on their own. The option tests at the end share a fixture
 * and reach the same registry through each option's Set.
 */
#include "shaders/ShaderEffectRegistry.h"

#include "RecordingEffectHost.h"
#include "settings/GraphicsOptions.h"
#include "settings/RecordingOptionTargets.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShadowEffects.h"
#include "shaders/SkyBoxTable.h"
#include "shaders/TextureEffects.h"
#include "shaders/VolumetricScatteringEffect.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

using test::RecordingEffectHost;

// In each case the atlas is twice the cascade size per side, 1024 giving 2048 and 2048 giving
// 4096. Level 3 appears twice because missing depth textures lower only the depth bits, from 24 to
// 16, and leave the sizes alone. Level 7 lies past the four regular levels and gets four cascades,
// but a distance of only 150.
TEST(SunlightShadowsLevels, EachLevelGivesItsCascadesDistanceAndAtlas)
{
    struct Case {
        int32_t level;
        bool depthTextures;
        int32_t cascades;
        float distance;
        int32_t cascadeSize;
        int32_t atlas;
        int32_t depthBits;
    };
    const Case cases[] = {
        {0, true, 2, 10000.0f, 1024, 2048, 16},
        {1, true, 3, 12500.0f, 1024, 2048, 16},
        {2, true, 4, 17500.0f, 1024, 2048, 16},
        {3, true, 4, 25000.0f, 2048, 4096, 24},
        {3, false, 4, 25000.0f, 2048, 4096, 16},
        {7, true, 4, 150.0f, 1024, 2048, 16},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.level);
        RecordingEffectHost host;
        host.caps.depthTextures = test.depthTextures;
        ShaderEffectRegistry registry(host);
        registry.Enable(kEffectSunlightShadows);
        ASSERT_TRUE(registry.SetEffectLevel(kEffectSunlightShadows, test.level));
        auto& shadows = registry.EffectAs<SunlightShadowsEffect>(kEffectSunlightShadows);
        EXPECT_EQ(shadows.Settings().cascadeCount, test.cascades);
        EXPECT_EQ(shadows.Settings().maxDistance, test.distance);
        EXPECT_EQ(shadows.CascadeSize(), test.cascadeSize);
        EXPECT_EQ(shadows.AtlasTexels(), test.atlas);
        // Exact float comparison is fine here: both atlas sizes are powers of two, so 1/2048 and
        // 1/4096 have no rounding error.
        EXPECT_EQ(shadows.TexelSize(), 1.0f / float(test.atlas));
        EXPECT_EQ(host.lastShadowSettings.depthBits, test.depthBits);
        int32_t on = 0;
        // The number of passes switched on must equal the cascade count, so level 0 runs two and
        // level 2 runs four.
        for (bool pass : shadows.PassesOn())
            on += pass ? 1 : 0;
        EXPECT_EQ(on, test.cascades);
        // The pass numbers are the same at every level, including those with fewer cascades, and
        // the last two entries share number 7.
        EXPECT_EQ(shadows.PassNumbers(), (std::array<int32_t, 4> {3, 5, 7, 7}));
    }
}

// At level 0 the atlas is 2048 wide, so a quarter is 1024. Each rectangle starts one texel inside
// its quarter and loses a texel on both sides: x is 1 or 1024 + 1 = 1025, and the width is 1024 -
// 2 = 1022. All four rectangles are expected although this level uses only two cascades.
TEST(SunlightShadowsLevels, CascadesSitInTheAtlasQuartersWithAOneTexelBorder)
{
    RecordingEffectHost host;
    ShaderEffectRegistry registry(host);
    registry.Enable(kEffectSunlightShadows);
    ASSERT_TRUE(registry.SetEffectLevel(kEffectSunlightShadows, 0));
    const auto& cascades = registry.EffectAs<SunlightShadowsEffect>(kEffectSunlightShadows).Cascades();
    const std::array<std::array<int32_t, 4>, 4> expected {{
        {1, 1, 1022, 1022},
        {1025, 1, 1022, 1022},
        {1, 1025, 1022, 1022},
        {1025, 1025, 1022, 1022},
    }};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ((std::array<int32_t, 4> {cascades[i].x, cascades[i].y, cascades[i].width, cascades[i].height}),
                  expected[i])
            << i;
    }
}

// The request is limited to 256..8192 and then doubled: 200 becomes 256 with an atlas of 512, and
// 9000 becomes 8192 with 16384. The values 256, 257 and 8191 sit at or next to the limits; 257
// giving 514 also shows that nothing is rounded to a power of two.
TEST(SunlightShadowsLevels, TheCascadeSizeIsClampedBeforeTheAtlasIsSized)
{
    struct Case {
        int32_t requested;
        int32_t cascade;
        int32_t atlas;
    };
    for (const Case& test : {Case {200, 256, 512}, Case {256, 256, 512}, Case {257, 257, 514},
                             Case {1024, 1024, 2048}, Case {8191, 8191, 16382}, Case {9000, 8192, 16384}}) {
        SunlightShadowsEffect::AtlasSize size = SunlightShadowsEffect::SizeAtlas(test.requested);
        EXPECT_EQ(size.cascadeSize, test.cascade) << test.requested;
        EXPECT_EQ(size.atlasSize, test.atlas) << test.requested;
    }
}

TEST(SunlightShadowsLevels, AnAtlasThatCannotBeMadeSwitchesTheShadowsOff)
{
    RecordingEffectHost host;
    host.atlasSucceeds = false;
    ShaderEffectRegistry registry(host);
    // Enabling first puts the request in place, so its absence after the failed level shows that
    // the failure withdrew it.
    registry.Enable(kEffectSunlightShadows);
    EXPECT_FALSE(registry.SetEffectLevel(kEffectSunlightShadows, 2));
    EXPECT_FALSE(registry.Requested().Has(kEffectSunlightShadows));
    for (bool pass : registry.EffectAs<SunlightShadowsEffect>(kEffectSunlightShadows).PassesOn())
        EXPECT_FALSE(pass);
}

// Levels 0 to 2 double both sides, from 512x256 to 2048x1024. Level 3 asks for 1280x720, which
// needs non-power-of-two textures; without them it falls back to the size of level 2. Level 5 is
// outside that range and gets a square 2048 target.
TEST(ReflectionLevels, TheLevelPicksTheTargetSize)
{
    struct Case {
        int32_t level;
        bool nonPowerOfTwo;
        const char* request;
    };
    const Case cases[] = {
        {0, true, "target ReflectionMap 512x256"},   {1, true, "target ReflectionMap 1024x512"},
        {2, true, "target ReflectionMap 2048x1024"}, {3, true, "target ReflectionMap 1280x720"},
        {3, false, "target ReflectionMap 2048x1024"}, {5, true, "target ReflectionMap 2048x2048"},
    };
    for (const Case& test : cases) {
        // A new host for each case keeps the log to that case alone, so comparing with a
        // one-element vector also proves that the target was requested just once.
        RecordingEffectHost host;
        host.caps.nonPowerOfTwoTextures = test.nonPowerOfTwo;
        ShaderEffectRegistry registry(host);
        registry.Enable(kEffectReflection);
        // Without a render-target set the target is missing, which the level reports.
        EXPECT_FALSE(registry.SetEffectLevel(kEffectReflection, test.level));
        EXPECT_EQ(host.Lines("target"), std::vector<std::string> {test.request}) << test.level;
    }
    RecordingEffectHost host;
    ShaderEffectRegistry registry(host);
    registry.Enable(kEffectReflection);
    EXPECT_FALSE(registry.SetEffectLevel(kEffectReflection, 1));
    // With the log emptied, the comparison of the whole log below covers only level -1. Level 1
    // obtained no target, so there is none to keep.
    host.log.clear();
    // Level -1 hands the old target on and asks for no new one.
    EXPECT_FALSE(registry.SetEffectLevel(kEffectReflection, -1));
    EXPECT_EQ(host.log, std::vector<std::string> {"keep none"});
}

TEST(SkyBoxTable, AKeyIsMadeOnceAndEachAcquireRefreshesItsLastUse)
{
    SkyBoxTable table;
    SharedPtr<SkyBoxModel> first = table.Acquire(-4);
    ASSERT_TRUE(first);
    uint64_t made = table.Entries()[0].lastUse;
    SharedPtr<SkyBoxModel> again = table.Acquire(-4);
    EXPECT_EQ(first.Get(), again.Get());
    // Not strictly greater, because two acquires in quick succession may carry the same time.
    EXPECT_GE(table.Entries()[0].lastUse, made);
    EXPECT_EQ(table.Entries().size(), 1u);
    // The three owners are `first`, `again` and the table's own entry.
    EXPECT_EQ(first.UseCount(), 3);
    EXPECT_EQ(first->flags, 0x14u);
    for (size_t id : {28u, 53u, 46u, 47u, 75u})
        EXPECT_TRUE(first->effects.Has(id) && first->passEffects.Has(id)) << id;
    // Many more keys than the pool holds still get models, in insertion order.
    for (int32_t key = 0; key < 40; ++key)
        ASSERT_TRUE(table.Acquire(key)) << key;
    // Key -4 plus keys 0 to 39 make 41 entries. Since -4 came first, key k sits at index k + 1:
    // key 4 at index 5 and key 39 at index 40.
    EXPECT_EQ(table.Entries().size(), 41u);
    EXPECT_EQ(table.Entries()[5].key, 4);
    EXPECT_EQ(table.Find(39), table.Entries()[40].model.Get());
}

TEST(ViewportMap, NegativeKeysReadTheirSkyBoxAndKeyMinusTwoHonoursTheFlag)
{
    struct Case {
        int32_t mapKey;
        int32_t skyBox;
    };
    // The sky-box key is -mapKey - 3, so -3 gives 0 and -5 gives 2, while -1 and -2 land on the
    // negative keys -2 and -1.
    for (const Case& test : {Case {-1, -2}, Case {-2, -1}, Case {-3, 0}, Case {-5, 2}})
        EXPECT_EQ(ViewportMapEffect::SkyBoxKey(test.mapKey), test.skyBox) << test.mapKey;

    RecordingEffectHost host;
    ShaderEffectRegistry registry(host);
    auto& effect = registry.EffectAs<ViewportMapEffect>(kEffectViewportmap);
    (void)host.skyBoxes.Acquire(-1);
    effect.mapKey = -2;
    // The model exists but has no texture yet.
    EXPECT_EQ(effect.ChosenTexture(), nullptr);
    EXPECT_EQ(host.skyBoxes.Find(-1)->skyTexture.Get(), nullptr);
    // A non-negative key looks among the effect's own maps; none was added, so there is again no
    // texture.
    effect.mapKey = 3;
    EXPECT_EQ(effect.ChosenTexture(), nullptr);
}

TEST(ViewportMap, PointingAtAMapStampsItsEntryOrSkyBoxAndNothingForMinusOneAndMinusTwo)
{
    RecordingEffectHost host;
    ShaderEffectRegistry registry(host);
    auto& effect = registry.EffectAs<ViewportMapEffect>(kEffectViewportmap);
    // The entry starts with a last use of 5, so that the refresh to 100 below is visible.
    effect.maps.push_back(ViewportMapEffect::KeyedMap {7, SharedPtr<GpuTexture>(), 5});

    // A known key is refreshed in place; an unknown one is added with the draw's time.
    effect.PointAt(7, 100);
    EXPECT_EQ(effect.mapKey, 7);
    effect.PointAt(4, 120);
    EXPECT_EQ(effect.mapKey, 4);
    ASSERT_EQ(effect.maps.size(), 2u);
    EXPECT_EQ(effect.maps[0].key, 7);
    EXPECT_EQ(effect.maps[0].lastUse, 100u);
    EXPECT_EQ(effect.maps[1].key, 4);
    EXPECT_EQ(effect.maps[1].lastUse, 120u);
    effect.PointAt(7, 130);
    EXPECT_EQ(effect.maps.size(), 2u);
    EXPECT_EQ(effect.maps[0].lastUse, 130u);

    // -1 and -2 only move the key; -3 and below make their sky box (-id - 3) exist.
    effect.PointAt(-1, 140);
    effect.PointAt(-2, 150);
    EXPECT_EQ(effect.mapKey, -2);
    EXPECT_TRUE(host.skyBoxes.Entries().empty());
    effect.PointAt(-5, 160);
    EXPECT_EQ(effect.mapKey, -5);
    ASSERT_EQ(host.skyBoxes.Entries().size(), 1u);
    EXPECT_EQ(host.skyBoxes.Entries()[0].key, 2);
    EXPECT_NE(host.skyBoxes.Find(2), nullptr);
    // Pointing at the same sky box twice must reuse its entry. The final count of two maps shows
    // that the negative keys never entered the map list.
    effect.PointAt(-5, 170);
    EXPECT_EQ(host.skyBoxes.Entries().size(), 1u);
    EXPECT_EQ(effect.maps.size(), 2u);
}

// The graphics options drive the registry through the effect-set interface they were written
// against.
class OptionTableTest : public ::testing::Test {
protected:
    // The quality is already 1 when the shadow switch is linked to it, so every test starts from a
    // known quality with the shadows themselves not yet set.
    void SetUp() override
    {
        renderer.capabilities.hasDepthTextures = true;
        renderer.refractionSupported = true;
        shadowQuality.Set(1, renderer, registry);
        shadows.Link(&shadowQuality);
    }

    // Declaration order matters: the registry is constructed from the host and the renderer from
    // the log, so each must come after what it is given. Destruction runs in reverse, which keeps
    // the host alive until the registry is gone.
    RecordingEffectHost host;
    ShaderEffectRegistry registry {host};
    CallLog log;
    RecordingOptionRenderer renderer {log};
    GraphicsOptions::ShadowQuality shadowQuality {nullptr, "ShadowQuality", 0, 3};
    GraphicsOptions::Shadows shadows {nullptr, "Shadows", 0, 1};
};

TEST_F(OptionTableTest, ShadowQualityThreeLeavesOnlyTheUltraQualityFeatureOn)
{
    shadows.Set(1, renderer, registry);
    EXPECT_TRUE(registry.Active().Has(kEffectSunlightShadows));
    // Dropping the lines from switching the shadows on leaves only what the quality change
    // requests: a single atlas, with the size and depth of sunlight level 3.
    host.log.clear();
    shadowQuality.Set(3, renderer, registry);
    for (size_t id = kEffectShadowsQualityLow; id <= kEffectShadowsQualityUltra; ++id)
        EXPECT_EQ(registry.Requested().Has(id), id == kEffectShadowsQualityUltra) << id;
    EXPECT_TRUE(registry.Requested().Has(kEffectTranslucentShadows));
    EXPECT_EQ(registry.EffectLevel(kEffectSunlightShadows), 3);
    EXPECT_EQ(host.Lines("atlas"), std::vector<std::string> {"atlas 4096 depth 24"});

    shadows.Set(0, renderer, registry);
    EXPECT_FALSE(registry.Requested().Has(kEffectSunlightShadows));
    EXPECT_FALSE(registry.Requested().Has(kEffectPointLightShadows));
}

// The effect's level is the option value less one: option 3 gives level 2 with 32 steps, and
// option 1 gives level 0 with 8. Option 0 withdraws the request and leaves the level at -1.
TEST_F(OptionTableTest, VolumetricLightingSetsStepsAndAppliesItsLevelOnceInitialised)
{
    GraphicsOptions::VolumetricLighting volumetric {nullptr, "VolumetricLighting", 0, 4};
    volumetric.Set(3, renderer, registry);
    auto& effect = registry.EffectAs<VolumetricScatteringEffect>(kEffectVolumetricScattering);
    EXPECT_TRUE(registry.Active().Has(kEffectVolumetricScattering));
    EXPECT_EQ(effect.stepCount, 32);
    EXPECT_EQ(effect.Level(), 2);
    volumetric.Set(1, renderer, registry);
    EXPECT_EQ(effect.stepCount, 8);
    EXPECT_EQ(effect.Level(), 0);
    volumetric.Set(0, renderer, registry);
    EXPECT_FALSE(registry.Requested().Has(kEffectVolumetricScattering));
    EXPECT_EQ(effect.Level(), -1);
}

// One option value reaches several effects: the reflection target takes the size of level 2, and
// caustics get level 2 as well. The failed reflection target takes down only the reflection
// itself; refraction, foam and caustics stay on. The caustics lines are compared in order, the
// release coming before the new 1024x2048 request.
TEST_F(OptionTableTest, ReflectionsTwoSwitchesTheWaterFeaturesAndBuildsCaustics)
{
    GraphicsOptions::Reflections reflections {nullptr, "Reflections", 0, 3};
    reflections.Set(2, renderer, registry);
    EXPECT_TRUE(registry.Requested().Has(kEffectRefraction));
    EXPECT_TRUE(registry.Requested().Has(kEffectWaterFoamMap));
    EXPECT_EQ(host.Lines("target ReflectionMap"), std::vector<std::string> {"target ReflectionMap 2048x1024"});
    EXPECT_EQ(registry.EffectLevel(kEffectCaustics), 2);
    EXPECT_TRUE(registry.Active().Has(kEffectCaustics));
    // A reflection target cannot be made here, so the reflection level switched it off again.
    EXPECT_FALSE(registry.Requested().Has(kEffectReflection));
    EXPECT_EQ(host.Lines("caustics"), (std::vector<std::string> {"caustics release", "caustics 1024x2048"}));
}

TEST_F(OptionTableTest, TexturingPicksTheViewportMapModeAndDropsItsMaps)
{
    GraphicsOptions::Texturing texturing {nullptr, "Texturing", 0, 2};
    auto& viewportMap = registry.EffectAs<ViewportMapEffect>(kEffectViewportmap);
    // A map is planted beforehand so that the empty list after the option is set shows it was
    // dropped.
    viewportMap.maps.push_back(ViewportMapEffect::KeyedMap {7, SharedPtr<GpuTexture>()});
    texturing.Set(2, renderer, registry);
    EXPECT_EQ(viewportMap.textureMode, 2);
    EXPECT_EQ(viewportMap.formatFlags, 32u);
    EXPECT_TRUE(viewportMap.maps.empty());
    EXPECT_FALSE(registry.Requested().Has(kEffectCompressedNormals));
    EXPECT_TRUE(registry.Requested().Has(kEffectTextureAlbedoGlobal));
}

}
}
