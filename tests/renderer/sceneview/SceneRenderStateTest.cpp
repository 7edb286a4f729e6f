/*
 * Checks the state a scene keeps for rendering: two item lists with their per-pass tables,
 * instance arrays, views, and the static box and projection helpers. Most tests build a small node
 * tree, walk it or submit instances, and read a shared log to see which entities were asked and in
 * what order. A node is visited only if its stamp in the given view slot equals the walk's stamp,
 * and a mismatch cuts off its whole subtree. Items and instances filed in the state must be let go
 * when its scene is emptied or destroyed. The fixture holds the node pools for the length of each
 * test.
 */
#include "renderer/sceneview/SceneRenderState.h"

#include "core/HeapShared.h"
#include "core/OrientedBox.h"
#include "renderer/passes/RenderItem.h"
#include "scene/RenderSubmission.h"
#include "scene/Scene.h"
#include "scene/SceneEntity.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace hvn {
namespace {

// An entity that writes its name, and the instance value it was handed, into a shared log.
class RecordingEntity final : public SceneEntity {
public:
    RecordingEntity(SceneNode& node, std::string name, std::vector<std::string>& log)
        : SceneEntity(&node, SceneRef {}, 0, 0)
        , m_name(std::move(name))
        , m_log(log)
    {
        // The walk reaches an entity through its node's owner, so a node without this link is
        // passed over while its children are still visited.
        node.owner = this;
    }
    void SubmitForRender(RenderSubmission& submission) override
    {
        // Read during the submission itself, because the node's matrix has to be up to date by the
        // time its entity is asked.
        matrixWasClean = !Node()->HasFlag(SceneNode::kMatrixDirty);
        // Keeps the address only, so a test can tell whether the node's own matrix or an
        // instance's transform was handed over.
        handedMatrix = submission.worldMatrix;
        // An instance value of 0 marks an ordinary submission and logs the bare name. Entity p
        // with the value 7 logs "p:7".
        m_log.push_back(submission.instanceValue == 0 ? m_name
                                                      : m_name + ":" + std::to_string(submission.instanceValue));
    }

    bool matrixWasClean = false;
    const Matrix44* handedMatrix = nullptr;

private:
    std::string m_name;
    std::vector<std::string>& m_log;
};

// An item that counts how often its holder let it go.
class SceneRenderStateCountedItem final : public RenderItem {
public:
    explicit SceneRenderStateCountedItem(int& releases)
        : m_releases(releases)
    {
    }
    // The counter lives outside the item, so the count outlasts the delete. Nothing may touch a
    // member after that delete.
    void Release() override
    {
        ++m_releases;
        delete this;
    }
    void Draw(Renderer*, const DrawState&, const RenderView&, uint32_t, const ShaderEffectSet&) override {}

private:
    int& m_releases;
};

class SceneRenderStateTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SceneNodePools::Acquire()); }
    // Undoes the setup in reverse: entities point at nodes, so they go first, then the nodes, and
    // the pools last.
    void TearDown() override
    {
        entities.clear();
        for (SceneNode* node : nodes)
            SceneNode::Release(node);
        SceneNodePools::Release();
    }

    // A node under `parent` (none: a root), stamped `stamp` for view 2, owned by an entity named
    // `name` unless the name is empty.
    SceneNode& Node(SceneNode* parent, int32_t stamp, const std::string& name)
    {
        // The vector holds pointers, so the reference returned below stays valid when later calls
        // make it grow.
        nodes.push_back(AllocateSceneNode());
        SceneNode& node = *nodes.back();
        node.viewStamps[2] = stamp;
        if (parent != nullptr)
            parent->AddChild(node);
        // Unnamed nodes add no entity, so an index into the entities counts named nodes only, in
        // order of creation.
        if (!name.empty())
            entities.push_back(std::make_unique<RecordingEntity>(node, name, log));
        return node;
    }

    std::vector<std::string> log;
    std::vector<SceneNode*> nodes;
    std::vector<std::unique_ptr<RecordingEntity>> entities;
};

