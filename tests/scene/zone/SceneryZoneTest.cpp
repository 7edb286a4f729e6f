// Scenery zones: the construction that sorts a square's placements into individual placements
// and distance bands, disposal, and the band pass of the map square (near zones first, band
// drops, band jobs through the real asset queue, objects activated onto the ground).

#include "SceneryZoneFixture.h"

#include "core/Quaternion.h"
#include "models/requests/GroundFitRequest.h"
#include "scene/ObjectGroupEntity.h"
#include "scene/PlacementRecord.h"
#include "scene/SceneObjectState.h"
#include "scene/zone/PlacementOrientation.h"
#include "textures/MaterialRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace hvn {
namespace {

using SceneryZoneTest = SceneryZoneFixture;

constexpr int32_t kIndividual = -1;
constexpr int32_t kSkipped = -2;

// Where a placement went: its band, kIndividual or kSkipped.
int32_t WhereIs(const SceneryZone& zone, const SharedPtr<SceneryPlacement>& placement)
{
    for (const SharedPtr<SceneryPlacement>& individual : zone.individualPlacements) {
        if (individual.Get() == placement.Get())
            return kIndividual;
    }
    for (int32_t band = 0; band < SceneryZone::kBandCount; ++band) {
        for (const ZonePlacement& entry : zone.bands[size_t(band)].placements) {
            if (entry.placement.Get() == placement.Get())
                return band;
        }
    }
    return kSkipped;
}

TEST_F(SceneryZoneTest, ConstructionSortsPlacementsIntoIndividualsAndBands)
{
    // Tiles (20..22, 4..8) of level 0 are covered.
    for (int32_t x = 20; x <= 22; ++x)
        for (int32_t z = 4; z <= 8; ++z)
            SetTileFlags(0, x, z, TileFlagGrid::kCovered);
    // Column 63 is never looked at by the band test: leave it uncovered next to a covered 61..62.
    for (int32_t x = 61; x <= 62; ++x)
        for (int32_t z = 9; z <= 11; ++z)
            SetTileFlags(0, x, z, TileFlagGrid::kCovered);

    struct Case {
        const char* name;
        uint8_t mode, override;
        int32_t sizeX, sizeZ;
        bool variants;
        uint8_t type, rotation;
        int32_t x, z;
        int32_t expected;
    };
    const Case cases[] = {
        // name                                mode ovr sx sz var   type rot  x   z  where
        {"variant table: individual",          1,   0,  1, 1, true,  10,  0,  1,  1, kIndividual},
        {"mode 0",                             0,   0,  1, 1, false, 10,  0,  1,  2, 0},
        {"mode 1 gives band 0",                1,   0,  2, 2, false, 10,  0,  1,  3, 0},
        {"mode 2",                             2,   0,  1, 1, false, 10,  0,  1,  4, 2},
        {"mode 3 gives band 2",                3,   0,  1, 1, false, 10,  0,  1,  5, 2},
        {"mode 4",                             4,   0,  1, 1, false, 10,  0,  1,  6, 4},
        {"override 1",                         5,   1,  3, 3, false, 0,   0,  2,  1, 0},
        {"wall type 0",                        5,   0,  1, 1, false, 0,   0,  2,  2, 2},
        {"wall type 9",                        5,   0,  1, 1, false, 9,   0,  2,  3, 2},
        {"wall type 23",                       5,   0,  1, 1, false, 23,  0,  2,  4, 2},
        {"wall type 3",                        5,   0,  1, 1, false, 3,   0,  2,  10, 2},
        // Decorations are 2 x 1 on open ground, where a free-standing object would be far.
        {"decoration type 4",                  5,   0,  2, 1, false, 4,   0,  2,  5, 0},
        {"decoration type 8",                  5,   0,  2, 1, false, 8,   0,  2,  11, 0},
        {"decoration type 22",                 5,   0,  2, 1, false, 22,  0,  2,  6, 0},
        {"decoration type 24",                 5,   0,  2, 1, false, 24,  0,  2,  7, 0},
        {"roof type 12",                       5,   0,  1, 1, false, 12,  0,  2,  8, 2},
        {"roof type 21",                       5,   0,  1, 1, false, 21,  0,  2,  9, 2},
        {"override 2, 1 x 1",                  5,   2,  1, 1, false, 10,  0,  3,  1, 0},
        {"override 2, 2 x 1",                  5,   2,  2, 1, false, 10,  0,  3,  2, 2},
        {"override 2 ignores cover, 2 x 1",    5,   2,  2, 1, false, 10,  1,  21, 6, 2},
        {"open ground, 1 x 1",                 5,   0,  1, 1, false, 10,  0,  3,  3, 0},
        {"open ground, 2 x 1",                 5,   0,  2, 1, false, 11,  0,  3,  4, 2},
        {"type 11 is free-standing, 1 x 1",    5,   0,  1, 1, false, 11,  0,  3,  6, 0},
        {"covered all round, 1 x 1",           5,   0,  1, 1, false, 10,  0,  21, 6, 0},
        {"covered all round, 2 x 1 turned",    5,   0,  2, 1, false, 10,  1,  21, 5, 0},
        {"2 x 1 not turned reaches out",       5,   0,  2, 1, false, 10,  0,  21, 5, 2},
        {"tile 63 is not tested",              5,   0,  2, 1, false, 10,  0,  62, 10, 0},
        {"type 25 counts as free-standing",    5,   0,  2, 1, false, 25,  0,  3,  5, 2},
        {"outside the rectangle",              0,   0,  1, 1, false, 10,  0,  1,  16, kSkipped},
    };
    std::vector<SharedPtr<SceneryPlacement>> added;
    int32_t id = 1;
    for (const Case& c : cases) {
        SharedPtr<SceneryDefinition> definition = Known(id++, c.sizeX, c.sizeZ);
        definition->value196 = c.mode;
        definition->value197 = c.override;
        if (c.variants)
            definition->transformTable.PushBack(1);
        added.push_back(Add(definition, c.type, c.rotation, c.x, c.z));
    }
    // A placement without a definition is skipped.
    SharedPtr<SceneryPlacement> bare = Add(SharedPtr<SceneryDefinition>(), 10, 0, 4, 4);
    // A tile byte of 0xff is tile -1, which counts as 0.
    SharedPtr<SceneryPlacement> negative = Add(Known(99), 10, 0, 0, 2);
    negative->tileX = 0xff;

    SceneryZone& zone = MakeZone(0, 0, 63, 15);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(WhereIs(zone, added[i]), cases[i].expected) << cases[i].name;
        if (cases[i].expected >= 0) {
            EXPECT_EQ(added[i]->state, cases[i].expected) << cases[i].name << ": the band byte is written";
        }
    }
    EXPECT_EQ(WhereIs(zone, bare), kSkipped);
    EXPECT_EQ(WhereIs(zone, negative), 0);
    EXPECT_TRUE(zone.bands[1].placements.empty());
    EXPECT_TRUE(zone.bands[3].placements.empty());

