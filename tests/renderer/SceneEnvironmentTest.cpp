// The scene's environment update over the renderer's own effects on llvmpipe: the record of the
// zone under the viewer, the change test, transitions of the sun, fog and scattering values, the
// brightness boost, and the helpers that turn archive values into targets.

#include "scene/SceneEnvironment.h"

#include "core/HeapShared.h"
#include "gl/MainContextFixture.h"
#include "gl/GpuTexture.h"
#include "gl/TextureFormat.h"
#include "gl/PredefinedStates.h"
#include "renderer/CubeMapCrossFade.h"
#include "renderer/Renderer.h"
#include "renderer/RendererEnvironmentHost.h"
#include "renderer/postprocess/PostProcessSetUp.h"
#include "scene/EnvironmentRecord.h"
#include "scene/MapSquare.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneSettingsOverride.h"
#include "scene/SquareEnvironmentRequest.h"
#include "shaders/BlockEffects.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/TextureEffects.h"
#include "shaders/VolumetricScatteringEffect.h"
#include "support/SolidCube.h"
#include "gl/FrameBuffer.h"
#include "support/TreePaths.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#ifdef KILN_WORLD_GROUND
#    include <json/json.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

namespace hvn {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(EnvironmentTargets, FogRangeFromDistanceOffsetAndViewDistance)
{
    struct Case {
        float fogDistance;
        int32_t offset;
        float viewDistance;
        bool usable;
        float start;
        float end;
    };
    // The fraction the start lies at: 1 - (4 x offset + 1024) / 14,844.
    const Case cases[] = {
        {0.0f, 0, 10000.0f, true, 10000.0f * (1.0f - 1024.0f * 6.7367284e-05f), 10000.0f},
        {-5.0f, 0, 10000.0f, true, 10000.0f * (1.0f - 1024.0f * 6.7367284e-05f), 10000.0f},
        {20000.0f, 0, 10000.0f, true, 10000.0f * (1.0f - 1024.0f * 6.7367284e-05f), 10000.0f},
        {8000.0f, 0, 10000.0f, true, 8000.0f * (1.0f - 1024.0f * 6.7367284e-05f), 8000.0f},
        {8000.0f, 3456, 10000.0f, true, 0.0f, 8000.0f},
        {8000.0f, 3455, 10000.0f, true, 8000.0f * (1.0f - 14844.0f * 6.7367284e-05f), 8000.0f},
        // Archive values that make no range keep the previous one.
        {8000.0f, -1000, 10000.0f, false, 0.0f, 0.0f},
        {0.0f, 0, 0.0f, false, 0.0f, 0.0f},
        {kNaN, 0, 10000.0f, false, 0.0f, 0.0f},
        {8000.0f, 0, std::numeric_limits<float>::infinity(), false, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        std::array<float, 2> range {-1.0f, -2.0f};
        const bool usable = EnvironmentFogRange(c.fogDistance, c.offset, c.viewDistance, range);
        EXPECT_EQ(usable, c.usable) << c.fogDistance << " " << c.offset << " " << c.viewDistance;
        if (c.usable) {
            EXPECT_FLOAT_EQ(range[0], c.start) << c.offset;
            EXPECT_FLOAT_EQ(range[1], c.end) << c.offset;
        } else {
            EXPECT_EQ(range, (std::array<float, 2> {-1.0f, -2.0f}));
        }
    }
    // An offset of 3,455 leaves a sliver of about 6e-8 of the distance.
    std::array<float, 2> range {};
    ASSERT_TRUE(EnvironmentFogRange(8000.0f, 3455, 10000.0f, range));
    EXPECT_GT(range[0], 0.0f);
    EXPECT_LT(range[0] / 8000.0f, 1e-6f);
}

TEST(EnvironmentTargets, ColoursScatteringFallbackAndTriple)
{
    const std::array<float, 3> srgb = EnvironmentColour(0xFF804000u, false);
    EXPECT_FLOAT_EQ(srgb[0], 1.0f * 255.0f * 0.003921569f);
    EXPECT_FLOAT_EQ(srgb[1], 128.0f * 0.003921569f);
    EXPECT_FLOAT_EQ(srgb[2], 64.0f * 0.003921569f);
    const std::array<float, 3> linear = EnvironmentColour(0xFF804000u, true);
    EXPECT_NEAR(linear[1], std::pow(128.0 / 255.0, 2.2), 1e-6);
    EXPECT_NEAR(linear[2], std::pow(64.0 / 255.0, 2.2), 1e-6);

    const std::array<float, 3> fallback {0.1f, 0.2f, 0.3f};
    const float keepsDefault[3] {0.3f, 0.3f, 0.5f};
    const float withinTolerance[3] {0.3015f, 0.2985f, 0.5019f};
    const float ownValue[3] {0.3f, 0.3f, 0.503f};
    EXPECT_EQ(EnvironmentScatteringB(keepsDefault, fallback), fallback);
    EXPECT_EQ(EnvironmentScatteringB(withinTolerance, fallback), fallback);
    EXPECT_EQ(EnvironmentScatteringB(ownValue, fallback), (std::array<float, 3> {0.3f, 0.3f, 0.503f}));

    EXPECT_FLOAT_EQ(EnvironmentTripleThird(0.4f, 0.9f), 1.1f);
    EXPECT_FLOAT_EQ(EnvironmentTripleThird(0.6f, 0.9f), 0.9f);
    EXPECT_FLOAT_EQ(EnvironmentTripleThird(0.4f, 1.2f), 1.2f);
}

TEST(EnvironmentTargets, TheScatteringBlockHoldsScaledColoursAndTheParameters)
{
    SimpleScatteringState state;
    state.colours[0].Start({0.1f, 0.2f, 0.3f}, 0, 0);
    state.colours[1].Start({0.4f, 0.5f, 0.6f}, 0, 0);
    state.colours[2].Start({0.7f, 0.8f, 0.9f}, 0, 0);
    state.scales[1].Start({2.0f}, 0, 0);
    const float params[4] {0.0025f, 0.5f, 0.25f, 0.125f};
    for (size_t i = 0; i < 4; ++i)
        state.params[i].Start({params[i]}, 0, 0);
    const SimpleScatteringBlockData block = state.BlockAt(100);
    float bytes[16];
    static_assert(sizeof bytes == sizeof block);
    std::memcpy(bytes, &block, sizeof bytes);
    const float expected[16] {0.1f, 0.2f, 0.3f, 0.0f, 0.8f, 1.0f, 1.2f, 0.0f,
                              0.7f, 0.8f, 0.9f, 0.0f, 2.5f, 0.5f, 0.25f, 0.125f};
    for (size_t i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(bytes[i], expected[i]) << "float " << i;
}

// Records what the scene asks of the renderer side.
class RecordingHost final : public SceneEnvironmentHost {
public:
    [[nodiscard]] uint64_t NowMs() const override { return now; }
    [[nodiscard]] ShaderEffectRegistry* Effects() override { return effects; }
    void ApplyPostProcessing(const EnvironmentRecord&, uint64_t durationMs, uint64_t) override
    {
        postProcessDurations.push_back(durationMs);
    }
    void SetPendingSky(int32_t skyBoxId, uint64_t, uint64_t) override { skyIds.push_back(skyBoxId); }
    void BlendEnvironmentCube(const EnvironmentRecord&, const std::array<float, 4>& clearColour, uint64_t) override
    {
        cubeClearColour = clearColour;
        ++cubeSteps;
    }
    void SetHorizonColour(const std::array<float, 4>& colour) override { horizon = colour; }

    uint64_t now = 0;
    ShaderEffectRegistry* effects = nullptr;
    std::vector<uint64_t> postProcessDurations;
    std::vector<int32_t> skyIds;
    std::array<float, 4> cubeClearColour {};
    int cubeSteps = 0;
    std::array<float, 4> horizon {};
};

class SceneEnvironmentTest : public test::MainContextFixture {
protected:
    static constexpr int32_t kSquareX = 1;
    static constexpr int32_t kSquareZ = 2;

    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable();
#endif
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        // Made before the device, so that it fills no process-wide staging buffers from this
        // test's context.
        manager = std::make_unique<SceneManager>(SceneManager::Services {});
        MainContextFixture::SetUp();
        if (HasFatalFailure())
            return;
        PredefinedStates::CreateInstance();
        renderer = Renderer::Create();
        ASSERT_NE(renderer, nullptr);
        ShaderEffectRegistry& effects = renderer->Effects();
        for (int32_t id : {kEffectSunlightDirectLighting, kEffectFogDistance, kEffectLightScattering,
                           kEffectTransitions, kEffectGlobalEnvironmentmapping}) {
            effects.Enable(id);
            ASSERT_TRUE(effects.Requested().Has(size_t(id))) << id;
        }
        host.effects = &effects;
        scene = manager->CreateScene({}, 0, 0, 3, 3);
        ASSERT_TRUE(scene);
        square = MakeMapSquare(scene->Root(), scene, kSquareX, kSquareZ, {});
        ASSERT_TRUE(square);
        square->environmentRequest = SquareEnvironmentRequest::Create(kSquareX, kSquareZ, {});
        scene->focusedSquare = square;
    }

    void TearDown() override
    {
        square.Reset();
        scene.Reset();
        manager.reset();
        renderer.reset();
        PredefinedStates::DestroyInstance();
        MainContextFixture::TearDown();
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }

    SunlightEffect& Sun() { return renderer->Effects().EffectAs<SunlightEffect>(kEffectSunlightDirectLighting); }
    DistanceFogEffect& Fog() { return renderer->Effects().EffectAs<DistanceFogEffect>(kEffectFogDistance); }

    // A point inside the focused square, as the position vector the update reads.
    static std::array<float, 4> Inside(float dx = 1000.0f, float dz = 1000.0f)
    {
        return {0.0f, float(kSquareX * 32768) + dx, 0.0f, float(kSquareZ * 32768) + dz};
    }

    static SharedPtr<EnvironmentRecord> Record(uint32_t sunColour, uint32_t fogColour)
    {
        SharedPtr<EnvironmentRecord> record = EnvironmentRecord::CreateDefault();
        record->sunColour = sunColour;
        record->fogColour = fogColour;
        record->fogDistance = 6000.0f;
        return record;
    }

    std::unique_ptr<Renderer> renderer;
    RecordingHost host;
    std::unique_ptr<SceneManager> manager;
    SceneRef scene;
    SharedPtr<MapSquare> square;
};

TEST_F(SceneEnvironmentTest, TheFirstRecordAppliesAtOnceAndAChangeMovesOverFiveSeconds)
{
    const SharedPtr<EnvironmentRecord> first = Record(0x808080FFu, 0x204060FFu);
    square->environmentRequest->record = first;
    host.now = 100000;
    scene->UpdateEnvironment(Inside(), 10000.0f, host);
    EXPECT_EQ(scene->currentEnvironment.Get(), first.Get());
    ASSERT_EQ(host.postProcessDurations, (std::vector<uint64_t> {0}));
    const float grey = 128.0f * 0.003921569f;
    const std::array<float, 3> firstSun = Sun().State().sunColour.Sample(host.now);
    EXPECT_FLOAT_EQ(firstSun[0], grey * first->sunScales[1]);
    EXPECT_EQ(Sun().State().sunColour.endMs, 0u) << "the first environment has no transition";
    // Half the fog colour (every channel) becomes the clear colour, the cube's clear colour and
    // the horizon.
    const std::array<float, 4> fog {16.0f * 0.003921569f, 32.0f * 0.003921569f, 48.0f * 0.003921569f, 127.5f};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(scene->clearColour[i], fog[i]) << i;
    EXPECT_EQ(host.cubeClearColour, scene->clearColour);
    EXPECT_EQ(host.horizon, scene->clearColour);

    // Ten milliseconds later the zone's record changes: every value moves over 5,000 ms.
    const SharedPtr<EnvironmentRecord> second = Record(0xFFFFFFFFu, 0x204060FFu);
    square->environmentRequest->record = second;
    host.now = 100010;
    scene->UpdateEnvironment(Inside(), 10000.0f, host);
    EXPECT_EQ(host.postProcessDurations.back(), 5000u);
    const Vec3Ramp& ramp = Sun().State().sunColour;
    struct Sample {
        uint64_t after;
        float fraction;
    };
    for (const Sample& s : {Sample {0, 0.0f}, Sample {2500, 0.5f}, Sample {5000, 1.0f}}) {
        const float expected = grey * first->sunScales[1] + s.fraction * (1.0f - grey) * second->sunScales[1];
        EXPECT_NEAR(ramp.Sample(100010 + s.after)[0], expected, 1e-6f) << s.after;
    }
}

// The light shafts' eight values and two fog colours come from the record under the viewer: the
// first record's at once, a change over five seconds from where they stood; a value that is not
// finite keeps its last target. The forward pass's per-frame sample then holds them.
TEST_F(SceneEnvironmentTest, TheLightShaftsTakeTheRecordsValuesAndColours)
{
    ShaderEffectRegistry& effects = renderer->Effects();
    // The shafts' programs come from the source-program cache the post-processing set-up makes.
    ASSERT_TRUE(renderer->Start(""));
    ASSERT_TRUE(renderer->CreatePostProcessing());
    ASSERT_TRUE(effects.EffectAs<VolumetricScatteringEffect>(kEffectVolumetricScattering).IsSupported());
    effects.Enable(kEffectVolumetricScattering);
    ASSERT_TRUE(effects.Requested().Has(kEffectVolumetricScattering)) << "llvmpipe marches light shafts";
    auto& shafts = effects.EffectAs<VolumetricScatteringEffect>(kEffectVolumetricScattering);

    const SharedPtr<EnvironmentRecord> first = Record(0x808080FFu, 0x204060FFu);
    const std::array<float, 8> firstValues {0.002f, 0.5f, 0.25f, 0.01f, 2.0f, 0.6f, 0.7f, 30.0f};
    std::copy(firstValues.begin(), firstValues.end(), first->volumetricParams);
    const float firstLit[3] = {0.9f, 0.6f, 0.3f};
    const float firstUnlit[3] = {0.1f, 0.2f, 0.05f};
    std::copy(std::begin(firstLit), std::end(firstLit), first->volumetricColours[0]);
    std::copy(std::begin(firstUnlit), std::end(firstUnlit), first->volumetricColours[1]);
    square->environmentRequest->record = first;
    host.now = 200000;
    scene->UpdateEnvironment(Inside(), 10000.0f, host);
    shafts.UpdateValues(host.now, true);
    EXPECT_EQ(shafts.Values(), firstValues);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(shafts.parameters.litFogColour[i], shafts.litIntensity * firstLit[i]) << i;
        EXPECT_FLOAT_EQ(shafts.parameters.unlitFogColour[i], shafts.unlitIntensity * firstUnlit[i]) << i;
    }