TEST_F(SceneRenderStateTest, TheListsCarryTheirPassTables)
{
    SceneRenderState state(nullptr);
    // One described pass, with the entries each of its buckets must have room for and the sort
    // mode expected in its described buckets.
    struct Row {
        const SceneRenderItemLists& lists;
        uint32_t pass;
        size_t reserve;
        uint32_t sortMode;
    };
    const Row rows[] = {
        {state.firstLists,  0, 768,  0},
        {state.firstLists,  2, 768,  2},
        {state.firstLists,  6, 256,  2},
        {state.firstLists,  7, 16,   2},
        {state.secondLists, 3, 1024, 0},
        {state.secondLists, 9, 256,  0},
        {state.secondLists, 4, 1024, 2},
        {state.secondLists, 5, 384,  2},
        {state.secondLists, 8, 256,  5},
    };
    for (const Row& row : rows) {
        for (uint32_t bucket : RenderItemLists::kDescribedBuckets)
            EXPECT_EQ(row.lists.Bucket(row.pass, bucket).sortMode, row.sortMode) << "pass " << row.pass;
        // The reserve is a lower limit, since a vector may allocate more than asked. It covers
        // each bucket of the row, while the sort mode above is checked only for the described
        // ones.
        for (uint32_t bucket = 0; bucket < RenderItemLists::kBucketsPerRow; ++bucket)
            EXPECT_GE(row.lists.Bucket(row.pass, bucket).entries.capacity(), row.reserve) << "pass " << row.pass;
    }
    // A pass the list does not describe keeps the default sort modes and reserves nothing.
    EXPECT_EQ(state.firstLists.Bucket(3, 0).sortMode, RenderItemLists::kDefaultSortModes[0]);
    EXPECT_EQ(state.firstLists.Bucket(3, 0).entries.capacity(), 0u);
    EXPECT_EQ(state.secondLists.Bucket(0, 0).entries.capacity(), 0u);
    EXPECT_GE(state.instancesA.capacity(), SceneRenderState::kInstanceCapacity);
    EXPECT_GE(state.instancesB.capacity(), SceneRenderState::kInstanceCapacity);
    EXPECT_EQ(state.views[1].transforms.view, Matrix44 {});
    // These frusta do not start as the clip cube of identity matrices, where b of the near plane
    // is 0 and m[0] of the matrix is 1.
    EXPECT_EQ(state.views[2].frusta[4].planes[Frustum::Near].b, 1.0f);
    EXPECT_EQ(state.views[2].frusta[4].viewProjection.m[0], 0.0f);
}

TEST_F(SceneRenderStateTest, CollectingSkipsSubtreesTheViewCulledAndVisitsChildrenOfEmptyNodes)
{
    // root (a, 5)
    //   empty (5)          - no owner: not submitted, its children still are
    //     c (5)
    //   d (4)              - culled: neither d nor e, which carries the stamp, is submitted
    //     e (5)
    //   f (5)
    //     g (6)
    SceneNode& root = Node(nullptr, 5, "a");
    SceneNode& empty = Node(&root, 5, "");
    Node(&empty, 5, "c");
    SceneNode& d = Node(&root, 4, "d");
    Node(&d, 5, "e");
    SceneNode& f = Node(&root, 5, "f");
    Node(&f, 6, "g");

    SceneRenderState state(nullptr);
    RenderSubmission submission;
    // The stamp must match exactly: d has an older 4 and g a newer 6, and both are refused. The
    // log order shows that a parent comes before its children and that siblings keep the order
    // they were added in.
    state.firstLists.VisitNode(5, submission, &root, 2);
    EXPECT_EQ(log, (std::vector<std::string> {"a", "c", "f"}));
    EXPECT_TRUE(entities[0]->matrixWasClean);
    EXPECT_EQ(entities[0]->handedMatrix, &root.worldMatrix);
    EXPECT_EQ(submission.worldMatrix, nullptr) << "the node's matrix is handed only while it submits";

    log.clear();
    // Three walks that must submit nothing: one starting at a node whose own stamp is 4, one with
    // no node, and one in slot 3, where this test set no stamps.
    state.firstLists.VisitNode(5, submission, &d, 2);
    state.firstLists.VisitNode(5, submission, nullptr, 2);
    state.firstLists.VisitNode(5, submission, &root, 3);
    EXPECT_TRUE(log.empty());
}

