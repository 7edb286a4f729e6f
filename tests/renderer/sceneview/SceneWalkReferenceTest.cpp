// Walks of random scene graphs of 10,000 nodes compared with an independent model of the walk's
// rules (tools/scene_walk_reference.py): the owners of the drawable records in their order, and
// the nodes stamped for the view. Every box edge lies half-way between integers and the frusta
// are orthographic, so no box touches a plane and no size meets a view's minimum exactly.

#include "renderer/sceneview/SceneWalk.h"

#include "core/BoundingBox.h"
#include "core/Frustum.h"
#include "core/OrientedBox.h"
#include "scene/SceneEntity.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "scene/ViewWalkQuery.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

class WalkReferenceEntity final : public SceneEntity {
public:
    WalkReferenceEntity(SceneNode& node, int32_t nodeId, bool accepts)
        : SceneEntity(&node, SceneRef {}, 0, 0)
        , id(nodeId)
        , accepts(accepts)
    {
        node.owner = this;
    }
    bool AcceptsViewWalk(const ViewWalkQuery&) override { return accepts; }

    int32_t id;
    bool accepts;
};

// An orthographic view of the box [-1/scale, 1/scale] on every axis.
Frustum WalkReferenceFrustum(float scale)
{
    Matrix44 projection;
    projection.m[0] = scale;
    projection.m[5] = scale;
    projection.m[10] = scale;
    Frustum frustum;
    Frustum::FromMatrices(frustum, Matrix44 {}, projection);
    return frustum;
}

std::vector<int32_t> WalkReferenceInts(const std::string& line)
{
    std::istringstream in(line);
    std::vector<int32_t> values;
    int32_t value = 0;
    while (in >> value)
        values.push_back(value);
    return values;
}

class SceneWalkReferenceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SceneNodePools::Acquire()); }
    void TearDown() override
    {
        entities.clear();
        for (SceneNode* node : nodes)
            SceneNode::Release(node);
        nodes.clear();
        SceneNodePools::Release();
    }

    // A random tree: each node hangs under a random earlier one, with random bounds, group and
    // size bits, an owner three times in four, and a stamp for the source index.
    void BuildTree(std::mt19937& random, size_t count, int32_t frame, int32_t sourceIndex, bool restricted)
    {
        std::uniform_int_distribution<int32_t> centre(-1080, 1080);
        std::uniform_int_distribution<int32_t> half(0, 45);
        for (size_t i = 0; i < count; ++i) {
            nodes.push_back(AllocateSceneNode());
            SceneNode& node = *nodes.back();
            int32_t parent = -1;
            if (i > 0) {
                parent = std::uniform_int_distribution<int32_t>(0, int32_t(i) - 1)(random);
                nodes[size_t(parent)]->AddChild(node);
            }
            parents.push_back(parent);
            const float c[3] = {float(centre(random)), float(centre(random)), float(centre(random))};
            const float h[3] = {float(half(random)) + 0.5f, float(half(random)) + 0.5f, float(half(random)) + 0.5f};
            node.worldBox.min = {c[0] - h[0], c[1] - h[1], c[2] - h[2], 0.0f};
            node.worldBox.max = {c[0] + h[0], c[1] + h[1], c[2] + h[2], BoundingBox::NoRadius};
            OrientedBox box;
            box.centre = {c[0], c[1], c[2], 1.0f};
            box.halfExtents = {h[0], h[1], h[2], 0.0f};
            box.axisX = {1.0f, 0.0f, 0.0f};
            box.axisY = {0.0f, 1.0f, 0.0f};
            box.axisZ = {0.0f, 0.0f, 1.0f};
            node.worldOrientedBox = box;
            if (random() % 4 != 0)
                entities.push_back(std::make_unique<WalkReferenceEntity>(node, int32_t(i), random() % 5 != 0));
            for (int32_t& stamp : node.viewStamps)
                stamp = -1;
            if (restricted)
                node.viewStamps[sourceIndex] = random() % 3 != 0 ? frame : frame - 1;
        }
        // The bits the walk reads, chosen after every child is in place (adding one sets the
        // parent's children bit; the walk-children bit is kept as drawn).
        for (SceneNode* node : nodes) {
            node->ClearFlags(SceneNode::kBoundsDirty | SceneNode::kHasBounds | SceneNode::kWalkChildren
                             | SceneNode::kTestOrientedBox);
            const uint32_t bits = random();
            if (bits % 2 != 0)
                node->SetFlags(SceneNode::kHasBounds);
            if ((bits >> 4) % 8 != 0)
                node->SetFlags(SceneNode::kWalkChildren);
            if ((bits >> 8) % 2 != 0)
                node->SetFlags(SceneNode::kTestOrientedBox);
        }
        // The root is an unbounded group, so that every walk reaches into the tree.
        nodes[0]->ClearFlags(SceneNode::kHasBounds);
        nodes[0]->SetFlags(SceneNode::kWalkChildren);
        if (restricted)
            nodes[0]->viewStamps[sourceIndex] = frame;
    }

    // Writes the tree for the model, runs it and answers its two lines.
    std::vector<std::string> Model(int32_t frame, int32_t viewIndex, int32_t sourceIndex, float scale, float reference,
                                   int32_t walkNumber)
    {
        const std::string tree = ::testing::TempDir() + "scene-walk-tree-" + std::to_string(walkNumber) + ".txt";
        const std::string answer = ::testing::TempDir() + "scene-walk-answer-" + std::to_string(walkNumber) + ".txt";
        {
            std::ofstream out(tree);
            out << frame << ' ' << viewIndex << ' ' << sourceIndex << ' ' << scale << ' ' << reference << '\n';
            for (size_t i = 0; i < nodes.size(); ++i) {
                const SceneNode& node = *nodes[i];
                const auto* owner = static_cast<const WalkReferenceEntity*>(node.owner);
                const BoundingBox& b = node.worldBox;
                const OrientedBox& o = node.worldOrientedBox;
                out << i << ' ' << parents[i] << ' ' << int(node.Flags()) << ' ' << (owner != nullptr ? 1 : 0) << ' '
                    << (owner != nullptr && owner->accepts ? 1 : 0) << ' ' << b.min.x << ' ' << b.min.y << ' ' << b.min.z
                    << ' ' << b.max.x << ' ' << b.max.y << ' ' << b.max.z << ' ' << o.halfExtents.x << ' '
                    << o.halfExtents.y << ' ' << o.halfExtents.z << ' ' << node.viewStamps[sourceIndex] << '\n';
            }
        }
        const std::string command = "python3 " + hvn::test::SourceDir() + "/tools/scene_walk_reference.py " + tree
                                    + " " + answer;
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream in(answer);
        std::vector<std::string> lines(2);
        std::getline(in, lines[0]);
        std::getline(in, lines[1]);
        std::remove(tree.c_str());
        std::remove(answer.c_str());
        return lines;
    }

    std::vector<SceneNode*> nodes;
    std::vector<int32_t> parents;
    std::vector<std::unique_ptr<WalkReferenceEntity>> entities;
};