    const ZonePlacement& first = zone.bands[0].placements.front();
    EXPECT_EQ(first.groundHeight, ZonePlacement::kGroundUnknown);
    EXPECT_EQ(first.modelId, 0);
    EXPECT_EQ(first.maxLevel, 255);
    EXPECT_EQ(first.flatness, 255);
    EXPECT_FALSE(first.model.HoldsAnything());
    EXPECT_EQ(zone.detailBand, SceneEntity::kNoBand);
    EXPECT_EQ(zone.bandFloor, SceneEntity::kNoBand);
    // The node's bounds are the rectangle, 32,768 units high.
    EXPECT_EQ(zone.Node()->localBox.max.Xyz(), (Vector3f {64 * 512.0f, 32768.0f, 16 * 512.0f}));
}

TEST_F(SceneryZoneTest, MaximumLevelComesFromTheCoveredTilesAbove)
{
    // A level-1 object at (8, 8) has covered tiles on level 0 around it.
    SetTileFlags(0, 9, 9, TileFlagGrid::kCovered);
    SharedPtr<SceneryDefinition> definition = KnownInBand(3, 0);
    Add(definition, 10, 0, 8, 8, 1);
    Add(definition, 10, 0, 12, 12, 1);
    SceneryZone& zone = MakeZone();
    ASSERT_EQ(zone.bands[0].placements.size(), 2u);
    EXPECT_EQ(zone.bands[0].placements[0].maxLevel, 0);
    EXPECT_EQ(zone.bands[0].placements[1].maxLevel, 255);
}

// Without band jobs every band is made at once; objects go onto the ground of their footprint
// with their orientation, the zone settles, registers once and reports its rectangle.
TEST_F(SceneryZoneTest, DirectLoadingPlacesObjectsOnTheGroundWithTheirOrientation)
{
    SharedPtr<SceneryDefinition> wide = Known(5, 2, 1);
    wide->value196 = 0;
    wide->interactionMode = 1;
    SharedPtr<SceneryDefinition> sign = Known(6);
    sign->value196 = 2;
    sign->values164 = {3.0f, 4.0f, 5.0f};
    Add(wide, 10, 1, 2, 3);
    SharedPtr<SceneryPlacement> decorated = Add(sign, 5, 3, 6, 7);
    decorated->transform.scale = {2.0f, 1.0f, 2.0f};
    SceneryZone& zone = MakeZone(0, 0, 15, 15);
    zone.targetDetailBand = 0;
    scene->nearZonesSettled = 0;

    uint8_t settled = 1;
    square->PlaceScenery(settled, models, queue.get(), 1, false, false);
    EXPECT_EQ(zone.registered, 1);
    ASSERT_EQ(scene->changedAreas.Size(), 3u) << "registration and both band loads";
    EXPECT_EQ(scene->changedAreas[0].tileX, 64);
    EXPECT_EQ(scene->changedAreas[0].tileZ, 64);
    EXPECT_EQ(scene->changedAreas[0].width, 15);
    EXPECT_EQ(zone.detailBand, 0) << "objects without models settle in the first pass";
    EXPECT_EQ(settled, 0) << "the dirty regions are not empty yet";
    EXPECT_EQ(square->nearZoneFlags[1], 1);
    ASSERT_EQ(zone.bandObjects.size(), 2u);

    const PlacedObject& first = *zone.bandObjects[0];
    const PlacedObject& second = *zone.bandObjects[1];
    // Band 2 is loaded before band 0.
    EXPECT_EQ(first.GetDefinitionId(), 6);
    EXPECT_EQ(second.GetDefinitionId(), 5);
    EXPECT_EQ(first.groundHeight, kGround);
    EXPECT_EQ(second.groundHeight, kGround);
    EXPECT_EQ(first.boxQueryFlag, 1) << "answers box queries unless its opcode-19 value is 1";
    EXPECT_EQ(second.boxQueryFlag, 0);
    // The 2 x 1 object turned once covers 1 x 2 tiles: centre (2 * 512 + 256, 3 * 512 + 512).
    const SceneNode& wideNode = *second.Node();
    EXPECT_EQ(wideNode.parent, zone.Node());
    EXPECT_FLOAT_EQ(wideNode.localPosition.x, 1280.0f);
    EXPECT_FLOAT_EQ(wideNode.localPosition.y, float(kGround));
    EXPECT_FLOAT_EQ(wideNode.localPosition.z, 2048.0f);
    EXPECT_NEAR(wideNode.rotation.y, std::sin(1.5707964f / 2.0f), 1e-6f);
    // Type 5, rotation 3, scale 2: 65 units scaled along +z from the centre, plus the offsets.
    const PlacementOrientation turn = ComputePlacementOrientation(5, 3, -1, false, {2.0f, 1.0f, 2.0f});
    const SceneNode& signNode = *first.Node();
    EXPECT_FLOAT_EQ(signNode.localPosition.x, 6 * 512 + 256 + 3.0f + float(turn.offsetX));
    EXPECT_FLOAT_EQ(signNode.localPosition.y, float(kGround) + 4.0f);
    EXPECT_FLOAT_EQ(signNode.localPosition.z, 7 * 512 + 256 + 5.0f + float(turn.offsetZ));
    EXPECT_EQ(signNode.scale, (Vector3f {2.0f, 1.0f, 2.0f}));

    // Settled: a pass costs only the checks and keeps the cell set despite dirty regions.
    settled = 1;
    const int32_t requests = models.requests;
    square->PlaceScenery(settled, models, queue.get(), 2, false, false);
    EXPECT_EQ(settled, 1);
    EXPECT_EQ(models.requests, requests);
}