    // A new record 10 ms later: half way after 2.5 s, there after 5 s; the third value is not a
    // number and stays.
    const SharedPtr<EnvironmentRecord> second = Record(0xFFFFFFFFu, 0x204060FFu);
    std::array<float, 8> secondValues = firstValues;
    for (float& value : secondValues)
        value *= 3.0f;
    std::copy(secondValues.begin(), secondValues.end(), second->volumetricParams);
    second->volumetricParams[2] = std::numeric_limits<float>::quiet_NaN();
    secondValues[2] = firstValues[2];
    const float secondLit[3] = {0.3f, 0.3f, 0.9f};
    std::copy(std::begin(secondLit), std::end(secondLit), second->volumetricColours[0]);
    std::copy(std::begin(firstUnlit), std::end(firstUnlit), second->volumetricColours[1]);
    square->environmentRequest->record = second;
    host.now = 200010;
    scene->UpdateEnvironment(Inside(), 10000.0f, host);
    for (const uint64_t after : {0u, 2500u, 5000u, 9000u}) {
        SCOPED_TRACE(after);
        const float fraction = std::min(1.0f, float(after) / 5000.0f);
        shafts.UpdateValues(host.now + after, true);
        const std::array<float, 8> values = shafts.Values();
        for (size_t i = 0; i < 8; ++i)
            EXPECT_NEAR(values[i], firstValues[i] + fraction * (secondValues[i] - firstValues[i]),
                        1e-5f * std::fabs(secondValues[i]) + 1e-7f) << i;
        for (size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(shafts.parameters.litFogColour[c],
                        shafts.litIntensity * (firstLit[c] + fraction * (secondLit[c] - firstLit[c])), 1e-6f) << c;
    }
    // Without transitions the frame takes the targets.
    shafts.UpdateValues(host.now, false);
    EXPECT_EQ(shafts.Values(), secondValues);
}

TEST_F(SceneEnvironmentTest, AnEqualRecordInTheNextZoneChangesNothing)
{
    square->environmentRequest->zoneGrid = MakeHeapShared<ZoneEnvironmentGrid>();
    for (auto& row : square->environmentRequest->zoneGrid->levels[0])
        for (SharedPtr<EnvironmentRecord>& zone : row)
            zone = Record(0x808080FFu, 0x204060FFu);
    host.now = 1000;
    scene->UpdateEnvironment(Inside(100.0f), 10000.0f, host);
    const EnvironmentRecord* applied = scene->currentEnvironment.Get();
    ASSERT_NE(applied, nullptr);
    // 4,096 units on is the next zone, whose record is another but equal one.
    host.now = 2000;
    scene->UpdateEnvironment(Inside(100.0f + 4096.0f), 10000.0f, host);
    EXPECT_EQ(scene->currentEnvironment.Get(), applied);
    EXPECT_EQ(host.postProcessDurations.size(), 1u);
}

// The zone's record, the same shared record frame after frame, is the applied one still, even
// when a value in it is not a number and so compares unequal to itself: its transitions do not
// start again every frame. From such a quiet frame each change made before the next frame shows
// in that frame's values.
TEST_F(SceneEnvironmentTest, TheZonesSameRecordIsNotAppliedAgainAndAChangeBeforeAFrameShowsInIt)
{
    square->environmentRequest->zoneGrid = MakeHeapShared<ZoneEnvironmentGrid>();
    const SharedPtr<EnvironmentRecord> held = Record(0x808080FFu, 0x204060FFu);
    // Not a value the update uses, but one the comparison reads.
    held->sunScales[2] = kNaN;
    for (auto& row : square->environmentRequest->zoneGrid->levels[0])
        for (SharedPtr<EnvironmentRecord>& zone : row)
            zone = held;
    SharedPtr<EnvironmentRecord>& firstZone = square->environmentRequest->zoneGrid->levels[0][0][0];
    host.now = 1000;
    scene->UpdateEnvironment(Inside(), 10000.0f, host);
    ASSERT_EQ(host.postProcessDurations, (std::vector<uint64_t> {0}));
    for (uint64_t at : {1016u, 1032u, 9000u}) {
        host.now = at;
        scene->UpdateEnvironment(Inside(), 10000.0f, host);
        EXPECT_EQ(host.postProcessDurations.size(), 1u) << at << ": applied again";
        EXPECT_EQ(Sun().State().sunColour.endMs, 0u) << at << ": the sun's transition started again";
    }

    // The sun colour, fog colour and clear colour a frame must show for a record.
    const float kByte = 0.003921569f;
    auto expectShows = [&](const EnvironmentRecord& record, const char* name) {
        const std::array<float, 3> sun = Sun().State().sunColour.Sample(host.now + 5000);
        EXPECT_FLOAT_EQ(sun[0], float(record.sunColour >> 24) * kByte * record.sunScales[1]) << name;
        const float fogRed = float(record.fogColour >> 24) * kByte * 0.5f;
        EXPECT_FLOAT_EQ(Fog().colourRamp.Sample(host.now + 5000)[0] * Fog().fogScale, fogRed) << name;
        EXPECT_EQ(host.horizon, scene->clearColour) << name;
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        // The duration the frame after the change applies a record with; -1 for none.
        int64_t applied;
        SharedPtr<EnvironmentRecord> shown;
    };
    const SharedPtr<EnvironmentRecord> other = Record(0xFF4020FFu, 0x80C040FFu);
    const SharedPtr<EnvironmentRecord> equal = Record(0xFF4020FFu, 0x80C040FFu);
    const SharedPtr<EnvironmentRecord> third = Record(0x204080FFu, 0x102030FFu);
    const Case cases[] {
        {"another record in the zone", [&] { firstZone = other; }, 5000, other},
        {"the dirty flag over the same record", [&] { manager->environmentRefresh = 1; }, 5000, other},
        {"an equal record in its place", [&] { firstZone = equal; }, -1, other},
        {"the brightness", [&] { manager->ApplyBrightness(4); }, 0, equal},
        {"the level's record", [&] {
             square->environmentRequest->zoneGrid->levels[1][0][0] = third;
             scene->environmentLevel = 1;
         }, 5000, third},
        {"the held record of the first level", [&] { scene->environmentLevel = 0; }, 5000, equal},
    };
    for (const Case& c : cases) {
        // Quiet first: every transition ended, and a frame since.
        host.now += 6000;
        scene->UpdateEnvironment(Inside(), 10000.0f, host);
        host.now += 16;
        scene->UpdateEnvironment(Inside(), 10000.0f, host);
        const size_t applies = host.postProcessDurations.size();
        c.change();
        host.now += 16;
        scene->UpdateEnvironment(Inside(), 10000.0f, host);
        if (c.applied < 0) {
            EXPECT_EQ(host.postProcessDurations.size(), applies) << c.name;
        } else {
            ASSERT_EQ(host.postProcessDurations.size(), applies + 1) << c.name;
            EXPECT_EQ(host.postProcessDurations.back(), uint64_t(c.applied)) << c.name;
        }
        expectShows(*c.shown, c.name);
        EXPECT_EQ(scene->lastRegionEnvironment.Get(), c.applied < 0 ? other.Get() : c.shown.Get()) << c.name;
    }
}

TEST_F(SceneEnvironmentTest, OutsideTheSquareTheFirstEnvironmentIsTheDefaultAndNoEffectHearsOfIt)
{
    square->environmentRequest->record = Record(0x808080FFu, 0x204060FFu);
    const Vec3Ramp before = Sun().State().sunColour;
    host.now = 1000;
    scene->UpdateEnvironment(Inside(-10.0f), 10000.0f, host);
    ASSERT_TRUE(scene->currentEnvironment);
    EXPECT_TRUE(EnvironmentRecord::Equals(*scene->currentEnvironment, EnvironmentRecord()));
    EXPECT_TRUE(host.postProcessDurations.empty());
    EXPECT_EQ(Sun().State().sunColour.to, before.to);
    EXPECT_EQ(Sun().State().sunColour.endMs, before.endMs);
}

TEST_F(SceneEnvironmentTest, UnusableFogValuesKeepThePreviousRange)
{
    SharedPtr<EnvironmentRecord> first = Record(0x808080FFu, 0x204060FFu);
    square->environmentRequest->record = first;
    host.now = 1000;
    scene->UpdateEnvironment(Inside(), 10000.0f, host);
    const std::array<float, 2> range = Fog().rangeRamp.to;
    ASSERT_FLOAT_EQ(range[1], 6000.0f);

    SharedPtr<EnvironmentRecord> broken = Record(0x808080FFu, 0x204060FFu);
    broken->fogOffset = -1000;
    broken->fogParams[1] = kNaN;
    square->environmentRequest->record = broken;
    host.now = 2000;
    scene->UpdateEnvironment(Inside(), 10000.0f, host);
    EXPECT_EQ(scene->currentEnvironment.Get(), broken.Get());
    EXPECT_EQ(Fog().rangeRamp.to, range);
    EXPECT_FALSE(std::isnan(Fog().exponentRamp.Sample(host.now)[0]));
}

TEST_F(SceneEnvironmentTest, BrightnessBoostsTheAmbientAndTheNextUpdateAppliesAtOnce)
{
    struct Case {
        int32_t value;
        float boost;
    };
    const SharedPtr<EnvironmentRecord> record = Record(0x808080FFu, 0x204060FFu);
    square->environmentRequest->record = record;
    host.now = 1000;
    scene->UpdateEnvironment(Inside(), 10000.0f, host);
    for (const Case& c : {Case {2, 0.0f}, Case {4, 0.5f}, Case {0, -0.5f}}) {
        manager->ApplyBrightness(c.value);
        EXPECT_FLOAT_EQ(scene->brightnessOffset, c.boost) << c.value;
        EXPECT_FALSE(scene->currentEnvironment);
        EXPECT_EQ(manager->environmentRefresh, 1);
        host.now += 100;
        scene->UpdateEnvironment(Inside(), 10000.0f, host);
        EXPECT_EQ(host.postProcessDurations.back(), 0u) << "re-applied without transition";
        EXPECT_EQ(manager->environmentRefresh, 0);
        const float grey = 128.0f * 0.003921569f;
        EXPECT_FLOAT_EQ(Sun().State().ambientColour.Sample(host.now)[0],
                        grey * record->sunScales[0] * (1.0f + c.boost));
    }
}

// The server's override waits as pending until the next update takes it: the zone's record is
// applied again with the override's values over it (the zone's own record stays as it was), the
// override stays for later records of the zone, and an empty override gives the zone's record
// back.
TEST_F(SceneEnvironmentTest, TheNextUpdateTakesTheServersOverrideAndAppliesItOverTheZonesRecord)
{
    const SharedPtr<EnvironmentRecord> record = Record(0x808080FFu, 0x204060FFu);
    square->environmentRequest->record = record;
    host.now = 1000;
    scene->UpdateEnvironment(Inside(), 10000.0f, host);
    ASSERT_EQ(scene->currentEnvironment.Get(), record.Get());

    auto sunAndSky = std::make_unique<SceneSettingsOverride>();
    sunAndSky->colours[0] = {int32_t(0xFF0000FFu), 1};
    sunAndSky->shorts[1] = {0xFFFFu, 1};
    sunAndSky->sectionPresent[0] = sunAndSky->sectionPresent[3] = 1;
    manager->SetPendingOverride(std::move(sunAndSky));
    host.now = 2000;
    scene->UpdateEnvironment(Inside(), 10000.0f, host);
    EXPECT_EQ(manager->overridePending, 0);
    ASSERT_NE(manager->ActiveOverride(), nullptr);
    ASSERT_TRUE(scene->currentEnvironment);
    EXPECT_NE(scene->currentEnvironment.Get(), record.Get());
    EXPECT_EQ(scene->currentEnvironment->sunColour, 0xFF0000FFu);
    EXPECT_EQ(scene->currentEnvironment->skyBoxId, -1);
    EXPECT_EQ(scene->currentEnvironment->fogColour, 0x204060FFu) << "a value the override leaves keeps the zone's";
    EXPECT_EQ(record->sunColour, 0x808080FFu) << "the zone's own record is not written";
    EXPECT_EQ(host.skyIds.back(), -1);
    EXPECT_FLOAT_EQ(Sun().State().sunColour.to[0], record->sunScales[1]);
    EXPECT_FLOAT_EQ(Sun().State().sunColour.to[1], 0.0f);

    // The zone's record changes: the override is written over the new one too.
    const SharedPtr<EnvironmentRecord> next = Record(0x101010FFu, 0x102030FFu);
    square->environmentRequest->record = next;
    host.now = 3000;
    scene->UpdateEnvironment(Inside(), 10000.0f, host);
    EXPECT_EQ(scene->currentEnvironment->sunColour, 0xFF0000FFu);
    EXPECT_EQ(scene->currentEnvironment->fogColour, 0x102030FFu);

    // An empty record removes the override.
    manager->SetPendingOverride(std::make_unique<SceneSettingsOverride>());
    host.now = 4000;
    scene->UpdateEnvironment(Inside(), 10000.0f, host);
    EXPECT_EQ(manager->ActiveOverride(), nullptr);
    EXPECT_EQ(scene->currentEnvironment.Get(), next.Get());
}

TEST_F(SceneEnvironmentTest, TheRenderersHostTakesTheSkyHorizonAndEnvironmentCubeOfTheUpdate)
{
    uint64_t now = 50000;
    RendererEnvironmentHost rendererHost(*renderer, nullptr, [&now] { return now; });
    SharedPtr<EnvironmentRecord> record = Record(0x808080FFu, 0x204060FFu);
    record->skyBoxId = 12;
    record->environmentTextureId = 4;
    square->environmentRequest->record = record;
    scene->UpdateEnvironment(Inside(), 10000.0f, rendererHost);
    EXPECT_EQ(rendererHost.pendingSkyId, 12);
    EXPECT_EQ(rendererHost.pendingSkyDurationMs, 0u);
    EXPECT_EQ(rendererHost.horizonColour, scene->clearColour);
    // Without a texture manager the record's cube never arrives: the fade towards it restarts
    // and the blend cube, cleared to the fog colour, is what draws sample.
    const CubeMapCrossFade& fade = renderer->EnvironmentFade();
    EXPECT_TRUE(fade.initialised);
    EXPECT_EQ(fade.fadeStartMs, 50000u);
    now = 50100;
    scene->UpdateEnvironment(Inside(), 10000.0f, rendererHost);
    EXPECT_EQ(fade.fadeStartMs, 50100u);
    auto& cubeEffect =
        renderer->Effects().EffectAs<GlobalEnvironmentMappingEffect>(kEffectGlobalEnvironmentmapping);
    ASSERT_TRUE(cubeEffect.Target());
    EXPECT_EQ(cubeEffect.ChosenTexture(), cubeEffect.Target()->GetColourTextures()[0]);
}

TEST_F(SceneEnvironmentTest, TheRenderersHostMovesTheCurrentLooksToneValuesToTheRecords)
{
    ASSERT_TRUE(renderer->CreatePostProcessing());
    PostProcessSettingsStack& looks = renderer->PostProcessing()->Settings();
    ASSERT_GE(looks.Size(), 1u);
    uint64_t now = 70000;
    RendererEnvironmentHost rendererHost(*renderer, nullptr, [&now] { return now; });
    const float first[6] {0.02f, 1.25f, 0.5f, 0.0f, 2.5f, 0.75f};
    const float second[6] {0.04f, 2.25f, 1.5f, 0.0f, 4.5f, 0.25f};
    auto record = [](const float (&values)[6], uint32_t sun) {
        SharedPtr<EnvironmentRecord> r = Record(sun, 0x204060FFu);
        for (size_t i = 0; i < 6; ++i)
            r->rendererValues[i].target = values[i];
        return r;
    };

    // The scene's first record applies at once; a change 10 ms later moves over 5,000 ms.
    square->environmentRequest->record = record(first, 0x808080FFu);
    scene->UpdateEnvironment(Inside(), 10000.0f, rendererHost);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(looks.Top().toneParameters[i].ValueAt(now), first[i]) << i;
    now += 10;
    square->environmentRequest->record = record(second, 0xFFFFFFFFu);
    scene->UpdateEnvironment(Inside(), 10000.0f, rendererHost);
    ASSERT_GE(looks.Size(), 1u);
    for (size_t i = 0; i < 6; ++i) {
        const SmoothedFloat& value = looks.Top().toneParameters[i];
        EXPECT_FLOAT_EQ(value.ValueAt(now), first[i]) << i;
        EXPECT_NEAR(value.ValueAt(now + 2500), 0.5f * (first[i] + second[i]), 1e-5f) << i;
        EXPECT_FLOAT_EQ(value.ValueAt(now + 5000), second[i]) << i;
    }
}

TEST_F(SceneEnvironmentTest, TheRenderersHostHandsTheRecordsFlagModeFurtherValuesAndRemapLayersToTheLook)
{
    ASSERT_TRUE(renderer->CreatePostProcessing());
    PostProcessSettingsStack& looks = renderer->PostProcessing()->Settings();
    ASSERT_GE(looks.Size(), 1u);
    ASSERT_EQ(looks.Top().rendererFlag, 1);
    uint64_t now = 90000;
    RendererEnvironmentHost rendererHost(*renderer, nullptr, [&now] { return now; });
    struct RemapLayerCase {
        uint32_t sun;
        bool flag;
        int32_t mode;
        int32_t rendererSwitch;
        std::array<float, 3> triple;
        std::array<int32_t, 3> ids;
        std::array<float, 3> weights;
    };
    auto record = [](const RemapLayerCase& c) {
        SharedPtr<EnvironmentRecord> r = Record(c.sun, 0x204060FFu);
        r->rendererFlag = c.flag;
        r->rendererMode = c.mode;
        r->rendererSwitch = c.rendererSwitch;
        for (size_t i = 0; i < 3; ++i)
            r->rendererTriple[i] = c.triple[i];
        r->textureLayerIds = c.ids;
        r->textureLayerWeights = c.weights;
        return r;
    };
    const RemapLayerCase first {0x808080FFu, false, 9, 0, {2.0f, 0.4f, 0.9f}, {11, 12, -1}, {0.25f, 0.75f, 0.0f}};
    const RemapLayerCase second {0xFFFFFFFFu, true, 1, 1, {4.0f, 0.6f, 0.9f}, {-1, 5, -1}, {0.0f, 1.0f, 0.0f}};

    // The first record applies at once: the flag clear (the world's view then runs without the
    // output side), the mode and switch taken, the triple's third sent as 1.1 (its second is
    // below 0.5 and its third below 1.1), the layers current and targeted at once.
    square->environmentRequest->record = record(first);
    scene->UpdateEnvironment(Inside(), 10000.0f, rendererHost);
    {
        const PostProcessSettings& look = looks.Top();
        EXPECT_EQ(look.rendererFlag, 0);
        EXPECT_EQ(look.rendererMode, 9);
        EXPECT_EQ(look.rendererSwitch, 0);
        EXPECT_FLOAT_EQ(look.furtherValues[0].ValueAt(now), 2.0f);
        EXPECT_FLOAT_EQ(look.furtherValues[1].ValueAt(now), 0.4f);
        EXPECT_FLOAT_EQ(look.furtherValues[2].ValueAt(now), 1.1f);
        EXPECT_EQ(look.remapLayers.current.ids, first.ids);
        EXPECT_EQ(look.remapLayers.current.weights, first.weights);
        EXPECT_EQ(look.remapLayers.target, look.remapLayers.current);
    }

    // A change 10 ms later: the flag set again, the further values moving over 5,000 ms (a
    // second value of 0.6 keeps the third's own 0.9), the layers a transition from the first.
    now += 10;
    square->environmentRequest->record = record(second);
    scene->UpdateEnvironment(Inside(), 10000.0f, rendererHost);
    {
        const PostProcessSettings& look = looks.Top();
        EXPECT_EQ(look.rendererFlag, 1);
        EXPECT_EQ(look.rendererMode, 1);
        EXPECT_EQ(look.rendererSwitch, 1);
        EXPECT_FLOAT_EQ(look.furtherValues[0].ValueAt(now), 2.0f);
        EXPECT_NEAR(look.furtherValues[0].ValueAt(now + 2500), 3.0f, 1e-5f);
        EXPECT_FLOAT_EQ(look.furtherValues[2].ValueAt(now + 5000), 0.9f);
        const ColourRemapLayers& layers = look.remapLayers;
        EXPECT_EQ(layers.from.ids, first.ids);
        EXPECT_EQ(layers.target.ids, second.ids);
        EXPECT_EQ(layers.target.weights, second.weights);
        EXPECT_EQ(layers.startMs, now);
        EXPECT_EQ(layers.endMs, now + 5000);
        EXPECT_FALSE(layers.fromIsDefault);
        EXPECT_FALSE(layers.targetIsDefault);
    }

    // Another change whose layers equal the current ones starts no new layer transition; one to
    // the empty layers says its target is the default set.
    const uint64_t started = now;
    now += 100;
    RemapLayerCase third = second;
    third.sun = 0x102030FFu;
    third.ids = first.ids;
    third.weights = first.weights;
    square->environmentRequest->record = record(third);
    scene->UpdateEnvironment(Inside(), 10000.0f, rendererHost);
    EXPECT_EQ(looks.Top().remapLayers.startMs, started);
    EXPECT_EQ(looks.Top().remapLayers.target.ids, second.ids);

    now += 100;
    RemapLayerCase empty = second;
    empty.sun = 0x405060FFu;
    empty.ids = {-1, -1, -1};
    empty.weights = {0.0f, 0.0f, 0.0f};
    square->environmentRequest->record = record(empty);
    scene->UpdateEnvironment(Inside(), 10000.0f, rendererHost);
    EXPECT_EQ(looks.Top().remapLayers.startMs, now);
    EXPECT_TRUE(looks.Top().remapLayers.targetIsDefault);
    EXPECT_FALSE(looks.Top().remapLayers.fromIsDefault);
}

// What a frame's environment update left in the sun, fog and scattering blocks and the clear
// colour, against what working each out again from its transitions at `now` gives.
struct EnvironmentFrameLeft {
    SunlightBlockData sun;
    DistanceFogBlockData fog;
    SimpleScatteringBlockData scattering;
    std::array<float, 4> clearColour;
};

TEST_F(SceneEnvironmentTest, AFrameWithEverySettledValueLeavesTheBlocksAndAnyChangeIsTakenUp)
{
    auto& scattering = renderer->Effects().EffectAs<LightScatteringEffect>(kEffectLightScattering);
    const SharedPtr<EnvironmentRecord> first = Record(0x808080FFu, 0x204060FFu);
    first->scatteringParams[1] = 9000.0f;
    const SharedPtr<EnvironmentRecord> second = Record(0xFFC080FFu, 0x6080A0FFu);
    second->scatteringParams[1] = 12000.0f;
    second->sunDirection[0] = 0.5f;
    square->environmentRequest->record = first;
    uint64_t now = 100000;
    auto frame = [&](uint64_t at) {
        now = at;
        host.now = at;
        scene->UpdateEnvironment(Inside(), 10000.0f, host);
    };
    auto left = [&] {
        return EnvironmentFrameLeft {Sun().BlockData(), Fog().BlockData(), scattering.BlockData(), scene->clearColour};
    };
    // Worked out again from the transitions at the frame's time, as a full step does.
    auto expected = [&] {
        const bool timed = renderer->Effects().Requested().Has(kEffectTransitions);
        const uint64_t t = timed ? now : std::numeric_limits<uint64_t>::max();
        Sun().SetFrameTime(now, timed);
        Sun().Update();
        Fog().SetFrameTime(now, timed);
        Fog().Update();
        scattering.WriteBlock(scattering.state.BlockAt(t));
        return EnvironmentFrameLeft {Sun().BlockData(), Fog().BlockData(), scattering.BlockData(), Fog().PresentColour()};
    };
    auto expectUpToDate = [&](const char* when) {
        const EnvironmentFrameLeft got = left();
        const EnvironmentFrameLeft want = expected();
        EXPECT_EQ(std::memcmp(&got.sun, &want.sun, sizeof got.sun), 0) << when << ": the sun block";
        EXPECT_EQ(std::memcmp(&got.fog, &want.fog, sizeof got.fog), 0) << when << ": the fog block";
        EXPECT_EQ(std::memcmp(&got.scattering, &want.scattering, sizeof got.scattering), 0)
            << when << ": the scattering block";
        EXPECT_EQ(got.clearColour, want.clearColour) << when << ": the clear colour";
        EXPECT_EQ(host.horizon, got.clearColour) << when << ": the horizon";
    };
    // A frame that must not be left out is told by a sentinel in the fog block, which only a
    // step that writes the block again replaces.
    DistanceFogBlockData sentinel;
    sentinel.fogColour = {-7.0f, -7.0f, -7.0f, -7.0f};
    auto fogIsSentinel = [&] { return Fog().BlockData().fogColour == sentinel.fogColour; };
    auto settle = [&] {
        frame(now + 16);
        expectUpToDate("settling");
        Fog().WriteBlock(sentinel);
    };

    frame(now);
    expectUpToDate("the first record");
    settle();
    const int cubeSteps = host.cubeSteps;
    const std::array<float, 4> settledClear = scene->clearColour;
    frame(now + 16);
    EXPECT_TRUE(fogIsSentinel()) << "nothing moves: the settled blocks are left as they are";
    EXPECT_EQ(scene->clearColour, settledClear);
    EXPECT_EQ(host.horizon, settledClear);
    EXPECT_EQ(host.cubeSteps, cubeSteps + 1) << "the cube's fade is stepped every frame";
    // The true block again in place of the sentinel.
    (void)expected();

    // Each change starts from a quiet scene (every transition ended and a frame left alone
    // since) unless it continues the one before.
    uint64_t changedAt = 0;
    struct Case {
        const char* name;
        bool fromQuiet;
        std::function<void()> change;
    };
    const Case cases[] {
        {"a changed record", true,
         [&] {
             square->environmentRequest->record = second;
             changedAt = now + 16;
             frame(changedAt);
         }},
        {"a transition still running", false, [&] { frame(changedAt + 2500); }},
        {"the first frame at the transitions' end", false, [&] { frame(changedAt + 5000); }},
        {"a time that went back before the end", true, [&] { frame(changedAt + 1000); }},
        {"a transition another started", true,
         [&] {
             Sun().State().sunColour.Start({0.1f, 0.2f, 0.3f}, now + 16, 400);
             frame(now + 216);
         }},
        {"the dirty flag", true,
         [&] {
             manager->environmentRefresh = 1;
             frame(now + 16);
         }},
        {"transitions switched off", true,
         [&] {
             renderer->Effects().Disable(kEffectTransitions);
             frame(now + 16);
         }},
        {"transitions switched on again", true,
         [&] {
             renderer->Effects().Enable(kEffectTransitions);
             frame(now + 16);
         }},
        {"a lost and restored device", true,
         [&] {
             renderer->Effects().OnDeviceLost();
             renderer->Effects().OnDeviceRestored();
             frame(now + 16);
             // The new fog buffer holds the block again, not the zeros it was made with.
             const uint32_t name = Fog().Block().Buffer().Name();
             ASSERT_NE(name, 0u);
             std::vector<uint8_t> uploaded(sizeof(DistanceFogBlockData));
             glBindBuffer(GL_UNIFORM_BUFFER, name);
             glGetBufferSubData(GL_UNIFORM_BUFFER, 0, GLsizeiptr(uploaded.size()), uploaded.data());
             glBindBuffer(GL_UNIFORM_BUFFER, 0);
             EXPECT_EQ(std::memcmp(uploaded.data(), &Fog().BlockData(), uploaded.size()), 0);
         }},
    };
    for (const Case& c : cases) {
        if (c.fromQuiet) {
            frame(now + 6000);
            expectUpToDate(c.name);
            Fog().WriteBlock(sentinel);
            frame(now + 16);
            EXPECT_TRUE(fogIsSentinel()) << "quiet before " << c.name;
        }
        Fog().WriteBlock(sentinel);
        c.change();
        EXPECT_FALSE(fogIsSentinel()) << c.name << ": the step ran";
        expectUpToDate(c.name);
    }
}

// The renderer's cube step over a cube lookup of the test's own, as the renderer's host runs it
// over a texture manager; the other calls are recorded by nothing.
class CubeLookupHost final : public SceneEnvironmentHost {
public:
    CubeLookupHost(Renderer& renderer, Renderer::CubeFetch fetch)
        : m_renderer(renderer)
        , m_fetch(std::move(fetch))
    {
    }
    [[nodiscard]] uint64_t NowMs() const override { return now; }
    [[nodiscard]] ShaderEffectRegistry* Effects() override { return &m_renderer.Effects(); }
    void ApplyPostProcessing(const EnvironmentRecord&, uint64_t, uint64_t) override {}
    void SetPendingSky(int32_t, uint64_t, uint64_t) override {}
    void BlendEnvironmentCube(const EnvironmentRecord& current, const std::array<float, 4>& clearColour,
                              uint64_t nowMs) override
    {
        m_renderer.StepEnvironmentCube(current.environmentTextureId, -1, m_fetch, clearColour, nowMs);
    }
    void SetHorizonColour(const std::array<float, 4>&) override {}

