// The light shafts' eight values and two fog colours, driven by their transitions: the start value
// before the start time, the straight blend between, the end value from the end time on, and the
// end values at any time while transitions are off.
#include "shaders/VolumetricScatteringEffect.h"

#include <gtest/gtest.h>

#include <array>

namespace hvn {
namespace {

TEST(VolumetricValues, ATransitionHoldsItsStartBlendsAndEndsOnItsEnd)
{
    const VolumetricTransition ramp {1000, 3000, 2.0f, 6.0f};
    struct Case {
        uint64_t now;
        float value;
    };
    const Case cases[] = {{0, 2.0f}, {999, 2.0f}, {1000, 2.0f}, {1500, 3.0f}, {2000, 4.0f}, {2999, 5.998f}, {3000, 6.0f}, {90000, 6.0f}};
    for (const Case& c : cases)
        EXPECT_NEAR(ramp.At(c.now), c.value, 1e-6f) << c.now;
    // A ramp that ends where it starts shows its end value.
    EXPECT_EQ((VolumetricTransition {500, 500, 1.0f, 9.0f}.At(400)), 1.0f);
    EXPECT_EQ((VolumetricTransition {500, 500, 1.0f, 9.0f}.At(500)), 9.0f);
}

TEST(VolumetricValues, TheValuesFollowTheTransitionsOnlyWhileTransitionsAreOn)
{
    VolumetricScatteringEffect effect(nullptr);
    // Untouched, the transitions hold the defaults.
    const std::array<float, 8> defaults = effect.Values();
    effect.UpdateValues(123456, true);
    EXPECT_EQ(effect.Values(), defaults);

    for (size_t i = 0; i < 8; ++i)
        effect.transitions[i] = VolumetricTransition {1000, 2000, float(i), float(i) + 10.0f};
    effect.colourTransitions[0] = VolumetricColourTransition {1000, 2000, {0.0f, 0.0f, 0.0f}, {1.0f, 0.5f, 0.25f}};
    effect.colourTransitions[1] = VolumetricColourTransition {1000, 2000, {0.2f, 0.2f, 0.2f}, {0.4f, 0.4f, 0.4f}};
    effect.litIntensity = 2.0f;
    effect.unlitIntensity = 0.5f;

    effect.UpdateValues(1500, true);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(effect.Values()[i], float(i) + 5.0f) << i;
    EXPECT_FLOAT_EQ(effect.parameters.litFogColour[0], 1.0f);
    EXPECT_FLOAT_EQ(effect.parameters.litFogColour[1], 0.5f);
    EXPECT_FLOAT_EQ(effect.parameters.unlitFogColour[2], 0.15f);
    // The scattering vector is built from the current values: (p0 p1, p0 p2) x 1e-6, p3, p4.
    const std::array<float, 4> scattering = effect.ScatteringParameters();
    EXPECT_FLOAT_EQ(scattering[0], 5.0f * 6.0f * 1e-6f);
    EXPECT_FLOAT_EQ(scattering[2], 8.0f);

    // Transitions off: the end values, whatever the time.
    for (uint64_t now : {uint64_t(0), uint64_t(1500), uint64_t(99999)}) {
        effect.UpdateValues(now, false);
        for (size_t i = 0; i < 8; ++i)
            EXPECT_FLOAT_EQ(effect.Values()[i], float(i) + 10.0f) << now << " " << i;
        EXPECT_FLOAT_EQ(effect.parameters.litFogColour[0], 2.0f);
        EXPECT_FLOAT_EQ(effect.parameters.unlitFogColour[0], 0.2f);
    }
}

} // namespace
} // namespace hvn