TEST_F(SceneRenderStateTest, InstancesAreSubmittedWithTheirValues)
{
    SceneNode& first = Node(nullptr, 0, "p");
    SceneNode& second = Node(nullptr, 0, "q");
    SceneRenderState state(nullptr);
    state.instancesA.push_back({static_cast<SceneEntity*>(first.owner), 7, {}});
    // An entry without an entity is skipped, and the entries after it are still submitted.
    state.instancesA.push_back({nullptr, 8, {}});
    state.instancesA.push_back({static_cast<SceneEntity*>(second.owner), 9, {}});
    RenderSubmission submission;
    state.secondLists.SubmitInstances(state.instancesA, submission);
    EXPECT_EQ(log, (std::vector<std::string> {"p:7", "q:9"}));
    // An instance hands over its own transform instead of its node's matrix. The second entity
    // belongs to index 2 because the empty entry keeps its place in the array.
    EXPECT_EQ(entities[1]->handedMatrix, &state.instancesA[2].transform);
    EXPECT_EQ(submission.worldMatrix, nullptr);
    // Both fields are cleared after the last instance, so a later ordinary submission does not
    // inherit the value 9.
    EXPECT_EQ(submission.instanceValue, 0u);
    state.Empty();
    EXPECT_TRUE(state.instancesA.empty());
    // Emptying drops the entries but keeps the room reserved at construction, so refilling up to
    // that size needs no new allocation.
    EXPECT_GE(state.instancesA.capacity(), SceneRenderState::kInstanceCapacity);
}

TEST_F(SceneRenderStateTest, ASceneMadeWithTheFactoryOwnsOneThatItsResetAndItsEndEmpty)
{
    SceneSetup setup;
    // The scene builds its render state through this factory, which is why the cast below must
    // find the type.
    setup.renderStateFactory = SceneRenderState::Factory();
    setup.maxSquareX = 1;
    setup.maxSquareZ = 1;
    SceneRef scene = MakeHeapShared<Scene>(setup);
    ASSERT_TRUE(scene);
    auto* state = dynamic_cast<SceneRenderState*>(scene->RenderState());
    ASSERT_NE(state, nullptr);
    EXPECT_GE(state->secondLists.Bucket(3, 0).entries.capacity(), 1024u);

    int releases = 0;
    state->firstLists.Add(1, RenderItemPtr(new SceneRenderStateCountedItem(releases)), nullptr, 0, 0);
    state->secondLists.Add(2, RenderItemPtr(new SceneRenderStateCountedItem(releases)), nullptr, 1, 4);
    state->instancesB.push_back({nullptr, 3, {}});
    scene->Empty();
    // One item was filed in each list, so emptying the scene must release both, each exactly once.
    EXPECT_EQ(releases, 2);
    EXPECT_TRUE(state->instancesB.empty());
    EXPECT_TRUE(state->firstLists.Bucket(0, 0).entries.empty());
    EXPECT_TRUE(state->secondLists.Bucket(4, 1).entries.empty());
    // The emptied scene keeps its state, and whatever is filed later goes with the scene.
    EXPECT_EQ(scene->RenderState(), state);
    state->secondLists.Add(5, RenderItemPtr(new SceneRenderStateCountedItem(releases)), nullptr, 0, 3);
    // The scene is dropped here and not at the end of the scope, because the counter was declared
    // after it and would be destroyed first. The item filed last brings the count from 2 to 3.
    scene.Reset();
    EXPECT_EQ(releases, 3);
}

