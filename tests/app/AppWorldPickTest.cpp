// The mouse pick over the running world: the view the world frame was drawn with, the pick list
// made from the character tables, and the options of what lies under the pointer.
#include "app/AppWorldPick.h"

#include "app/AppMiniMenu.h"
#include "app/AppWorldHost.h"
#include "app/AppInterfaces.h"
#include "app/AppWorldRenderHost.h"
#include "app/AppWorldView.h"
#include "app/KilnApp.h"
#include "app/Subsystems.h"
#include "camera/WorldCamera.h"
#include "core/FrameClock.h"
#include "core/HeapShared.h"
#include "core/ThreadPool.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/ItemDefinition.h"
#include "definitions/SceneryDefinition.h"
#include "definitions/TransformableDefinition.h"
#include "handlers/EntityTables.h"
#include "handlers/HandlerContext.h"
#include "login/LocalPlayerInfo.h"
#include "models/AnimationPlayer.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "models/ModelGeometry.h"
#include "models/ModelPools.h"
#include "scene/ObjectGroupEntity.h"
#include "scene/ItemStackEntity.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/PlacedObject.h"
#include "scene/PlayerCharacter.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/TileEntityRegistry.h"
#include "scene/WorldEntityTestSupport.h"
#include "text/FontFace.h"
#include "ui/ComponentFactory.h"
#include "ui/MenuEntry.h"
#include "ui/MiniMenu.h"
#include "world/PickJobs.h"
#include "world/WorldState.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace hvn;

namespace {

constexpr int32_t kWorldPickViewWidth = 640;
constexpr int32_t kWorldPickViewHeight = 480;
// The NPC stands on the centre of a tile straight ahead of the camera.
constexpr float kWorldPickNpcX = 2560.0f + 256.0f;
constexpr float kWorldPickNpcZ = 5120.0f + 256.0f;

class WorldPickFlatGround final : public PickGround {
public:
    bool LocalPlayerLevel(int32_t& level) const override
    {
        level = 0;
        return true;
    }
    bool TileRaised(int32_t, int32_t) const override { return false; }
    float GroundHeight(int32_t, float, float) const override { return 0.0f; }
};

class WorldPickNoHighlight final : public HighlightContext {
public:
    const LocalPlayerInfo* LocalInfo() const override { return nullptr; }
    const PlayerHighlight* LocalPlayer() const override { return nullptr; }
    int32_t MarkedPlayerOption() const override { return -1; }
    const HighlightStyleTable& Styles() const override { return styles; }
    bool HasScene() const override { return false; }
    int32_t SceneHighlightMode() const override { return 0; }
    HighlightStyleTable styles;
};

class WorldPickDefinitions final : public CharacterDefinitionLookup {
public:
    SharedPtr<TransformableDefinition> FindCharacterDefinition(int32_t id) const override
    {
        auto at = byId.find(id);
        return at != byId.end() ? at->second : SharedPtr<TransformableDefinition> {};
    }
    std::map<int32_t, SharedPtr<TransformableDefinition>> byId;
};

void WorldPickReady(ControlledCamera& camera, const Vector3d& eye, const Vector3d& target)
{
    camera.SetEyeController(CameraEyeController::kFixed, true);
    camera.SetTargetController(CameraTargetController::kFixed, true);
    static_cast<FixedEyeController*>(camera.eyeController.Get())->SetWanted(eye);
    static_cast<FixedTargetController*>(camera.targetController.Get())->SetWanted(target);
}

// The interfaces a world view works over, on an empty registry.
struct WorldPickInterfaces {
    explicit WorldPickInterfaces(KilnApp& app) : interfaces(app, registry) {}

    uint32_t language = 0;
    ConfigDefinitions registry { nullptr, std::array<ArchiveHandle*, kRegistryArchiveSlots> {},
                                 ConfigDefinitions::DefaultVariants(), ConfigDefinitions::CreatorTable {}, nullptr,
                                 &language };
    AppInterfaces interfaces;
};

class AppWorldPickTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pool.Init(3, "WorldPickTest");
        clock.TickAt(5000000000ull);
        world.CreateCameras([](int32_t, int32_t) { return SharedPtr<SceneEntity>(); }, &clock);
        WorldPickReady(*world.camera, { kWorldPickNpcX, 1500.0, kWorldPickNpcZ - 3000.0 },
                       { kWorldPickNpcX, 100.0, kWorldPickNpcZ });
        WorldPickReady(*world.alternateCamera, { 0.0, 500.0, 0.0 }, { 0.0, 0.0, 2000.0 });
        world.camera->SetState(WorldState::kCameraFollowing);
        // No scene gives the camera its draw distance: the ground must lie within the far plane.
        world.camera->farPlane = 20000.0;
        world.camera->farPlaneDirty = 0;
        worldHost = std::make_unique<AppWorldHost>(AppWorldHost::Objects {}, AppWorldHost::Hooks {});
        AppWorldRenderHost::Hooks hooks;
        hooks.worldViewSize = [](int32_t& width, int32_t& height) {
            width = kWorldPickViewWidth;
            height = kWorldPickViewHeight;
            return true;
        };
        renderHost = std::make_unique<AppWorldRenderHost>(subsystems, *worldHost, std::move(hooks));

        face->lineHeight = 15;
        menu = app.CreateMiniMenu([this](int32_t id) { return id == 3 ? face : SharedPtr<FontFace>(); }, 3);

        auto guard = MakeHeapShared<TransformableDefinition>(nullptr, 40);
        guard->name = "Guard";
        guard->options[0] = "Talk-to";
        guard->options[5] = "";
        definitions.byId[40] = guard;
        npc = NonPlayerCharacter::Create(7);
        npc->definitions = &definitions;
        npc->SetDefinitionId(40);
        npc->SetLevel(0);
        npc->PlaceAt({ 0, kWorldPickNpcX, 0.0f, kWorldPickNpcZ }, true);
        npcs.Insert(7, npc);

        local.playerIndex = 1;
        self = MakeHeapShared<PlayerCharacter>(1, highlight);
        self->PlaceAt({ 0, kWorldPickNpcX + 6144.0f, 0.0f, kWorldPickNpcZ }, true);
        ASSERT_TRUE(players.Set(1, self));
        players.RebuildLists();
        // The frame's update puts the characters' nodes where they stand.
        StandNode(*npc);
        StandNode(*self);