TEST_F(SceneryZoneTest, FarBandsWaitForTheNearZonesOfTheScene)
{
    SharedPtr<SceneryDefinition> definition = Known(7);
    definition->value196 = 2;
    Add(definition, 10, 0, 1, 1);
    SceneryZone& zone = MakeZone();
    zone.targetDetailBand = 2;
    scene->nearZonesSettled = 0;
    uint8_t settled = 1;
    square->PlaceScenery(settled, models, queue.get(), 1, false, false);
    EXPECT_EQ(settled, 0);
    EXPECT_EQ(zone.registered, 0);
    EXPECT_TRUE(zone.bandObjects.empty());
    EXPECT_EQ(square->nearZoneFlags[1], 1) << "a square whose zones are all far counts as near-settled";

    scene->nearZonesSettled = 1;
    EXPECT_GT(RunUntilSettled(false, false), 0);
    EXPECT_EQ(zone.detailBand, 2);
    EXPECT_EQ(zone.bandObjects.size(), 1u);
}

// Moving out from band 0 to band 2 drops bands 1 and 0 (their objects leave the zone); with the
// keep flag nothing is dropped. Returning to band 0 makes the band again.
TEST_F(SceneryZoneTest, MovingAwayDropsFinerBandsUnlessKept)
{
    SharedPtr<SceneryDefinition> nearOnly = KnownInBand(8, 0);
    SharedPtr<SceneryDefinition> far = Known(9);
    far->value196 = 2;
    Add(nearOnly, 10, 0, 1, 1);
    Add(far, 10, 0, 2, 2);
    SceneryZone& zone = MakeNearZone();
    ASSERT_GT(RunUntilSettled(false, false), 0);
    ASSERT_EQ(zone.bandObjects.size(), 2u);
    SceneNode* nearNode = zone.bandObjects[1]->Node();
    ASSERT_EQ(nearNode->parent, zone.Node());

    zone.targetDetailBand = 2;
    ASSERT_GT(RunUntilSettled(true, false), 0);
    EXPECT_EQ(zone.bandObjects.size(), 2u) << "kept";
    EXPECT_EQ(zone.bands[0].placed, 1);

    zone.targetDetailBand = 0;
    ASSERT_GT(RunUntilSettled(false, false), 0);
    // Someone else (a menu, a pick) still holds the near object when its band is dropped.
    const SharedPtr<PlacedObject> held = zone.bandObjects[1];
    ASSERT_EQ(held->Node(), nearNode);
    zone.targetDetailBand = 2;
    ASSERT_GT(RunUntilSettled(false, false), 0);
    ASSERT_EQ(zone.bandObjects.size(), 1u);
    EXPECT_EQ(zone.bandObjects[0]->GetDefinitionId(), 9);
    // The dropped object's node has left the zone node; the far object's node is its only child.
    EXPECT_EQ(nearNode->parent, nullptr);
    ASSERT_EQ(zone.Node()->ChildCount(), 1u);
    EXPECT_EQ(zone.Node()->Children()[0], zone.bandObjects[0]->Node());
    EXPECT_EQ(zone.bands[0].placed, 0);
    EXPECT_EQ(zone.bandFloor, 2) << "settled at the target band";
    EXPECT_EQ(zone.detailBand, 2);

    zone.targetDetailBand = 0;
    ASSERT_GT(RunUntilSettled(false, false), 0);
    EXPECT_EQ(zone.bandObjects.size(), 2u);
}

