#include "world/SeeThrough.h"

#include "core/BoundingBox.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

const ViewRect kView { 0, 0, 800, 600 };

TEST(SeeThroughTest, SampleIsThePassedShareOfTheClippedArea)
{
    // The query target is the view's size: a 100 x 100 rectangle covers 0.175 x 10,000 samples.
    struct Case {
        const char* what;
        uint32_t passed;
        PlayerScreenRect rect;
        int32_t targetWidth;
        int32_t targetHeight;
        float sample;
    };
    const Case cases[] = {
        // what                          passed  rect (x1, y1, x2, y2, margin, valid)     W    H    sample
        { "nothing passed",              0,      { 100, 100, 200, 200, 0, true },         800, 600, 0.0f },
        { "half passed",                 875,    { 200, 200, 100, 100, 0, true },         800, 600, 0.5f },
        { "margin widens the area",      875,    { 110, 110, 190, 190, 10, true },        800, 600, 0.5f },
        { "more than the area",          5000,   { 100, 100, 200, 200, 0, true },         800, 600, 1.0f },
        { "larger than the view",        84000,  { -50, -50, 900, 700, 0, true },         800, 600, 1.0f },
        { "clipped to the view",         42000,  { -50, -50, 900, 700, 0, true },         800, 600, 0.5f },
        { "twice the target",            3500,   { 100, 100, 200, 200, 0, true },         1600, 1200, 0.5f },
        { "no depth attachment",         0,      { 100, 100, 200, 200, 0, true },         0,   0,   1.0f },
        { "rectangle not valid",         0,      { 100, 100, 200, 200, 0, false },        800, 600, 1.0f },
        // Left of and above the view: both clipped extents are negative; their product must not
        // count as an area.
        { "beside the view",             0,      { -300, -300, -200, -200, 0, true },     800, 600, 1.0f },
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(SeeThroughMeter::Sample(c.passed, c.rect, kView, c.targetWidth, c.targetHeight), c.sample)
            << c.what;
    EXPECT_FLOAT_EQ(SeeThroughMeter::Sample(10, { 1, 1, 5, 5, 0, true }, ViewRect {}, 800, 600), 1.0f)
        << "a view of no size";
}

TEST(SeeThroughTest, RingAveragesTheLastTenSamples)
{
    SeeThroughMeter meter;
    for (int i = 0; i < 12; ++i)
        meter.Record(i < 2 ? 0.0f : 1.0f);
    EXPECT_TRUE(meter.measured);
    EXPECT_EQ(meter.ringIndex, 2);
    EXPECT_FLOAT_EQ(meter.average, 1.0f);
    meter.Record(0.5f);
    EXPECT_FLOAT_EQ(meter.average, 0.95f);
    EXPECT_FLOAT_EQ(meter.minimum, 0.5f);
    EXPECT_FLOAT_EQ(meter.maximum, 1.0f);
}

TEST(SeeThroughTest, UnavailableQueriesSinkTheVisibilityAtRateFiveWithoutOvershoot)
{
    SeeThroughMeter meter;
    const float dt = 0.01f;
    meter.Advance(dt, [] { return 0.0f; });
    // One zero sample in ten: the average is 0 and the visibility fell by 5 x dt of the way.
    EXPECT_FLOAT_EQ(meter.average, 0.0f);
    EXPECT_FLOAT_EQ(meter.visibility, 1.0f - 5.0f * dt);

    // Rising is slower (rate 2) and stops at the average.
    SeeThroughMeter rising;
    rising.visibility = 0.0f;
    rising.average = 1.0f;
    rising.Smooth(dt);
    EXPECT_FLOAT_EQ(rising.visibility, 2.0f * dt);
    rising.Smooth(10.0f);
    EXPECT_FLOAT_EQ(rising.visibility, 1.0f);
    SeeThroughMeter falling;
    falling.average = 0.25f;
    falling.Smooth(10.0f);
    EXPECT_FLOAT_EQ(falling.visibility, 0.25f);
}

TEST(SeeThroughTest, MeasuresAtMostOneHundredTwentyTimesASecond)
{
    struct Case {
        float dt;
        int32_t frames;
        int32_t low;
        int32_t high;
    };
    // Fast frames are held to 120 a second; slower frames measure once each.
    const Case cases[] = { { 1.0f / 480.0f, 480, 119, 121 }, { 1.0f / 240.0f, 240, 119, 121 }, { 1.0f / 60.0f, 60, 60, 60 } };
    for (const Case& c : cases) {
        SeeThroughMeter meter;
        int32_t measurements = 0;
        for (int32_t frame = 0; frame < c.frames; ++frame)
            meter.Advance(c.dt, [&] {
                ++measurements;
                return 1.0f;
            });
        EXPECT_GE(measurements, c.low) << c.dt;
        EXPECT_LE(measurements, c.high) << c.dt;
    }
}

TEST(SeeThroughTest, ScaleByDistance)
{
    EXPECT_FLOAT_EQ(SeeThroughScale(4000.0f), 0.5f);
    EXPECT_FLOAT_EQ(0.2f * SeeThroughScale(4000.0f), 0.1f);
    EXPECT_FLOAT_EQ(1.25f * SeeThroughScale(4000.0f), 0.625f);
    EXPECT_FLOAT_EQ(SeeThroughScale(100.0f), 1.0f);
    EXPECT_FLOAT_EQ(SeeThroughScale(50000.0f), 0.05f);
}

TEST(SeeThroughTest, CutOutPointSitsBetweenSeventyAndEightyPercentMovedTowardTheEye)
{
    BoundingBox box;
    box.min = { -50.0f, 0.0f, -100.0f, 0.0f };
    box.max = { 50.0f, 200.0f, 100.0f, 0.0f };
    // Eye straight above along z: the column point is at 80 % (160) and moves 200 toward it.
    const Vector3f high = SeeThroughPoint(box, { 0.0f, 1000.0f, 0.0f });
    EXPECT_FLOAT_EQ(high.x, 0.0f);
    EXPECT_FLOAT_EQ(high.y, 360.0f);
    EXPECT_FLOAT_EQ(high.z, 0.0f);
    // Below the feet: 70 % (140), moved 200 down.
    const Vector3f low = SeeThroughPoint(box, { 0.0f, -500.0f, 0.0f });
    EXPECT_FLOAT_EQ(low.y, -60.0f);
    // Level with the head, out along x: 75 % kept, moved 200 along x.
    const Vector3f side = SeeThroughPoint(box, { 1000.0f, 150.0f, 0.0f });
    EXPECT_FLOAT_EQ(side.x, 200.0f);
    EXPECT_FLOAT_EQ(side.y, 150.0f);
}

} // namespace
} // namespace hvn
