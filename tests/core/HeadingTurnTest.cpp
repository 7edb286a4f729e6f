/*
 * Checks a stepped turn about the y axis from a start orientation to a heading. A caller sets
 * start and stepAngle, calls Start with the wanted heading to get the direction, step count and
 * target, then calls Step until active drops to 0. The tests read orientations back as headings
 * and compare them modulo a full turn where the result may fall on either side of pi.
 */
#include "core/HeadingTurn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace hvn {
namespace {

constexpr float Pi = std::numbers::pi_v<float>;

Quaternion FacingHeading(float heading)
{
    // A rotation about y holds the sine and cosine of half its angle in y and w, which gives
    // HeadingOf a known input.
    return { 0.0f, std::sin(heading / 2), 0.0f, std::cos(heading / 2) };
}

TEST(HeadingTurnTest, HeadingOfAnOrientation)
{
    struct Case {
        const char* name;
        Quaternion q;
        float expected;
    };
    // Sine and cosine of 45 degrees, for a 90 degree rotation about x. Forward then has no
    // horizontal part, so a heading of 0 is expected.
    const float h = std::numbers::sqrt2_v<float> / 2;
    const Case cases[] = {
        { "identity faces forward", {}, 0.0f },
        { "quarter turn", FacingHeading(Pi / 2), Pi / 2 },
        { "negative quarter turn", FacingHeading(-Pi / 2), -Pi / 2 },
        { "three radians", FacingHeading(3.0f), 3.0f },
        { "half turn", FacingHeading(Pi), Pi },
        { "looking straight down has no heading", { -h, 0.0f, 0.0f, h }, 0.0f },
    };
    for (const Case& c : cases) {
        const float heading = HeadingTurn::HeadingOf(c.q);
        EXPECT_GT(heading, -Pi) << c.name;
        EXPECT_LE(heading, Pi) << c.name;
        // A half turn may come out on either side of the seam: +pi and -pi are one heading.
        EXPECT_NEAR(std::remainder(heading - c.expected, 2 * Pi), 0.0f, 1e-5f) << c.name;
    }
}

TEST(HeadingTurnTest, StartTakesTheShortWayRound)
{
    struct Case {
        const char* name;
        float from;
        float to;
        float turn;
    };
    // Going from 3 to -3 differs by -6, which wraps to 2 pi - 6, about 0.283 rad forwards. At 0.1
    // rad a step that is about 2.83 steps, so totalSteps keeps its fraction.
    const Case cases[] = {
        { "small positive", 0.0f, 1.0f, 1.0f },
        { "small negative", 1.0f, 0.5f, -0.5f },
        { "across +pi", 3.0f, -3.0f, 2 * Pi - 6.0f },
        { "across -pi", -3.0f, 3.0f, 6.0f - 2 * Pi },
        { "exactly -pi is made +pi", 0.0f, -Pi, Pi },
        { "no turn", 2.0f, 2.0f, 0.0f },
    };
    for (const Case& c : cases) {
        HeadingTurn turn;
        turn.start = FacingHeading(c.from);
        turn.stepAngle = 0.1f;
        turn.Start(c.to);
        EXPECT_EQ(turn.active, 1) << c.name;
        EXPECT_EQ(turn.negative, c.turn < 0.0f ? 1 : 0) << c.name;
        EXPECT_NEAR(turn.totalSteps, std::fabs(c.turn) / 0.1f, 1e-3f) << c.name;
        float expectedHeading = c.from + c.turn;
        if (expectedHeading > Pi)
            expectedHeading -= 2 * Pi;
        if (expectedHeading <= -Pi)
            expectedHeading += 2 * Pi;
        const float reached = turn.TargetHeading();
        // +pi and -pi are the same heading.
        EXPECT_NEAR(std::remainder(reached - expectedHeading, 2 * Pi), 0.0f, 1e-4f) << c.name;
    }
}

TEST(HeadingTurnTest, StepsBlendEvenlyAndEndOnTheTarget)
{
    HeadingTurn turn;
    turn.start = FacingHeading(0.2f);
    turn.stepAngle = 0.25f;
    turn.Start(1.2f); // One radian: four steps.
    ASSERT_NEAR(turn.totalSteps, 4.0f, 1e-5f);
    float previous = 0.2f;
    // The fourth step reaches 1.2 but leaves active at 1. Only the fifth call clears it, and that
    // call returns the stored target itself and not a blended value.
    for (int i = 1; i <= 4; ++i) {
        const Quaternion q = turn.Step();
        EXPECT_NEAR(Quaternion::Dot(q, q), 1.0f, 1e-5f);
        const float heading = HeadingTurn::HeadingOf(q);
        EXPECT_GT(heading, previous) << "step " << i;
        previous = heading;
        EXPECT_EQ(turn.active, 1);
    }
    EXPECT_NEAR(previous, 1.2f, 1e-4f);
    const Quaternion last = turn.Step();
    EXPECT_EQ(turn.active, 0);
    EXPECT_EQ(last, turn.target);

    // A start stored as -q (the same orientation) still turns the short way.
    HeadingTurn flipped;
    const Quaternion s = FacingHeading(0.2f);
    // Blending from -q without matching signs would go the long way round. The first step should
    // reach about 0.2 + 0.25 = 0.45, inside both bounds.
    flipped.start = { -s.x, -s.y, -s.z, -s.w };
    flipped.stepAngle = 0.25f;
    flipped.Start(1.2f);
    const float firstHeading = HeadingTurn::HeadingOf(flipped.Step());
    EXPECT_GT(firstHeading, 0.2f);
    EXPECT_LT(firstHeading, 0.6f);
}

TEST(HeadingTurnTest, DegenerateInputsFinishInsteadOfSpinning)
{
    struct Case {
        const char* name;
        float heading;
        float stepAngle;
    };
    const Case cases[] = {
        { "zero step angle", 1.0f, 0.0f },
        { "NaN heading", std::numeric_limits<float>::quiet_NaN(), 0.1f },
        { "infinite heading", std::numeric_limits<float>::infinity(), 0.1f },
        { "zero turn with zero step", 0.0f, 0.0f },
    };
    for (const Case& c : cases) {
        HeadingTurn turn;
        turn.stepAngle = c.stepAngle;
        // Dividing by a zero step angle gives no usable step count, and NaN or infinity no usable
        // heading, so a single Step must end the turn with finite components.
        turn.Start(c.heading);
        const Quaternion q = turn.Step();
        EXPECT_EQ(turn.active, 0) << c.name;
        EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w)) << c.name;
    }
    // A huge heading is wrapped without looping for ages.
    HeadingTurn turn;
    turn.stepAngle = 0.1f;
    // Near 1e30 neighbouring floats are about 7.6e22 apart, so subtracting 2 pi changes nothing
    // and a loop doing that would never end.
    turn.Start(1e30f);
    EXPECT_LE(std::fabs(HeadingTurn::HeadingOf(turn.target)), Pi);
}

} // namespace
} // namespace hvn
