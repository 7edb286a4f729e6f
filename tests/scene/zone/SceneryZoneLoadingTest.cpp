// What a scenery zone adds to the scene's loading progress (its weight and how far it is), and
// what its destructor gives back.

#include "SceneryZoneFixture.h"

#include "scene/ObjectGroupEntity.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

using SceneryZoneLoadingTest = SceneryZoneFixture;

TEST_F(SceneryZoneLoadingTest, WeightFollowsTheLoadFlagsAndTheNearSquareRule)
{
    SceneryZone& zone = MakeZone();
    struct Case {
        const char* name;
        uint64_t flags;
        uint8_t targetBand;
        uint8_t squareBuilt;
        float weight;
    };
    const Case cases[] = {
        // name                                    flags  band built weight
        {"zones asked for",                        0x04,  3,   0,    10.0f},
        {"zones not asked for",                    0x00,  0,   1,    0.0f},
        {"other kinds only",                       0x03,  0,   1,    0.0f},
        {"near only, zone wanted at band 1",       0x44,  1,   1,    0.0f},
        {"near only, band 0, square not built",    0x44,  0,   0,    0.0f},
        {"near only, band 0, square built",        0x44,  0,   1,    10.0f},
        {"near only without the zone bit",         0x40,  0,   1,    0.0f},
    };
    for (const Case& c : cases) {
        scene->loadFlags = c.flags;
        zone.targetDetailBand = c.targetBand;
        square->zonesBuilt = c.squareBuilt;
        EXPECT_FLOAT_EQ(zone.GetLoadWeight(), c.weight) << c.name;
    }
}

// Progress is 0 until the zone stands at its target band with every object's model final; an
// object that settled without a model (its model does not exist) does not hold it at 0.
TEST_F(SceneryZoneLoadingTest, ProgressWaitsForTheBandAndTheObjectModels)
{
    SharedPtr<SceneryDefinition> modelled = KnownInBand(30, 0, 80);
    SharedPtr<SceneryDefinition> absent = KnownInBand(31, 0, 81);
    models.modelStatus[31] = ArchiveStatus::NotFound;
    Add(modelled, 10, 0, 4, 4);
    Add(absent, 10, 0, 5, 5);
    SceneryZone& zone = MakeZone();
    scene->nearZonesSettled = 1;
    scene->loadFlags = Scene::kLoadSceneryZones;
    zone.targetDetailBand = 0;
    EXPECT_FLOAT_EQ(zone.GetLoadProgress(), 0.0f) << "not at its band";

    uint8_t settled = 1;
    square->PlaceScenery(settled, models, queue.get(), 1, false, false);
    ASSERT_EQ(zone.bandObjects.size(), 2u);
    EXPECT_FLOAT_EQ(zone.GetLoadProgress(), 0.0f) << "the ground-fit job is still running";

    ASSERT_GT(RunUntilSettled(false, false), 0);
    ASSERT_TRUE(zone.bandObjects[1]->IsSettled());
    ASSERT_FALSE(zone.bandObjects[1]->mainModel.HoldsAnything());
    EXPECT_FLOAT_EQ(zone.GetLoadProgress(), 1.0f);

    // Wanted at another band, it counts as not loaded whatever it holds.
    zone.targetDetailBand = 2;
    EXPECT_FLOAT_EQ(zone.GetLoadProgress(), 0.0f);
}

// The texture and program steps are counted over the band groups' models: a group model without
// any program is not ready, so with both flags the zone stands at two steps of three.
TEST_F(SceneryZoneLoadingTest, TextureAndProgramStepsCountTheBandGroupModels)
{
    SharedPtr<SceneryDefinition> plain = KnownInBand(32, 0);
    Add(plain, 10, 0, 1, 1);
    Add(plain, 10, 0, 2, 1);
    SceneryZone& zone = MakeNearZone();
    ASSERT_GT(RunUntilSettled(false, true), 0);
    ASSERT_EQ(zone.bands[0].groups.size(), 1u);
    const SharedPtr<Model>& groupModel = zone.bands[0].groups[0]->model;
    ASSERT_TRUE(groupModel);
    ASSERT_TRUE(groupModel->AreResourcesReady());
    ASSERT_FALSE(groupModel->AreProgramsReady());

    struct Case {
        uint64_t flags;
        float progress;
    };
    const Case cases[] = {
        {0x04, 1.0f},
        {0x0c, 1.0f},
        {0x14, 0.5f},
        {0x1c, 2.0f / 3.0f},
    };
    for (const Case& c : cases) {
        scene->loadFlags = c.flags;
        EXPECT_FLOAT_EQ(zone.GetLoadProgress(), c.progress) << "flags " << c.flags;
    }
}

// A zone let go while its band job is still queued tells the job to stop.
TEST_F(SceneryZoneLoadingTest, DestroyingAZoneCancelsItsBandJobs)
{
    SharedPtr<SceneryDefinition> plain = KnownInBand(33, 0);
    Add(plain, 10, 0, 1, 1);
    SceneryZone& zone = MakeNearZone();
    uint8_t settled = 1;
    square->PlaceScenery(settled, models, queue.get(), 1, false, true);
    ASSERT_TRUE(zone.bands[0].job);
    const SharedPtr<PlacedSceneryRequest> job = zone.bands[0].job;
    ASSERT_FALSE(job->IsCancelled());

    square->zones.clear();
    this->zone.reset();
    EXPECT_TRUE(job->IsCancelled());
}

} // namespace
} // namespace hvn
