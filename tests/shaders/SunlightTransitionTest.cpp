// Timed transitions of the environment and the sunlight and fog blocks built from them.

#include "shaders/BlockEffects.h"
#include "shaders/MaterialFade.h"

#include "RecordingEffectHost.h"
#include "gl/MainContextFixture.h"

#include <glm/gtc/quaternion.hpp>
#include <glm/glm.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace hvn {
namespace {

TEST(ValueRamp, SamplesFromBeforeTheStartTargetFromTheEndAndTheMixBetween)
{
    struct Case {
        uint64_t start;
        uint64_t end;
        uint64_t t;
        float expected;
    };
    const Case cases[] = {
        {0, 0, 0, 8.0f},              // never started: the target at once
        {0, 0, 123456, 8.0f},
        {100, 200, 99, 4.0f},         // before the start
        {100, 200, 100, 4.0f},        // at the start: f = 0
        {100, 200, 150, 6.0f},        // half-way
        {100, 200, 175, 7.0f},
        {100, 200, 200, 8.0f},        // at the end
        {100, 200, ScalarRamp::kSettled, 8.0f},
    };
    for (const Case& c : cases) {
        const ScalarRamp ramp {c.start, {4.0f}, c.end, {8.0f}};
        EXPECT_FLOAT_EQ(ramp.Sample(c.t)[0], c.expected) << c.start << " " << c.end << " " << c.t;
    }

    // A new transition starts from the value shown now; one without a duration shows its target.
    Vec2Ramp range {100, {0.0f, 10.0f}, 200, {10.0f, 20.0f}};
    range.Start({30.0f, 30.0f}, 150, 100);
    EXPECT_EQ(range.from, (std::array<float, 2> {5.0f, 15.0f}));
    EXPECT_EQ(range.startMs, 150u);
    EXPECT_EQ(range.endMs, 250u);
    range.Start({1.0f, 2.0f}, 160, 0);
    EXPECT_EQ(range.Sample(160), (std::array<float, 2> {1.0f, 2.0f}));
}

TEST(MaterialFade, OnlyPartsWithBothFadeBitsFollowTheirThreeRamps)
{
    struct Case {
        uint32_t flags;
        float a;
        float b;
        float c;
        bool visible;
    };
    constexpr uint32_t kBoth = MaterialFade::kFadeBits;
    const Case cases[] = {
        {0, 1.0f, 1.0f, 1.0f, true},
        {1u << 28, 1.0f, 1.0f, 1.0f, true},
        {1u << 29, 1.0f, 1.0f, 1.0f, true},
        {kBoth, 0.0f, 1.0f, 1.0f, true},
        {kBoth, 1.0f, 1.0f, 0.0f, false},
        {kBoth, 1.0f, 0.0f, 0.0f, true},
        {kBoth | 1u, 0.5f, 0.0f, 0.25f, false},
    };
    for (const Case& c : cases) {
        MaterialFade fade;
        fade.fadeA = {0, {}, 0, {c.a}};
        fade.fadeB = {0, {}, 0, {c.b}};
        fade.fadeC = {0, {}, 0, {c.c}};
        EXPECT_EQ(fade.IsVisible(c.flags, 50), c.visible) << c.flags << " " << c.a << " " << c.b << " " << c.c;
    }
    // Sampled at the given time: before a ramp's start it reads its start value.
    MaterialFade timed;
    timed.fadeA = {100, {0.0f}, 200, {1.0f}};
    timed.fadeB = {0, {}, 0, {1.0f}};
    EXPECT_TRUE(timed.IsVisible(kBoth, 50));
    EXPECT_FALSE(timed.IsVisible(kBoth, 150));
}

TEST(SunlightDirection, FollowsTheSphericalInterpolationOfGlm)
{
    struct Case {
        glm::vec3 from;
        glm::vec3 to;
    };
    const Case cases[] = {
        {{0.0f, -1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},
        {{0.0f, -0.9191450f, 0.3939193f}, {0.6f, -0.8f, 0.0f}},
        {{0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        for (const uint64_t t : {1000u, 1250u, 1500u, 1999u}) {
            const Vec3Ramp ramp {1000, {c.from.x, c.from.y, c.from.z}, 2000, {c.to.x, c.to.y, c.to.z}};
            const float f = float(t - 1000) / 1000.0f;
            // glm's quaternion slerp turns `from` about the axis across both by f of the angle.
            const glm::vec3 axis = glm::cross(c.from, c.to);
            const float angle = std::acos(std::clamp(glm::dot(c.from, c.to), -1.0f, 1.0f));
            const glm::vec3 expected = glm::length(axis) > 0.0f
                ? glm::slerp(glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::angleAxis(angle, glm::normalize(axis)), f) * c.from
                : c.from;
            const std::array<float, 3> got = SampleDirection(ramp, t);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(got[size_t(i)], expected[i], 1e-6) << t << " component " << i;
        }
    }
    // Opposite directions have no orthogonal part: `from` scaled by cos(a f), a = π.
    const Vec3Ramp opposite {0, {0.0f, 1.0f, 0.0f}, 100, {0.0f, -1.0f, 0.0f}};
    const std::array<float, 3> quarter = SampleDirection(opposite, 25);
    EXPECT_NEAR(quarter[1], std::cos(float(M_PI) * 0.25f), 1e-6);
    EXPECT_EQ(quarter[0], 0.0f);
    EXPECT_EQ(quarter[2], 0.0f);
}

class SunlightBlockTest : public test::MainContextFixture {
protected:
    void SetUp() override
    {
        MainContextFixture::SetUp();
        host.caps = device->Caps();
        ASSERT_TRUE(host.caps.uniformBuffers);
    }

    std::array<float, 12> Uploaded(UniformBlock& block)
    {
        const std::vector<uint8_t> bytes = ReadBack(block.Buffer().Name(), 48);
        std::array<float, 12> values {};
        std::memcpy(values.data(), bytes.data(), 48);
        return values;
    }

    test::RecordingEffectHost host;
};

TEST_F(SunlightBlockTest, TheBlockHoldsTheNegatedDirectionAndBothColoursAtTheirStd140Offsets)
{
    SunlightEffect sun(&host);
    ASSERT_TRUE(sun.Init());
    // The defaults: the light travels down and forward; the block holds where it comes from.
    const float y = 0.9191450f;
    const float z = -0.3939193f;
    const float length = std::sqrt(y * y + z * z);
    std::array<float, 12> block = Uploaded(sun.Block());
    const std::array<float, 12> defaults {0.0f, y / length, z / length, 0.0f, 0.5f, 0.5f, 0.5f, 1.0f, 1.5f, 1.5f, 1.5f, 1.0f};
    for (size_t i = 0; i < 12; ++i)
        EXPECT_NEAR(block[i], defaults[i], 1e-6) << i;

    // A running transition, timed at its middle, then with timing off: the target at once.
    SunlightState state;
    state.SetDefaults();
    state.sunColour = {1000, {0.0f, 0.0f, 0.0f}, 2000, {2.0f, 4.0f, 6.0f}};
    state.ambientColour = {1000, {1.0f, 1.0f, 1.0f}, 2000, {0.0f, 0.0f, 0.0f}};
    state.sunDirection = {1000, {0.0f, -1.0f, 0.0f}, 2000, {1.0f, 0.0f, 0.0f}};
    sun.SetFrameTime(1500, true);
    sun.SetState(state);
    block = Uploaded(sun.Block());
    const float half = std::sqrt(0.5f);
    const std::array<float, 12> middle {-half, half, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 1.0f, 1.0f, 2.0f, 3.0f, 1.0f};
    for (size_t i = 0; i < 12; ++i)
        EXPECT_NEAR(block[i], middle[i], 1e-6) << i;
    sun.SetFrameTime(1500, false);
    sun.Update();
    block = Uploaded(sun.Block());
    const std::array<float, 12> settled {-1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 2.0f, 4.0f, 6.0f, 1.0f};
    for (size_t i = 0; i < 12; ++i)
        EXPECT_NEAR(block[i], settled[i], 1e-6) << i;

    // Initialising settles running transitions where they started.
    sun.SetFrameTime(1500, true);
    sun.SetState(state);
    ASSERT_TRUE(sun.Init());
    block = Uploaded(sun.Block());
    const std::array<float, 12> started {0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    for (size_t i = 0; i < 12; ++i)
        EXPECT_NEAR(block[i], started[i], 1e-6) << i;
}

TEST_F(SunlightBlockTest, FogPacksItsTransitionsAndTheSettingsRangeRule)
{
    DistanceFogEffect fog(&host);
    ASSERT_TRUE(fog.Init());
    fog.colourRamp = {0, {}, 0, {0.5f, 0.25f, 1.0f, 1.0f}};
    fog.fogScale = 2.0f;
    fog.rangeRamp = {0, {}, 0, {250.0f, 1000.0f}};
    fog.factorRamp = {0, {}, 0, {3.0f}};
    fog.exponentRamp = {0, {}, 0, {2.0f}};
    fog.densityRamp = {0, {}, 0, {0.125f}};
    fog.Update();
    std::vector<uint8_t> bytes = ReadBack(fog.Block().Buffer().Name(), 32);
    std::array<float, 8> block {};
    std::memcpy(block.data(), bytes.data(), 32);
    const std::array<float, 8> expected {1.0f, 0.5f, 2.0f, 2.0f, 1.0f / 750.0f, 1000.0f, 0.0625f * 3.0f, 0.125f};
    for (size_t i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(block[i], expected[i]) << i;

    struct Case {
        float fogDistance;
        float drawDistance;
        int32_t level;
        float end;
    };
    const Case cases[] = {
        {3000.0f, 5000.0f, 0, 3000.0f},  // within the draw distance
        {6000.0f, 5000.0f, 2, 5000.0f},  // beyond it: the draw distance
        {0.0f, 5000.0f, 1, 5000.0f},     // unset
        {-1.0f, 4000.0f, 3, 4000.0f},
        {1000.0f, 1000.0f, 20000, 1000.0f},  // a start below 0 is 0
    };
    for (const Case& c : cases) {
        fog.SetRangeFromSettings(c.fogDistance, c.drawDistance, c.level);
        const float start = std::max(0.0f, c.end * (1.0f - float(4 * c.level + 1024) * 0.000067367284f));
        EXPECT_FLOAT_EQ(fog.rangeRamp.to[1], c.end) << c.fogDistance;
        EXPECT_FLOAT_EQ(fog.rangeRamp.to[0], start) << c.fogDistance;
        EXPECT_EQ(fog.rangeRamp.endMs, 0u);
        EXPECT_FLOAT_EQ(fog.BlockData().fogParams[1], c.end);
    }
    EXPECT_EQ(fog.rangeRamp.to[0], 0.0f);
    // An empty range at 0 has no gradient and no proportion rather than infinite and NaN ones.
    fog.SetRangeFromSettings(0.0f, 0.0f, 0);
    EXPECT_EQ(fog.BlockData().fogParams[0], 0.0f);
    EXPECT_EQ(fog.BlockData().fogParams[1], 0.0f);
    EXPECT_EQ(fog.BlockData().fogParams[2], 0.0f);

    // An empty or reversed range further out is a step at its end (a ramp a millionth of the end
    // wide): a gradient of 0 would fog every distance fully.
    const std::array<float, 2> steps[] = {{100000.0f, 100000.0f}, {3000.0f, 2000.0f}};
    for (const auto& [start, end] : steps) {
        fog.rangeRamp.to = {start, end};
        fog.Update();
        EXPECT_FLOAT_EQ(fog.BlockData().fogParams[0], 1.0f / (end * 1.0e-6f)) << start << " " << end;
        EXPECT_FLOAT_EQ(fog.BlockData().fogParams[1], end);
    }
}

TEST_F(SunlightBlockTest, AnUntouchedFogLiesAtItsOwnFarRange)
{
    DistanceFogEffect fog(&host);
    ASSERT_TRUE(fog.Init());
    // Linear fog at distance d is clamp(1 - (end - d) x gradient): clear up to just short of the
    // far range, not fully fogged at the eye.
    const auto& params = fog.BlockData().fogParams;
    EXPECT_FLOAT_EQ(params[1], fog.fogRange[1]);
    EXPECT_GT(params[0], 0.0f);
    for (const float d : {0.0f, 5000.0f, 99990.0f})
        EXPECT_LE(1.0f - (params[1] - d) * params[0], 0.0f) << d;
    EXPECT_GE(1.0f - (params[1] - 100000.0f) * params[0], 1.0f);
}

} // namespace
} // namespace hvn