TEST_F(SceneryZoneTest, DisposeGivesBackTheBandObjectsAndTheBandsCanBeFilledAgain)
{
    Add(KnownInBand(8, 0), 10, 0, 1, 1);
    SharedPtr<SceneryDefinition> far = Known(9);
    far->value196 = 2;
    Add(far, 10, 0, 2, 2);
    SceneryZone& zone = MakeNearZone();
    ASSERT_GT(RunUntilSettled(false, false), 0);
    ASSERT_EQ(zone.bandObjects.size(), 2u);
    const std::vector<SharedPtr<PlacedObject>> held(zone.bandObjects.begin(), zone.bandObjects.end());
    for (const SharedPtr<PlacedObject>& object : held)
        ASSERT_EQ(object->Node()->parent, zone.Node());

    zone.Dispose();
    EXPECT_TRUE(zone.bandObjects.empty());
    for (const SharedPtr<PlacedObject>& object : held) {
        EXPECT_EQ(object->Node()->parent, nullptr) << "the object's node left the zone";
        EXPECT_FALSE(object->GetScene()) << "the object left the scene";
    }
    EXPECT_EQ(zone.Node()->ChildCount(), 0u);
    EXPECT_EQ(zone.bands[0].placed, 0);
    EXPECT_EQ(zone.bands[0].placements.size(), 1u) << "the placements are kept";

    ASSERT_GT(RunUntilSettled(false, false), 0);
    EXPECT_EQ(zone.bandObjects.size(), 2u);
    EXPECT_EQ(zone.Node()->ChildCount(), 2u);
}

// Band jobs: nothing is queued until every model of the band has answered; the job runs through
// the real queue; its groups become the band's and the zone settles. A model that does not exist
// does not hold the job back.
TEST_F(SceneryZoneTest, BandJobsWaitForTheModelsAndAreAdopted)
{
    SharedPtr<SceneryDefinition> plain = KnownInBand(10, 0);
    SharedPtr<SceneryDefinition> missing = KnownInBand(11, 0);
    Add(plain, 10, 0, 1, 1);
    Add(plain, 10, 0, 2, 1);
    Add(missing, 10, 0, 3, 1);
    SceneryZone& zone = MakeNearZone();

    models.modelStatus[10] = ArchiveStatus::Pending;
    models.modelStatus[11] = ArchiveStatus::NotFound;
    uint8_t settled = 1;
    square->PlaceScenery(settled, models, queue.get(), 1, false, true);
    EXPECT_FALSE(zone.bands[0].job) << "a model is still pending";
    EXPECT_EQ(settled, 0);
    EXPECT_EQ(zone.bands[0].placements[2].modelId, 0);
    EXPECT_EQ(zone.bands[0].placements[0].groundHeight, kGround) << "the ground is prepared meanwhile";

    models.modelStatus.erase(10);
    models.sourceId = 4321;
    MaterialTable materials;
    const ModelRenderContext renderer {&materials, nullptr, 1};
    models.renderer = &renderer;
    square->PlaceScenery(settled, models, queue.get(), 2, false, true);
    EXPECT_EQ(zone.bands[0].placements[0].modelId, 4321) << "a ready model gives the id of its file";
    EXPECT_EQ(zone.bands[0].placements[2].modelId, 0);
    ASSERT_TRUE(zone.bands[0].job);
    EXPECT_EQ(zone.bands[0].jobInFlight, 1);
    EXPECT_EQ(zone.bands[0].job->Priority(), 32768);
    const SharedPtr<PlacedSceneryInput> payload = zone.bands[0].job->Input();

    ASSERT_GT(RunUntilSettled(false, true), 0);
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->batchSettings.materials, &materials) << "the job merged with the source's tables";
    EXPECT_EQ(zone.detailBand, 0);
    EXPECT_EQ(zone.bands[0].placed, 1);
    ASSERT_EQ(zone.bands[0].groups.size(), 1u);
    ASSERT_TRUE(zone.bands[0].groups[0]);
    EXPECT_EQ(zone.bands[0].groups[0]->items.size(), 2u);
    EXPECT_FALSE(zone.bands[0].placements[0].model.HoldsAnything()) << "released on adoption";

    // Dispose gives everything back and keeps the placements.
    zone.Dispose();
    EXPECT_TRUE(zone.bands[0].groups.empty());
    EXPECT_FALSE(zone.bands[0].job);
    EXPECT_EQ(zone.bands[0].placed, 0);
    EXPECT_EQ(zone.bands[0].placements.size(), 3u);
    EXPECT_EQ(zone.detailBand, SceneEntity::kNoBand);
    EXPECT_EQ(zone.registered, 0);
    // It can be filled again.
    ASSERT_GT(RunUntilSettled(false, true), 0);
    EXPECT_EQ(zone.bands[0].groups.size(), 1u);
}

// Activation of an object with a model: its model request answers, a ground-fit job builds the
// placed copy through the queue, the copy is adopted and the object settles; a model that does
// not exist settles the object without one.
TEST_F(SceneryZoneTest, ObjectsGetTheirModelThroughAGroundFitJob)
{
    SharedPtr<SceneryDefinition> modelled = KnownInBand(12, 0, 77);
    SharedPtr<SceneryDefinition> absent = KnownInBand(13, 0, 78);
    models.modelStatus[13] = ArchiveStatus::NotFound;
    Add(modelled, 10, 0, 4, 4);
    Add(absent, 10, 0, 5, 5);
    SceneryZone& zone = MakeNearZone();

    uint8_t settled = 1;
    square->PlaceScenery(settled, models, queue.get(), 1, false, false);
    ASSERT_EQ(zone.bandObjects.size(), 2u);
    PlacedObject& object = *zone.bandObjects[0];
    PlacedObject& without = *zone.bandObjects[1];
    EXPECT_TRUE(object.groundFitJob) << "queued once the model request answered";
    EXPECT_FALSE(object.IsSettled());
    EXPECT_TRUE(without.IsSettled());
    EXPECT_FALSE(without.mainModel.HoldsAnything());

    ASSERT_GT(RunUntilSettled(false, false), 0);
    EXPECT_TRUE(object.IsSettled());
    EXPECT_FALSE(object.groundFitJob);
    ASSERT_TRUE(object.mainModel.GetModel());
    EXPECT_EQ(object.fadeSkip, 1) << "the scene does not fade scenery";
    EXPECT_EQ(zone.detailBand, 0);
}

