// The pick pass's worker steps and their lists: the shared-reference array, the candidate step's
// focus range, highlight marking, near tests and lists, the test step's hits, and both steps run
// on four pool workers against one group's items while the main thread waits, merged and compared
// with one thread's run.
#include "core/HeapShared.h"
#include "core/SharedRefVector.h"
#include "core/ThreadPool.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "models/ModelGeometry.h"
#include "scene/ObjectGroupEntity.h"
#include "scene/PlacedObject.h"
#include "scene/SceneNode.h"
#include "scene/pick/PickSteps.h"

#include "PlacedObjectFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <vector>

namespace hvn {
namespace {

// One shared value's use count is the measure here: one for the local handle plus one for each
// reference the list holds. A leaked or doubly released reference shows up as a wrong number, also
// across the move from inline storage to the larger block.
TEST(SharedRefVector, KeepsInlineReferencesThenGrowsByDoubling)
{
    SharedPtr<int> shared = MakeHeapShared<int>(7);
    {
        SharedRefVector<int, 4> list;
        EXPECT_EQ(list.Capacity(), 4u);
        for (int i = 0; i < 4; ++i)
            list.PushBack(shared);
        EXPECT_TRUE(list.IsInline());
        EXPECT_EQ(shared.UseCount(), 5);
        // A refused append must not take a reference either: the count goes from 5 to 6 over this
        // call and the next one, not to 7.
        EXPECT_FALSE(list.PushBackWithinCapacity(shared)) << "full: the bounded append drops";
        list.PushBack(shared);
        EXPECT_FALSE(list.IsInline());
        EXPECT_EQ(list.Capacity(), 8u);
        EXPECT_EQ(list.Size(), 5u);
        EXPECT_EQ(shared.UseCount(), 6);
        EXPECT_TRUE(list.Contains(shared.Get()));
        EXPECT_FALSE(list.Contains(nullptr));
    }
    EXPECT_EQ(shared.UseCount(), 1) << "every reference released with the list";
}

class PickStepsTest : public PlacedObjectFixture {
protected:
    // The style table is shared by the whole process, so this change would reach later tests if
    // TearDown did not put a fresh table back.
    void SetUp() override
    {
        PlacedObjectFixture::SetUp();
        HighlightStyleTable::Process().styles[ObjectGroupEntity::kHighlightStyle].mode = HighlightStyle::kModeStamped;
    }
    void TearDown() override
    {
        groups.clear();
        HighlightStyleTable::Process() = HighlightStyleTable {};
        PlacedObjectFixture::TearDown();
    }

    // A group of `count` items, item i at (x(i), 0, z(i)) under the group's node.
    ObjectGroupEntity& Group(size_t count, SharedPtr<Model> model, int32_t (*subMesh)(size_t) = nullptr)
    {
        std::vector<GroupItem> items;
        for (size_t i = 0; i < count; ++i) {
            GroupItem item;
            item.itemId = int32_t(i);
            item.hasTransform = 1;
            // Without a `subMesh` function each item gets model id -1, which does not tie it to a
            // single sub-mesh.
            item.modelId = subMesh != nullptr ? subMesh(i) : -1;
            item.definition = Definition(int32_t(i % 5), 1, 1);
            items.push_back(std::move(item));
        }
        SceneNode* node = Node();
        scene->Root()->AddChild(*node);
        SharedPtr<ObjectGroupEntity> group = ObjectGroupEntity::Create(node, scene, 1, 0, model, std::move(items));
        node->owner = group.Get();
        // This reference keeps the entity alive after the method returns, so the returned
        // reference is good until TearDown clears the list.
        groups.push_back(group);
        return *group;
    }

    static std::vector<SharedPtr<SceneEntity>> Entities(ObjectGroupEntity& group)
    {
        std::vector<SharedPtr<SceneEntity>> out;
        for (GroupItem& item : group.items)
            out.push_back(SharedPtr<SceneEntity>(item.itemObject));
        return out;
    }

    // One worker's lists for a candidate step over every entity.
    struct CandidateRun {
        // The vectors have one element because the step picks its lists and counters by worker
        // index and there is one worker. The step only refers to them, so the results are found
        // here after the call.
        std::vector<PickEntityList> listA = std::vector<PickEntityList>(1);
        std::vector<PickEntityList> listB = std::vector<PickEntityList>(1);
        std::vector<PickCandidateCounts> counts = std::vector<PickCandidateCounts>(1);
        std::vector<WorkRange> ranges;
    };

