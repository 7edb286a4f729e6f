/*
 * Builds small node trees, walks them and checks which nodes end up as draw records and in which
 * order. The fixture owns the nodes, their entities, the frustum and the record list, and each
 * test adds nodes, may replace the visibility callback, then runs a walk. Besides the records, the
 * tests read the stamps and visibility bytes the walk leaves on nodes, because a later view can be
 * restricted to nodes that an earlier view stamped. Records accumulate across walks within one
 * test, so a test that walks twice must clear them or know that the first walk added none.
 */
#include "renderer/sceneview/SceneWalk.h"

#include "core/BoundingBox.h"
#include "core/OrientedBox.h"
#include "renderer/sceneview/SceneRenderState.h"
#include "scene/SceneEntity.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "scene/ViewWalkQuery.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace hvn {
namespace {

// An entity with a name whose answer to the walk is set by the test; it remembers the last
// query it was asked.
class WalkEntity final : public SceneEntity {
public:
    WalkEntity(SceneNode& node, std::string name, bool accepts)
        : SceneEntity(&node, SceneRef {}, 0, 0)
        , name(std::move(name))
        , accepts(accepts)
    {
        // The walk reaches the entity through the node's owner, so a node without this link can be
        // walked but yields no record.
        node.owner = this;
    }
    bool AcceptsViewWalk(const ViewWalkQuery& query) override
    {
        // Each question overwrites the last one, so a test reads the query of the most recent
        // walk.
        lastQuery = query;
        return accepts;
    }

    std::string name;
    bool accepts;
    ViewWalkQuery lastQuery;
};

// The walk's frustum is the clip cube [-1, 1]³ of two identity matrices.
class SceneWalkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SceneNodePools::Acquire());
        Frustum::FromMatrices(frustum, Matrix44 {}, Matrix44 {});
        // The callback reads testAnswer when it is called, so a test can change the answer after
        // SetUp. The values 1 to 4 mark records whose data came from this callback.
        acceptAll = [this](std::span<uint8_t> visibility, SceneDrawRecordData& data, const Frustum&,
                           int32_t viewIndex, const BoundingBox&, const OrientedBox&) {
            ++testCalls;
            // The remainder keeps the write inside the span for view indices past its end.
            visibility[size_t(viewIndex) % visibility.size()] = 1;
            data.values = {1.0f, 2.0f, 3.0f, 4.0f};
            return testAnswer;
        };
    }
    void TearDown() override
    {
        // The entities were built on pointers to these nodes, so they go first. The pools go last
        // because the nodes came from them.
        entities.clear();
        for (SceneNode* node : nodes)
            SceneNode::Release(node);
        SceneNodePools::Release();
    }

    // A node under `parent` at `centre` with a cube of half extent `half` (none when half is 0),
    // owned by an entity named `name` unless the name is empty.
    SceneNode& Node(SceneNode* parent, const std::string& name, Vector3f centre, float half, bool accepts = true)
    {
        nodes.push_back(AllocateSceneNode());
        // The reference is to the node itself and not to the vector's slot, so it stays valid when
        // later calls grow the vector.
        SceneNode& node = *nodes.back();
        if (parent != nullptr)
            parent->AddChild(node);
        node.SetLocalPosition(centre);
        if (half > 0.0f) {
            BoundingBox box;
            box.min = {-half, -half, -half, 0.0f};
            box.max = {half, half, half, BoundingBox::NoRadius};
            node.SetLocalBounds(box);
        }
        if (!name.empty())
            entities.push_back(std::make_unique<WalkEntity>(node, name, accepts));
        return node;
    }

    std::vector<std::string> Names() const
    {
        // The cast below relies on each recorded owner being a WalkEntity, which holds because
        // Node creates no other kind.
        std::vector<std::string> names;
        for (const SceneDrawRecord& record : records)
            names.push_back(static_cast<WalkEntity*>(record.owner)->name);
        return names;
    }

    // Equal view and source indices give an unrestricted walk. With different ones, the walk
    // enters just the nodes that carry kStamp for the source view.
    void Walk(SceneNode& root, int32_t viewIndex, int32_t sourceIndex, const Frustum* reference = nullptr)
    {
        const SceneWalk walk(records, kStamp, frustum, viewIndex, sourceIndex, acceptAll, reference);
        walk.Enter(root);
    }

    static constexpr int32_t kStamp = 41;
    Frustum frustum;
    SceneVisibilityTest acceptAll;
    bool testAnswer = true;
    int testCalls = 0;
    std::vector<SceneDrawRecord> records;
    std::vector<SceneNode*> nodes;
    std::vector<std::unique_ptr<WalkEntity>> entities;
};