// A settled zone costs only its checks: the scene's changed regions waiting for the tick do not
// make it clear the settled cell. A square whose zone window is empty reports its near zones
// settled whenever it has any.
TEST_F(SceneryZoneTest, ASettledZoneAndAnEmptyWindowLeaveTheSettledCellSet)
{
    SharedPtr<SceneryDefinition> plain = KnownInBand(42, 0);
    Add(plain, 10, 0, 1, 1);
    SceneryZone& zone = MakeNearZone();
    ASSERT_GT(RunUntilSettled(false, true), 0);
    ASSERT_EQ(zone.detailBand, 0);

    scene->changedAreas.Clear();
    scene->changedAreas.PushBack(Scene::ChangedArea {0, 64, 64, 15, 15});
    uint8_t settled = 1;
    square->nearZoneFlags = {1, 0};
    square->PlaceScenery(settled, models, queue.get(), 50, false, true);
    EXPECT_EQ(settled, 1) << "a settled zone does not wait for the changed regions";
    EXPECT_EQ(square->nearZoneFlags[1], 1);
    EXPECT_EQ(scene->changedAreas.Size(), 1u) << "and reports none of its own";

    // The same zone made to stream again, but outside the square's window: nothing is looked at.
    zone.targetDetailBand = 2;
    square->zoneWindow = {0, 0, 0, 0};
    for (const uint8_t nearFlag : {uint8_t(1), uint8_t(0)}) {
        square->nearZoneFlags = {nearFlag, 0};
        settled = 1;
        square->PlaceScenery(settled, models, queue.get(), 51, false, true);
        EXPECT_EQ(settled, 1);
        EXPECT_EQ(square->nearZoneFlags[1], nearFlag) << "near flag " << int(nearFlag);
        EXPECT_EQ(zone.detailBand, 0);
    }
}

// The animation an object plays of itself: a single entry of the current definition, else the
// base definition's single entry; a single entry of -1 falls through to the base definition.
TEST_F(SceneryZoneTest, TheSingleAnimationOfTheCurrentDefinitionComesFirstAndMinusOneFallsThrough)
{
    struct Case {
        const char* name;
        std::vector<int32_t> current;
        std::vector<int32_t> base;
        bool withCurrent;
        int32_t expected;
    };
    const Case cases[] = {
        {"current's own", {44}, {55}, true, 44},
        {"current's -1 falls through", {-1}, {55}, true, 55},
        {"current without entries", {}, {55}, true, 55},
        {"no current definition", {}, {55}, false, 55},
        {"both -1", {-1}, {-1}, true, -1},
        {"none at all", {}, {}, true, -1},
    };
    int32_t id = 60;
    for (const Case& c : cases) {
        SharedPtr<SceneryDefinition> base = Known(id++);
        SharedPtr<SceneryDefinition> current = Known(id++);
        for (int32_t animation : c.base)
            base->weightedIds.PushBack({animation, 1});
        for (int32_t animation : c.current)
            current->weightedIds.PushBack({animation, 1});
        PlacedObject::Values values;
        SharedPtr<PlacedObject> object =
            PlacedObject::Create(AllocateSceneNode(), scene, 0, base->Id(), values, {}, {}, true);
        ASSERT_TRUE(object) << c.name;
        object->SetBaseDefinition(base);
        if (c.withCurrent)
            object->SetCurrentDefinition(current);
        EXPECT_EQ(object->GetAnimationId(), c.expected) << c.name;
    }
}

// An object whose ground is still loading keeps ground height -1 and waits: nothing else of it is
// prepared (no model is asked for); once the ground is there it settles on it.
TEST_F(SceneryZoneTest, AnObjectWaitsWithNothingPreparedWhileItsGroundLoads)
{
    SharedPtr<SceneryDefinition> modelled = KnownInBand(80, 0, 77);
    Add(modelled, 10, 0, 4, 4);
    SceneryZone& zone = MakeNearZone();
    // The square's terrain is being built again: its heights are not to be had.
    const uint8_t band = square->terrain->targetDetailBand;
    square->terrain->targetDetailBand = uint8_t(band + 1);

    EXPECT_EQ(RunUntilSettled(false, false, 5), -1);
    ASSERT_EQ(zone.bandObjects.size(), 1u);
    const PlacedObject& object = *zone.bandObjects[0];
    EXPECT_EQ(object.groundHeight, -1);
    EXPECT_FALSE(object.IsSettled());
    EXPECT_EQ(models.requests, 0) << "no model is asked for before the ground";
    EXPECT_FALSE(object.groundFitJob);

    square->terrain->targetDetailBand = band;
    ASSERT_GT(RunUntilSettled(false, false), 0);
    EXPECT_TRUE(object.IsSettled());
    EXPECT_EQ(object.groundHeight, kGround);
    EXPECT_GT(models.requests, 0);
}

