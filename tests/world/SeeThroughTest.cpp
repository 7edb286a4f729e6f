#include "world/SeeThrough.h"

#include "core/BoundingBox.h"
#include "core/CameraMatrices.h"
#include "core/HeapShared.h"
#include "gl/GpuQuery.h"
#include "gl/GpuQuerySet.h"
#include "models/Model.h"
#include "renderer/passes/RenderItemLists.h"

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
        // A one-pixel sliver is still an area: 1 x 100 x 0.175 = 17.5 samples.
        { "one column inside the view",  7,      { 799, 100, 900, 200, 0, true },         800, 600, 0.4f },
        { "one row inside the view",     7,      { 100, 599, 200, 700, 0, true },         800, 600, 0.4f },
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(SeeThroughMeter::Sample(c.passed, c.rect, kView, c.targetWidth, c.targetHeight), c.sample)
            << c.what;
    EXPECT_FLOAT_EQ(SeeThroughMeter::Sample(10, { 1, 1, 5, 5, 0, true }, ViewRect {}, 800, 600), 1.0f)
        << "a view of no size";
    // A one-pixel view and target: the whole view is 0.175 samples, less than one, yet an area.
    EXPECT_FLOAT_EQ(SeeThroughMeter::Sample(0, { 0, 0, 10, 10, 0, true }, ViewRect { 0, 0, 1, 1 }, 1, 1), 0.0f)
        << "a one-pixel view";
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

// Query results as the test decides them, counting the reads.
class SeeThroughTestQueries final : public SeeThroughQueries {
public:
    uint32_t PassedSamples(const GpuQuerySet& set) override
    {
        ++reads;
        lastSet = &set;
        return passed;
    }
    uint32_t passed = 0;
    int32_t reads = 0;
    const GpuQuerySet* lastSet = nullptr;
};

// An active frame of a player whose 100 x 100 rectangle lies inside an 800 x 600 view and query
// target, with a box 4,000 units ahead of the eye.
struct SeeThroughTestFrame {
    SeeThroughTestFrame()
    {
        model = MakeHeapShared<Model>();
        frame.hasPlayer = true;
        frame.active = true;
        frame.model = model.Get();
        frame.box.min = { 250.0f, 0.0f, 3950.0f, 0.0f };
        frame.box.max = { 350.0f, 200.0f, 4050.0f, -1.0f };
        frame.rect = { 100, 100, 200, 200, 0, true };
        frame.view = kView;
        frame.queriesSupported = true;
        frame.querySets = &lists;
        frame.targetWidth = 800;
        frame.targetHeight = 600;
        frame.queries = &queries;
        // The eye at (0, 100, -100) looking along +z; the projection divides by the view depth.
        Matrix44 view;
        view.m[12] = 0.0f;
        view.m[13] = -100.0f;
        view.m[14] = 100.0f;
        Matrix44 projection;
        projection.m[11] = 1.0f;
        projection.m[15] = 0.0f;
        CameraMatrices::Set(transforms, view, projection);
    }

    RenderItemLists lists;
    SeeThroughTestQueries queries;
    SharedPtr<Model> model;
    SeeThroughFrame frame;
    CameraMatrices transforms;
    SeeThroughMeter meter;
};

TEST(SeeThroughTest, WithoutALocalPlayerTheCutOutIsEmptyAndNothingIsTaken)
{
    SeeThroughTestFrame f;
    f.frame.hasPlayer = false;
    f.meter.visibility = 0.4f;
    const SeeThroughValues values = UpdateSeeThrough(f.meter, f.frame, f.transforms, 0.01f);
    EXPECT_EQ(values.cutOut, (Vector4f { 0.0f, 0.0f, 0.0f, 0.0f }));
    EXPECT_EQ(values.radii, (Vector4f { 0.0f, 1.0f, 0.0f, 0.0f }));
    EXPECT_EQ(values.depth, -1.0f);
    EXPECT_FALSE(f.model->occlusionQueries);
    EXPECT_TRUE(f.lists.QuerySets().empty());
    EXPECT_FLOAT_EQ(f.meter.visibility, 0.4f);
}