TEST_F(SceneWalkTest, LeafRules)
{
    // One bounded leaf under an unbounded group root, walked with view and source index `view`.
    struct Case {
        const char* what;
        Vector3f centre;
        float half;
        bool accepts;
        bool testAnswer;
        bool sizeCulled;
        int32_t view;
        bool record;
    };
    // The squared size is three times the squared half extent: 0.1 gives 0.03, 0.2 gives 0.12 and
    // 0.04 gives 0.0048. The limit depends on the view, since 0.0048 is dropped in view 5 but kept
    // in view 1. The box at 1.2 spans 0.7 to 1.7 and so crosses the face at 1, while the one at 3
    // starts at 2.5.
    const Case cases[] = {
        // what                          centre            half    acc    test   size   view  record
        {"inside",                        {0.0f, 0, 0},     0.5f,   true,  true,  true,  1,    true},
        {"partly inside",                 {1.2f, 0, 0},     0.5f,   true,  true,  true,  1,    true},
        {"outside",                       {3.0f, 0, 0},     0.5f,   true,  true,  true,  1,    false},
        {"owner refuses",                 {0.0f, 0, 0},     0.5f,   false, true,  true,  1,    false},
        {"test refuses",                  {0.0f, 0, 0},     0.5f,   true,  false, true,  1,    false},
        {"view 9 drops size² 0.03",       {0.0f, 0, 0},     0.1f,   true,  true,  true,  9,    false},
        {"view 9 keeps size² 0.12",       {0.0f, 0, 0},     0.2f,   true,  true,  true,  9,    true},
        {"view 9 without size bit",       {0.0f, 0, 0},     0.01f,  true,  true,  false, 9,    true},
        {"view 0 never drops",            {0.0f, 0, 0},     0.001f, true,  true,  true,  0,    true},
        {"view 5 drops size² 0.0048",     {0.0f, 0, 0},     0.04f,  true,  true,  true,  5,    false},
        {"view 1 keeps size² 0.0048",     {0.0f, 0, 0},     0.04f,  true,  true,  true,  1,    true},
        {"view 12 never drops",           {0.0f, 0, 0},     0.001f, true,  true,  true,  12,   true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        records.clear();
        testAnswer = c.testAnswer;
        // Nodes from earlier cases live until TearDown, so each case gets nodes that carry no
        // stamp from a previous walk.
        SceneNode& root = Node(nullptr, "", {}, 0.0f);
        SceneNode& leaf = Node(&root, "leaf", c.centre, c.half, c.accepts);
        // Without this flag the size limit does not apply: a half extent of 0.01 gives 0.0003, far
        // below what view 9 otherwise drops.
        if (!c.sizeCulled)
            leaf.ClearFlags(SceneNode::kTestOrientedBox);
        Walk(root, c.view, c.view);
        ASSERT_EQ(records.size(), c.record ? 1u : 0u);
        // The stamp array has no slot for a view index of kViewCount or more, so such a case
        // checks its record and the wrapped visibility byte instead.
        if (c.view < int32_t(SceneNode::kViewCount)) {
            // The root has no owner and gets no record, yet it is stamped because the walk passed
            // through it.
            EXPECT_EQ(root.viewStamps[c.view], kStamp);
            EXPECT_EQ(leaf.viewStamps[c.view] == kStamp, c.record);
        }
        if (c.record) {
            EXPECT_EQ(records[0].worldMatrix, &leaf.worldMatrix);
            EXPECT_EQ(records[0].data.values, (std::array<float, 4> {1.0f, 2.0f, 3.0f, 4.0f}));
            EXPECT_EQ(leaf.viewVisibility[c.view % SceneNode::kViewCount], 1);
        }
    }
}

TEST_F(SceneWalkTest, GroupsWalkTheirChildrenAndLeavesDoNot)
{
    // root (unbounded, refuses: still walked for its children)
    //   group (bounded, walks children)   - its own record with default data, then its children
    //     a
    //   outsideGroup (bounded, outside)   - skipped with b, which lies inside
    //     b
    //   leafWithChild (bounded, no 0x20)  - a leaf: its record only, c is not walked
    //     c
    //   loose (unbounded, no children)    - never culled by the frustum
    SceneNode& root = Node(nullptr, "root", {}, 0.0f, false);
    SceneNode& group = Node(&root, "group", {}, 0.9f);
    Node(&group, "a", {}, 0.5f);
    SceneNode& outsideGroup = Node(&root, "outsideGroup", {5.0f, 0, 0}, 0.5f);
    // The local offset of -5 cancels the parent's 5, putting b at the origin. It is skipped purely
    // because its parent was culled.
    Node(&outsideGroup, "b", {-5.0f, 0, 0}, 0.5f);
    SceneNode& leafWithChild = Node(&root, "leafWithChild", {}, 0.5f);
    leafWithChild.ClearFlags(SceneNode::kWalkChildren);
    Node(&leafWithChild, "c", {}, 0.5f);
    Node(&root, "loose", {50.0f, 0, 0}, 0.0f);

    Walk(root, 1, 1);
    // The order is depth first: a parent's record precedes its children's, and siblings follow in
    // the order they were added.
    EXPECT_EQ(Names(), (std::vector<std::string> {"group", "a", "leafWithChild", "loose"}));
    // The values stay zero because the callback, which would have written 1 to 4, is not run for a
    // group.
    EXPECT_EQ(records[0].data.values, (std::array<float, 4> {}));
    EXPECT_EQ(records[0].data.frustum.planes[0].b, 1.0f);
    EXPECT_EQ(records[1].data.values[0], 1.0f);
    // The root's owner refused, which withholds its record but neither its stamp nor the walk of
    // its children.
    EXPECT_EQ(root.viewStamps[1], kStamp);
    EXPECT_NE(outsideGroup.viewStamps[1], kStamp);
    EXPECT_NE(outsideGroup.Child(0)->viewStamps[1], kStamp);
    EXPECT_NE(leafWithChild.Child(0)->viewStamps[1], kStamp);
    // Group records skip the test; leaves run it once each.
    EXPECT_EQ(testCalls, 2);
    // The root is named as well and takes entities[0], so index 1 is the entity of group.
    EXPECT_EQ(entities[1]->lastQuery.frameStamp, kStamp);
    EXPECT_EQ(entities[1]->lastQuery.viewIndex, 1);
}

TEST_F(SceneWalkTest, ARestrictedViewWalksOnlyNodesTheSourceViewAcceptedThisFrame)
{
    SceneNode& root = Node(nullptr, "", {}, 0.0f);
    SceneNode& seen = Node(&root, "seen", {}, 0.5f);
    SceneNode& stale = Node(&root, "stale", {}, 0.5f);
    Node(&root, "never", {}, 0.5f);
    // These stamps are written by hand in place of an earlier walk of view 1. The three leaves
    // have the same box, so nothing but the stamp can tell them apart.
    root.viewStamps[1] = kStamp;
    seen.viewStamps[1] = kStamp;
    // A stamp one frame old must not count, so the walk has to compare for equality with the
    // current stamp.
    stale.viewStamps[1] = kStamp - 1;

    Walk(root, 7, 1);
    EXPECT_EQ(Names(), (std::vector<std::string> {"seen"}));
    EXPECT_EQ(seen.viewStamps[7], kStamp);
    EXPECT_NE(stale.viewStamps[7], kStamp);

    // A root the source view did not stamp stops the whole walk.
    records.clear();
    root.viewStamps[1] = kStamp - 1;
    Walk(root, 7, 1);
    EXPECT_TRUE(records.empty());
}

TEST_F(SceneWalkTest, TheReferenceFrustumDecidesTheSize)
{
    SceneNode& root = Node(nullptr, "", {}, 0.0f);
    Node(&root, "leaf", {}, 0.2f);
    // A reference that shrinks everything tenfold drops the leaf in view 9 (size² 0.0012).
    Frustum reference;
    Matrix44 shrink;
    // Scaling the three diagonal entries turns the half extent 0.2 into 0.02, and three times its
    // square is 0.0012.
    shrink.m[0] = shrink.m[5] = shrink.m[10] = 0.1f;
    Frustum::FromMatrices(reference, shrink, Matrix44 {});
    Walk(root, 9, 9, &reference);
    EXPECT_TRUE(records.empty());
    // The same leaf now measures 0.12 against the walk's own frustum and is kept. The list was
    // still empty, so the single record comes from this walk.
    Walk(root, 9, 9);
    EXPECT_EQ(records.size(), 1u);
}

TEST_F(SceneWalkTest, AnOwnerLostDuringTheTestKeepsItsStampButGetsNoRecord)
{
    SceneNode& root = Node(nullptr, "", {}, 0.0f);
    SceneNode& leaf = Node(&root, "leaf", {}, 0.5f);
    acceptAll = [&leaf](std::span<uint8_t>, SceneDrawRecordData&, const Frustum&, int32_t, const BoundingBox&,
                        const OrientedBox&) {
        // This cuts the link while the entity itself lives on in the fixture. The walk must
        // therefore look at the owner again after the callback returns, or it would record an
        // owner the node no longer has.
        leaf.owner = nullptr;
        return true;
    };
    Walk(root, 1, 1);
    EXPECT_TRUE(records.empty());
    // The callback accepted the node, so its stamp stands even though no record followed.
    EXPECT_EQ(leaf.viewStamps[1], kStamp);
}

TEST_F(SceneWalkTest, TheListDoublesFromOneRecord)
{
    SceneNode& root = Node(nullptr, "", {}, 0.0f);
    for (int i = 0; i < 5; ++i)
        Node(&root, "n" + std::to_string(i), {}, 0.5f);
    std::vector<size_t> capacities;
    acceptAll = [&](std::span<uint8_t>, SceneDrawRecordData&, const Frustum&, int32_t, const BoundingBox&,
                    const OrientedBox&) {
        // The capacity is sampled before the current leaf's record is appended, so the first
        // sample is 0.
        capacities.push_back(records.capacity());
        return true;
    };
    Walk(root, 1, 1);
    // The five samples are taken with 0, 1, 2, 3 and 4 records in the list. The fifth append finds
    // four slots full and doubles them to 8. The C++ standard fixes no growth factor for a vector,
    // so these numbers pin the doubling explicitly.
    EXPECT_EQ(capacities, (std::vector<size_t> {0, 1, 2, 4, 4}));
    EXPECT_EQ(records.capacity(), 8u);
}

TEST_F(SceneWalkTest, TheMainTestStoresTheBoxAnswerAsTheVisibilityByte)
{
    SceneRenderState state(nullptr);
    SceneNode& root = Node(nullptr, "", {}, 0.0f);
    SceneNode& inside = Node(&root, "inside", {}, 0.5f);
    SceneNode& partly = Node(&root, "partly", {1.2f, 0, 0}, 0.5f);
    // The walk is built directly because the fixture's helper passes its own callback.
    const SceneWalk walk(records, kStamp, frustum, 1, 1, state.mainVisibility);
    walk.Enter(root);
    EXPECT_EQ(Names(), (std::vector<std::string> {"inside", "partly"}));
    EXPECT_EQ(inside.viewVisibility[1], 1);
    // The box spans 0.7 to 1.7 in x and crosses the frustum's face, which is stored as 2, while a
    // box wholly inside is stored as 1.
    EXPECT_EQ(partly.viewVisibility[1], 2);
}

TEST_F(SceneWalkTest, AnEmptyTestIsAProgrammingError)
{
    SceneNode& root = Node(nullptr, "", {}, 0.0f);
    Node(&root, "leaf", {}, 0.5f);
    acceptAll = nullptr;
    // The death test runs the walk in a child process, so the fixture here survives for TearDown.
    EXPECT_DEATH(Walk(root, 1, 1), "");
}

} // namespace
} // namespace hvn
