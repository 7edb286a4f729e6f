// The application's two destination calls: the minimap's flag is set whatever the world holds,
// markers go under the current scene, follow the option's entity, leave with a scene reset and
// go before the scene manager at shutdown.
#include "app/KilnApp.h"

#include "core/HeapShared.h"
#include "handlers/DestinationMarkers.h"
#include "handlers/HandlerContext.h"
#include "models/Model.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "ui/MenuEntry.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace hvn;

namespace {

// An option's target that stands for an entity in the world (or for none).
class WorldTarget final : public MenuTargetEntity {
public:
    explicit WorldTarget(SharedPtr<SceneEntity> entity)
        : m_entity(std::move(entity))
    {
    }
    void OnHoveredAsDefault(int32_t) override {}
    void OnOptionPerformed(int32_t) override {}
    [[nodiscard]] int32_t Level() const override { return 0; }
    [[nodiscard]] SharedPtr<SceneEntity> WorldEntity() const override { return m_entity; }

private:
    SharedPtr<SceneEntity> m_entity;
};

class KilnAppDestinationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SceneNodePools::Acquire());
        app = std::make_unique<KilnApp>();
        ASSERT_TRUE(app->CreateConnections());
        app->CreateDestinationMarkers();
        ASSERT_NE(app->GetDestinationMarkers(), nullptr);
    }
    void TearDown() override
    {
        app.reset();
        for (SceneNode* node : nodes)
            SceneNode::Release(node);
        SceneNodePools::Release();
    }
    [[nodiscard]] const MinimapState& Minimap() const { return app->SubsystemObjects().handlerContext->minimap; }
    // An entity in the current scene at (x, z).
    SharedPtr<SceneEntity> Entity(int32_t kind, float x, float z)
    {
        const SceneRef& scene = app->GetSceneManager()->GetCurrentScene();
        SceneNode* node = AllocateSceneNode();
        nodes.push_back(node);
        scene->Root()->AddChild(*node);
        SharedPtr<SceneEntity> entity = MakeHeapShared<SceneEntity>(node, scene, kind, 0);
        node->owner = entity.Get();
        node->SetLocalPosition(Vector3f {x, 0.0f, z});
        return entity;
    }

    std::unique_ptr<KilnApp> app;
    std::vector<SceneNode*> nodes;
};

TEST_F(KilnAppDestinationTest, WithoutASceneOnlyTheMinimapFlagIsSet)
{
    app->GetDestinationMarkers()->SetSpriteAndModel(-1, 12);
    app->SubsystemObjects().handlerContext->minimap.destinationVariant = 1;
    app->MarkDestinationAtTile(1000, 2000, 1);
    EXPECT_EQ(Minimap().destinationX, 1000);
    EXPECT_EQ(Minimap().destinationZ, 2000);
    EXPECT_EQ(Minimap().destinationVariant, 0);
    EXPECT_EQ(app->GetDestinationMarkers()->Count(), 0u);
}

TEST_F(KilnAppDestinationTest, TileAndEntityMarksUnderTheCurrentScene)
{
    app->CreateSceneManager();
    const SceneRef scene = app->GetSceneManager()->CreateScene({}, 0, 0, 3, 3);
    ASSERT_TRUE(scene);
    DestinationMarkers& markers = *app->GetDestinationMarkers();
    // A model not loaded yet: markers without a copy.
    markers.SetSpriteAndModel(-1, 12);

    app->MarkDestinationAtTile(1280, 2304, 0);
    ASSERT_EQ(markers.Count(), 1u);
    EXPECT_EQ(markers.At(0).GetModel().Get(), nullptr);
    EXPECT_EQ(markers.At(0).Node()->parent, scene->Root());
    EXPECT_EQ(markers.At(0).Node()->localPosition, (Vector3f {1280.0f, 0.0f, 2304.0f}));

    // The entity's world position, truncated for the minimap; the marker follows the entity.
    const SharedPtr<SceneEntity> npc = Entity(1, 3000.75f, 4000.25f);
    app->MarkDestinationAtEntity(MakeHeapShared<WorldTarget>(npc), 0, 0);
    EXPECT_EQ(Minimap().destinationX, 3000);
    EXPECT_EQ(Minimap().destinationZ, 4000);
    ASSERT_EQ(markers.Count(), 2u);
    EXPECT_TRUE(markers.At(0).IsFadingOut());
    EXPECT_EQ(markers.At(1).Target(), npc);
    EXPECT_EQ(markers.At(1).Node()->localPosition, (Vector3f {3000.75f, 0.0f, 4000.25f}));

    // A target outside the world marks nothing.
    app->MarkDestinationAtEntity(MakeHeapShared<WorldTarget>(SharedPtr<SceneEntity>()), 0, 0);
    app->MarkDestinationAtEntity(SharedPtr<MenuTargetEntity>(), 0, 0);
    EXPECT_EQ(Minimap().destinationX, 3000);
    EXPECT_EQ(markers.Count(), 2u);
    EXPECT_FALSE(markers.At(1).IsFadingOut());

    // A new scene takes the markers with the old one.
    const SceneRef next = app->GetSceneManager()->CreateScene({}, 0, 0, 3, 3);
    EXPECT_EQ(markers.Count(), 0u);
    EXPECT_EQ(scene->Root()->ChildCount(), 0u);
    EXPECT_EQ(npc.UseCount(), 1);
}

TEST_F(KilnAppDestinationTest, ShutdownClearsTheMarkersBeforeTheScenesGo)
{
    app->CreateSceneManager();
    const SceneRef scene = app->GetSceneManager()->CreateScene({}, 0, 0, 3, 3);
    ASSERT_TRUE(scene);
    app->GetDestinationMarkers()->SetSpriteAndModel(-1, 12);
    app->MarkDestinationAtTile(1280, 2304, 0);
    app->MarkDestinationAtTile(2304, 2304, 0);
    ASSERT_EQ(app->GetDestinationMarkers()->Count(), 2u);
    const uint64_t withMarkers = SceneNodePools::NodePool()->usedCount;

    std::vector<std::pair<int32_t, bool>> seen;
    RunTeardown(KilnApp::ShutdownSteps(), *app, [&](int32_t stage) {
        if (stage >= 6 && stage <= 8)
            seen.emplace_back(stage, app->GetDestinationMarkers() != nullptr);
    });
    const std::vector<std::pair<int32_t, bool>> expected {{6, true}, {7, true}, {8, false}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(scene->Root()->ChildCount(), 0u);
    EXPECT_LE(SceneNodePools::NodePool()->usedCount + 2u, withMarkers);
}

} // namespace