TEST_F(SceneRenderStateTest, BoxTestWritesItsAnswerAtTheIndex)
{
    Frustum frustum;
    Frustum::FromMatrices(frustum, Matrix44 {}, Matrix44 {});
    struct Case {
        const char* name;
        Vector3f centre;
        float half;
        uint8_t answer;
    };
    // Against the cube from -1 to 1, a box centred at x = 1 with half size 0.25 spans 0.75 to 1.25
    // and crosses the right side, which gives 2. The box at x = 5 lies wholly outside and gives 0.
    const Case cases[] = {
        {"inside",       {0.0f, 0.0f, 0.0f},  0.25f, 1},
        {"across a side", {1.0f, 0.0f, 0.0f}, 0.25f, 2},
        {"outside",      {5.0f, 0.0f, 0.0f},  0.25f, 0},
    };
    // Filled with 9, which is not a possible answer here, so a write beside index 2 would show up
    // in the neighbours.
    uint8_t results[4] = {9, 9, 9, 9};
    for (const Case& c : cases) {
        OrientedBox box;
        box.centre = {c.centre.x, c.centre.y, c.centre.z, 1.0f};
        box.halfExtents = {c.half, c.half, c.half, 0.0f};
        // The return value only says whether the box is visible, so it is true for both 1 and 2.
        // The array keeps the difference.
        EXPECT_EQ(SceneRenderState::TestBoxInFrustum(results, frustum, 2, box), c.answer != 0) << c.name;
        EXPECT_EQ(results[2], c.answer) << c.name;
    }
    EXPECT_EQ(results[1], 9);
    EXPECT_EQ(results[3], 9);
}

TEST_F(SceneRenderStateTest, ProjectToScreenDividesInFrontAndKeepsXYBehind)
{
    // The projection copies z into w, so points with negative z lie behind the camera.
    Matrix44 projection {};
    projection.m[0] = 2.0f;
    projection.m[5] = 4.0f;
    projection.m[11] = 1.0f;
    projection.m[15] = 0.0f;
    Matrix44 view {};
    view.m[14] = 10.0f;
    struct Case {
        Vector3f point;
        bool keepSign;
        Vector3f expected;
    };
    // For (1, 1, 2) the projection gives w = 2, so x is 2 / 2 = 1 and y is 4 / 2 = 2 with its sign
    // turned. The depth is the view's z, 2 + 10 = 12, negated unless the sign is kept. For z = -2
    // there is no division: x and y stay as they were and the depth becomes 1 or -1.
    const Case cases[] = {
        {{1.0f, 1.0f, 2.0f},  false, {1.0f, -2.0f, -12.0f}},
        {{1.0f, 1.0f, 2.0f},  true,  {1.0f, -2.0f, 12.0f}},
        {{3.0f, 4.0f, -2.0f}, false, {3.0f, 4.0f, -1.0f}},
        {{3.0f, 4.0f, -2.0f}, true,  {3.0f, 4.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        // Works on a copy because the call overwrites the point it is given.
        Vector3f point = c.point;
        SceneRenderState::ProjectToScreen(point, view, projection, c.keepSign);
        EXPECT_EQ(point, c.expected);
    }
}

} // namespace
} // namespace hvn

namespace hvn {
namespace {

TEST_F(SceneRenderStateTest, TheMapViewSlotCollectsTheSubtreeItsStampMarks)
{
    // root (a)
    //   b          - stamped for the map with its child
    //     c
    //   d          - not stamped: the walk's stamp of view 2 does not count for the map
    SceneNode& root = Node(nullptr, 5, "a");
    SceneNode& b = Node(&root, 5, "b");
    Node(&b, 5, "c");
    Node(&root, 5, "d");
    // Stamps the map slot of b and of its child c. The value 5 given to Node went into slot 2 and
    // has no effect on the map.
    b.SetViewStamp(9);

    SceneRenderState state(nullptr);
    RenderSubmission submission;
    // The walk stops at its starting node, so b is not found from here although it carries the
    // right stamp.
    state.secondLists.VisitNode(9, submission, &root, SceneNode::kMapViewSlot);
    EXPECT_TRUE(log.empty()) << "the root carries no map stamp";
    state.secondLists.VisitNode(9, submission, &b, SceneNode::kMapViewSlot);
    EXPECT_EQ(log, (std::vector<std::string> {"b", "c"}));
    log.clear();
    // The index lies just past the map's slot. The walk has to turn it down and submit nothing,
    // even with the stamp 5 that b carries in slot 2.
    state.secondLists.VisitNode(5, submission, &b, SceneNode::kMapViewSlot + 1);
    EXPECT_TRUE(log.empty()) << "no slot past the map's";
}

}
}
