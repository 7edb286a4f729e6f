/*
 * Tests the nodes of a scene hierarchy: their cached positions, matrices and boxes, their child
 * lists, and the pools their memory comes from. The fixture takes a hold on the pools before each
 * test and releases the nodes it made before giving that hold up. Tests that need an owner link a
 * probe entity to a node, which steers box queries and records the calls it gets. These entities
 * die before the fixture releases the nodes, so each such test sets the owner back to null first.
 * Small hand-computed cases come first, then random trees checked against glm and a brute-force
 * search, then pool lifetime and tree walks.
 */
#include "scene/SceneNode.h"

#include "core/BucketPool.h"
#include "scene/Scene.h"
#include "scene/SceneEntity.h"
#include "scene/SceneNodePools.h"

#include <gtest/gtest.h>

#define GLM_FORCE_SILENT_WARNINGS
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace hvn {
namespace {

// Holds the node and flag pools for one test, as the renderer does for the client.
class SceneNodeTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs without its hold on the
    // pools.
    void SetUp() override { ASSERT_TRUE(SceneNodePools::Acquire()); }
    void TearDown() override
    {
        // Nodes go back before the hold is dropped, because a pooled node still out would keep the
        // pools alive past the end of the test.
        for (SceneNode* node : nodes)
            SceneNode::Release(node);
        SceneNodePools::Release();
    }

    // Returns a node that the fixture releases in TearDown. The list holds pointers, so the
    // reference stays good when the list grows. A test that wants to release a node itself must
    // call AllocateSceneNode directly or clear the list, or the node would be released twice.
    SceneNode& Make(uint32_t capacity = SceneNode::kDefaultChildCapacity)
    {
        nodes.push_back(AllocateSceneNode(capacity));
        return *nodes.back();
    }

    std::vector<SceneNode*> nodes;
};

// An entity that answers box queries as told and counts what the node asks of it.
class ProbeEntity : public SceneEntity {
public:
    // Links both ways: the entity is built on the node and the node's owner points back at it. The
    // constructor replaces an earlier owner without looking at it, so use one probe for each node.
    ProbeEntity(SceneNode& node, bool acceptsBoxes, float weight = 0.0f, float progress = 1.0f)
        : SceneEntity(&node, SceneRef {}, 0, 0)
        , m_weight(weight)
        , m_progress(progress)
    {
        boxQueryFlag = acceptsBoxes ? 1 : 0;
        node.owner = this;
    }

    float GetLoadWeight() const override { return m_weight; }
    float GetLoadProgress() const override { return m_progress; }
    void SubmitScreenBounds(SceneView*, SceneNode& node) override
    {
        // The matrix state is noted at the moment of the call, since it may change again before
        // the test looks at it.
        visits.push_back(&node);
        matrixWasClean.push_back(!node.HasFlag(SceneNode::kMatrixDirty));
    }
    void SetFrameMark(bool mark) override { frameMark = mark; }

    std::vector<SceneNode*> visits;
    std::vector<bool> matrixWasClean;
    // Starts as true so that a call to SetFrameMark with false leaves a visible change.
    bool frameMark = true;

private:
    float m_weight;
    float m_progress;
};

// The corners are used as given and not sorted, so min must not exceed max on any axis.
BoundingBox Box(Vector3f min, Vector3f max)
{
    BoundingBox box;
    box.min = { min.x, min.y, min.z, 0.0f };
    box.max = { max.x, max.y, max.z, BoundingBox::NoRadius };
    return box;
}

// The axis must have unit length, or the result is not a unit quaternion. The components are x, y,
// z, then w. A quarter turn about y has a half angle of 45 degrees and gives about (0, 0.707, 0,
// 0.707).
Quaternion AxisAngle(Vector3f axis, float angle)
{
    const float s = std::sin(angle * 0.5f);
    return { axis.x * s, axis.y * s, axis.z * s, std::cos(angle * 0.5f) };
}

// The cases share one fixture, so the nodes of earlier cases stay allocated until the end. An
// ASSERT inside a case returns from that lambda only, and the loop goes on with the next case.
TEST_F(SceneNodeTest, TheBehavioursOfTheHierarchyOneCaseEach)
{
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"a fresh node has a zero world matrix until the first update gives the identity", [&] {
             SceneNode& node = Make();
             EXPECT_EQ(node.Flags(), SceneNode::kInitialFlags | SceneNode::kWalkChildren);
             // Code that reads worldMatrix directly gets zeros until UpdateWorldMatrix has run
             // once, so it should go through the update.
             for (float value : node.worldMatrix.m)
                 EXPECT_EQ(value, 0.0f);
             EXPECT_EQ(node.UpdateWorldMatrix(), Matrix44 {});
             EXPECT_FALSE(node.HasFlag(SceneNode::kMatrixDirty | SceneNode::kRotationScaleDirty));
         }},
        {"a child under a turned parent sums positions while its matrix turns", [&] {
             SceneNode& parent = Make();
             SceneNode& child = Make();
             parent.SetLocalPosition({100, 0, 0});
             parent.SetRotation(AxisAngle({0, 1, 0}, std::numbers::pi_v<float> / 2));
             parent.AddChild(child);
             child.SetLocalPosition({10, 0, 0});
             // GetWorldPosition adds the positions, 100 + 10 = 110, and ignores the parent's turn.
             // The matrix below puts the same child at (100, 0, -10), so the two are not
             // interchangeable under a turned parent.
             EXPECT_EQ(child.GetWorldPosition(), (Vector3f {110, 0, 0}));
             const Matrix44& m = child.UpdateWorldMatrix();
             // (10, 0, 0) turned a quarter about y is (0, 0, -10), then moved to the parent.
             EXPECT_NEAR(m.At(3, 0), 100.0f, 1e-4f);
             EXPECT_NEAR(m.At(3, 2), -10.0f, 1e-4f);
             // Rows 0 and 2 are the child's x and z axes in the world. The quarter turn about y
             // sends x to (0, 0, -1) and z to (1, 0, 0).
             EXPECT_NEAR(m.At(0, 2), -1.0f, 1e-6f);
             EXPECT_NEAR(m.At(2, 0), 1.0f, 1e-6f);
         }},
        {"a scaled and turned child under a parent at the origin takes its own axes", [&] {
             SceneNode& parent = Make();
             SceneNode& child = Make();
             parent.AddChild(child);
             child.SetLocalPosition({10, 20, 30});
             child.SetScale({2, 3, 4});
             child.SetRotation(AxisAngle({0, 1, 0}, std::numbers::pi_v<float> / 2));
             const Matrix44& m = child.UpdateWorldMatrix();
             // Row 0 is x scaled by 2, then turned a quarter about y: (0, 0, -2).
             EXPECT_NEAR(m.At(0, 0), 0.0f, 1e-6f);
             EXPECT_NEAR(m.At(0, 2), -2.0f, 1e-6f);
             EXPECT_NEAR(m.At(1, 1), 3.0f, 1e-6f);
             EXPECT_NEAR(m.At(2, 0), 4.0f, 1e-6f);
             // The translation can be compared exactly because the parent at the origin adds
             // nothing to it, while the turned axes go through sine and cosine and need a
             // tolerance.
             EXPECT_EQ(m.At(3, 0), 10.0f);
             EXPECT_EQ(m.At(3, 2), 30.0f);
             // Back to unit scale and unturned: the axes are the identity again.
             child.SetScale({1, 1, 1});
             child.SetRotation(Quaternion {});
             const Matrix44& plain = child.UpdateWorldMatrix();
             Matrix44 expected;
             // Elements 12 to 14 are row 3, the translation, the same values that At(3, 0) to
             // At(3, 2) return.
             expected.m[12] = 10.0f;
             expected.m[13] = 20.0f;
             expected.m[14] = 30.0f;
             EXPECT_EQ(plain, expected);
         }},
        {"plain axes built once then scaled on one axis, and a turn by the negated unit quaternion", [&] {
             SceneNode& node = Make();
             node.SetLocalPosition({5, 6, 7});
             Matrix44 expected;
             expected.m[12] = 5.0f;
             expected.m[13] = 6.0f;
             expected.m[14] = 7.0f;
             EXPECT_EQ(node.UpdateWorldMatrix(), expected);
             // The plain axes found before must not outlive the scale.
             node.SetScale({1, 1, 2});
             Matrix44 scaled = expected;
             // Element 10 is row 2, column 2, so a scale of 2 on z changes this one value and
             // nothing else.
             scaled.m[10] = 2.0f;
             EXPECT_EQ(node.UpdateWorldMatrix(), scaled);
             // Negated, the unit quaternion is no turn at all: its matrix is the identity exactly.
             node.SetScale({1, 1, 1});
             node.SetRotation(Quaternion {0.0f, 0.0f, 0.0f, -1.0f});
             EXPECT_EQ(node.UpdateWorldMatrix(), expected);
         }},
        {"a turn undone, then a scale alone: the matrix keeps nothing of the turn", [&] {
             SceneNode& node = Make();
             node.SetLocalPosition({5, 6, 7});
             node.SetRotation(AxisAngle({0, 1, 0}, std::numbers::pi_v<float> / 2));
             // This confirms that the turn really reached the off-diagonal elements. Without it
             // the checks below could pass on a matrix that had never held a turn.
             ASSERT_NEAR(node.UpdateWorldMatrix().At(0, 2), -1.0f, 1e-6f);
             node.SetRotation(Quaternion {});
             Matrix44 expected;
             expected.m[12] = 5.0f;
             expected.m[13] = 6.0f;
             expected.m[14] = 7.0f;
             EXPECT_EQ(node.UpdateWorldMatrix(), expected);
             // Only element 0 may change now. A shortcut that writes just the diagonal for an
             // unturned node would fail here if the -1 of the earlier turn were still in row 0.
             node.SetScale({2, 1, 1});
             expected.m[0] = 2.0f;
             EXPECT_EQ(node.UpdateWorldMatrix(), expected);
         }},
        {"reading the world position dirties the matrix", [&] {
             SceneNode& node = Make();
             node.UpdateWorldMatrix();
             node.Translate({1, 2, 3});
             // The matrix is rebuilt after the move, so the dirty flag seen further down can only
             // come from reading the position.
             node.UpdateWorldMatrix();
             ASSERT_FALSE(node.HasFlag(SceneNode::kMatrixDirty));
             EXPECT_EQ(node.GetWorldPosition(), (Vector3f {1, 2, 3}));
             // Code that needs a clean matrix must therefore call UpdateWorldMatrix after reading
             // the position, not before.
             EXPECT_TRUE(node.HasFlag(SceneNode::kMatrixDirty));
             EXPECT_FALSE(node.HasFlag(SceneNode::kWorldPositionDirty));
         }},
        {"the ninth child takes 16 slots and the seventeenth 32, in order", [&] {
             SceneNode& parent = Make();
             std::vector<SceneNode*> children;
             for (int i = 0; i < 17; ++i) {
                 children.push_back(&Make(0));
                 parent.AddChild(*children.back());
                 // With i counted from 0, the eighth child (i = 7) still fits the 8 inline slots.
                 // The ninth (i = 8) moves the list out to 16 slots, and the seventeenth (i = 16)
                 // moves it again to 32.
                 const uint32_t expected = i < 8 ? 8 : (i < 16 ? 16 : 32);
                 EXPECT_EQ(parent.ChildCapacity(), expected) << i;
                 EXPECT_EQ(parent.ChildrenAreInline(), i < 8) << i;
             }
             // Compares the whole list, so a child lost, repeated or reordered by either growth
             // step shows up.
             EXPECT_EQ(std::vector<SceneNode*>(parent.Children().begin(), parent.Children().end()), children);
         }},
        {"a capacity above the inline slots is taken at once", [&] {
             SceneNode& parent = Make(40);
             // The requested 40 is used as it is, not rounded up to the next doubling of 8, which
             // would be 64.
             EXPECT_EQ(parent.ChildCapacity(), 40u);
             EXPECT_FALSE(parent.ChildrenAreInline());
         }},
        {"removing the first of three leaves the third then the second", [&] {
             SceneNode& parent = Make();
             SceneNode& a = Make();
             SceneNode& b = Make();
             SceneNode& c = Make();
             parent.AddChild(a);
             parent.AddChild(b);
             parent.AddChild(c);
             parent.RemoveChild(a);
             ASSERT_EQ(parent.ChildCount(), 2u);
             // The last child fills the gap, so [a, b, c] becomes [c, b]. An index into the list,
             // or a loop running over it, does not stay valid across a removal.
             EXPECT_EQ(parent.Child(0), &c);
             EXPECT_EQ(parent.Child(1), &b);
             EXPECT_EQ(a.parent, nullptr);
             EXPECT_TRUE(parent.HasFlag(SceneNode::kHasChildren));
         }},
        {"removing from an empty list clears HasChildren and the parent", [&] {
             SceneNode& parent = Make();
             SceneNode& child = Make();
             // The flag and the parent link are set by hand to get a state AddChild does not
             // leave: a child that names a parent whose list is empty.
             parent.SetFlags(SceneNode::kHasChildren);
             child.parent = &parent;
             // The matrix is brought up to date first, so the removal has to mark the child again
             // for the check on kReparented to pass.
             child.UpdateWorldMatrix();
             parent.RemoveChild(child);
             EXPECT_FALSE(parent.HasFlag(SceneNode::kHasChildren));
             EXPECT_EQ(child.parent, nullptr);
             EXPECT_TRUE(child.HasFlag(SceneNode::kReparented));
         }},
        {"removing an absent child leaves the list alone", [&] {
             SceneNode& parent = Make();
             SceneNode& kept = Make();
             SceneNode& stranger = Make();
             parent.AddChild(kept);
             // The stranger was never added. A removal that took out the last entry without first
             // finding the child would drop the kept one here.
             parent.RemoveChild(stranger);
             ASSERT_EQ(parent.ChildCount(), 1u);
             EXPECT_EQ(parent.Child(0), &kept);
             EXPECT_EQ(kept.parent, &parent);
             EXPECT_TRUE(parent.HasFlag(SceneNode::kHasChildren));
         }},
        {"a query box touching one face intersects", [&] {
             SceneNode& node = Make();
             ProbeEntity entity(node, true);
             node.SetLocalBounds(Box({0, 0, 0}, {1, 1, 1}));
             // Touching counts as overlap: the node's box ends at x = 1 and the query starts at x
             // = 1. Moving the query to 1.001 leaves a gap on x and the answer turns false.
             EXPECT_TRUE(node.AnyIntersects(Box({1, 0, 0}, {2, 1, 1})));
             EXPECT_FALSE(node.AnyIntersects(Box({1.001f, 0, 0}, {2, 1, 1})));
             // The probe dies when this case returns but the node lives on until TearDown, so the
             // pointer must not be left behind.
             node.owner = nullptr;
         }},
        {"a node whose owner refuses is skipped but its children are asked", [&] {
             SceneNode& parent = Make();
             SceneNode& child = Make();
             ProbeEntity refuses(parent, false);
             ProbeEntity accepts(child, true);
             parent.SetLocalBounds(Box({0, 0, 0}, {10, 10, 10}));
             parent.AddChild(child);
             // The parent's box spans 0 to 10 and holds the whole query, so only the owner's
             // refusal can make this false. The child accepts but has no bounds yet.
             EXPECT_FALSE(parent.AnyIntersects(Box({1, 1, 1}, {2, 2, 2})));
             child.SetLocalBounds(Box({1, 1, 1}, {3, 3, 3}));
             // The child's box, 1 to 3, now covers the query, which shows that a refusal does not
             // cut off the nodes below.
             EXPECT_TRUE(parent.AnyIntersects(Box({1, 1, 1}, {2, 2, 2})));
             parent.owner = nullptr;
             child.owner = nullptr;
         }},
        {"merging without HasChildren changes nothing", [&] {
             SceneNode& node = Make();
             node.SetLocalBounds(Box({0, 0, 0}, {1, 1, 1}));
             node.UpdateWorldBounds();
             node.UpdateWorldMatrix();
             // The flags are copied after both updates, so a later difference can only come from
             // the merge.
             const uint8_t before = node.Flags();
             node.MergeChildBounds(true);
             EXPECT_EQ(node.Flags(), before);
             EXPECT_EQ(node.localBox.max.x, 1.0f);
         }},
        {"merging children without bounds keeps the box but marks 0x47", [&] {
             SceneNode& parent = Make();
             SceneNode& child = Make();
             parent.AddChild(child);
             parent.UpdateWorldBounds();
             child.UpdateWorldMatrix();
             // Reading the position marks the matrix dirty again, so a second update has to follow
             // to leave the child up to date before the merge.
             child.GetWorldPosition();
             child.UpdateWorldMatrix();
             parent.UpdateWorldMatrix();
             parent.MergeChildBounds(false);
             EXPECT_TRUE(parent.localBox.IsEmpty());
             // Both nodes are marked even though the box did not grow, so a merge costs a later
             // recompute whether or not it found any bounds.
             EXPECT_EQ(parent.Flags() & SceneNode::kReparented, SceneNode::kReparented);
             EXPECT_EQ(child.Flags() & SceneNode::kReparented, SceneNode::kReparented);
         }},
        {"merging grows the box by each child's box at its position, recursively", [&] {
             SceneNode& root = Make();
             SceneNode& mid = Make();
             SceneNode& leaf = Make();
             root.AddChild(mid);
             mid.AddChild(leaf);
             mid.SetLocalPosition({10, 0, 0});
             mid.SetLocalBounds(Box({0, 0, 0}, {1, 1, 1}));
             leaf.SetLocalPosition({0, 5, 0});
             leaf.SetLocalBounds(Box({0, 0, 0}, {2, 2, 2}));
             // Leaf has to be merged into mid before mid is merged into root. In the other order
             // root would get mid's old box and end at y = 1 instead of 7.
             root.MergeChildBounds(true);
             // mid grows to hold the leaf at (0, 5, 0): up to (2, 7, 2); root holds mid at x + 10.
             EXPECT_EQ(mid.localBox.max.y, 7.0f);
             EXPECT_EQ(root.localBox.min.x, 10.0f);
             EXPECT_EQ(root.localBox.max.x, 12.0f);
             EXPECT_EQ(root.localBox.max.y, 7.0f);
             // The merge fills the box without setting kHasBounds, so a clear flag does not mean
             // that the box is empty.
             EXPECT_FALSE(root.HasFlag(SceneNode::kHasBounds));
         }},
        {"capacity 0 gives a leaf that does not walk its children", [&] {
             SceneNode& leaf = Make(0);
             EXPECT_EQ(leaf.Flags(), SceneNode::kInitialFlags);
             // Asking for no children still leaves the inline slots in place. What capacity 0
             // takes away is the kWalkChildren flag.
             EXPECT_EQ(leaf.ChildCapacity(), SceneNode::kInlineChildren);
             EXPECT_TRUE(leaf.ChildrenAreInline());
         }},
        {"clearing a subtree empties every list and parent, keeping HasChildren", [&] {
             SceneNode& root = Make();
             SceneNode& mid = Make();
             SceneNode& leaf = Make();
             root.AddChild(mid);
             mid.AddChild(leaf);
             root.ClearSubtree();
             EXPECT_EQ(root.ChildCount(), 0u);
             EXPECT_EQ(mid.ChildCount(), 0u);
             EXPECT_EQ(mid.parent, nullptr);
             EXPECT_EQ(leaf.parent, nullptr);
             // After a clear the flag is still set on a node with an empty list, so use ChildCount
             // to learn whether there are children.
             EXPECT_TRUE(mid.HasFlag(SceneNode::kHasChildren));
         }},
        {"load progress weighs the owners of the whole subtree", [&] {
             SceneNode& root = Make();
             SceneNode& a = Make(0);
             SceneNode& b = Make();
             SceneNode& c = Make();
             root.AddChild(a);
             root.AddChild(b);
             b.AddChild(c);
             // Progress is summed below b even with this flag cleared, as the weight of c in the
             // totals shows.
             b.ClearFlags(SceneNode::kWalkChildren);
             ProbeEntity ea(a, false, 1.0f, 0.5f);
             ProbeEntity eb(b, false, 0.0f, 0.0f);
             ProbeEntity ec(c, false, 10.0f, 0.25f);
             float weight = 0.0f, progress = 0.0f;
             // The totals are built up in the two arguments, so they must start at zero. The
             // weights give 1 + 0 + 10 = 11, and weight times progress gives 0.5 + 0 + 2.5 = 3.
             // Root has no owner and adds nothing.
             root.AccumulateLoadProgress(weight, progress);
             EXPECT_EQ(weight, 11.0f);
             EXPECT_EQ(progress, 3.0f);
             a.owner = b.owner = c.owner = nullptr;
         }},
    };
    for (const Case& c : cases) {
        // Puts the case's name into any failure message raised while it runs.
        SCOPED_TRACE(c.name);
        c.run();
    }
}