TEST(SeeThroughTest, TheFirstActiveFrameTakesAFreeSetOrAddsOneAndMeasuresNothingYet)
{
    SeeThroughTestFrame f;
    // A set someone else holds is not free: a new one is made and added.
    SharedPtr<GpuQuerySet> held = GpuQuerySet::CreateShared();
    f.lists.AddQuerySet(held);
    (void)UpdateSeeThrough(f.meter, f.frame, f.transforms, 0.01f);
    ASSERT_TRUE(f.model->occlusionQueries);
    EXPECT_NE(f.model->occlusionQueries.Get(), held.Get());
    ASSERT_EQ(f.lists.QuerySets().size(), 2u);
    EXPECT_EQ(f.lists.QuerySets()[1].Get(), f.model->occlusionQueries.Get());
    EXPECT_EQ(f.queries.reads, 0);
    EXPECT_FLOAT_EQ(f.meter.visibility, 1.0f);
    EXPECT_FALSE(f.meter.measured);

    // A set only the list holds is free: it is reset and handed out again.
    SeeThroughTestFrame g;
    SharedPtr<GpuQuerySet> spare = GpuQuerySet::CreateShared();
    spare->value = 7;
    spare->flag = 0;
    // Queries a former holder left in it.
    spare->Queries().PushBack(GpuQuery::CreateShared());
    spare->Queries().PushBack(GpuQuery::CreateShared());
    g.lists.AddQuerySet(spare);
    GpuQuerySet* spareSet = spare.Get();
    spare = SharedPtr<GpuQuerySet>();
    (void)UpdateSeeThrough(g.meter, g.frame, g.transforms, 0.01f);
    EXPECT_EQ(g.model->occlusionQueries.Get(), spareSet);
    EXPECT_EQ(g.lists.QuerySets().size(), 1u);
    EXPECT_EQ(spareSet->value, 1);
    EXPECT_EQ(spareSet->flag, 1);
    EXPECT_TRUE(spareSet->Queries().IsEmpty());

    // Without the device's queries no set is taken.
    SeeThroughTestFrame h;
    h.frame.queriesSupported = false;
    (void)UpdateSeeThrough(h.meter, h.frame, h.transforms, 0.01f);
    EXPECT_FALSE(h.model->occlusionQueries);
    EXPECT_TRUE(h.lists.QuerySets().empty());
}

TEST(SeeThroughTest, AHiddenPlayerSinksTheVisibilityAndAVisibleOneRaisesIt)
{
    SeeThroughTestFrame f;
    (void)UpdateSeeThrough(f.meter, f.frame, f.transforms, 0.01f);
    ASSERT_TRUE(f.model->occlusionQueries);
    // Every query unavailable: sample 0, the visibility falls at rate 5.
    f.queries.passed = 0;
    SeeThroughValues values = UpdateSeeThrough(f.meter, f.frame, f.transforms, 0.005f);
    EXPECT_EQ(f.queries.reads, 1);
    EXPECT_EQ(f.queries.lastSet, f.model->occlusionQueries.Get());
    EXPECT_TRUE(f.meter.measured);
    EXPECT_FLOAT_EQ(f.meter.visibility, 1.0f - 5.0f * 0.005f);
    EXPECT_FLOAT_EQ(values.cutOut.w, f.meter.visibility);
    // The timer moved on by 1/120 s: a frame that does not use that up reads nothing and
    // follows the kept average.
    (void)UpdateSeeThrough(f.meter, f.frame, f.transforms, 0.001f);
    EXPECT_EQ(f.queries.reads, 1);
    EXPECT_LT(f.meter.visibility, 1.0f - 5.0f * 0.005f);
    // The whole area passing (0.175 x 10,000 samples) for four seconds brings the visibility
    // back up at rate 2, never above 1.
    f.queries.passed = 1750;
    for (int i = 0; i < 200; ++i)
        values = UpdateSeeThrough(f.meter, f.frame, f.transforms, 0.02f);
    EXPECT_FLOAT_EQ(f.meter.average, 1.0f);
    EXPECT_NEAR(f.meter.visibility, 1.0f, 1e-3f);
    EXPECT_LE(f.meter.visibility, 1.0f);
    EXPECT_EQ(values.cutOut.w, f.meter.visibility);
}

