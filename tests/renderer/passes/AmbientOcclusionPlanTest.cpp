/*
 * Checks the list of draws that PlanAmbientOcclusion makes from a mode, a settings block and the
 * two depth limits, without needing a GL context. One test compares whole plans for valid and
 * unknown modes with the blur on and off; the other gives the settings distinct values to show
 * which field reaches which parameter. Plans are compared in order, because the blur draws read
 * what earlier ones wrote.
 */
#include "renderer/passes/RendererPasses.h"

#include <gtest/gtest.h>

#include <vector>

namespace hvn {
namespace {

using AmbientOcclusionPlanTarget = AmbientOcclusionDraw::Target;

// The draws of each mode with the parameter block as the renderer holds it once the device
// objects exist (radius 250, strength 2.75, sharpness 0.1), near 2 and far 500.
TEST(AmbientOcclusionPlan, DrawsOfEachMode)
{
    AmbientOcclusionSettings settings;
    settings.ApplyDeviceValues();
    const float nearDepth = 2.0f;
    const float farDepth = 500.0f;
    // The last value is sampleScale times sampleRange: 18 with a range of 20 means a scale of 0.9.
    const AmbientOcclusionDraw ssao {19, AmbientOcclusionPlanTarget::Occlusion, false, {20.0f, 48.0f, 5.0f, 18.0f}};
    const AmbientOcclusionDraw hbao {18, AmbientOcclusionPlanTarget::Occlusion, false, {250.0f, -1.0f / 62500.0f, 0.1f, 2.75f}};
    // The first three are near x far, near - far and far. They turn a stored depth d into a
    // distance as 1000 / (500 - 498d), which gives 2 at d = 0 and 500 at d = 1.
    const std::array<float, 4> blur {1000.0f, -498.0f, 500.0f, 0.1f};
    const AmbientOcclusionDraw horizontal {17, AmbientOcclusionPlanTarget::Blur, false, blur};
    // The second blur writes back to the occlusion target, so the result ends in the same place
    // whether or not it was blurred.
    const AmbientOcclusionDraw vertical {17, AmbientOcclusionPlanTarget::Occlusion, true, blur};
    struct Case {
        int32_t mode;
        uint8_t blurSwitch;
        std::vector<AmbientOcclusionDraw> draws;
    };
    // The blur switch matters only to mode 2; mode 1 is never blurred, and modes outside 1 and 2
    // plan nothing.
    const Case cases[] = {
        {0, 1, {}},
        {1, 1, {ssao}},
        {1, 0, {ssao}},
        {2, 1, {hbao, horizontal, vertical}},
        {2, 0, {hbao}},
        {3, 1, {}},
        {4, 1, {}},
        {-1, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " blur " << int(c.blurSwitch));
        settings.geometryAwareBlur = c.blurSwitch;
        const std::vector<AmbientOcclusionDraw> draws = PlanAmbientOcclusion(c.mode, settings, nearDepth, farDepth);
        ASSERT_EQ(draws.size(), c.draws.size());
        for (size_t i = 0; i < draws.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(draws[i].programKind, c.draws[i].programKind);
            EXPECT_EQ(draws[i].target, c.draws[i].target);
            EXPECT_EQ(draws[i].vertical, c.draws[i].vertical);
            for (size_t k = 0; k < 4; ++k)
                EXPECT_FLOAT_EQ(draws[i].params[k], c.draws[i].params[k]) << k;
        }
    }
}

// The construction values feed the same fields: SSAO (s1, s3, s2, s0 x s1) and HBAO
// (R, -1 / R^2, a, b).
TEST(AmbientOcclusionPlan, ParametersFollowTheBlock)
{
    AmbientOcclusionSettings settings;
    settings.sampleScale = 0.5f;
    settings.sampleRange = 8.0f;
    settings.sampleFalloff = 3.0f;
    settings.sampleDistance = 30.0f;
    settings.radius = 4.0f;
    settings.bias = 0.25f;
    settings.strength = 1.5f;
    const auto ssao = PlanAmbientOcclusion(1, settings, 1.0f, 10.0f);
    ASSERT_EQ(ssao.size(), 1u);
    // Exact comparison works here because 0.5 x 8 = 4 and -1 / 16 = -0.0625 have no rounding error
    // in a float.
    EXPECT_EQ(ssao[0].params, (std::array<float, 4> {8.0f, 30.0f, 3.0f, 4.0f}));
    const auto hbao = PlanAmbientOcclusion(2, settings, 1.0f, 10.0f);
    ASSERT_EQ(hbao.size(), 3u);
    EXPECT_EQ(hbao[0].params, (std::array<float, 4> {4.0f, -0.0625f, 0.25f, 1.5f}));
    EXPECT_EQ(hbao[1].params, (std::array<float, 4> {10.0f, -9.0f, 10.0f, 0.5f}));
}

}
}