// glm keeps column vectors; its matrix memory holds column i where ours holds row i, so the
// same 16 floats describe the same transform in both.
glm::mat4 ToGlm(const Matrix44& m)
{
    return glm::make_mat4(m.m);
}

// Each round builds 40 nodes with random transforms, checks them all, compares overlap queries
// with a plain search, then moves one node and checks again. The engine has a fixed seed, so a
// failing round comes back on the next run of the same build.
TEST_F(SceneNodeTest, RandomHierarchiesMatchGlmProductsBoxesAndABruteForceOverlapQuery)
{
    std::mt19937 random(77);
    auto uniform = [&](float low, float high) { return std::uniform_real_distribution<float>(low, high)(random); };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // Hides the fixture's list of the same name. Make still adds to the fixture's list, which
        // owns the nodes; this one only gives the nodes of the current round the indices 0 to 39.
        std::vector<SceneNode*> nodes;
        std::vector<int> parents;
        std::vector<int> depths;
        std::vector<std::unique_ptr<ProbeEntity>> entities;
        const int count = 40;
        for (int i = 0; i < count; ++i) {
            SceneNode& node = Make();
            int parent = -1;
            if (i > 0) {
                do {
                    // A parent is an earlier node or -1 for a root, so parents always come before
                    // their children in the lists. A parent must have a depth below 5, which keeps
                    // the trees to at most six levels.
                    parent = std::uniform_int_distribution<int>(-1, i - 1)(random);
                } while (parent >= 0 && depths[size_t(parent)] >= 5);
            }
            node.SetLocalPosition({uniform(-100, 100), uniform(-100, 100), uniform(-100, 100)});
            Quaternion q = AxisAngle(Vector3f::Normalized({uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)}),
                                     uniform(-3.0f, 3.0f));
            node.SetRotation(q);
            // Unequal scales combined with turns shear the axes further down the chain, so the
            // full matrix product is put to the test and not just separate scale, turn and
            // position.
            node.SetScale({uniform(0.5f, 2.0f), uniform(0.5f, 2.0f), uniform(0.5f, 2.0f)});
            // Each low corner is at most 0 and each high corner at least 0, so the box is never
            // inverted.
            node.SetLocalBounds(Box({uniform(-5, 0), uniform(-5, 0), uniform(-5, 0)}, {uniform(0, 5), uniform(0, 5), uniform(0, 5)}));
            entities.push_back(std::make_unique<ProbeEntity>(node, uniform(0, 1) < 0.7f));
            if (parent >= 0)
                nodes[size_t(parent)]->AddChild(node);
            nodes.push_back(&node);
            parents.push_back(parent);
            depths.push_back(parent >= 0 ? depths[size_t(parent)] + 1 : 0);
        }
        // Besides comparing, this leaves the matrix and bounds of every node up to date. The
        // dirty-flag check after the move depends on that.
        auto checkAll = [&] {
            // The reference chain runs in double precision; each row of ours must match within
            // 1e-5 of that row's largest element (scales multiply down the chain).
            std::vector<glm::dmat4> worlds(static_cast<size_t>(count));
            for (int i = 0; i < count; ++i) {
                SceneNode& node = *nodes[size_t(i)];
                // The glm constructor takes w first, while ours keeps it last.
                const glm::dquat q(node.rotation.w, node.rotation.x, node.rotation.y, node.rotation.z);
                // With column vectors the rightmost factor acts first: scale, then turn, then
                // move. The parent's matrix goes on the left for the same reason.
                const glm::dmat4 local = glm::translate(glm::dmat4(1.0), glm::dvec3(node.localPosition.x, node.localPosition.y, node.localPosition.z))
                                         * glm::mat4_cast(q)
                                         * glm::scale(glm::dmat4(1.0), glm::dvec3(node.scale.x, node.scale.y, node.scale.z));
                // The parent's index is smaller than i, so its entry is already filled in and one
                // pass is enough.
                worlds[size_t(i)] = parents[size_t(i)] >= 0 ? worlds[size_t(parents[size_t(i)])] * local : local;
                const glm::mat4 ours = ToGlm(node.UpdateWorldMatrix());
                for (int c = 0; c < 4; ++c) {
                    // Starting at 1 keeps the tolerance from falling below 1e-5. A row whose
                    // largest element is 300 is allowed 3e-3.
                    double largest = 1.0;
                    for (int r = 0; r < 4; ++r)
                        largest = std::max(largest, std::fabs(worlds[size_t(i)][c][r]));
                    for (int r = 0; r < 4; ++r)
                        ASSERT_NEAR(ours[c][r], worlds[size_t(i)][c][r], 1e-5 * largest) << i << " " << c << r;
                }
                // The world box is the box of the eight transformed corners.
                BoundingBox expected = BoundingBox::Empty();
                for (unsigned k = 0; k < 8; ++k) {
                    const Vector3f corner = BoundingBox::Corner(node.localBox, k);
                    const glm::dvec4 p = worlds[size_t(i)] * glm::dvec4(corner.x, corner.y, corner.z, 1.0);
                    BoundingBox::AddPoint(expected, {float(p.x), float(p.y), float(p.z)});
                }
                const BoundingBox& box = node.GetWorldBounds();
                // The tolerance grows with the distance from the origin: a high corner at (100,
                // -50, 20) allows 170 * 1e-4 = 0.017.
                const float tolerance = 1e-4f * std::max(1.0f, std::fabs(expected.max.x) + std::fabs(expected.max.y) + std::fabs(expected.max.z));
                for (int axis = 0; axis < 3; ++axis) {
                    EXPECT_NEAR((&box.min.x)[axis], (&expected.min.x)[axis], tolerance) << i << " axis " << axis;
                    EXPECT_NEAR((&box.max.x)[axis], (&expected.max.x)[axis], tolerance) << i << " axis " << axis;
                }
            }
        };
        checkAll();
        // The overlap query against a brute-force walk of every accepting node in the subtree.
        for (int q = 0; q < 30; ++q) {
            const Vector3f at {uniform(-300, 300), uniform(-300, 300), uniform(-300, 300)};
            // The extents are at least 1 on each axis, so the query box is never inverted.
            const BoundingBox query = Box(at, at + Vector3f {uniform(1, 60), uniform(1, 60), uniform(1, 60)});
            const int start = std::uniform_int_distribution<int>(0, count - 1)(random);
            bool expected = false;
            for (int i = 0; i < count; ++i) {
                int up = i;
                // Climbs from node i until it meets start or passes a root and becomes -1. Start
                // meets itself at once, so it counts as part of its own subtree.
                while (up >= 0 && up != start)
                    up = parents[size_t(up)];
                // Only this node is left out when its owner refuses. Its descendants are judged in
                // their own turns of the loop.
                if (up != start || !entities[size_t(i)]->boxQueryFlag)
                    continue;
                const BoundingBox& b = nodes[size_t(i)]->GetWorldBounds();
                // Two boxes are apart if there is a gap on at least one axis. The comparisons are
                // strict, so touching faces count as overlap, as they do in AnyIntersects.
                expected = expected || !(b.min.x > query.max.x || query.min.x > b.max.x || b.min.y > query.max.y
                                         || query.min.y > b.max.y || b.min.z > query.max.z || query.min.z > b.max.z);
            }
            EXPECT_EQ(nodes[size_t(start)]->AnyIntersects(query), expected) << q;
        }
        // Only the moved subtree recomputes: a poisoned matrix outside it survives a read.
        const int moved = std::uniform_int_distribution<int>(0, count - 1)(random);
        nodes[size_t(moved)]->Translate({uniform(-50, 50), 0, uniform(-50, 50)});
        for (int i = 0; i < count; ++i) {
            int up = i;
            while (up >= 0 && up != moved)
                up = parents[size_t(up)];
            const bool inSubtree = up == moved;
            // The move has to mark the whole subtree at once: the flags are checked here before
            // anything reads the nodes again.
            EXPECT_EQ(nodes[size_t(i)]->HasFlag(SceneNode::kMatrixDirty), inSubtree) << i;
            if (!inSubtree) {
                // Element 15 is 1 in a matrix that has been computed, so a recompute would wipe
                // out this odd value. Finding it again proves that the cached matrix was returned.
                nodes[size_t(i)]->worldMatrix.m[15] = 12345.0f;
                EXPECT_EQ(nodes[size_t(i)]->UpdateWorldMatrix().m[15], 12345.0f) << i;
                // Restored because checkAll compares this element too, and nothing would recompute
                // it for a node that is still clean.
                nodes[size_t(i)]->worldMatrix.m[15] = 1.0f;
            }
        }
        checkAll();
        // The probes die at the end of the round, while the nodes stay in the fixture's list until
        // TearDown.
        for (SceneNode* node : nodes)
            node->owner = nullptr;
    }
}

