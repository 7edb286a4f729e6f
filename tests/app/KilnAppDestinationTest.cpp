// The application's two destination calls: the minimap's flag is set whatever the world holds,
// markers go under the current scene, follow the option's entity, leave with a scene reset and
// go before the scene manager at shutdown.
#include "app/KilnApp.h"

#include "app/AppMiniMenu.h"
#include "core/Clock.h"
#include "core/FrameClock.h"
#include "core/HeapShared.h"
#include "handlers/EntityTables.h"
#include "login/LocalPlayerInfo.h"
#include "login/PlayerHighlight.h"
#include "login/PlayerRecords.h"
#include "handlers/DestinationMarkers.h"
#include "handlers/HandlerContext.h"
#include "models/Model.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/PlayerCharacter.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "ui/MenuEntry.h"
#include "ui/MiniMenu.h"
#include "ui/WorldOptionSources.h"
#include "vars/ComponentIndex.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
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

class DestinationNoHighlight final : public HighlightContext {
public:
    const LocalPlayerInfo* LocalInfo() const override { return nullptr; }
    const PlayerHighlight* LocalPlayer() const override { return nullptr; }
    int32_t MarkedPlayerOption() const override { return -1; }
    const HighlightStyleTable& Styles() const override { return styles; }
    bool HasScene() const override { return false; }
    int32_t SceneHighlightMode() const override { return 0; }
    HighlightStyleTable styles;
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

    DestinationNoHighlight highlight;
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

// A marked destination holds the server's world target (the queued change 14, 0) back for the
// queue's hold time: a target without a source point that arrives with the click would fade the
// new marker at once. Without a value from the server the hold ends with no effect.
TEST_F(KilnAppDestinationTest, AMarkedDestinationHoldsTheServersWorldTargetBack)
{
    app->CreateSceneManager();
    ASSERT_TRUE(app->GetSceneManager()->CreateScene({}, 0, 0, 3, 3));
    DestinationMarkers& markers = *app->GetDestinationMarkers();
    markers.SetSpriteAndModel(-1, 12);
    ComponentIndex* changes = app->SubsystemObjects().componentIndex.get();
    ASSERT_NE(changes, nullptr);
    const SharedPtr<SceneEntity> npc = Entity(1, 3000.0f, 4000.0f);
    struct Case {
        const char* name;
        bool atEntity;
        bool serverTarget;
    };
    const Case cases[] = {
        { "a tile, the server's target arriving with the click", false, true },
        { "an entity, the server's target arriving with the click", true, true },
        { "a tile, nothing from the server", false, false },
    };
    FrameClock& clock = FrameClock::Global();
    uint64_t nowMs = MonotonicMilliseconds();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        markers.ClearMarkers();
        nowMs += 10'000;
        clock.TickAt(nowMs * 1'000'000u);
        // The server's target is already waiting for the tick when the player clicks.
        if (c.serverTarget)
            changes->SetMarker(true, -1, -1, 0, 0, -1, -1, 0);
        if (c.atEntity)
            app->MarkDestinationAtEntity(MakeHeapShared<WorldTarget>(npc), 0, 0);
        else
            app->MarkDestinationAtTile(1280, 2304, 0);
        ASSERT_EQ(markers.Count(), 1u);
        const ComponentChange* record = changes->Find(14, 0);
        ASSERT_NE(record, nullptr);
        EXPECT_TRUE(record->inTouchSet);
        EXPECT_FALSE(record->inApplySet);
        EXPECT_EQ(record->hasServerValue, c.serverTarget);
        EXPECT_EQ(record->expiry, nowMs + ComponentIndex::kHoldMilliseconds);

        changes->ApplyDue();
        clock.TickAt((nowMs + ComponentIndex::kHoldMilliseconds - 1) * 1'000'000u);
        changes->ApplyDue();
        EXPECT_FALSE(markers.At(0).IsFadingOut());
        ASSERT_NE(changes->Find(14, 0), nullptr);

        clock.TickAt((nowMs + ComponentIndex::kHoldMilliseconds) * 1'000'000u);
        changes->ApplyDue();
        EXPECT_EQ(changes->Find(14, 0), nullptr);
        EXPECT_EQ(markers.At(0).IsFadingOut(), c.serverTarget);
    }
    markers.ClearMarkers();
    clock.Tick();
}