TEST_F(SceneWalkReferenceTest, RandomTreesWalkAsTheModelWalksThem)
{
    // View index, source index, the view's scale and the reference frustum's (0: none).
    struct Walk {
        int32_t view;
        int32_t source;
        float scale;
        float reference;
    };
    const Walk walks[] = {
        {1, 1, 0.001f, 0.0f}, {0, 0, 0.001f, 0.0f}, {5, 5, 0.001f, 0.0f},
        {2, 1, 0.001f, 0.002f}, {4, 1, 0.001f, 0.0005f}, {7, 6, 0.001f, 0.0f},
    };
    std::mt19937 random(105);
    constexpr int32_t kFrame = 812;
    size_t recordsSeen = 0;
    for (size_t k = 0; k < std::size(walks); ++k) {
        const Walk& w = walks[k];
        SCOPED_TRACE(::testing::Message() << "walk " << k << ": view " << w.view << " source " << w.source);
        TearDown();
        SetUp();
        parents.clear();
        BuildTree(random, 10000, kFrame, w.source, w.view != w.source);
        const Frustum frustum = WalkReferenceFrustum(w.scale);
        const Frustum reference = WalkReferenceFrustum(w.reference > 0.0f ? w.reference : 1.0f);
        // The view's test: the floor of the box's minimum x is not a multiple of 3.
        const SceneVisibilityTest test = [](std::span<uint8_t> visibility, SceneDrawRecordData&, const Frustum&,
                                            int32_t viewIndex, const BoundingBox& box, const OrientedBox&) {
            const int32_t floor = int32_t(std::floor(box.min.x));
            const bool accepted = ((floor % 3) + 3) % 3 != 0;
            visibility[size_t(viewIndex)] = accepted ? 1 : 0;
            return accepted;
        };
        std::vector<SceneDrawRecord> records;
        const SceneWalk walk(records, kFrame, frustum, w.view, w.source, test, w.reference > 0.0f ? &reference : nullptr);
        walk.Enter(*nodes[0]);

        std::vector<int32_t> owners;
        for (const SceneDrawRecord& record : records)
            owners.push_back(static_cast<WalkReferenceEntity*>(record.owner)->id);
        std::vector<int32_t> stamped;
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (nodes[i]->viewStamps[w.view] == kFrame)
                stamped.push_back(int32_t(i));
        }
        const std::vector<std::string> model = Model(kFrame, w.view, w.source, w.scale, w.reference, int32_t(k));
        EXPECT_EQ(owners, WalkReferenceInts(model[0]));
        EXPECT_EQ(stamped, WalkReferenceInts(model[1]));
        EXPECT_GT(owners.size(), 50u) << "the walk reached few drawables";
        recordsSeen += owners.size();
    }
    // The trees give every walk work: records in the thousands across them.
    EXPECT_GT(recordsSeen, 3000u);
}

} // namespace
} // namespace hvn