TEST_F(SceneNodeTest, NodesBeyondThePoolAndWithoutAFlagBucketBehaveAlike)
{
    BucketPool* nodePool = SceneNodePools::NodePool();
    BucketPool* flagPool = SceneNodePools::FlagPool();
    ASSERT_NE(nodePool, nullptr);
    ASSERT_NE(flagPool, nullptr);
    // The counter is compared with its earlier value, so the check below does not need it to start
    // from zero.
    const uint64_t heapBefore = nodePool->heapAllocations;
    // Fill both pools; the last nodes come from the heap and keep their own flag byte.
    for (uint64_t i = 0; i < SceneNodePools::kNodeBuckets; ++i)
        Make();
    // These counts come out right only if both pools were empty at the start of the test.
    EXPECT_EQ(nodePool->usedCount, SceneNodePools::kNodeBuckets);
    EXPECT_EQ(flagPool->usedCount, SceneNodePools::kFlagBuckets);
    SceneNode& extra = Make();
    EXPECT_GT(nodePool->heapAllocations, heapBefore);
    EXPECT_FALSE(nodePool->OwnsBucketAddress(&extra));
    EXPECT_TRUE(extra.UsesOwnFlagByte());
    EXPECT_EQ(flagPool->usedCount, SceneNodePools::kFlagBuckets) << "no one-byte heap block for the flags";
    // The first node was made while flag buckets were still free, so it uses one.
    EXPECT_FALSE(nodes.front()->UsesOwnFlagByte());

    // The extra node works as a parent and a child like any other.
    SceneNode& pooled = *nodes.front();
    extra.SetLocalPosition({5, 0, 0});
    extra.AddChild(pooled);
    pooled.SetLocalPosition({1, 0, 0});
    EXPECT_EQ(pooled.GetWorldPosition(), (Vector3f {6, 0, 0}));
    EXPECT_EQ(pooled.UpdateWorldMatrix().At(3, 0), 6.0f);
    // This node has no parent, and Detach marks it as reparented all the same.
    extra.Detach();
    EXPECT_EQ(extra.Flags() & SceneNode::kReparented, SceneNode::kReparented);
    extra.RemoveChild(pooled);

    // Releasing everything gives every bucket and heap block back.
    for (SceneNode* node : nodes)
        SceneNode::Release(node);
    // The nodes are already released; without this TearDown would release them a second time.
    nodes.clear();
    EXPECT_EQ(nodePool->usedCount, 0u);
    EXPECT_EQ(flagPool->usedCount, 0u);
    EXPECT_EQ(nodePool->heapBlocks.Count(), 0u);
}