TEST(SeeThroughTest, LeavingTheActiveStateLetsTheSetGoAndShowsThePlayerWhole)
{
    SeeThroughTestFrame f;
    (void)UpdateSeeThrough(f.meter, f.frame, f.transforms, 0.01f);
    (void)UpdateSeeThrough(f.meter, f.frame, f.transforms, 0.01f);
    ASSERT_LT(f.meter.visibility, 1.0f);
    const GpuQuerySet* set = f.model->occlusionQueries.Get();
    f.frame.active = false;
    const SeeThroughValues values = UpdateSeeThrough(f.meter, f.frame, f.transforms, 0.01f);
    EXPECT_FALSE(f.model->occlusionQueries);
    EXPECT_EQ(f.meter.visibility, 1.0f);
    EXPECT_EQ(values.cutOut.w, 1.0f);
    // Back in the pool, free for the next holder.
    ASSERT_EQ(f.lists.QuerySets().size(), 1u);
    EXPECT_EQ(f.lists.QuerySets()[0].Get(), set);
    EXPECT_EQ(f.lists.QuerySets()[0].UseCount(), 1);

    // Without a model instance nothing is let go and the visibility keeps its value, active or not.
    for (bool active : { false, true }) {
        SeeThroughTestFrame g;
        g.frame.model = nullptr;
        g.frame.active = active;
        g.meter.visibility = 0.3f;
        (void)UpdateSeeThrough(g.meter, g.frame, g.transforms, 0.01f);
        EXPECT_FLOAT_EQ(g.meter.visibility, 0.3f) << active;
        EXPECT_EQ(g.queries.reads, 0);
    }
}

TEST(SeeThroughTest, TheCutOutCentresOnThePlayerAndShrinksWithDistance)
{
    // The box spans x 250..350, y 0..200, z 3,950..4,050; the eye at (0, 100, -100) is below
    // 70 % of the box, so the column point is (300, 140, 4000), moved 100 toward the eye.
    SeeThroughTestFrame f;
    const SeeThroughValues values = UpdateSeeThrough(f.meter, f.frame, f.transforms, 0.01f);
    EXPECT_NEAR(values.cutOut.x, 0.0731707f, 1e-5f);
    EXPECT_NEAR(values.cutOut.y, 0.0097561f, 1e-5f);
    EXPECT_NEAR(values.cutOut.z, 4011.1556f, 1e-2f);
    EXPECT_NEAR(values.radii.x, 0.0997219f, 1e-5f);
    EXPECT_NEAR(values.radii.y, 0.6232618f, 1e-5f);
    EXPECT_EQ(values.radii.z, 0.1f);
    EXPECT_EQ(values.radii.w, 0.0f);
    // The farthest corner in view space: z 4,050 + 100.
    EXPECT_FLOAT_EQ(values.depth, 4150.0f);
    // The geometry is given while inactive too.
    f.frame.active = false;
    EXPECT_NEAR(UpdateSeeThrough(f.meter, f.frame, f.transforms, 0.01f).cutOut.z, 4011.1556f, 1e-2f);

    // A box wholly behind the eye: no corner in front, the depth stays at its start of 0.
    SeeThroughTestFrame behind;
    behind.frame.box.min = { -50.0f, 0.0f, -900.0f, 0.0f };
    behind.frame.box.max = { 50.0f, 200.0f, -800.0f, -1.0f };
    EXPECT_EQ(UpdateSeeThrough(behind.meter, behind.frame, behind.transforms, 0.01f).depth, 0.0f);

    // A view tilted down and across: the depth axis is (0.48, -0.6, 0.64), so the one farthest
    // corner is at max x, min y, max z: 0.48 x 350 + 0.64 x 4,050 + 100 = 2,860 (the next is
    // max x, min y, min z at 2,796).
    SeeThroughTestFrame tilted;
    Matrix44 view = tilted.transforms.view;
    view.m[2] = 0.48f;
    view.m[6] = -0.6f;
    view.m[10] = 0.64f;
    CameraMatrices::Set(tilted.transforms, view, tilted.transforms.projection);
    EXPECT_NEAR(UpdateSeeThrough(tilted.meter, tilted.frame, tilted.transforms, 0.01f).depth, 2860.0f, 1e-2f);
}

TEST(SeeThroughTest, AnOrthographicProjectionPutsTheCentreAtTheViewPoint)
{
    // With w = 1 the centre is the view-space point itself. The cut-out point of the fixture's
    // box, (292.7028, 139.0270, 3,900.2713) in the world, lies at (292.7028, 39.0270) in view.
    SeeThroughTestFrame f;
    CameraMatrices::Set(f.transforms, f.transforms.view, Matrix44 {});
    const SeeThroughValues values = UpdateSeeThrough(f.meter, f.frame, f.transforms, 0.01f);
    EXPECT_NEAR(values.cutOut.x, 292.7028f, 1e-2f);
    EXPECT_NEAR(values.cutOut.y, 39.0270f, 1e-2f);
    EXPECT_NEAR(values.cutOut.z, 4011.1556f, 1e-2f);
}

} // namespace
} // namespace hvn