        scene = scenes.CreateScene({}, 0, 0, 20, 20);
        ASSERT_TRUE(scene);
        pick = std::make_unique<AppWorldPickHost>(PickSources());
    }
    void TearDown() override
    {
        pick.reset();
        renderHost.reset();
        npcs.Clear();
        players.Clear();
        npc = {};
        self = {};
        scene = SceneRef();
        scenes.ResetScenes();
        pool.Shutdown();
    }

    static void StandNode(Character& character)
    {
        character.Node()->SetLocalPosition(character.GetPositionXZ());
    }

    AppWorldPickHost::Sources PickSources()
    {
        AppWorldPickHost::Sources sources;
        sources.world = [this] { return &world; };
        sources.npcs = [this] { return &npcs; };
        sources.players = [this] { return &players; };
        sources.localPlayer = [this]() -> const LocalPlayerInfo* { return &local; };
        sources.ground = [this]() -> const PickGround* { return hasScene ? &ground : nullptr; };
        sources.pool = [this] { return &pool; };
        sources.scene = [this] { return scene.Get(); };
        return sources;
    }

    std::vector<std::string> MenuTexts() const
    {
        const MiniMenu& m = menu->Menu();
        std::vector<std::string> texts;
        for (size_t i = 1; i < m.Entries().Size(); ++i) {
            const MenuEntry& e = *m.Entries()[i];
            texts.push_back(std::string(e.opText.CStr()) + "|" + e.targetText.CStr() + "|"
                            + std::to_string(e.action->code));
        }
        return texts;
    }

    // A world view's sources over this world, the application's menu and the interfaces.
    AppWorldView::Sources ViewSources(AppInterfaces& interfaces)
    {
        AppWorldView::Sources sources;
        sources.world = [this] { return &world; };
        sources.menu = [this] { return &menu->Menu(); };
        sources.interfaces = [&interfaces] { return &interfaces.Manager(); };
        return sources;
    }

    std::vector<std::string> PickAt(float x, float y)
    {
        MiniMenu& m = menu->Menu();
        m.Reset(true);
        m.PickAtMouse(x, y, float(kWorldPickViewWidth), float(kWorldPickViewHeight), *pick, {}, nullptr, ++stamp);
        return MenuTexts();
    }

    ThreadPool pool;
    FrameClock clock;
    WorldState world;
    std::unique_ptr<KilnApp> appHolder = std::make_unique<KilnApp>();
    KilnApp& app = *appHolder;
    Subsystems subsystems { app };
    std::unique_ptr<AppWorldHost> worldHost;
    std::unique_ptr<AppWorldRenderHost> renderHost;
    SharedPtr<FontFace> face = FontFace::MakeShared();
    AppMiniMenu* menu = nullptr;
    WorldPickDefinitions definitions;
    WorldPickNoHighlight highlight;
    EntityHashTable npcs { 64 };
    EntityTable players;
    LocalPlayerInfo local;
    SharedPtr<NonPlayerCharacter> npc;
    SharedPtr<PlayerCharacter> self;
    WorldPickFlatGround ground;
    SceneManager scenes { SceneManager::Services {} };
    SceneRef scene;
    bool hasScene = true;
    std::unique_ptr<AppWorldPickHost> pick;
    int32_t stamp = 0;
};

TEST_F(AppWorldPickTest, APressOnACharacterOffersItsOptionsAboveTheWalkOption)
{
    world.Render({ 0, 0, kWorldPickViewWidth, kWorldPickViewHeight }, *renderHost);
    ASSERT_TRUE(world.lastViewSet);
    EXPECT_EQ(world.lastViewWidth, kWorldPickViewWidth);
    EXPECT_EQ(world.lastViewHeight, kWorldPickViewHeight);

    // The camera looks at a point 100 above the NPC's feet: the middle of the view is on it.
    const std::vector<std::string> onNpc = PickAt(kWorldPickViewWidth / 2.0f, kWorldPickViewHeight / 2.0f);
    ASSERT_EQ(onNpc.size(), 2u);
    EXPECT_EQ(onNpc[0], "Walk here||23");
    EXPECT_EQ(onNpc[1], "Talk-to|<col=ffff00>Guard|9");
    // The NPC and the local player are listed for the pool's steps.
    WorldPickInput listed;
    ASSERT_TRUE(pick->FillPickInput(listed));
    EXPECT_EQ(listed.entities.size(), 2u);

    // Beside the NPC the ground is under the pointer, the NPC is not.
    const std::vector<std::string> beside = PickAt(kWorldPickViewWidth / 2.0f - 150.0f, kWorldPickViewHeight / 2.0f);
    EXPECT_EQ(beside, (std::vector<std::string> { "Walk here||23" }));

    // The camera moved past the NPC, which is now behind it: the next pick casts through the new
    // frame's view.
    WorldPickReady(*world.camera, { kWorldPickNpcX, 1500.0, kWorldPickNpcZ + 1000.0 },
                   { kWorldPickNpcX, 100.0, kWorldPickNpcZ + 4000.0 });
    world.Render({ 0, 0, kWorldPickViewWidth, kWorldPickViewHeight }, *renderHost);
    EXPECT_EQ(PickAt(kWorldPickViewWidth / 2.0f, kWorldPickViewHeight / 2.0f),
              (std::vector<std::string> { "Walk here||23" }));
}

// An NPC's options used to carry no target: acting on the NPC marked the tile centre named by
// the option's parameters (tile (0, index)) instead of the NPC, and no marker followed it.
TEST_F(AppWorldPickTest, AnNpcOptionNamesItsCharacterSoTheDestinationIsTheCharacter)
{
    world.Render({ 0, 0, kWorldPickViewWidth, kWorldPickViewHeight }, *renderHost);
    ASSERT_EQ(PickAt(kWorldPickViewWidth / 2.0f, kWorldPickViewHeight / 2.0f).size(), 2u);
    const MenuEntry& talk = *menu->Menu().Entries()[2];
    ASSERT_STREQ(talk.opText.CStr(), "Talk-to");
    const SharedPtr<MenuTargetEntity> target = talk.target.Lock();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->WorldEntity().Get(), static_cast<SceneEntity*>(npc.Get()));
    EXPECT_EQ(target->Level(), 0);

    ASSERT_TRUE(app.CreateConnections());
    app.MarkDestinationAtEntity(target, 0, talk.cursor);
    const MinimapState& minimap = app.SubsystemObjects().handlerContext->minimap;
    EXPECT_EQ(minimap.destinationX, int32_t(kWorldPickNpcX));
    EXPECT_EQ(minimap.destinationZ, int32_t(kWorldPickNpcZ));
}