TEST_F(SceneNodeTest, ReleasingANodeThatStillHasAParentTakesItOutOfTheParent)
{
    SceneNode& parent = Make();
    // Allocated outside Make because the test releases it itself.
    SceneNode* child = AllocateSceneNode();
    SceneNode& grandchild = Make();
    parent.AddChild(*child);
    child->AddChild(grandchild);
    // The release has to undo the links on both sides: the parent drops the child, and the
    // grandchild loses its parent pointer instead of keeping one to a released node.
    SceneNode::Release(child);
    EXPECT_EQ(parent.ChildCount(), 0u);
    EXPECT_FALSE(parent.HasFlag(SceneNode::kHasChildren));
    EXPECT_EQ(grandchild.parent, nullptr);
    // A null node is accepted; the check is simply that the call returns.
    SceneNode::Release(nullptr);
}

TEST_F(SceneNodeTest, NodesWithoutPoolsComeFromTheHeap)
{
    // Gives up the hold taken in SetUp. The assert that follows stops the test if something else
    // still keeps the pools alive.
    SceneNodePools::Release();
    ASSERT_EQ(SceneNodePools::NodePool(), nullptr);
    SceneNode* node = AllocateSceneNode();
    EXPECT_TRUE(node->UsesOwnFlagByte());
    node->SetLocalPosition({1, 2, 3});
    EXPECT_EQ(node->GetWorldPosition(), (Vector3f {1, 2, 3}));
    // Released after the pools are back: it still goes to the heap it came from.
    ASSERT_TRUE(SceneNodePools::Acquire());
    SceneNode::Release(node);
    // The count staying at zero shows that a heap node was not handed to the new pool as if it
    // were one of its buckets.
    EXPECT_EQ(SceneNodePools::NodePool()->usedCount, 0u);
    ASSERT_TRUE(SceneNodePools::Acquire());
}