// A changed object whose model does not exist settles without one, and what its record replaces
// still goes: the map's object on the slot no longer shows.
TEST_F(SceneryZoneTest, AChangedObjectWithoutAModelSettlesAndStillReplacesTheMapsObject)
{
    SharedPtr<SceneryDefinition> map = KnownInBand(90, 0);
    SharedPtr<SceneryDefinition> missing = KnownInBand(91, 0, 78);
    models.modelStatus[91] = ArchiveStatus::NotFound;
    Add(map, 10, 0, 5, 6);
    SceneryZone& zone = MakeNearZone();
    ASSERT_GT(RunUntilSettled(false, false), 0);
    ASSERT_EQ(zone.bandObjects.size(), 1u);
    const SharedPtr<PlacedObject> old = zone.bandObjects[0];
    ASSERT_EQ(old->removed, 0);

    ObjectPlacement placement;
    placement.shape = 10;
    SceneryZone::CreateResult made = zone.Create(PlacementRecord(2, 91, -1, {0, 64 + 5, 64 + 6}, placement, false));
    ASSERT_TRUE(made.object);
    ASSERT_GT(RunUntilSettled(false, false), 0);
    EXPECT_TRUE(made.object->IsSettled());
    EXPECT_FALSE(made.object->mainModel.GetModel()) << "no model to show";
    EXPECT_FALSE(made.object->Record()) << "its record was applied";
    const bool oldShows = std::any_of(zone.bandObjects.begin(), zone.bandObjects.end(), [&](const auto& object) {
        return object.Get() == old.Get() && object->removed == 0;
    });
    EXPECT_FALSE(oldShows) << "the map's object on the slot still shows";
}

// Fills the queue so that nothing of lower priority finds room; it answers Pending for ever.
class SceneryZoneFillerRequest final : public AssetRequest {
public:
    SceneryZoneFillerRequest() : AssetRequest(AssetKind::kMeshBuild, 40000) {}
    ArchiveStatus Process(ArchiveStore*, ConfigDefinitions*) override { return ArchiveStatus::Pending; }
    SharedPtr<AssetJob> CreateJob() override { return SharedPtr<AssetJob>(); }
};

// A band finds no room in a full queue: no job is made and the zone stays unsettled pass after
// pass; once the queue has room again the band's job is made and adopted.
TEST_F(SceneryZoneTest, ABandWaitsWhileTheQueueHasNoRoomAndIsLoadedOnceItHas)
{
    SharedPtr<SceneryDefinition> plain = KnownInBand(10, 0);
    Add(plain, 10, 0, 1, 1);
    SceneryZone& zone = MakeNearZone();

    std::vector<SharedPtr<SceneryZoneFillerRequest>> fill;
    while (queue->HasRoom(SceneryZone::kBandPriorities[0])) {
        fill.push_back(MakeHeapShared<SceneryZoneFillerRequest>());
        queue->Push(fill.back());
    }
    ASSERT_FALSE(fill.empty());
    for (int32_t pass = 1; pass <= 3; ++pass) {
        uint8_t settled = 1;
        square->PlaceScenery(settled, models, queue.get(), pass, false, true);
        EXPECT_EQ(settled, 0) << pass;
        EXPECT_FALSE(zone.bands[0].job) << pass;
        EXPECT_EQ(zone.bands[0].jobInFlight, 0) << pass;
        EXPECT_EQ(zone.bands[0].placements[0].groundHeight, ZonePlacement::kGroundUnknown)
            << "nothing is sampled for a band that cannot be queued";
        queue->Update();
    }
    EXPECT_NE(zone.detailBand, 0);

    for (const SharedPtr<SceneryZoneFillerRequest>& request : fill)
        request->Cancel();
    queue->Update();
    ASSERT_TRUE(queue->HasRoom(SceneryZone::kBandPriorities[0]));
    ASSERT_GT(RunUntilSettled(false, true), 0);
    EXPECT_EQ(zone.detailBand, 0);
    EXPECT_EQ(zone.bands[0].placed, 1);
    ASSERT_EQ(zone.bands[0].groups.size(), 1u);
}

// An object a placement change made waits while a base animation is on its way to its base
// channel: it stays unsettled and keeps its record, its replacement hiding what it replaces. With
// nothing on the way it settles and its record becomes the replacement.
TEST_F(SceneryZoneTest, AChangedObjectWaitsWhileItsBaseAnimationIsOnItsWay)
{
    SharedPtr<SceneryDefinition> changed = KnownInBand(41, 0);
    SceneryZone& zone = MakeNearZone();
    ASSERT_GT(RunUntilSettled(false, true), 0);

    ObjectPlacement placement;
    placement.shape = 10;
    const PlacementRecord record(2, 41, -1, {0, 64 + 5, 64 + 6}, placement, false);
    SceneryZone::CreateResult made = zone.Create(record);
    ASSERT_TRUE(made.object);
    PlacedObject& object = *made.object;
    ASSERT_TRUE(object.Record());
    class NoAnimations final : public AnimationSource {
    public:
        SharedPtr<SequenceDefinition> Definition(int32_t) override { return {}; }
        SharedPtr<const FrameTimeline> Frames(const SequenceDefinition&, int32_t, const SharedPtr<Model>&) override
        {
            return {};
        }
    } source;
    class NeverLoaded final : public SceneObjectState {
    public:
        explicit NeverLoaded(AnimationSource& animations) : SceneObjectState(animations, nullptr, nullptr) {}
        bool LoadBaseAnimation(AnimationLoadResult&, int32_t) override { return false; }
        bool LoadActionAnimation(AnimationLoadResult&, int32_t) override { return false; }
    };
    auto* state = new NeverLoaded(source);
    object.AdoptAnimationState(state);
    state->base.next.id = 31;

    EXPECT_EQ(RunUntilSettled(false, true, 6), -1) << "the zone waits for the object";
    EXPECT_FALSE(object.IsSettled());
    EXPECT_TRUE(object.Record()) << "the record is kept while the animation is on its way";
    EXPECT_EQ(state->base.next.id, 31);

    state->base.next.id = -1;
    ASSERT_GT(RunUntilSettled(false, true), 0);
    EXPECT_TRUE(object.IsSettled());
    EXPECT_FALSE(object.Record()) << "taken as the replacement";
    ASSERT_TRUE(object.replacementRecord);
    EXPECT_EQ(object.replacementRecord->mode, 2);
    EXPECT_EQ(object.replacementRecord->objectId, -1) << "the kept copy replaces whatever stands there";
}

} // namespace
} // namespace hvn