// The option menu's host answered that the local player was never in the world, so options on
// locations, NPCs and ground items marked nothing at all.
TEST_F(KilnAppDestinationTest, LocationAndNpcOptionsMarkTheirTileAndTheirNpc)
{
    app->CreateSceneManager();
    const SceneRef scene = app->GetSceneManager()->CreateScene({}, 0, 0, 3, 3);
    ASSERT_TRUE(scene);
    DestinationMarkers& markers = *app->GetDestinationMarkers();
    markers.SetSpriteAndModel(-1, 12);
    (void)app->CreatePlayerTable();
    auto local = std::make_unique<LocalPlayerInfo>();
    local->playerIndex = 3;
    app->SubsystemObjects().playerRecords->player = std::move(local);
    MiniMenu& menu = app->CreateMiniMenu()->Menu();

    NpcOptionDefinition talk;
    talk.ops[0] = "Talk-to";
    const SharedPtr<NonPlayerCharacter> npc = NonPlayerCharacter::Create(5);
    npc->SetLevel(0);
    npc->Node()->SetLocalPosition(Vector3f {6000.5f, 0.0f, 7000.5f});
    auto perform = [&](const char* op, bool onNpc) {
        menu.Reset(true);
        if (onNpc) {
            NpcOptionSource source;
            source.target = WeakPtr<MenuTargetEntity>(npc);
            source.name = "Guard";
            source.entityIndex = 5;
            source.definition = &talk;
            menu.AddNpcOptions(source, {}, false, 1);
        } else {
            LocationOptionSource source;
            source.definitionId = 513;
            source.tileX = 20;
            source.tileY = 30;
            source.name = "Crate";
            source.ops = {"Search"};
            menu.AddLocationOptions(source, {});
        }
        for (size_t i = 0; i < menu.Entries().Size(); ++i) {
            const MenuEntryPtr& entry = menu.Entries()[i];
            if (std::string(entry->opText.CStr()) == op) {
                menu.ActivateOption(entry, 0.0f, 0.0f);
                return true;
            }
        }
        return false;
    };

    // The local player is not in the world yet: nothing is marked.
    ASSERT_TRUE(perform("Search", false));
    EXPECT_EQ(Minimap().destinationX, -1);
    EXPECT_EQ(markers.Count(), 0u);

    const SharedPtr<PlayerCharacter> self = MakeHeapShared<PlayerCharacter>(3, highlight);
    self->SetLevel(0);
    ASSERT_TRUE(app->SubsystemObjects().playerTable->Set(3, self));

    ASSERT_TRUE(perform("Search", false));
    EXPECT_EQ(Minimap().destinationX, 20 * 512 + 256);
    EXPECT_EQ(Minimap().destinationZ, 30 * 512 + 256);
    ASSERT_EQ(markers.Count(), 1u);
    EXPECT_FALSE(markers.At(0).Target());
    EXPECT_EQ(markers.At(0).Node()->localPosition, (Vector3f {10496.0f, 0.0f, 15616.0f}));

    ASSERT_TRUE(perform("Talk-to", true));
    EXPECT_EQ(Minimap().destinationX, 6000);
    EXPECT_EQ(Minimap().destinationZ, 7000);
    ASSERT_EQ(markers.Count(), 2u);
    EXPECT_TRUE(markers.At(0).IsFadingOut());
    EXPECT_EQ(markers.At(1).Target().Get(), static_cast<SceneEntity*>(npc.Get()));
    app->SubsystemObjects().playerTable->Clear();
}

// With no sprite and no model, or with the markers switched off, the destination still reaches the
// minimap; op 399 naming ids nothing has leaves no marker and nothing behind.
TEST_F(KilnAppDestinationTest, TheMinimapIsMarkedWhenNoMarkerCanBeMade)
{
    app->CreateSceneManager();
    ASSERT_TRUE(app->GetSceneManager()->CreateScene({}, 0, 0, 3, 3));
    DestinationMarkers& markers = *app->GetDestinationMarkers();
    struct Case {
        const char* name;
        int32_t spriteId;
        int32_t modelId;
        bool enabled;
    };
    const Case cases[] = {
        { "no sprite and no model", -1, -1, true },
        { "a sprite id without an atlas", 900000, -1, true },
        { "disabled", -1, 12, false },
    };
    int32_t x = 512;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        markers.SetSpriteAndModel(c.spriteId, c.modelId);
        markers.SetEnabled(c.enabled);
        x += 512;
        app->MarkDestinationAtTile(x, 2048, 0);
        EXPECT_EQ(Minimap().destinationX, x);
        EXPECT_EQ(Minimap().destinationZ, 2048);
        EXPECT_EQ(markers.Count(), 0u);
    }
    // A model id the archives do not have: the marker stands without a copy.
    markers.SetEnabled(true);
    markers.SetSpriteAndModel(900000, 900000);
    app->MarkDestinationAtTile(4096, 2048, 0);
    ASSERT_EQ(markers.Count(), 1u);
    EXPECT_EQ(markers.At(0).GetModel().Get(), nullptr);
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