// Nodes still out when the last holder lets go (an entity a script kept past the shutdown)
// keep the pools: the parent and child links stay readable, the nodes go back into their
// buckets, and the pools end with the last of them. A heap node made meanwhile does not keep them.
TEST_F(SceneNodeTest, ThePoolsWaitForTheirLastNodeAfterTheLastHolder)
{
    // Later counts are taken relative to this one, so nodes still out from elsewhere do not upset
    // them.
    const int64_t before = SceneNodePools::NodesOut();
    SceneNode* parent = AllocateSceneNode();
    SceneNode* child = AllocateSceneNode();
    parent->AddChild(*child);
    ASSERT_EQ(SceneNodePools::NodesOut(), before + 2);
    // Kept so the checks can tell the same pool still being there from a new one made in its
    // place.
    BucketPool* pool = SceneNodePools::NodePool();
    ASSERT_NE(pool, nullptr);
    ASSERT_TRUE(pool->OwnsBucketAddress(child));
    // Every holder lets go (the fixture's, and any an earlier test of the process left).
    const int32_t holders = SceneNodePools::Holders();
    ASSERT_GE(holders, 1);
    for (int32_t i = 0; i < holders; ++i)
        SceneNodePools::Release();
    ASSERT_EQ(SceneNodePools::Holders(), 0);
    EXPECT_EQ(SceneNodePools::NodePool(), pool) << "nodes are still out";
    ASSERT_NE(SceneNodePools::FlagPool(), nullptr);

    // Releasing the child also edits the parent's list, so the parent's memory must still be
    // readable with no holder left.
    SceneNode::Release(child);
    EXPECT_EQ(parent->ChildCount(), 0u) << "the child left its parent";
    EXPECT_EQ(SceneNodePools::NodesOut(), before + 1);
    EXPECT_EQ(SceneNodePools::NodePool(), pool);
    // The pools can end here only if these two nodes were the last ones out. If others were out at
    // the start, only the counts can be checked.
    if (before == 0) {
        SceneNode::Release(parent);
        EXPECT_EQ(SceneNodePools::NodePool(), nullptr) << "the last node ended the pools";
        EXPECT_EQ(SceneNodePools::FlagPool(), nullptr);
        SceneNode* loose = AllocateSceneNode();
        EXPECT_EQ(SceneNodePools::NodesOut(), 0) << "a heap node holds nothing of the pools";
        SceneNode::Release(loose);
    } else {
        SceneNode::Release(parent);
    }
    EXPECT_EQ(SceneNodePools::NodesOut(), before);
    // Takes back as many holds as were dropped, so that the Release in TearDown has one to give up
    // and the count is as it was before.
    for (int32_t i = 0; i < holders; ++i)
        ASSERT_TRUE(SceneNodePools::Acquire());
}

