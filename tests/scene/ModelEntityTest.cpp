// Path models: the point records' storage and release, and followers standing on their points.
#include "core/HeapShared.h"
#include "models/Model.h"
#include "scene/ModelEntity.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"
#include "GroundSceneFixture.h"
#include "WorldEntityTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace hvn {
namespace {

class FakeServices final : public FakeWorldServices<WorldEntityServices> {};

class ModelEntityTest : public OneSceneFixture {
protected:
    // Points lie 512 apart along x, so point 1 is at x = 512 and point 3 at 1536. The root gains
    // one child for the path itself, plus one per point when withNodes is set; otherwise each
    // point is left without a node. The path gets no services, so these tests only use its storage
    // and ids.
    std::unique_ptr<ModelEntity> Path(size_t points, bool withNodes)
    {
        SceneNode* node = Node();
        scene->Root()->AddChild(*node);
        auto path = std::make_unique<ModelEntity>(node, scene, 0, nullptr);
        for (size_t i = 0; i < points; ++i) {
            ModelPathPoint point;
            point.position = {float(i) * 512.0f, 0.0f, 0.0f};
            if (withNodes) {
                point.node = Node();
                scene->Root()->AddChild(*point.node);
            }
            path->Points().PushBack(point);
        }
        return path;
    }

    FakeServices services;
};

TEST_F(ModelEntityTest, PointStorageLeavesTheInlineRecordsPast128)
{
    struct Case {
        size_t points;
        bool inlineRecords;
    };
    // 100 and 128 points still fit the inline records; 200 lies past the limit and takes the other
    // storage, whose release runs in the same loop.
    for (const Case& c : {Case {100, true}, Case {128, true}, Case {200, false}}) {
        std::unique_ptr<ModelEntity> path = Path(c.points, true);
        EXPECT_EQ(path->PointsInline(), c.inlineRecords) << c.points;
        const uint32_t before = scene->Root()->ChildCount();
        path.reset(); // ASan reports a heap buffer that is not freed
        // The extra one is the path's own node: with 200 points the root must lose 201 children.
        EXPECT_EQ(scene->Root()->ChildCount(), before - uint32_t(c.points) - 1) << "every point's node detached";
    }
}

TEST_F(ModelEntityTest, ReleasingPointsSkipsMissingNodesAndLetsFollowersGo)
{
    std::unique_ptr<ModelEntity> path = Path(3, false);
    SharedPtr<SceneEntity> follower = MakeHeapShared<SceneEntity>(Node(), scene, int32_t(EntityKind::FollowerModel), 0);
    path->Points()[1].follower = follower;
    const WeakPtr<SceneEntity> watch = follower;
    // Dropping the local reference leaves the point as the last strong owner, so the weak pointer
    // can only come up empty if ReleasePoints lets the follower go. The points here have no nodes,
    // which the release has to tolerate.
    follower = SharedPtr<SceneEntity>();
    path->ReleasePoints();
    EXPECT_EQ(path->Points().Size(), 0u);
    EXPECT_FALSE(watch.Lock());
}

TEST_F(ModelEntityTest, NewModelIdReleasesTheModel)
{
    std::unique_ptr<ModelEntity> path = Path(0, false);
    EXPECT_EQ(path->ModelId(), -1);
    path->SetModelId(5);
    path->SetModel(MakeHeapShared<Model>());
    // Setting the id it already has must keep the model; only a change, from 5 to 6, drops it. A
    // path starts at id -1, before any model is chosen.
    path->SetModelId(5);
    EXPECT_TRUE(path->GetModel());
    path->SetModelId(6);
    EXPECT_FALSE(path->GetModel());
}

TEST_F(ModelEntityTest, FollowerStandsOnItsPointRaisedByTheHeight)
{
    std::unique_ptr<ModelEntity> path = Path(2, true);
    ModelPathPoint& point = path->Points()[1];
    point.height = 40.0f;
    point.position.y = 10.0f;
    SceneNode* node = Node();
    scene->Root()->AddChild(*node);
    SharedPtr<Model> instance = MakeHeapShared<Model>();
    // The follower is given the addresses of the point's position and height, not values. The path
    // must therefore outlive it and its records must not move while it stands; declaring the path
    // first makes it die last.
    FollowerModelEntity follower(node, scene, &services, 0, instance, &point.position, &point.height);
    follower.Update(nullptr, 0, Matrix44());
    EXPECT_EQ(node->GetWorldPosition().x, 512.0f);
    // 10 from the point's position plus 40 of height gives 50, on the node and in the instance's
    // matrix alike.
    EXPECT_EQ(node->GetWorldPosition().y, 50.0f);
    EXPECT_EQ(instance->worldMatrix.m[12], 512.0f);
    EXPECT_EQ(instance->worldMatrix.m[13], 50.0f);
    EXPECT_EQ(services.overlays.Size(), 1u);

    // Nothing tells the follower about the new height: the next Update reads it through the
    // pointer, so y falls back to the bare 10.
    point.height = 0.0f;
    follower.Update(nullptr, 0, Matrix44());
    EXPECT_EQ(instance->worldMatrix.m[13], 10.0f);
}

TEST_F(ModelEntityTest, FollowerDrawsAFinalisedInstanceInPrimaryViewsOnly)
{
    SceneNode* node = Node();
    scene->Root()->AddChild(*node);
    SharedPtr<Model> instance = MakeHeapShared<Model>();
    const Vector3f at {0.0f, 0.0f, 0.0f};
    // A null height pointer is allowed. No Update runs here, so drawing depends only on the view's
    // flags and the instance's state.
    FollowerModelEntity follower(node, scene, &services, 0, instance, &at, nullptr);
    struct Case {
        const char* name;
        uint32_t flags;
        ModelState state;
        bool drawn;
    };
    const Case cases[] = {
        {"primary, finalised",    0,                                ModelState::Finalised, true},
        {"primary, still empty",  0,                                ModelState::Empty,     false},
        {"secondary view",        WorldViewInfo::kFlagSecondary,    ModelState::Finalised, false},
        {"shadow view",           WorldViewInfo::kFlagShadow,       ModelState::Finalised, false},
    };
    for (const Case& c : cases) {
        services.submitted.clear();
        // The state is set on the shared instance after the follower was built, so it has to be
        // looked at on each submission.
        instance->state = c.state;
        ViewedSubmission submission;
        submission.view.flags = c.flags;
        follower.SubmitForRender(submission);
        EXPECT_EQ(services.submitted.size(), c.drawn ? 1u : 0u) << c.name;
    }
}

} // namespace
} // namespace hvn