    uint64_t now = 0;

private:
    Renderer& m_renderer;
    Renderer::CubeFetch m_fetch;
};

// What of the environment cube's fade and of the effect's cube choice a frame can change.
struct CubeFrameLeft {
    uint64_t fadeStartMs;
    uint64_t fadeEndMs;
    const GpuTexture* fromMap;
    const GpuTexture* toMap;
    const GpuTexture* samplerA;
    const GpuTexture* samplerB;
    bool blended;
    const GpuTexture* chosen;
    const GpuTexture* fallback;
    std::array<float, 4> params;
    bool updating;
    int32_t capturedFaces;

    bool operator==(const CubeFrameLeft&) const = default;
};

TEST_F(SceneEnvironmentTest, AnEndedCubeFadeIsLeftAloneUntilAnotherCubeIsWantedAndTheClearFollowsTheFog)
{
    auto& effect = renderer->Effects().EffectAs<GlobalEnvironmentMappingEffect>(kEffectGlobalEnvironmentmapping);
    ASSERT_TRUE(effect.Target());
    GpuTexture* blendCube = effect.Target()->GetColourTextures()[0];
    ASSERT_NE(blendCube, nullptr);
    const SharedPtr<GpuTexture> a = kiln_test::SolidCube({200, 40, 10, 255});
    const SharedPtr<GpuTexture> b = kiln_test::SolidCube({20, 100, 240, 255});
    ASSERT_TRUE(a && b);
    int fetches = 0;
    CubeLookupHost cubeHost(*renderer, [&](int32_t id) -> SharedPtr<GpuTexture> {
        ++fetches;
        return id == 5 ? a : id == 6 ? b : SharedPtr<GpuTexture> {};
    });
    const CubeMapCrossFade& fade = renderer->EnvironmentFade();
    auto frame = [&](uint64_t at) {
        cubeHost.now = at;
        scene->UpdateEnvironment(Inside(), 10000.0f, cubeHost);
    };
    auto left = [&] {
        return CubeFrameLeft {fade.fadeStartMs, fade.fadeEndMs,     fade.fromMap.Get(),        fade.toMap.Get(),
                              fade.samplerA,    fade.samplerB,      fade.blended,              effect.ChosenTexture(),
                              effect.fallbackTexture, effect.params, effect.updating, effect.capturedFaces};
    };
    // Every texel of the blend cube's six faces, level 0.
    auto faces = [&] {
        glFinish();
        std::vector<uint8_t> texels(6 * 128 * 128 * 4);
        glBindTexture(GL_TEXTURE_CUBE_MAP, blendCube->Name());
        for (GLenum face = 0; face < 6; ++face)
            glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                          texels.data() + face * 128 * 128 * 4);
        glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
        return texels;
    };
    // The faces as a clear to `colour` leaves them (each channel clamped to [0, 1]), within one step.
    auto holdOnly = [&](const std::array<float, 4>& colour) {
        const std::vector<uint8_t> texels = faces();
        int worst = 0;
        for (size_t i = 0; i < texels.size(); ++i) {
            const int want = int(std::lround(std::clamp(colour[i % 4], 0.0f, 1.0f) * 255.0f));
            worst = std::max(worst, std::abs(int(texels[i]) - want));
        }
        return worst <= 1;
    };
    // A colour no step writes, so that a clear or a drawn blend shows.
    auto paintSentinel = [&] {
        std::vector<uint8_t> texels;
        for (int i = 0; i < 128 * 128; ++i)
            texels.insert(texels.end(), {255, 0, 255, 255});
        glBindTexture(GL_TEXTURE_CUBE_MAP, blendCube->Name());
        for (GLenum face = 0; face < 6; ++face)
            glTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, 0, 0, 128, 128, GL_RGBA, GL_UNSIGNED_BYTE,
                            texels.data());
        glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
        return faces();
    };