TEST_F(SceneNodeTest, VisitAttachedWalksOneScenesEntitiesInOrderWithFreshMatrices)
{
    SceneNode& root = Make();
    SceneNode& a = Make();
    SceneNode& b = Make();
    SceneNode& hidden = Make();
    SceneNode& other = Make();
    SceneNode& bare = Make();
    SceneNode& underBare = Make();
    for (SceneNode* node : {&root, &a, &b, &hidden, &bare, &underBare})
        node->sceneTag = 3;
    other.sceneTag = 4;
    root.AddChild(a);
    root.AddChild(other);
    root.AddChild(bare);
    root.AddChild(b);
    bare.AddChild(underBare);
    a.AddChild(hidden);
    // Keeps hidden out of the walk although it carries the right scene tag and has an owner.
    a.ClearFlags(SceneNode::kWalkChildren);
    std::vector<SceneNode*> visits;
    ProbeEntity ea(a, false), eb(b, false), eh(hidden, false), eo(other, false), eu(underBare, false);
    SceneNode::VisitAttached(nullptr, 3, &root);
    EXPECT_EQ(ea.visits, (std::vector<SceneNode*> {&a}));
    EXPECT_EQ(eb.visits, (std::vector<SceneNode*> {&b}));
    EXPECT_EQ(eu.visits, (std::vector<SceneNode*> {&underBare})) << "a node without an entity is still walked";
    EXPECT_TRUE(eh.visits.empty()) << "a node without WalkChildren keeps its children out";
    EXPECT_TRUE(eo.visits.empty()) << "another scene's node is not visited";
    // The walk must bring the matrix up to date before it calls the entity; no update is made by
    // the test itself.
    EXPECT_EQ(ea.matrixWasClean, (std::vector<bool> {true}));
    // Root carries tag 3, so a walk for scene 4 must not reach a, and a null root must be
    // accepted. The count of one visit below covers both calls.
    SceneNode::VisitAttached(nullptr, 4, &root);
    SceneNode::VisitAttached(nullptr, 3, nullptr);
    EXPECT_EQ(ea.visits.size(), 1u);
    for (SceneNode* node : {&a, &b, &hidden, &other, &underBare})
        node->owner = nullptr;
}

TEST_F(SceneNodeTest, ClearFrameMarksReachesEveryOwnerBelow)
{
    SceneNode& root = Make();
    SceneNode& child = Make(0);
    root.AddChild(child);
    // Unlike VisitAttached, clearing the marks does not stop at a node without this flag, so the
    // child's owner must still be reached.
    root.ClearFlags(SceneNode::kWalkChildren);
    ProbeEntity er(root, false), ec(child, false);
    root.ClearFrameMarks();
    EXPECT_FALSE(er.frameMark);
    EXPECT_FALSE(ec.frameMark);
    root.owner = child.owner = nullptr;
}

}
}