namespace hvn {
namespace {

// A band job cancelled in flight is dropped and the band is built by a new one on a later pass.
TEST_F(SceneryZoneTest, ACancelledBandJobIsDroppedAndRetried)
{
    SharedPtr<SceneryDefinition> plain = KnownInBand(20, 0);
    Add(plain, 10, 0, 1, 1);
    SceneryZone& zone = MakeNearZone();
    uint8_t settled = 1;
    square->PlaceScenery(settled, models, queue.get(), 1, false, true);
    ASSERT_TRUE(zone.bands[0].job);
    const PlacedSceneryRequest* first = zone.bands[0].job.Get();
    zone.bands[0].job->Cancel();

    square->PlaceScenery(settled, models, queue.get(), 2, false, true);
    EXPECT_FALSE(zone.bands[0].job) << "dropped";
    EXPECT_EQ(zone.bands[0].jobInFlight, 0);
    EXPECT_EQ(zone.detailBand, SceneEntity::kNoBand);

    square->PlaceScenery(settled, models, queue.get(), 3, false, true);
    ASSERT_TRUE(zone.bands[0].job);
    EXPECT_NE(zone.bands[0].job.Get(), first);
    ASSERT_GT(RunUntilSettled(false, true), 0);
    EXPECT_EQ(zone.bands[0].groups.size(), 1u);
}

// A ground-fit job that fails (its source model was finalised on the main thread and cannot be
// copied) is dropped; the object stays unsettled and a new job is queued until one succeeds.
TEST_F(SceneryZoneTest, AFailedGroundFitJobIsDroppedAndRetried)
{
    SharedPtr<SceneryDefinition> modelled = KnownInBand(21, 0, 79);
    Add(modelled, 10, 0, 4, 4);
    SceneryZone& zone = MakeNearZone();

    uint8_t settled = 1;
    square->PlaceScenery(settled, models, queue.get(), 1, false, false);
    ASSERT_EQ(zone.bandObjects.size(), 1u);
    PlacedObject& object = *zone.bandObjects[0];
    ASSERT_TRUE(object.groundFitJob);
    object.modelRequest.GetModel()->state = ModelState::Finalised;
    for (int32_t step = 0; step < 4 && object.groundFitJob->State() != AssetRequestState::Finished; ++step)
        queue->Update();
    ASSERT_EQ(object.groundFitJob->State(), AssetRequestState::Finished);
    EXPECT_NE(object.groundFitJob->Failure(), AssetFailure::None);

    square->PlaceScenery(settled, models, queue.get(), 2, false, false);
    EXPECT_FALSE(object.groundFitJob) << "the failed job is dropped";
    EXPECT_FALSE(object.IsSettled());
    EXPECT_FALSE(object.mainModel.GetModel());

    object.modelRequest.GetModel()->state = ModelState::AtlasMaterialBuilt;
    ASSERT_GT(RunUntilSettled(false, false), 0);
    EXPECT_TRUE(object.IsSettled());
    EXPECT_TRUE(object.mainModel.GetModel());
}

// A placement of rotation 6 is placed as rotation 2: same node, same orientation.
TEST_F(SceneryZoneTest, RotationSixIsPlacedAsRotationTwo)
{
    SharedPtr<SceneryDefinition> wide = Known(22, 3, 1);
    wide->value196 = 0;
    Add(wide, 6, 2, 4, 4);
    Add(wide, 6, 6, 8, 4);
    SceneryZone& zone = MakeNearZone();
    ASSERT_GT(RunUntilSettled(false, false), 0);
    ASSERT_EQ(zone.bandObjects.size(), 2u);
    const SceneNode& two = *zone.bandObjects[0]->Node();
    const SceneNode& six = *zone.bandObjects[1]->Node();
    EXPECT_FLOAT_EQ(six.localPosition.x - two.localPosition.x, 4 * 512.0f);
    EXPECT_FLOAT_EQ(six.localPosition.z, two.localPosition.z);
    EXPECT_EQ(six.rotation, two.rotation);
}

// A settled object's model is drawn on the level of its tile corner: one up over a raised tile.
TEST_F(SceneryZoneTest, TheModelIsDrawnOnTheLevelOfItsTileCorner)
{
    SharedPtr<SceneryDefinition> modelled = KnownInBand(23, 0, 82);
    SetTileFlags(1, 9, 9, TileFlagGrid::kRaised);
    Add(modelled, 10, 0, 4, 4);
    Add(modelled, 10, 0, 9, 9);
    SceneryZone& zone = MakeNearZone();
    ASSERT_GT(RunUntilSettled(false, false), 0);
    ASSERT_EQ(zone.bandObjects.size(), 2u);
    const SharedPtr<Model>& plain = zone.bandObjects[0]->mainModel.GetModel();
    const SharedPtr<Model>& raised = zone.bandObjects[1]->mainModel.GetModel();
    ASSERT_TRUE(plain);
    ASSERT_TRUE(raised);
    EXPECT_EQ(plain->drawParams.level, 0);
    EXPECT_EQ(raised->drawParams.level, 1);
}

} // namespace
} // namespace hvn