    // With no cube at all the fade restarts every frame and the faces are cleared to the fog's
    // colour, a frame behind it, also while the fog moves to another record's.
    square->environmentRequest->record = Record(0x808080FFu, 0x204060FFu);
    frame(1000);
    square->environmentRequest->record = Record(0x808080FFu, 0x6080A0FFu);
    for (uint64_t at : {2000u, 4500u, 7000u, 7016u, 7032u}) {
        const std::array<float, 4> before = scene->clearColour;
        frame(at);
        EXPECT_EQ(fade.fadeStartMs, at);
        EXPECT_EQ(effect.ChosenTexture(), blendCube) << at;
        EXPECT_TRUE(holdOnly(before)) << at;
    }
    EXPECT_TRUE(holdOnly(scene->clearColour));

    // The first cube fades in from nothing and settles at the fade's end.
    SharedPtr<EnvironmentRecord> record = Record(0x808080FFu, 0x204060FFu);
    record->environmentTextureId = 5;
    square->environmentRequest->record = record;
    frame(10000);
    EXPECT_EQ(fade.toMap.Get(), a.Get());
    frame(15000);
    ASSERT_EQ(fade.fromMap.Get(), a.Get());
    ASSERT_FALSE(fade.toMap);
    ASSERT_EQ(effect.ChosenTexture(), a.Get());
    // Settled: later frames change nothing of the fade or the choice, and neither clear nor draw
    // into the blend cube; the cube is not fetched again.
    const CubeFrameLeft settled = left();
    const std::vector<uint8_t> sentinel = paintSentinel();
    const int fetched = fetches;
    for (uint64_t at : {15016u, 15032u, 21000u, 90000u}) {
        frame(at);
        EXPECT_EQ(left(), settled) << at;
    }
    EXPECT_EQ(faces(), sentinel);
    EXPECT_EQ(fetches, fetched);
    // Switching transitions off and on again leaves a settled fade settled.
    renderer->Effects().Disable(kEffectTransitions);
    frame(90016);
    renderer->Effects().Enable(kEffectTransitions);
    frame(90032);
    EXPECT_EQ(left(), settled);