    void RunCandidates(CandidateRun& run, const std::vector<SharedPtr<SceneEntity>>& entities, float x, float z,
                       int32_t range, int32_t frame)
    {
        // The step reads cached world positions and does not refresh them, so this has to come
        // first, after the test's last change to a node.
        RefreshPickWorldPositions(entities);
        run.ranges = {WorkRange {0, entities.size()}};
        PickCandidateStep step;
        step.ranges = run.ranges;
        step.scene = scene.Get();
        step.listA = run.listA;
        step.listB = run.listB;
        step.counts = run.counts;
        step.entities = entities;
        step.pickX = x;
        step.pickZ = z;
        step.pickRange = range;
        step.highlightFrame = frame;
        step();
    }

    std::vector<SharedPtr<ObjectGroupEntity>> groups;
};

// The steps and the entities' pick tests run on several workers and only read the nodes: the main
// thread leaves no dirty position, matrix or box on an entity's node or its parents, which items
// under one moved group would otherwise refresh from two workers at once.
TEST_F(PickStepsTest, TheRefreshBeforeTheStepsLeavesNothingForTheWorkersToRecompute)
{
    ObjectGroupEntity& group = Group(3, SharedPtr<Model> {});
    const std::vector<SharedPtr<SceneEntity>> entities = Entities(group);
    ASSERT_EQ(entities.size(), 3u);
    // Moving the group's node makes the cached places of its items stale; the assertion below
    // proves that the refresh really has work to do.
    group.Node()->SetLocalPosition(Vector3f {1024.0f, 0.0f, 512.0f});
    constexpr uint8_t kPlaceDirty = SceneNode::kWorldPositionDirty | SceneNode::kMatrixDirty;
    ASSERT_TRUE(entities[0]->Node()->HasFlag(SceneNode::kWorldPositionDirty));
    RefreshPickWorldPositions(entities);
    for (const SharedPtr<SceneEntity>& entity : entities) {
        // The parents' own boxes are nobody's business in the pick.
        EXPECT_FALSE(entity->Node()->HasFlag(SceneNode::kBoundsDirty));
        for (const SceneNode* node = entity->Node(); node != nullptr; node = node->parent)
            EXPECT_FALSE(node->HasFlag(kPlaceDirty));
        EXPECT_EQ(entity->Node()->worldPosition.x, 1024.0f + entity->Node()->localPosition.x);
        EXPECT_EQ(entity->Node()->worldMatrix.m[12], entity->Node()->worldPosition.x);
    }
}

TEST_F(PickStepsTest, CandidateStepRangesNearTestsAndLists)
{
    ObjectGroupEntity& group = Group(6, FinalisedModel());
    std::vector<SharedPtr<SceneEntity>> entities = Entities(group);
    scene->focusPosition = Vector3f {0.0f, 0.0f, 0.0f};
    // The distance to the focus is taken from the node position `x`, the nearness to the pick from
    // the footprint, so the rows set them separately. In a footprint the first five numbers are
    // the segment's ends and radius, the next three the circle's centre and radius, and the last
    // picks the shape, 1 being the segment. With range 100 and radius 50 the limit is 150: a
    // circle at 150 is near, but a segment must be closer, so 150 fails and 149 passes.
    struct Row {
        float x;
        EntityFootprint footprint;
        bool marked;
        bool near;
        const char* what;
    } const rows[] = {
        {13312.0f, {}, false, false, "radius 0 exactly 13,312 from the focus: not looked at"},
        {13311.0f, {0, 0, 0, 0, 0, 20000, 0, 0, 0}, true, false, "a unit closer: marked, far from the pick"},
        {100.0f, {0, 0, 0, 0, 0, 150, 0, 50, 0}, true, true, "circle exactly range + radius from the pick: near"},
        {100.0f, {150, 0, 150, 100, 50, 0, 0, 0, 1}, true, false, "segment exactly range + radius away: not near"},
        {100.0f, {149, -100, 149, 100, 50, 0, 0, 0, 1}, true, true, "segment a unit closer: near"},
        {100.0f, {0, 0, 0, 0, 0, 10, 10, 0, 0}, true, true, "circle at the pick"},
    };
    // Each tick is set to 0 first, so that 0 after the run means the step left the item alone; a
    // mark carries the frame number, 33.
    for (size_t i = 0; i < std::size(rows); ++i) {
        group.items[i].itemObject->Node()->SetLocalPosition(Vector3f {rows[i].x, 0.0f, 0.0f});
        entities[i]->footprint = rows[i].footprint;
        group.items[i].itemObject->fade.markTick = 0;
    }
    // Entity 5 has no usable definition: it goes to list B, counted in both counters.
    group.items[5].itemObject->definition->hiddenFlag = 1;
    CandidateRun run;
    // The pick at (0, 0) with range 100.
    RunCandidates(run, entities, 0.0f, 0.0f, 100, 33);
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(group.items[i].itemObject->fade.markTick, rows[i].marked ? 33 : 0) << rows[i].what;
        // The stored distance is squared: 100 units give 10,000. It is checked for marked items
        // alone, since the step need not write it for others.
        if (rows[i].marked) {
            EXPECT_EQ(group.items[i].itemObject->fade.distance, rows[i].x * rows[i].x) << rows[i].what;
        }
        const bool listed = run.listA[0].Contains(entities[i].Get()) || run.listB[0].Contains(entities[i].Get());
        EXPECT_EQ(listed, rows[i].near) << rows[i].what;
    }
    // Rows 2, 4 and 5, counted from 0, are near, which makes 3 found. Row 5 has the hidden
    // definition, so it is counted in `withoutDefinition` as well, leaving two for list A.
    EXPECT_EQ(run.counts[0].found, 3);
    EXPECT_EQ(run.counts[0].withoutDefinition, 1);
    EXPECT_EQ(run.listA[0].Size(), 2u);
    ASSERT_EQ(run.listB[0].Size(), 1u);
    EXPECT_EQ(run.listB[0][0].Get(), entities[5].Get());
}

TEST_F(PickStepsTest, CandidateListsDropPastTheirInlineCapacityAndListBHoldsAnEntityOnce)
{
    ObjectGroupEntity& group = Group(130, FinalisedModel());
    std::vector<SharedPtr<SceneEntity>> entities = Entities(group);
    CandidateRun run;
    RunCandidates(run, entities, 0.0f, 0.0f, 10, 1);
    // The counter keeps counting while the list drops what does not fit, so `found` can exceed the
    // list's size and must not be used as its length.
    EXPECT_EQ(run.counts[0].found, 130);
    EXPECT_EQ(run.listA[0].Size(), PickEntityList::kInlineCapacity);
    EXPECT_TRUE(run.listA[0].IsInline());

    for (GroupItem& item : group.items)
        item.itemObject->definition->hiddenFlag = 1;
    // The first entity comes twice. The counter goes up at each visit, giving 3, while list B
    // leaves out an entity it already holds and ends with 2.
    std::vector<SharedPtr<SceneEntity>> twice = {entities[0], entities[1], entities[0]};
    CandidateRun again;
    RunCandidates(again, twice, 0.0f, 0.0f, 10, 2);
    EXPECT_EQ(again.counts[0].withoutDefinition, 3);
    EXPECT_EQ(again.listB[0].Size(), 2u);
}

// 64 small triangles in an 8 x 8 grid filling the 100 x 100 viewport of the identity
// view-projection, triangle t drawn as sub-mesh t.
SharedPtr<Model> GridModel()
{
    SharedPtr<Model> model = MakeHeapShared<Model>();
    model->state = ModelState::Finalised;
    model->meshParts.PushBack(MeshPartPool::Create(model.Get(), 1));
    MeshPart& meshPart = *model->meshParts[0];
    MeshGeometry& geometry = *meshPart.geometry;
    // A cell is 0.25 wide in clip space, or 12.5 of the 100 pixels. Triangle 9 has column 9 % 8 =
    // 1 and row 9 / 8 = 1, so its first corner lies at (-0.75, -0.75), pixel (12.5, 12.5). A
    // triangle covers half its cell; the other half belongs to none.
    for (uint16_t t = 0; t < 64; ++t) {
        const float x = -1.0f + 0.25f * float(t % 8);
        const float y = -1.0f + 0.25f * float(t / 8);
        for (auto [dx, dy] : {std::pair {0.0f, 0.0f}, {0.25f, 0.0f}, {0.0f, 0.25f}})
            geometry.positions.PushBack(VertexPosition {x + dx, y + dy, 0.0f, 0, 0, {0, 0}});
        for (uint16_t k = 0; k < 3; ++k)
            geometry.indexLists[0].PushBack(uint16_t(t * 3 + k));
        DrawRange range;
        // The triangle's number serves as the model id that an item's `modelId` selects by.
        // Triangles share no vertices, so index and vertex ranges have the same numbers, from the
        // first to one past the last: triangle 2 has 6 to 9.
        range.modelId = t;
        range.indexRanges[0] = {uint32_t(t) * 3, uint32_t(t) * 3 + 3};
        range.vertexRange = {uint32_t(t) * 3, uint32_t(t) * 3 + 3};
        meshPart.drawRanges.PushBack(range);
    }
    return model;
}

TEST_F(PickStepsTest, TestStepCollectsHitsOnceAndGrowsItsList)
{
    ObjectGroupEntity& group = Group(200, GridModel(), [](size_t) { return int32_t(-1); });
    std::vector<SharedPtr<SceneEntity>> entities = Entities(group);
    std::vector<PickEntityList> hits(1);
    // The first entity is already a hit: it is neither tested nor listed again.
    hits[0].PushBack(entities[0]);
    const std::vector<WorkRange> ranges = {WorkRange {0, entities.size()}};
    PickTestStep step;
    step.ranges = ranges;
    step.hits = hits;
    step.pointEntities = entities;
    step.screen = {0.0f, 0.0f, 100.0f, 100.0f};
    step.pointX = 3.0f;  // inside triangle 0: corners (0, 0), (12.5, 0), (0, 12.5)
    step.pointY = 3.0f;
    step();
    // The one hit put in beforehand and 199 found make 200; listing the first entity again would
    // make 201 and shift the order checked below.
    EXPECT_EQ(hits[0].Size(), 200u);
    EXPECT_FALSE(hits[0].IsInline()) << "the hit list grows past its inline references";
    for (size_t i = 0; i < entities.size(); ++i)
        EXPECT_EQ(hits[0][i].Get(), entities[i].Get());
}

// The same pass once on the calling thread and once split over four pool workers; the merged
// lists must be equal, and (under ThreadSanitizer) free of races.
TEST_F(PickStepsTest, FourWorkersMergeToTheSingleThreadResult)
{
    // 7 and 64 have no common factor, so 64 items in a row use each sub-mesh once: item 9 gets 63
    // and item 10 gets 70 % 64 = 6. Neighbours thus show triangles in different places, and the
    // segments hit some and miss others.
    ObjectGroupEntity& group = Group(600, GridModel(), [](size_t i) { return int32_t((i * 7) % 64); });
    std::vector<SharedPtr<SceneEntity>> entities = Entities(group);
    for (size_t i = 0; i < entities.size(); ++i) {
        // Footprints lie on a grid of 40 columns, 20 units apart, alternating between circle and
        // segment. Item 415 has its centre at (15 x 20, 10 x 20) = (300, 200), right on the pick
        // used below.
        EntityFootprint& footprint = entities[i]->footprint;
        footprint.shape = int32_t(i % 2);
        footprint.centreX = int32_t(i % 40) * 20;
        footprint.centreZ = int32_t(i / 40) * 20;
        footprint.circleRadius = int32_t(i % 3) * 10;
        footprint.segmentX0 = footprint.centreX - 30;
        footprint.segmentZ0 = footprint.centreZ;
        footprint.segmentX1 = footprint.centreX + 30;
        footprint.segmentZ1 = footprint.centreZ + 15;
        footprint.segmentRadius = 5;
        group.items[i].itemObject->Node()->SetLocalPosition(Vector3f {float(i) * 30.0f, 0.0f, 0.0f});
        if (i % 11 == 0)
            group.items[i].itemObject->definition->hiddenFlag = 1;
    }
    // The group moved: every item's cached world position is stale until the main thread
    // refreshes them before the steps run.
    group.Node()->SetLocalPosition(Vector3f {-1000.0f, 0.0f, 0.0f});
    // With the group at -1000 the items run from x = -1000 to 16,970, which is 3,000 before the
    // focus to 14,970 past it, so their positions fall on both sides of the 13,312 limit.
    scene->focusPosition = Vector3f {2000.0f, 0.0f, 0.0f};

    struct Result {
        std::vector<const SceneEntity*> listA, listB, hits;
        std::vector<int32_t> markTicks;
        int32_t found = 0, withoutDefinition = 0;
    };
    auto runPass = [&](uint32_t workers, ThreadPool* pool, int32_t frame) {
        std::vector<WorkRange> ranges;
        // Ranges are half open and the last worker takes what the division leaves over. 600 items
        // over four workers give 0 to 150, 150 to 300, 300 to 450 and 450 to 600.
        const uint64_t per = entities.size() / workers;
        for (uint32_t w = 0; w < workers; ++w)
            ranges.push_back({w * per, w + 1 == workers ? entities.size() : (w + 1) * per});
        // Each worker writes to its own element, so no lock is needed. The steps refer to these
        // vectors, which must therefore keep their size until the jobs are done.
        std::vector<PickEntityList> listA(workers), listB(workers), hits(workers);
        std::vector<PickCandidateCounts> counts(workers);
        RefreshPickWorldPositions(entities);
        auto runAll = [&](auto makeStep) {
            std::vector<std::future<void>> jobs;
            for (uint32_t w = 0; w < workers; ++w) {
                auto step = makeStep(w);
                if (pool != nullptr)
                    jobs.push_back(pool->Submit(step));
                else
                    step();
            }
            // Waiting here ends one kind of step before the next begins and before the lists are
            // read. `get` also passes on an exception thrown in a worker, which would otherwise go
            // unnoticed.
            for (std::future<void>& job : jobs)
                job.get();
        };
        runAll([&](uint32_t w) {
            PickCandidateStep step;
            step.worker = w;
            step.ranges = ranges;
            step.scene = scene.Get();
            step.listA = listA;
            step.listB = listB;
            step.counts = counts;
            step.entities = entities;
            step.pickX = 300.0f;
            step.pickZ = 200.0f;
            step.pickRange = 60;
            step.highlightFrame = frame;
            return step;
        });
        std::vector<PickSegmentCandidate> candidates;
        // The candidates come from all entities and not from list A, so the test step does not
        // depend on what the first step listed, and the same index ranges fit both.
        for (size_t i = 0; i < entities.size(); ++i)
            candidates.push_back({entities[i], 10.0f + float(i % 5), 5.0f, 60.0f, 90.0f - float(i % 7)});
        runAll([&](uint32_t w) {
            PickTestStep step;
            step.worker = w;
            step.ranges = ranges;
            step.hits = hits;
            step.screen = {0.0f, 0.0f, 100.0f, 100.0f};
            step.candidates = candidates;
            return step;
        });
        Result result;
        // Lists are joined in worker order. As the ranges ascend, this gives the order in which
        // one thread meets the entities, so no sorting is needed. For list A this holds only while
        // the near items fit into one list's inline capacity, since four lists have room for four
        // times as many; a larger pick range could break it.
        for (uint32_t w = 0; w < workers; ++w) {
            for (const auto& ref : listA[w])
                result.listA.push_back(ref.Get());
            for (const auto& ref : listB[w])
                result.listB.push_back(ref.Get());
            for (const auto& ref : hits[w])
                result.hits.push_back(ref.Get());
            result.found += counts[w].found;
            result.withoutDefinition += counts[w].withoutDefinition;
        }
        for (GroupItem& item : group.items)
            result.markTicks.push_back(item.itemObject->fade.markTick);
        return result;
    };

    const Result single = runPass(1, nullptr, 5);
    ThreadPool pool;
    pool.Init(4, "PickTest");
    const Result split = runPass(4, &pool, 5);
    // These checks make sure that the comparison below has something to compare: two empty results
    // would be equal too.
    EXPECT_GT(single.found, 0);
    EXPECT_GT(single.withoutDefinition, 0);
    EXPECT_GT(single.hits.size(), 0u);
    EXPECT_LT(single.hits.size(), entities.size()) << "the segments must miss some items";
    EXPECT_EQ(split.listA, single.listA);
    EXPECT_EQ(split.listB, single.listB);
    EXPECT_EQ(split.hits, single.hits);
    EXPECT_EQ(split.found, single.found);
    EXPECT_EQ(split.withoutDefinition, single.withoutDefinition);
    EXPECT_EQ(split.markTicks, single.markTicks);
    pool.Shutdown();
}

// Placed objects under one parent that moved answer the test step on four workers as on one: the
// main thread found their models and brought their nodes up to date, so the workers' pick tests
// (and, under ThreadSanitizer, the pass) only read.
TEST_F(PickStepsTest, PlacedObjectsUnderOneMovedParentAreTestedOnFourWorkersAsOnOne)
{
    SceneNode* parent = Node();
    scene->Root()->AddChild(*parent);
    std::vector<SharedPtr<SceneEntity>> entities;
    for (int32_t i = 0; i < 200; ++i) {
        SharedPtr<PlacedObject> object = Place(Definition(1), 0, 10, 0, 5, 5);
        // One triangle around the view's centre through the identity view-projection, moved a
        // little further right for each object: the first ones cover the point, the later not.
        MeshGeometry& geometry = *object->mainModel.GetModel()->meshParts[0]->geometry;
        // `Place` gave each object a model of its own, so this triangle is not added to the
        // others.
        geometry.positions.PushBack(VertexPosition {-0.5f, -0.5f, 0.0f, 0, 0, {0, 0}});
        geometry.positions.PushBack(VertexPosition {0.5f, -0.5f, 0.0f, 0, 0, {0, 0}});
        geometry.positions.PushBack(VertexPosition {0.0f, 0.5f, 0.0f, 0, 0, {0, 0}});
        for (uint16_t index : {0, 1, 2})
            geometry.indexLists[0].PushBack(index);
        parent->AddChild(*object->Node());
        object->Node()->SetLocalPosition(Vector3f {float(i) * 0.01f, 0.0f, 0.0f});
        entities.push_back(object);
    }
    parent->SetLocalPosition(Vector3f {-0.5f, 0.0f, 0.0f});
    for (const SharedPtr<SceneEntity>& entity : entities)
        static_cast<PlacedObject&>(*entity).PreparePick();
    RefreshPickWorldPositions(entities);

    auto runTests = [&](uint32_t workers, ThreadPool* pool) {
        std::vector<WorkRange> ranges;
        // 200 objects over four workers make 50 each. The hits lie in the first two ranges, so the
        // merge also meets empty lists.
        const uint64_t per = entities.size() / workers;
        for (uint32_t w = 0; w < workers; ++w)
            ranges.push_back({w * per, w + 1 == workers ? entities.size() : (w + 1) * per});
        std::vector<PickEntityList> hits(workers);
        std::vector<std::future<void>> jobs;
        for (uint32_t w = 0; w < workers; ++w) {
            PickTestStep step;
            step.worker = w;
            step.ranges = ranges;
            step.hits = hits;
            step.pointEntities = entities;
            step.screen = {0.0f, 0.0f, 100.0f, 100.0f};
            // Pixel (50, 45) is (0, -0.1) in clip space, where the triangle reaches 0.3 to either
            // side of its middle. Object i has its middle at i x 0.01 - 0.5, so those between
            // about 20 and 80 are hit.
            step.pointX = 50.0f;
            step.pointY = 45.0f;
            if (pool != nullptr)
                jobs.push_back(pool->Submit(step));
            else
                step();
        }
        for (std::future<void>& job : jobs)
            job.get();
        std::vector<const SceneEntity*> merged;
        for (const PickEntityList& list : hits)
            for (const SharedPtr<SceneEntity>& hit : list)
                merged.push_back(hit.Get());
        return merged;
    };
    const std::vector<const SceneEntity*> alone = runTests(1, nullptr);
    ThreadPool pool;
    pool.Init(4, "PickStepsTest");
    const std::vector<const SceneEntity*> pooled = runTests(4, &pool);
    pool.Shutdown();
    EXPECT_EQ(pooled, alone);
    // The parent's move counts: with it about the 21st to the 79th object cover the point;
    // without it only the first 30 would.
    const auto hit = [&alone](const SharedPtr<SceneEntity>& entity) {
        return std::find(alone.begin(), alone.end(), entity.Get()) != alone.end();
    };
    EXPECT_GT(alone.size(), 50u);
    EXPECT_LT(alone.size(), 70u);
    // Object 10 has its middle at -0.4, outside the reach of 0.3, and object 25 at -0.25, inside
    // it; 90 and 75 mirror them. Without the parent's move 10 would be hit and 75 would not, so
    // these two tell the cases apart.
    EXPECT_FALSE(hit(entities[10]));
    EXPECT_TRUE(hit(entities[25]));
    EXPECT_TRUE(hit(entities[75]));
    EXPECT_FALSE(hit(entities[90]));
}

} // namespace
} // namespace hvn