namespace hvn {
namespace {

// An object with a transform table shows the model of the variant the client variables pick,
// not its base definition's (which here names none), and a change of the variable brings the
// other variant's model in through the zone's next passes.
TEST_F(SceneryZoneTest, TheModelShownIsTheOneOfTheVariantTheVariablesPick)
{
    // Variants 14 and 15: one shape-10 model each (op 1: count, shape, model count, model id).
    for (uint8_t id : {uint8_t(14), uint8_t(15)})
        source.Put(0, id, {196, id, 1, 1, 10, 1, 0, uint8_t(60 + id), 0});
    SharedPtr<SceneryDefinition> base = Known(20);
    base->transformVariableId = 3;
    for (int32_t variant : {14, 15, -1})
        base->transformTable.PushBack(variant);
    Add(base, 10, 0, 4, 4);
    SceneryZone& zone = MakeNearZone();
    variables.values[3] = 0;

    ASSERT_GT(RunUntilSettled(false, false), 0);
    ASSERT_EQ(zone.individualObjects.size(), 1u);
    PlacedObject& object = *zone.individualObjects[0];
    ASSERT_TRUE(object.CurrentDefinition());
    EXPECT_EQ(object.CurrentDefinition()->Id(), 14);
    EXPECT_EQ(models.requestedIds, (std::vector<int32_t> {14}));
    ASSERT_TRUE(object.mainModel.GetModel());
    const Model* first = object.mainModel.GetModel().Get();

    variables.values[3] = 1;
    object.Update(nullptr, 100, Matrix44 {});
    EXPECT_EQ(object.CurrentDefinition()->Id(), 15);
    EXPECT_NE(zone.detailBand, zone.targetDetailBand) << "the new variant unsettles its zone";
    ASSERT_GT(RunUntilSettled(false, false), 0);
    EXPECT_EQ(models.requestedIds.back(), 15);
    ASSERT_TRUE(object.mainModel.GetModel());
    EXPECT_NE(object.mainModel.GetModel().Get(), first) << "the other variant's model is shown";
    EXPECT_EQ(object.modelChanged, 0);
}

} // namespace
} // namespace hvn

namespace hvn {
namespace {

// The definition ids of a zone's band objects, ascending.
std::vector<int32_t> BandWalkObjectIds(const SceneryZone& zone)
{
    std::vector<int32_t> ids;
    for (const SharedPtr<PlacedObject>& object : zone.bandObjects)
        if (object)
            ids.push_back(object->GetDefinitionId());
    std::sort(ids.begin(), ids.end());
    return ids;
}

// A driver walks the focus towards the zone and out again, setting the zone's band from its
// distance at each step (the scene's distance bands) and running passes with ground-fit jobs on
// the real queue until the square settles: the zone goes 6, 4, 2, 0, each band's objects come in
// once their band is reached and settle on the ground, and walking out to band 2 drops band 0's
// objects, unless the keep flag holds them.
TEST_F(SceneryZoneTest, AFocusWalkingInStreamsTheBandsInTurnAndWalkingOutDropsTheNearOnes)
{
    struct Step {
        float distance;
        uint8_t band;
        std::vector<int32_t> ids;
        std::vector<int32_t> kept;
    };
    const std::vector<Step> walk = {
        {30000.0f, SceneEntity::kNoBand, {}, {}},
        {18000.0f, 4, {34}, {34}},
        {10000.0f, 2, {32, 34}, {32, 34}},
        {2000.0f, 0, {30, 32, 34}, {30, 32, 34}},
        {10000.0f, 2, {32, 34}, {30, 32, 34}},
    };
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "dropped");
        placements.clear();
        for (const auto& [id, band] : {std::pair {30, 0}, std::pair {32, 2}, std::pair {34, 4}}) {
            SharedPtr<SceneryDefinition> definition = Known(id);
            definition->value196 = uint8_t(band);
            Add(definition, 10, 0, 2 + id % 10, 3);
        }
        if (zone) {
            square->zones.clear();
            zone->Dispose();
            zone.reset();
        }
        SceneryZone& walked = MakeZone();
        scene->nearZonesSettled = 1;
        scene->drawDistances = {4000, 8000, 12000, 16000, 20000};
        scene->drawDistanceIndex = Scene::kDrawDistanceCount - 1;
        scene->detailMode = 5;
        const BoundingBox box = walked.Node()->GetWorldBounds();
        for (const Step& step : walk) {
            SCOPED_TRACE(testing::Message() << "distance " << step.distance);
            // West of the zone, level with its middle row.
            const Vector3f focus {box.min.x - step.distance, 0.0f, (box.min.z + box.max.z) / 2.0f};
            square->EvaluateZoneBands(*scene, focus, 0, keep);
            ASSERT_GT(RunUntilSettled(keep, false), 0);
            EXPECT_EQ(walked.detailBand, step.band);
            EXPECT_EQ(BandWalkObjectIds(walked), keep ? step.kept : step.ids);
            for (const SharedPtr<PlacedObject>& object : walked.bandObjects) {
                EXPECT_TRUE(object->IsSettled());
                EXPECT_EQ(object->groundHeight, kGround);
            }
        }
    }
}

} // namespace
} // namespace hvn