    // Another cube starts a fade from the settled one: half-way the blend cube holds their mix and
    // is chosen; at the end the new cube is.
    SharedPtr<EnvironmentRecord> next = Record(0x808080FFu, 0x204060FFu);
    next->environmentTextureId = 6;
    square->environmentRequest->record = next;
    frame(100000);
    EXPECT_EQ(fade.fadeStartMs, 100000u);
    EXPECT_EQ(fade.fadeEndMs, 105000u);
    EXPECT_EQ(fade.fromMap.Get(), a.Get());
    EXPECT_EQ(fade.toMap.Get(), b.Get());
    frame(102500);
    EXPECT_TRUE(fade.blended);
    EXPECT_EQ(effect.ChosenTexture(), blendCube);
    EXPECT_NE(faces(), sentinel);
    frame(105000);
    EXPECT_EQ(fade.fromMap.Get(), b.Get());
    EXPECT_EQ(effect.ChosenTexture(), b.Get());
    const CubeFrameLeft settledOnB = left();
    frame(105016);
    frame(110000);
    EXPECT_EQ(left(), settledOnB);
}

#ifdef KILN_WORLD_GROUND
// The test world's frame is lit by its centre square's record: the builder's record file,
// decoded and applied by the client, gives the sun, ambient and fog the independent rasteriser
// (tools/world_reference.py) draws its reference frame with.
TEST_F(SceneEnvironmentTest, TheBuildersCentreRecordLightsTheWorldAsTheReferenceDoes)
{
    const std::string folder = KILN_WORLD_GROUND;
    Json::Value ground;
    Json::Value reference;
    Json::CharReaderBuilder reader;
    std::string errors;
    std::ifstream groundFile(folder + "/ground.json");
    ASSERT_TRUE(Json::parseFromStream(reader, groundFile, &ground, &errors)) << errors;
    std::ifstream referenceFile(folder + "/reference/reference.json");
    ASSERT_TRUE(Json::parseFromStream(reader, referenceFile, &reference, &errors)) << errors;
    std::ifstream recordFile(folder + "/" + ground["environment"].asString(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(recordFile)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), EnvironmentRecord::kFileSize);

    // The reference's inputs are linear: colours raised to 2.2.
    renderer->Effects().Enable(kEffectGammaCorrectInputs);
    square->environmentRequest->record = EnvironmentRecord::DecodeShared(bytes.data(), bytes.size());
    host.now = 20000;
    const float viewDistance = reference["camera"]["far"].asFloat();
    scene->UpdateEnvironment(Inside(), viewDistance, host);

    const Json::Value& lighting = reference["lighting"];
    const std::array<float, 3> sunDirection = SampleDirection(Sun().State().sunDirection, host.now);
    const std::array<float, 3> sun = Sun().State().sunColour.Sample(host.now);
    const std::array<float, 3> ambient = Sun().State().ambientColour.Sample(host.now);
    const std::array<float, 4> fog = Fog().PresentColour();
    const std::array<float, 2> range = Fog().rangeRamp.Sample(host.now);
    for (Json::ArrayIndex i = 0; i < 3; ++i) {
        EXPECT_NEAR(sunDirection[i], lighting["sunDirection"][i].asDouble(), 1e-6) << "sun direction " << i;
        EXPECT_NEAR(sun[i], lighting["sunColour"][i].asDouble(), 1e-6) << "sun colour " << i;
        EXPECT_NEAR(ambient[i], lighting["ambientColour"][i].asDouble(), 1e-6) << "ambient colour " << i;
        EXPECT_NEAR(fog[i], lighting["fogColour"][i].asDouble(), 1e-7) << "fog colour " << i;
        EXPECT_FLOAT_EQ(scene->clearColour[i], fog[i]) << "the scene is cleared to the fog";
    }
    EXPECT_NEAR(range[0], lighting["fogStart"].asDouble(), 0.01);
    EXPECT_NEAR(range[1], lighting["fogEnd"].asDouble(), 0.01);
}
#endif

} // namespace
} // namespace hvn