TEST_F(AppWorldPickTest, NothingIsPickedWithoutAFrameAViewOrAScene)
{
    struct Case {
        const char* what;
        bool render;
        bool scene;
        bool modeChange;
    } cases[] = {
        { "no frame yet", false, true, false },
        { "no scene", true, false, false },
        { "a mode change since the frame", true, true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        world.lastViewSet = false;
        hasScene = c.scene;
        if (c.render)
            world.Render({ 0, 0, kWorldPickViewWidth, kWorldPickViewHeight }, *renderHost);
        if (c.modeChange)
            world.OnAppModeChange(WorldState::kInGameMode, WorldState::kInGameMode + 1, nullptr);
        WorldPickInput input;
        EXPECT_FALSE(pick->FillPickInput(input));
        EXPECT_TRUE(PickAt(kWorldPickViewWidth / 2.0f, kWorldPickViewHeight / 2.0f).empty());
    }
}

TEST_F(AppWorldPickTest, WithoutALocalCharacterThereIsNoTileAndNoEntity)
{
    world.Render({ 0, 0, kWorldPickViewWidth, kWorldPickViewHeight }, *renderHost);
    local.playerIndex = 5;
    WorldPickInput input;
    ASSERT_TRUE(pick->FillPickInput(input));
    EXPECT_EQ(input.localSize, 0);
    EXPECT_TRUE(PickAt(kWorldPickViewWidth / 2.0f, kWorldPickViewHeight / 2.0f).empty());
    // A player index past the table is no character either.
    local.playerIndex = 70000;
    EXPECT_TRUE(PickAt(kWorldPickViewWidth / 2.0f, kWorldPickViewHeight / 2.0f).empty());
}

TEST_F(AppWorldPickTest, ACharacterIsOfferedOncePerMenuBuild)
{
    world.Render({ 0, 0, kWorldPickViewWidth, kWorldPickViewHeight }, *renderHost);
    WorldPickInput input;
    ASSERT_TRUE(pick->FillPickInput(input));
    ASSERT_EQ(input.entities.size(), 2u);
    SceneEntity& npcPick = *input.entities[0];
    ASSERT_EQ(npcPick.Kind(), 1);
    MiniMenu& m = menu->Menu();
    m.Reset(true);
    pick->AddPickedOptions(m, npcPick, {}, 11);
    pick->AddPickedOptions(m, npcPick, {}, 11);
    EXPECT_EQ(m.Entries().Size(), 2u);
    // The next build offers it again.
    pick->AddPickedOptions(m, npcPick, {}, 12);
    EXPECT_EQ(m.Entries().Size(), 3u);
}

TEST_F(AppWorldPickTest, TheWorldViewUnderThePointerPicksWhereThePointerIs)
{
    world.Render({ 0, 0, kWorldPickViewWidth, kWorldPickViewHeight }, *renderHost);
    WorldPickInterfaces held(app);
    AppInterfaces& interfaces = held.interfaces;
    float pointerX = 0.0f;
    float pointerY = 0.0f;
    AppWorldView::Sources sources = ViewSources(interfaces);
    sources.tickPointer = [&](float& x, float& y) {
        x = pointerX;
        y = pointerY;
        return true;
    };
    AppWorldView link(std::move(sources), PickSources());
    interfaces.Manager().SetWorldViewLink(&link);

    // The view sits at (100, 50) of a canvas the size of the window.
    ComponentPtr view = ComponentFactory::Create(&interfaces.Store(), 0, 1337);
    ASSERT_TRUE(view);
    view->computedWidth = view->width = kWorldPickViewWidth;
    view->computedHeight = view->height = kWorldPickViewHeight;
    pointerX = 100.0f + kWorldPickViewWidth / 2.0f;
    pointerY = 50.0f + kWorldPickViewHeight / 2.0f;
    menu->Menu().Reset(true);
    view->Update(100, 50, false, false, true, 0);
    EXPECT_EQ(MenuTexts(), (std::vector<std::string> { "Walk here||23", "Talk-to|<col=ffff00>Guard|9" }));

    // A view that is not under the pointer picks nothing.
    menu->Menu().Reset(true);
    pointerX -= 150.0f;
    view->Update(100, 50, false, false, false, 0);
    EXPECT_TRUE(MenuTexts().empty());
    // Under the pointer again, beside the NPC: only the ground.
    view->Update(100, 50, false, false, true, 0);
    EXPECT_EQ(MenuTexts(), (std::vector<std::string> { "Walk here||23" }));
    interfaces.Manager().SetWorldViewLink(nullptr);
}

TEST_F(AppWorldPickTest, BetweenPicksTheWorldViewOffersTheKeptPickUntilAnOpaqueComponentCoversTheWorld)
{
    world.Render({ 0, 0, kWorldPickViewWidth, kWorldPickViewHeight }, *renderHost);
    WorldPickInterfaces held(app);
    AppInterfaces& interfaces = held.interfaces;
    AppWorldView::Sources sources = ViewSources(interfaces);
    sources.tickPointer = [](float& x, float& y) {
        x = kWorldPickViewWidth / 2.0f;
        y = kWorldPickViewHeight / 2.0f;
        return true;
    };
    AppWorldView link(std::move(sources), PickSources());
    interfaces.Manager().SetWorldViewLink(&link);
    ComponentPtr view = ComponentFactory::Create(&interfaces.Store(), 0, 1337);
    ASSERT_TRUE(view);
    view->computedWidth = view->width = kWorldPickViewWidth;
    view->computedHeight = view->height = kWorldPickViewHeight;
    const std::vector<std::string> picked { "Walk here||23", "Talk-to|<col=ffff00>Guard|9" };

    auto tick = [&](uint8_t lastTick) {
        menu->Menu().Reset(false);
        view->Update(0, 0, false, false, true, lastTick);
        return MenuTexts();
    };
    // The pointer arrives: a pick.
    ASSERT_EQ(tick(0), picked);
    // The Guard walks away from under the pointer. The next tick casts no ray: the kept pick
    // offers the Guard, who is still in the world, again.
    npc->PlaceAt({ 0, kWorldPickNpcX + 2048.0f, 0.0f, kWorldPickNpcZ }, true);
    StandNode(*npc);
    EXPECT_EQ(tick(0), picked);
    // The server sends the Guard again: a new character stands under the pointer and the kept
    // one is gone, so the tick picks again where the last pick looked and finds the new one.
    npcs.Clear();
    npc = NonPlayerCharacter::Create(7);
    npc->definitions = &definitions;
    npc->SetDefinitionId(40);
    npc->SetLevel(0);
    npc->PlaceAt({ 0, kWorldPickNpcX, 0.0f, kWorldPickNpcZ }, true);
    npcs.Insert(7, npc);
    StandNode(*npc);
    EXPECT_FALSE(menu->Menu().KeptPickHolds());
    EXPECT_EQ(tick(0), picked);
    EXPECT_TRUE(menu->Menu().KeptPickHolds());
    npc->PlaceAt({ 0, kWorldPickNpcX + 2048.0f, 0.0f, kWorldPickNpcZ }, true);
    StandNode(*npc);
    // An opaque component over the world (the interfaces tell the application's menu, which
    // keeps the pick): the kept pick goes.
    interfaces.PointerOverOpaqueComponent();
    EXPECT_TRUE(tick(0).empty());
    // The frame's last tick picks afresh and finds the ground alone, which the next tick keeps.
    EXPECT_EQ(tick(1), (std::vector<std::string> { "Walk here||23" }));
    EXPECT_EQ(tick(0), (std::vector<std::string> { "Walk here||23" }));
    interfaces.Manager().SetWorldViewLink(nullptr);
}

// Item stacks and placed objects on the tile the middle of the view looks at, where the NPC stood:
// the NPC is gone, so only the ground and what lies on it are under the pointer.
class AppWorldPickGroundTest : public AppWorldPickTest {
protected:
    void SetUp() override
    {
        AppWorldPickTest::SetUp();
        npcs.Clear();
        for (auto [id, name] : { std::pair<int32_t, const char*> { 0, "Coins" }, { 1, "Sword" } }) {
            auto item = MakeHeapShared<ItemDefinition>(nullptr, id);
            item->name = name;
            item->groundOptions[2] = "Take";
            items[id] = item;
        }
        AppWorldPickHost::Sources sources = PickSources();
        sources.itemStacks = [this] { return &stacks; };
        sources.scene = [this] { return scene.Get(); };
        sources.itemDefinition = [this](int32_t id) {
            auto at = items.find(id);
            return at != items.end() ? at->second : SharedPtr<ItemDefinition> {};
        };
        pick = std::make_unique<AppWorldPickHost>(std::move(sources));
        world.Render({ 0, 0, kWorldPickViewWidth, kWorldPickViewHeight }, *renderHost);
    }
    void TearDown() override
    {
        stacks.Clear();
        for (const SharedPtr<PlacedObject>& object : objects) {
            object->Node()->Detach();
            object->Node()->owner = nullptr;
        }
        objects.clear();
        for (SceneNode* node : nodes)
            SceneNode::Release(node);
        AppWorldPickTest::TearDown();
    }
    // A stack of the items on the NPC's tile.
    SharedPtr<ItemStackEntity> Stack(std::initializer_list<int32_t> itemIds)
    {
        const TileLocation tile { 0, TileX(), TileZ() };
        SceneNode* node = AllocateSceneNode();
        SharedPtr<ItemStackEntity> stack =
            ItemStackEntity::Make(node, SceneRef(), nullptr, 0, { float(TileX() * 512), 0.0f, float(TileZ() * 512) });
        for (int32_t id : itemIds)
            stack->AddEntry(id, 1);
        stacks.Insert(tile, stack);
        return stack;
    }
    // A placed object on the NPC's tile with its model still loading (no bounds), in the scene.
    SharedPtr<PlacedObject> Place(const SharedPtr<SceneryDefinition>& definition)
    {
        PlacedObject::Values values;
        values.placement.shape = 10;
        values.tileX = TileX();
        values.tileZ = TileZ();
        SceneNode* node = AllocateSceneNode();
        nodes.push_back(node);
        SharedPtr<PlacedObject> object = PlacedObject::Create(node, scene, 0, definition->Id(), values, {}, {}, false);
        node->owner = object.Get();
        // The node stands on the tile's centre, as the placement puts it.
        node->SetLocalPosition(Vector3f { kWorldPickNpcX, 0.0f, kWorldPickNpcZ });
        object->SetBaseDefinition(definition);
        object->SetCurrentDefinition(definition);
        scene->Root()->AddChild(*node);
        objects.push_back(object);
        return object;
    }
    static int32_t TileX() { return int32_t(kWorldPickNpcX) / 512; }
    static int32_t TileZ() { return int32_t(kWorldPickNpcZ) / 512; }
    std::vector<std::string> PickMiddle() { return PickAt(kWorldPickViewWidth / 2.0f, kWorldPickViewHeight / 2.0f); }

    TileEntityRegistry stacks { nullptr, nullptr };
    std::map<int32_t, SharedPtr<ItemDefinition>> items;
    std::vector<SharedPtr<PlacedObject>> objects;
    std::vector<SceneNode*> nodes;
};

TEST_F(AppWorldPickGroundTest, AStackOffersItsItemsFirstItemOnTopUpToAnItemWithoutDefinition)
{
    struct Case {
        const char* what;
        std::initializer_list<int32_t> items;
        std::vector<std::string> menu;
    } cases[] = {
        { "two items", { 0, 1 },
          { "Walk here||23", "Take|<col=ffffff>Sword|20", "Take|<col=ffffff>Coins|20" } },
        // Item 7 has no definition: the items before it in the stack are not offered.
        { "a missing definition", { 0, 7, 1 }, { "Walk here||23", "Take|<col=ffffff>Sword|20" } },
        { "the last item missing", { 0, 1, 7 }, { "Walk here||23" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stacks.Clear();
        Stack(c.items);
        EXPECT_EQ(PickMiddle(), c.menu);
        // The ticks until the next pick offer the same from the kept pick.
        menu->Menu().Reset(false);
        menu->Menu().AddKeptPickOptions(*pick, {}, nullptr, ++stamp);
        EXPECT_EQ(MenuTexts(), c.menu);
    }
    // The options name the item and the stack's tile.
    const MiniMenu& m = menu->Menu();
    stacks.Clear();
    Stack({ 1 });
    ASSERT_EQ(PickMiddle().size(), 2u);
    const MenuEntry& take = *m.Entries()[m.Entries().Size() - 1];
    EXPECT_EQ(take.param1, 1);
    EXPECT_EQ(take.param2, TileX());
    EXPECT_EQ(take.param3, TileZ());
}

TEST_F(AppWorldPickGroundTest, AStackEmptiedBeforeItsOptionsAreAskedForOffersNothing)
{
    const SharedPtr<ItemStackEntity> stack = Stack({ 0 });
    WorldPickInput input;
    ASSERT_TRUE(pick->FillPickInput(input));
    // The local player and the stack.
    ASSERT_EQ(input.entities.size(), 2u);
    ASSERT_EQ(input.entities[1].Get(), stack.Get());
    EXPECT_EQ(input.entities[1]->Kind(), int32_t(EntityKind::ItemStack));
    // Dropped from its tile: its items are gone.
    stack->Dispose();
    MiniMenu& m = menu->Menu();
    m.Reset(true);
    pick->AddPickedOptions(m, *input.entities[1], {}, ++stamp);
    EXPECT_EQ(m.Entries().Size(), 1u) << "only the menu's Cancel";
}

// Stacks whose highlight style is stamped: a pick near the scene's focus marks them.
class WorldPickStampedStacks final : public FakeWorldServices<ItemStackServices> {
public:
    bool GetItemTraits(int32_t, ItemStackTraits&) override { return false; }
    uint32_t HighlightStyleMode(int32_t) const override { return 2; }
    bool ModeOneHighlighting() const override { return false; }
    bool ResolveScreen(SceneView*, StackScreenView&) override { return false; }
    ArchiveStatus RequestItemModel(int32_t, int32_t, AssetHandle&) override { return ArchiveStatus::NotFound; }
};

// While the open list shows its options the world view casts no ray, and the scene's entities
// the last pick marked keep their mark from tick to tick.
TEST_F(AppWorldPickGroundTest, WhileTheListShowsItsOptionsTheWorldViewKeepsTheScenesHighlights)
{
    WorldPickStampedStacks services;
    const Vector3f corner { float(TileX() * 512), 0.0f, float(TileZ() * 512) };
    SceneNode* node = AllocateSceneNode();
    SharedPtr<ItemStackEntity> stack = ItemStackEntity::Make(node, SceneRef(), &services, 0, corner);
    stack->AddEntry(0, 1);
    stacks.Insert(TileLocation { 0, TileX(), TileZ() }, stack);
    // The pick marks what lies near the scene's focus: the stack.
    scene->focusPosition = corner;

    WorldPickInterfaces held(app);
    AppInterfaces& interfaces = held.interfaces;
    AppWorldView::Sources viewSources = ViewSources(interfaces);
    viewSources.tickPointer = [](float& x, float& y) {
        x = kWorldPickViewWidth / 2.0f;
        y = kWorldPickViewHeight / 2.0f;
        return true;
    };
    AppWorldPickHost::Sources pickSources = PickSources();
    pickSources.itemStacks = [this] { return &stacks; };
    pickSources.itemDefinition = [this](int32_t id) {
        auto at = items.find(id);
        return at != items.end() ? at->second : SharedPtr<ItemDefinition> {};
    };
    AppWorldView link(std::move(viewSources), std::move(pickSources));
    interfaces.Manager().SetWorldViewLink(&link);
    ComponentPtr view = ComponentFactory::Create(&interfaces.Store(), 0, 1337);
    ASSERT_TRUE(view);
    view->computedWidth = view->width = kWorldPickViewWidth;
    view->computedHeight = view->height = kWorldPickViewHeight;

    menu->Menu().Reset(false);
    view->Update(0, 0, false, false, true, 1);
    const std::vector<std::string> picked = MenuTexts();
    ASSERT_EQ(picked, (std::vector<std::string> { "Walk here||23", "Take|<col=ffffff>Coins|20" }));
    const int32_t marked = stack->Highlight().markTick;
    ASSERT_NE(marked, 0) << "the pick marks the stack";
    menu->Menu().Open(kWorldPickViewWidth / 2.0f, kWorldPickViewHeight / 2.0f);
    ASSERT_TRUE(menu->Menu().IsOpen());
    for (int32_t tick = 1; tick <= 3; ++tick) {
        view->Update(0, 0, false, false, true, uint8_t(tick == 3));
        EXPECT_EQ(stack->Highlight().markTick, marked + tick) << "the stack's mark goes on with each tick";
        EXPECT_EQ(MenuTexts(), picked) << "no pick while the list is open";
    }
    interfaces.Manager().SetWorldViewLink(nullptr);
}

TEST_F(AppWorldPickGroundTest, APlacedObjectOffersItsOpsLastToFirstWithTheLocationColour)
{
    auto chest = MakeHeapShared<SceneryDefinition>(nullptr, 21);
    chest->name = "Chest";
    chest->optionTexts[0] = "Open";
    chest->optionTexts[2] = "Search";
    const SharedPtr<PlacedObject> object = Place(chest);
    // The sixth op is the definition's own default, listed below the others.
    ASSERT_EQ(chest->optionTexts[5], "Examine");
    EXPECT_EQ(PickMiddle(), (std::vector<std::string> { "Walk here||23", "Examine|<col=00ffff>Chest|1002",
                                                        "Search|<col=00ffff>Chest|5", "Open|<col=00ffff>Chest|3" }));
    const MiniMenu& m = menu->Menu();
    const MenuEntry& open = *m.Entries()[m.Entries().Size() - 1];
    EXPECT_EQ(open.param1, 21);
    EXPECT_EQ(open.param2, TileX());
    EXPECT_EQ(open.param3, TileZ());

    // A definition that refuses picking leaves the object out of the list.
    chest->pickingFlag = 1;
    EXPECT_EQ(PickMiddle(), (std::vector<std::string> { "Walk here||23" }));
    // So does one without a definition.
    chest->pickingFlag = 0;
    object->SetCurrentDefinition({});
    EXPECT_EQ(PickMiddle(), (std::vector<std::string> { "Walk here||23" }));
}

TEST_F(AppWorldPickGroundTest, APlacedObjectWithBoundsIsPickedByItsBoxNotItsTile)
{
    auto wall = MakeHeapShared<SceneryDefinition>(nullptr, 22);
    wall->name = "Wall";
    wall->optionTexts[1] = "Climb";
    const SharedPtr<PlacedObject> object = Place(wall);
    // Its model stands two tiles to the east of the tile: the middle of the view misses it. The
    // box is the node's, around the tile's centre where the node stands.
    BoundingBox box;
    box.min = { 1024.0f, 0.0f, -100.0f, 0.0f };
    box.max = { 1200.0f, 300.0f, 100.0f, -1.0f };
    object->Node()->SetLocalBounds(box);
    EXPECT_EQ(PickMiddle(), (std::vector<std::string> { "Walk here||23" }));
    // Moved back over the tile it is hit.
    box.min.x = -100.0f;
    box.max.x = 100.0f;
    object->Node()->SetLocalBounds(box);
    EXPECT_EQ(PickMiddle(), (std::vector<std::string> { "Walk here||23", "Examine|<col=00ffff>Wall|1002",
                                                        "Climb|<col=00ffff>Wall|4" }));
}

// Models under the pointer: the triangles of a loaded model decide, its box only gates. The
// models stand upright in the plane z = kWorldPickNpcZ, which the camera looks along; the middle
// of the view is the point 100 above the NPC's tile centre.
class AppWorldPickModelTest : public AppWorldPickGroundTest {
protected:
    void TearDown() override
    {
        for (const SharedPtr<ObjectGroupEntity>& group : groups) {
            group->Node()->Detach();
            group->Node()->owner = nullptr;
            nodes.push_back(group->Node());
        }
        groups.clear();
        HighlightStyleTable::Process() = HighlightStyleTable {};
        AppWorldPickGroundTest::TearDown();
    }

    // Triangles given by their corners (x, y) in the model's plane z = 0; sub-mesh ids, when
    // given, one per triangle.
    struct ModelPickTriangle {
        float x0, y0, x1, y1, x2, y2;
        int32_t subMesh = -1;
    };
    static SharedPtr<Model> Upright(std::initializer_list<ModelPickTriangle> triangles)
    {
        SharedPtr<Model> model = MakeHeapShared<Model>();
        model->state = ModelState::Finalised;
        model->meshParts.PushBack(MeshPartPool::Create(model.Get(), 1));
        MeshPart& meshPart = *model->meshParts[0];
        MeshGeometry& geometry = *meshPart.geometry;
        model->bounds = BoundingBox::Empty();
        for (const ModelPickTriangle& t : triangles) {
            const auto first = uint16_t(geometry.positions.Size());
            for (auto [x, y] : { std::pair { t.x0, t.y0 }, { t.x1, t.y1 }, { t.x2, t.y2 } }) {
                geometry.positions.PushBack(VertexPosition { x, y, 0.0f, 0, 0, { 0, 0 } });
                BoundingBox::AddPoint(model->bounds, { x, y, 0.0f });
            }
            const auto firstIndex = uint32_t(geometry.indexLists[0].Size());
            for (uint16_t i = 0; i < 3; ++i)
                geometry.indexLists[0].PushBack(uint16_t(first + i));
            if (t.subMesh != -1) {
                DrawRange range;
                range.modelId = t.subMesh;
                range.indexRanges[0] = { firstIndex, firstIndex + 3 };
                range.vertexRange = { first, uint32_t(first + 3) };
                meshPart.drawRanges.PushBack(range);
            }
        }
        return model;
    }
    // Where the model's origin stands: the NPC's tile centre.
    static Matrix44 AtTileCentre()
    {
        Matrix44 matrix;
        matrix.m[12] = kWorldPickNpcX;
        matrix.m[14] = kWorldPickNpcZ;
        return matrix;
    }
    // The view position (from the top left) of a point of the models' plane, x and y from the
    // tile centre, through the view the frame was drawn with.
    std::pair<float, float> ViewPointOf(float x, float y) const
    {
        const Vector4f clip = Matrix44::Transform({ kWorldPickNpcX + x, y, kWorldPickNpcZ, 1.0f },
                                                  world.lastView.viewProjection);
        return { (clip.x / clip.w + 1.0f) * 0.5f * kWorldPickViewWidth,
                 (1.0f - clip.y / clip.w) * 0.5f * kWorldPickViewHeight };
    }
    std::vector<std::string> PickOn(float x, float y)
    {
        const auto [viewX, viewY] = ViewPointOf(x, y);
        return PickAt(viewX, viewY);
    }
    SharedPtr<SceneryDefinition> Scenery(int32_t id, const char* name, const char* op)
    {
        auto definition = MakeHeapShared<SceneryDefinition>(nullptr, id);
        definition->name = name;
        definition->optionTexts[0] = op;
        definition->optionTexts[5] = "";
        return definition;
    }

    // A group of two items sharing one model: the Barrel (sub-mesh 7) left of the view's middle,
    // the Sack (sub-mesh 9) right of it.
    SharedPtr<ObjectGroupEntity> BarrelAndSack()
    {
        // One model for the group: sub-mesh 7 left of the middle, sub-mesh 9 right of it.
        SharedPtr<Model> model =
            Upright({ { -300, 0, -20, 0, -160, 300, 7 }, { 20, 0, 300, 0, 160, 300, 9 } });
        model->worldMatrix = AtTileCentre();
        std::vector<GroupItem> items;
        for (auto [subMesh, id, name, op] : { std::tuple { 7, 31, "Barrel", "Search" }, { 9, 32, "Sack", "Open" } }) {
            GroupItem item;
            item.itemId = id;
            item.hasTransform = 1;
            item.modelId = subMesh;
            item.tileX = TileX() + (subMesh == 7 ? 0 : 1);
            item.tileZ = TileZ();
            item.definition = Scenery(id, name, op);
            // The item stands over its own triangle; its box covers the whole tile row the camera
            // looks at.
            item.pivot = Vector3f { kWorldPickNpcX + (subMesh == 7 ? -160.0f : 160.0f), 0.0f, kWorldPickNpcZ };
            item.box.min = { kWorldPickNpcX - 400.0f, 0.0f, kWorldPickNpcZ - 50.0f, 0.0f };
            item.box.max = { kWorldPickNpcX + 400.0f, 400.0f, kWorldPickNpcZ + 50.0f, -1.0f };
            items.push_back(item);
        }
        SceneNode* node = AllocateSceneNode();
        scene->Root()->AddChild(*node);
        SharedPtr<ObjectGroupEntity> group = ObjectGroupEntity::Create(node, scene, 1, 0, model, std::move(items));
        if (!group) {
            nodes.push_back(node);
            return group;
        }
        node->owner = group.Get();
        groups.push_back(group);
        return group;
    }

    std::vector<SharedPtr<ObjectGroupEntity>> groups;
};

TEST_F(AppWorldPickModelTest, APlacedObjectIsPickedByItsModelsTrianglesNotItsBox)
{
    const SharedPtr<PlacedObject> object = Place(Scenery(23, "Statue", "Look-at"));
    object->Node()->SetLocalPosition(Vector3f { kWorldPickNpcX, 0.0f, kWorldPickNpcZ });
    const std::vector<std::string> walk { "Walk here||23" };
    const std::vector<std::string> statue { "Walk here||23", "Look-at|<col=00ffff>Statue|3" };
    struct Case {
        const char* what;
        std::initializer_list<ModelPickTriangle> triangles;
        float x, y;
        bool offered;
    } cases[] = {
        { "on its triangle", { { -150, 0, 150, 0, 0, 300 } }, 0, 100, true },
        { "in the gap between its two triangles, inside its box",
          { { -300, 0, -100, 0, -100, 300 }, { 100, 0, 300, 0, 100, 300 } }, 0, 100, false },
        { "beside its triangle, inside its tile", { { -150, 0, 150, 0, 0, 300 } }, 200, 20, false },
        // The box that lets the pointer through grows to the model's.
        { "high on a model taller than its box", { { -150, 0, 150, 0, 0, 900 } }, 0, 700, true },
        // A model without triangles yet leaves the decision to the tile's box.
        { "a model still loading", {}, 200, 20, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        object->mainModel.Assign(Upright(c.triangles));
        EXPECT_EQ(PickOn(c.x, c.y), c.offered ? statue : walk);
    }
    // Without any model the tile's box decides, as before.
    object->mainModel.Reset();
    EXPECT_EQ(PickOn(200, 20), statue);
}

TEST_F(AppWorldPickModelTest, AStackIsPickedByTheModelsOfItsItems)
{
    const SharedPtr<ItemStackEntity> stack = Stack({ 0, 1 });
    ItemStackEntry coins;
    coins.itemId = 0;
    coins.model = Upright({ { -300, 0, -100, 0, -200, 60 } });
    coins.matrix = AtTileCentre();
    ItemStackEntry sword;
    sword.itemId = 1;
    sword.model = Upright({ { 100, 0, 300, 0, 200, 60 } });
    sword.matrix = AtTileCentre();
    stack->VisibleEntries() = { coins, sword };
    // Either item's model under the pointer offers the whole stack; between them nothing is hit.
    const std::vector<std::string> both { "Walk here||23", "Take|<col=ffffff>Sword|20", "Take|<col=ffffff>Coins|20" };
    EXPECT_EQ(PickOn(-200, 20), both);
    EXPECT_EQ(PickOn(200, 20), both);
    EXPECT_EQ(PickOn(0, 20), (std::vector<std::string> { "Walk here||23" }));
    // An item whose model is not placed yet is not tested.
    stack->VisibleEntries()[0].matrix = Matrix44 {};
    stack->VisibleEntries()[1].matrix = Matrix44 {};
    EXPECT_EQ(PickOn(0, 20), both) << "no model placed: the stack's tile decides";
}

TEST_F(AppWorldPickModelTest, AnItemOfAGroupOffersItsLocationOptionsByItsOwnSubMesh)
{
    const SharedPtr<ObjectGroupEntity> group = BarrelAndSack();
    ASSERT_TRUE(group);

    EXPECT_EQ(PickOn(-160, 100), (std::vector<std::string> { "Walk here||23", "Search|<col=00ffff>Barrel|3" }));
    const MiniMenu& m = menu->Menu();
    const MenuEntry& search = *m.Entries()[m.Entries().Size() - 1];
    EXPECT_EQ(search.param1, 31);
    EXPECT_EQ(search.param2, TileX());
    EXPECT_EQ(search.param3, TileZ());
    EXPECT_EQ(PickOn(160, 100), (std::vector<std::string> { "Walk here||23", "Open|<col=00ffff>Sack|3" }));
    EXPECT_EQ(m.Entries()[m.Entries().Size() - 1]->param2, TileX() + 1);
    // Between the two sub-meshes neither item is hit, though both boxes hold the pointer.
    EXPECT_EQ(PickOn(0, 100), (std::vector<std::string> { "Walk here||23" }));
    // An item whose definition refuses picking is left out.
    group->items[0].itemObject->definition->pickingFlag = 1;
    EXPECT_EQ(PickOn(-160, 100), (std::vector<std::string> { "Walk here||23" }));
}

TEST_F(AppWorldPickModelTest, TheItemsOfAGroupArePickedOnThePoolStepsAroundTheSceneFocus)
{
    const SharedPtr<ObjectGroupEntity> group = BarrelAndSack();
    ASSERT_TRUE(group);
    HighlightStyleTable::Process().styles[ObjectGroupEntity::kHighlightStyle].mode = HighlightStyle::kModeStamped;
    const std::vector<std::string> barrel { "Walk here||23", "Search|<col=00ffff>Barrel|3" };

    // The focus a little off the items: the candidate step marks both for the pick's frame with
    // their squared ground distance from it, hit or not.
    scene->focusPosition = Vector3f { kWorldPickNpcX + 300.0f, 0.0f, kWorldPickNpcZ + 400.0f };
    EXPECT_EQ(PickOn(-160, 100), barrel);
    for (const GroupItem& item : group->items) {
        ASSERT_TRUE(item.itemObject);
        const Vector3f at = item.itemObject->Node()->GetWorldPosition();
        const float dx = scene->focusPosition.x - at.x;
        const float dz = scene->focusPosition.z - at.z;
        EXPECT_EQ(item.itemObject->fade.markTick, stamp);
        EXPECT_FLOAT_EQ(item.itemObject->fade.distance, dx * dx + dz * dz);
    }

    // Beyond 26 tiles of the focus an item is not looked at, though its model is under the pointer.
    scene->focusPosition = Vector3f { kWorldPickNpcX + 14000.0f, 0.0f, kWorldPickNpcZ };
    EXPECT_EQ(PickOn(-160, 100), (std::vector<std::string> { "Walk here||23" }));
    EXPECT_NE(group->items[0].itemObject->fade.markTick, stamp);
}

class WorldPickNoAnimations final : public AnimationSource {
public:
    SharedPtr<SequenceDefinition> Definition(int32_t) override { return {}; }
    SharedPtr<const FrameTimeline> Frames(const SequenceDefinition&, int32_t, const SharedPtr<Model>&) override
    {
        return {};
    }
};

TEST_F(AppWorldPickModelTest, ACharacterIsPickedByItsShownModelOrByItsPartsRectangleInFirstHitMode)
{
    WorldPickNoAnimations animations;
    npc->EnableAnimation(animations, nullptr, nullptr);
    ASSERT_NE(npc->Animation(), nullptr);
    // Two triangles with a gap between them where the middle of the view is.
    npc->Animation()->shownModel = Upright({ { -250, 0, -60, 0, -60, 300 }, { 60, 0, 250, 0, 60, 300 } });
    npcs.Insert(7, npc);
    TransformableDefinition& guard = *npc->ActiveDefinition();
    // The frame's update puts the character's node where it stands.
    npc->Node()->SetLocalPosition(Vector3f { kWorldPickNpcX, 0.0f, kWorldPickNpcZ });
    const std::vector<std::string> walk { "Walk here||23" };
    const std::vector<std::string> talk { "Walk here||23", "Talk-to|<col=ffff00>Guard|9" };
    struct Case {
        const char* what;
        int32_t pickMode;
        int32_t size;
        float x, y;
        bool offered;
    } cases[] = {
        { "on a triangle", 0, 1, -100, 100, true },
        { "in the gap, triangles decide", 0, 1, 0, 100, false },
        { "in the gap, mode 1 takes the part's rectangle", 1, 1, 0, 100, true },
        { "in the gap, mode -1 at size 1 takes the rectangle", -1, 1, 0, 100, true },
        { "in the gap, mode -1 at size 2: triangles decide", -1, 2, 0, 100, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        guard.byte163 = c.pickMode;
        guard.size = c.size;
        EXPECT_EQ(PickOn(c.x, c.y), c.offered ? talk : walk);
    }
    npc->Animation()->shownModel = {};
    npcs.Clear();
}

// Every kind that answers the world view's pick, each on the pool's steps by its own model: on
// its triangle it is offered, beside it (inside the box that stands for it while it loads) it is
// not, and beyond 26 tiles of the scene's focus it is not looked at.
TEST_F(AppWorldPickModelTest, EachKindIsPickedOnThePoolStepsByItsModelAroundTheSceneFocus)
{
    WorldPickNoAnimations animations;
    menu->Menu().playerOps[0] = { "Follow", -1, false };
    const auto triangle = [] { return Upright({ { -150, 0, 150, 0, 0, 300 } }); };
    struct Case {
        const char* what;
        std::function<void()> make;
        std::pair<float, float> on;
        std::pair<float, float> beside;
        std::string top;
    } cases[] = {
        { "an NPC",
          [&] {
              npc->EnableAnimation(animations, nullptr, nullptr);
              npc->Animation()->shownModel = triangle();
              npcs.Insert(7, npc);
              StandNode(*npc);
          },
          { 0, 100 }, { 200, 20 }, "Talk-to|<col=ffff00>Guard|9" },
        { "a player",
          [&] {
              auto other = MakeHeapShared<PlayerCharacter>(2, highlight);
              other->server.displayName = "Mira";
              other->PlaceAt({ 0, kWorldPickNpcX, 0.0f, kWorldPickNpcZ }, true);
              other->EnableAnimation(animations, nullptr, nullptr);
              other->Animation()->shownModel = triangle();
              StandNode(*other);
              ASSERT_TRUE(players.Set(2, other));
              players.RebuildLists();
          },
          { 0, 100 }, { 200, 20 }, "Follow|<col=ffffff>Mira" },
        { "a placed object",
          [&] {
              const SharedPtr<PlacedObject> object = Place(Scenery(23, "Statue", "Look-at"));
              object->Node()->SetLocalPosition(Vector3f { kWorldPickNpcX, 0.0f, kWorldPickNpcZ });
              object->mainModel.Assign(triangle());
          },
          { 0, 100 }, { 200, 20 }, "Look-at|<col=00ffff>Statue|3" },
        { "a ground-item stack",
          [&] {
              const SharedPtr<ItemStackEntity> stack = Stack({ 1 });
              ItemStackEntry sword;
              sword.itemId = 1;
              sword.model = triangle();
              sword.matrix = AtTileCentre();
              stack->VisibleEntries() = { sword };
          },
          { 0, 100 }, { 200, 20 }, "Take|<col=ffffff>Sword|20" },
        { "an item of an object group", [&] { ASSERT_TRUE(BarrelAndSack()); }, { -160, 100 }, { 0, 100 },
          "Search|<col=00ffff>Barrel|3" },
    };
    const auto top = [this](std::pair<float, float> at) {
        const std::vector<std::string> texts = PickOn(at.first, at.second);
        return texts.empty() ? std::string() : texts.back();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        scene->focusPosition = Vector3f { kWorldPickNpcX, 0.0f, kWorldPickNpcZ };
        const std::string on = top(c.on);
        // A player's action code depends on the op's slot; the text is what matters here.
        EXPECT_EQ(on.substr(0, c.top.size()), c.top);
        EXPECT_EQ(top(c.beside), "Walk here||23");
        scene->focusPosition = Vector3f { kWorldPickNpcX + 14000.0f, 0.0f, kWorldPickNpcZ };
        EXPECT_EQ(top(c.on), "Walk here||23");
        // Gone for the next kind.
        (void)npcs.Remove(7);
        ASSERT_TRUE(players.Set(2, {}));
        players.RebuildLists();
        stacks.Clear();
        for (const SharedPtr<PlacedObject>& object : objects)
            object->Node()->Detach();
        for (const SharedPtr<ObjectGroupEntity>& group : groups)
            group->Node()->Detach();
    }
    npc->Animation()->shownModel = {};
}

// An entity answered for by its pick box alone.
class WorldPickBoxEntity final : public SceneEntity {
public:
    WorldPickBoxEntity(SceneNode* node, const Vector3f& min, const Vector3f& max)
        : SceneEntity(node, SceneRef {}, int32_t(EntityKind::ItemStack), 0)
    {
        node->owner = this;
        pickBox = { min, max, true };
    }
    bool HasDefinition() const override { return true; }
    int32_t TestPick(const PickQuery& query) override { return TestPickBox(query); }
};

// Pick-tolerance probes are given with y upwards while the pointer's y runs down from the top: a
// box near the top of the view is reached by the probe from a pointer just below it.
TEST_F(AppWorldPickTest, ToleranceProbesAreMeasuredWithYUpwards)
{
    PickCamera camera;
    camera.viewWidth = 200.0f;
    camera.viewHeight = 100.0f;
    SceneNode* node = AllocateSceneNode();
    {
        // y 0.6..0.8 is screen y 10..20 from the top.
        const std::vector<SharedPtr<SceneEntity>> top {
            MakeHeapShared<WorldPickBoxEntity>(node, Vector3f { -0.25f, 0.6f, 0.0f }, Vector3f { 0.25f, 0.8f, 0.0f })
        };
        for (auto [tolerance, hit] : { std::pair { 8, true }, { 4, false }, { 0, false } }) {
            SCOPED_TRACE(tolerance);
            PickEntityList hits;
            RunEntityPickStepsSerial(hits, top, *scene, camera, {}, 100.0f, 25.0f, tolerance, 1);
            EXPECT_EQ(hits.Size(), hit ? 1u : 0u) << "the probe from y 25 reaches up to " << 25 - tolerance;
        }
    }
    SceneNode::Release(node);
}

} // namespace
