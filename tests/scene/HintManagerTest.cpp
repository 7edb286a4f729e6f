// Hint icons and arrows: pending requests, blinking, the arrow's near test, the icon's place on
// the canvas and what a mode change leaves.
#include "core/HeapShared.h"
#include "scene/MapSquare.h"
#include "scene/TerrainEntity.h"
#include "models/Model.h"
#include "scene/HintManager.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"
#include "GroundSceneFixture.h"
#include "WorldEntityTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>

namespace hvn {
namespace {

// Stands in for the services the hints draw on. A test steers it through the public fields:
// clearing ready holds back arrow models, and iconCount bounds the valid icon indices.
class FakeHintServices final : public FakeWorldServices<HintServices> {
public:
    SceneRef CurrentScene() override { return scene; }
    bool RendererReady() const override { return ready; }
    ArchiveStatus LoadArrowModel(int32_t group, SharedPtr<Model>& out) override
    {
        // Counted before the group is compared, so a fetch that comes back Pending counts as well;
        // a test that expects 0 proves that nothing was asked for at all.
        ++arrowFetches;
        if (group != availableArrow)
            return ArchiveStatus::Pending;
        out = MakeHeapShared<Model>();
        // The model is handed out finalised, though it has no mesh, so an arrow can build its
        // instance in the same tick that fetches it.
        out->state = ModelState::Finalised;
        return ArchiveStatus::Ready;
    }
    bool HintIcon(int32_t index, WorldIcon& out) override
    {
        // Valid indices run from 0 to iconCount - 1, here 0 to 3. Setting iconCount to 0 makes
        // every index fail, which is how a test takes away the icon of a hint that already exists.
        if (index < 0 || index >= iconCount)
            return false;
        out.sprite = SpriteRef::MakeShared(index, SharedPtr<SpriteAtlasPage>(), 0);
        // Width and height differ so that a mix-up of the two shows in the drawn rectangle: 32 is
        // halved to centre the icon, 48 is the full drop from y1 to y2.
        out.width = 32;
        out.height = 48;
        return true;
    }

    SceneRef scene;
    bool ready = true;
    // The one group that arrives. A request for any other group leaves its arrow without a model.
    int32_t availableArrow = 77;
    int32_t arrowFetches = 0;
    int32_t iconCount = 4;
};

// Looks targets up in plain maps. The pointers are not owned here: the fixture's characters list
// keeps the entities alive, and erasing a map entry makes a character missing without destroying
// it.
class FakeTargets final : public HintTargets {
public:
    SceneEntity* LocalCharacter() override { return local; }
    SceneEntity* FindNpc(int32_t index) override
    {
        // A lookup with find leaves the map as it was; operator[] would add a null entry for each
        // missing index.
        const auto found = npcs.find(index);
        return found == npcs.end() ? nullptr : found->second;
    }
    SceneEntity* FindPlayer(int32_t index) override
    {
        const auto found = players.find(index);
        return found == players.end() ? nullptr : found->second;
    }
    // One height serves every character, so a test that sets it can tell whether an icon was
    // lifted at all.
    float CharacterHeight(SceneEntity&) override { return height; }

    SceneEntity* local = nullptr;
    std::map<int32_t, SceneEntity*> npcs;
    std::map<int32_t, SceneEntity*> players;
    float height = 0.0f;
};

class HintManagerTest : public OneSceneFixture {
protected:
    void SetUp() override
    {
        OneSceneFixture::SetUp();
        // The scene comes from the base fixture, so its SetUp has to run first; the manager is
        // built last, on services that already name the scene.
        services.scene = scene;
        manager = std::make_unique<HintManager>(services, targets);
    }
    void TearDown() override
    {
        // Taken down in the reverse order of building. The manager goes first because its icons
        // and arrows hang on the characters' nodes, then the characters, then the reference to the
        // scene, and the base fixture last.
        manager.reset();
        characters.clear();
        services.scene = SceneRef();
        OneSceneFixture::TearDown();
    }
    // A character standing at `at` under the scene's root.
    SceneEntity* Character(const Vector3f& at)
    {
        SceneNode* node = Node();
        scene->Root()->AddChild(*node);
        // Each entity sits in its own allocation, so the pointer returned here stays good when the
        // vector grows with later characters.
        characters.push_back(std::make_unique<SceneEntity>(node, scene, int32_t(EntityKind::NonPlayerCharacter), 0));
        // The node points back at its entity, so code that walks the scene tree can get from one
        // to the other.
        node->owner = characters.back().get();
        node->SetLocalPosition(at);
        return characters.back().get();
    }
    // Fills in the common case. An arrow of -1 asks for no arrow model, and icon index 1 lies
    // inside the list of four that the fake services offer.
    static HintRequest NpcRequest(int32_t slot, int32_t npc, int32_t arrow = -1)
    {
        HintRequest request;
        request.slot = slot;
        request.targetType = int32_t(HintTargetType::Npc);
        request.targetIndex = npc;
        request.arrowModel = arrow;
        request.iconIndex = 1;
        return request;
    }

    // The manager is built from these two objects, so they are declared before it and are
    // destroyed after it.
    FakeHintServices services;
    FakeTargets targets;
    std::vector<std::unique_ptr<SceneEntity>> characters;
    std::unique_ptr<HintManager> manager;
};

// The period is 50,000 / rate ticks, shown for the first half: rate 1000 gives 50 ticks and rate
// 25000 gives 2. From 25001 on it falls below two ticks, which leaves no room for an off half, so
// the icon stays on; zero and negative rates are steady too.
TEST(HintBlinkTest, NpcIconsBlinkByRateAndFastRatesShowSteadily)
{
    struct Case {
        int32_t rate;
        int32_t onTicks;  // shown ticks of the first 100
    };
    const Case cases[] = {
        {0, 100},
        {-5, 100},
        {1000, 50},      // 50-tick period: 25 on, 25 off
        {25000, 50},     // 2-tick period: every other tick
        {25001, 100},    // period under two ticks: steady
        {2147483647, 100},
    };
    for (const Case& c : cases) {
        int32_t on = 0;
        // 100 ticks hold a whole number of both periods in the table (two of 50, fifty of 2), so a
        // blinking rate must come out at exactly half.
        for (int32_t tick = 0; tick < 100; ++tick)
            on += HintIconEntity::BlinkShows(c.rate, tick) ? 1 : 0;
        EXPECT_EQ(on, c.onTicks) << "rate " << c.rate;
    }
    // The count above would also pass with the halves swapped, so the edges are pinned: 24 is the
    // last shown tick, 25 to 49 are hidden, and 50 starts the next period.
    EXPECT_TRUE(HintIconEntity::BlinkShows(1000, 24));
    EXPECT_FALSE(HintIconEntity::BlinkShows(1000, 25));
    EXPECT_FALSE(HintIconEntity::BlinkShows(1000, 49));
    EXPECT_TRUE(HintIconEntity::BlinkShows(1000, 50));
}

// A tile is 512 units, so range 5 reaches 5 x 512 = 2,560 units, and that distance itself still
// counts. The distance is the straight line over x and z: 2,000 and 1,600 give the root of
// 6,560,000, about 2,561.2, which is just too far although each part alone is within range.
TEST(HintBlinkTest, TileIconsShowWithinRangeTenTicksInTwenty)
{
    struct Case {
        int32_t range;
        float dx;
        float dz;
        int32_t tick;
        bool shows;
    };
    // In the last row 8,388,608 x 512 is 2 to the power 32, which would wrap to 0 in 32 bits and
    // hide the icon at any distance. Taken without wrapping it is about 4.29e9, well beyond the
    // 1e9 asked for.
    const Case cases[] = {
        {5, 2560.0f, 0.0f, 0, true},
        {5, 2560.0f, 0.0f, 9, true},
        {5, 2560.0f, 0.0f, 10, false},
        {5, 2560.0f, 0.0f, 19, false},
        {5, 2560.0f, 0.0f, 20, true},
        {5, 2561.0f, 0.0f, 0, false},
        {5, 2000.0f, 1600.0f, 0, false}, // 2,000 and 1,600 lie 2,561 apart: out
        {-1, 512.0f, 0.0f, 0, true},    // -1 counts as one tile for icons
        {-1, 513.0f, 0.0f, 0, false},
        {8388608, 1e9f, 0.0f, 0, true}, // a range whose units overflow 32 bits
    };
    for (const Case& c : cases)
        EXPECT_EQ(HintIconEntity::TileIconShows(c.range, c.dx, c.dz, c.tick), c.shows)
            << c.range << " " << c.dx << "," << c.dz << " tick " << c.tick;
}

TEST_F(HintManagerTest, RequestWaitsForTheLocalCharacterAndTheNpc)
{
    // Request accepts a hint that cannot be built yet. It only stores it, and each Tick tries
    // again until both the local character and the target are found.
    ASSERT_TRUE(manager->Request(NpcRequest(2, 40)));
    manager->Tick();
    EXPECT_EQ(manager->Icon(2), nullptr) << "no local character yet";
    targets.local = Character({1000, 0, 1000});
    manager->Tick();
    EXPECT_EQ(manager->Icon(2), nullptr) << "the NPC is not there yet";
    // A waiting request keeps its own slot number; once it has been carried out, the slot field
    // reads -1, which marks the place as empty.
    EXPECT_EQ(manager->PendingRequest(2).slot, 2);

    SceneEntity* npc = Character({3000, 0, 1000});
    targets.npcs[40] = npc;
    manager->Tick();
    ASSERT_NE(manager->Icon(2), nullptr);
    // The icon hangs on the target's node, so it moves with the NPC without further work.
    EXPECT_EQ(manager->Icon(2)->Node()->parent, npc->Node());
    EXPECT_EQ(manager->PendingRequest(2).slot, -1);
    EXPECT_EQ(manager->Icon(2)->Level(), 0) << "level -1 takes the local character's";
}

TEST_F(HintManagerTest, BadServerIndicesNeitherCrashNorCreate)
{
    // The local character is present throughout, so that what is left undone below comes from the
    // request itself and not from the wait for the character.
    targets.local = Character({0, 0, 0});
    // Slots past the end and below zero are both refused by Request itself, before anything is
    // stored.
    HintRequest outside = NpcRequest(8, 1);
    EXPECT_FALSE(manager->Request(outside));
    outside.slot = -3;
    EXPECT_FALSE(manager->Request(outside));

    // Index 65535 names no known player. A missing player may still turn up, so the request is
    // kept and tried again, unlike the unknown target type further down, which no later tick could
    // satisfy.
    HintRequest player = NpcRequest(0, 65535);
    player.targetType = int32_t(HintTargetType::Player);
    ASSERT_TRUE(manager->Request(player));
    manager->Tick();
    EXPECT_EQ(manager->Icon(0), nullptr);
    EXPECT_EQ(manager->PendingRequest(0).slot, 0) << "stays pending";

    // An unknown target type has nothing to hang on: dropped.
    HintRequest odd = NpcRequest(1, 0);
    odd.targetType = 7;
    ASSERT_TRUE(manager->Request(odd));
    manager->Tick();
    EXPECT_EQ(manager->Icon(1), nullptr);
    EXPECT_EQ(manager->PendingRequest(1).slot, -1);
}

TEST_F(HintManagerTest, RequestWithoutArrowKeepsThePreviousArrow)
{
    targets.local = Character({0, 0, 0});
    targets.npcs[5] = Character({4000, 0, 0});
    // The first request for slot 3 brings an icon and an arrow. The second, for the same slot,
    // leaves arrowModel at -1: it replaces the icon, but the same arrow object must survive.
    ASSERT_TRUE(manager->Request(NpcRequest(3, 5, 77)));
    manager->Tick();
    HintArrowEntity* arrow = manager->Arrow(3);
    ASSERT_NE(arrow, nullptr);
    EXPECT_TRUE(arrow->Instance()) << "loaded at once while the renderer is ready";
    // The arrow hangs on the local character and points away from it, while the icon hangs on the
    // target.
    EXPECT_EQ(arrow->Node()->parent, targets.local->Node());
    HintIconEntity* first = manager->Icon(3);

    ASSERT_TRUE(manager->Request(NpcRequest(3, 5)));
    manager->Tick();
    EXPECT_NE(manager->Icon(3), first);
    EXPECT_EQ(manager->Arrow(3), arrow);
}

TEST_F(HintManagerTest, ArrowModelsLoadOnlyWhileTheRendererIsReady)
{
    // With the renderer not ready the arrow entity is still created, only without a model, and
    // nothing is fetched. Group 12 is on offer from the start, so the flag alone holds the model
    // back.
    services.ready = false;
    services.availableArrow = 12;
    targets.local = Character({0, 0, 0});
    targets.npcs[5] = Character({4000, 0, 0});
    ASSERT_TRUE(manager->Request(NpcRequest(0, 5, 12)));
    manager->Tick();
    ASSERT_NE(manager->Arrow(0), nullptr);
    EXPECT_EQ(services.arrowFetches, 0);
    services.ready = true;
    // The arrow that already exists gets its model on the first tick after the renderer becomes
    // ready; no new request is needed.
    manager->Tick();
    EXPECT_TRUE(manager->Arrow(0)->Instance());
    manager->Tick();
    EXPECT_EQ(services.arrowFetches, 1) << "an arrow with a model is not fetched again";
}

TEST_F(HintManagerTest, ModeChangeLeavesNoIconOrArrowButKeepsRequests)
{
    targets.local = Character({0, 0, 0});
    targets.npcs[5] = Character({4000, 0, 0});
    ASSERT_TRUE(manager->Request(NpcRequest(0, 5, 77)));
    manager->Tick();
    // Slot 1 is left waiting on purpose, so the mode change meets one finished hint and one
    // pending request.
    ASSERT_TRUE(manager->Request(NpcRequest(1, 6))); // NPC 6 is missing: pending
    manager->Tick();
    ASSERT_NE(manager->Icon(0), nullptr);
    ASSERT_NE(manager->Arrow(0), nullptr);
    manager->OnModeChanged(10);
    for (int32_t slot = 0; slot < HintManager::kSlots; ++slot) {
        EXPECT_EQ(manager->Icon(slot), nullptr);
        EXPECT_EQ(manager->Arrow(slot), nullptr);
    }
    // No children left means that the icon and arrow nodes were taken off the characters, not
    // merely forgotten by the manager, which would leave them in the tree.
    EXPECT_EQ(targets.local->Node()->ChildCount(), 0u);
    EXPECT_EQ(targets.npcs[5]->Node()->ChildCount(), 0u);
    EXPECT_EQ(manager->PendingRequest(1).slot, 1);
}

// The near test measures only x and z and hides the arrow below 600 units, with 600 itself still
// drawn. 360 and 480 give the root of 129,600 + 230,400, exactly 600; 359 and 480 give a little
// less, so the arrow is dropped. The height of 900 in the third case must not count.
TEST_F(HintManagerTest, ArrowToANearNpcIsNotDrawn)
{
    targets.local = Character({0, 0, 0});
    SceneEntity* npc = Character({600, 0, 0});
    targets.npcs[5] = npc;
    ASSERT_TRUE(manager->Request(NpcRequest(0, 5, 77)));
    manager->Tick();
    HintArrowEntity* arrow = manager->Arrow(0);
    ASSERT_NE(arrow, nullptr);
    struct Case {
        Vector3f at;
        size_t drawn;
    };
    const Case cases[] = {
        {{600, 0, 0}, 1},
        {{599, 0, 0}, 0},
        {{360, 900, 480}, 1}, // 600 horizontally, whatever the height
        {{359, 0, 480}, 0},
    };
    for (const Case& c : cases) {
        npc->Node()->SetLocalPosition(c.at);
        // The fake collects submissions until told otherwise, so the list is emptied before each
        // case to count that case alone.
        services.submitted.clear();
        ViewedSubmission submission;
        submission.view.flags = WorldViewInfo::kFlagOverlay;
        arrow->SubmitForRender(submission);
        EXPECT_EQ(services.submitted.size(), c.drawn) << c.at.x << "," << c.at.z;
    }
    // Shadow views take no arrows.
    npc->Node()->SetLocalPosition({5000, 0, 0});
    services.submitted.clear();
    ViewedSubmission shadow;
    shadow.view.flags = WorldViewInfo::kFlagShadow;
    arrow->SubmitForRender(shadow);
    EXPECT_TRUE(services.submitted.empty());
}

TEST_F(HintManagerTest, ArrowTurnsTowardsItsTarget)
{
    targets.local = Character({0, 0, 0});
    targets.npcs[5] = Character({1000, 0, 0}); // along +x
    ASSERT_TRUE(manager->Request(NpcRequest(0, 5, 77)));
    manager->Tick();
    // The first tick creates the arrow; the second runs with it in place, so its rotation is
    // settled when it is read.
    manager->Tick();
    const Quaternion& q = manager->Arrow(0)->Node()->rotation;
    // atan2(1000, 0) = pi / 2 about y.
    EXPECT_NEAR(q.y, std::sin(0.25f * 3.14159265f), 1e-5f);
    EXPECT_NEAR(q.w, std::cos(0.25f * 3.14159265f), 1e-5f);
}

TEST_F(HintManagerTest, IconIsDrawnAboveTheCharacterWhereTheViewProjectsIt)
{
    targets.local = Character({0, 0, 0});
    targets.npcs[5] = Character({0.5f, 0.0f, 0.3f});
    // The height lifts the anchor from y = 0 to y = 0.25, which identity matrices turn into ndc y
    // = -0.25.
    targets.height = 0.25f;
    ASSERT_TRUE(manager->Request(NpcRequest(0, 5)));
    manager->Tick();
    HintIconEntity* icon = manager->Icon(0);
    ASSERT_NE(icon, nullptr);

    ViewedSubmission submission;
    submission.view.flags = WorldViewInfo::kFlagOverlay;
    // The viewport does not start at the origin, so a position that forgets to add the offset
    // would miss by 10 and 20.
    submission.view.viewportX = 10;
    submission.view.viewportY = 20;
    submission.view.viewportWidth = 800;
    submission.view.viewportHeight = 600;
    icon->SubmitForRender(submission);
    EXPECT_TRUE(services.canvas.draws.empty()) << "the first pass only places the icon";
    icon->SubmitForRender(submission);
    ASSERT_EQ(services.canvas.draws.size(), 1u);
    const RecordingIconCanvas::Draw& draw = services.canvas.draws[0];
    // Identity matrices: ndc = (0.5, -0.25); x = 10 + 1.5 x 400 - 16, y = 20 + 0.75 x 300.
    EXPECT_FLOAT_EQ(draw.x1, 594.0f);
    EXPECT_FLOAT_EQ(draw.y1, 245.0f);
    EXPECT_FLOAT_EQ(draw.x2, 626.0f);
    EXPECT_FLOAT_EQ(draw.y2, 293.0f);
    EXPECT_EQ(draw.colour, 0xFFFFFFFFu);
    // While the icon is drawn, the canvas clip is a wider rectangle than the one set before; the
    // old one has to return afterwards, or later drawing would be cut differently.
    EXPECT_EQ(draw.clip.x, 5);
    EXPECT_EQ(draw.clip.width, 1280);
    EXPECT_EQ(draw.clip.height, 720);
    EXPECT_EQ(services.canvas.clip.width, 100) << "the clip is put back";

    // Behind the eye (w < 0), a view without the overlay flag and an icon index outside the
    // list draw nothing.
    services.canvas.draws.clear();
    // Each view below is a copy of the one that just drew, with a single thing changed, so that
    // change alone explains why nothing appears.
    ViewedSubmission behind = submission;
    // With identity elsewhere, element 15 is the w of every projected point, so -1 puts the whole
    // scene behind the eye.
    behind.view.viewProjection.m[15] = -1.0f;
    icon->SubmitForRender(behind);
    ViewedSubmission plain = submission;
    plain.view.flags = 0;
    icon->SubmitForRender(plain);
    services.iconCount = 0;
    icon->SubmitForRender(submission);
    EXPECT_TRUE(services.canvas.draws.empty());
}

// With identity matrices the anchor (x, y, z) projects to ndc (x, -y) at view depth -z: the
// icon is drawn while both lie in [-1, 1], edges included, and the depth is at most 0.
TEST_F(HintManagerTest, IconsAreDrawnUpToTheScreenEdgesAndNotBehindTheViewPlane)
{
    targets.local = Character({0, 0, 0});
    // At z = 0.5 the NPC has view depth -0.5, in front of the view plane. The character height
    // stays 0, so the anchor is the NPC's own position.
    SceneEntity* npc = Character({0, 0, 0.5f});
    targets.npcs[5] = npc;
    ASSERT_TRUE(manager->Request(NpcRequest(0, 5)));
    manager->Tick();
    HintIconEntity* icon = manager->Icon(0);
    ASSERT_NE(icon, nullptr);
    ViewedSubmission submission;
    submission.view.flags = WorldViewInfo::kFlagOverlay;
    submission.view.viewportWidth = 800;
    submission.view.viewportHeight = 600;
    // The first pass only places the icon and draws nothing. It is spent here so that every case
    // below counts a real draw.
    icon->SubmitForRender(submission);
    ASSERT_TRUE(icon->IsPlaced());

    struct Case {
        Vector3f at;
        size_t drawn;
    };
    const Case cases[] = {
        {{1.0f, -1.0f, 0.5f}, 1},  // ndc (1, 1)
        {{-1.0f, 1.0f, 0.5f}, 1},  // ndc (-1, -1)
        {{1.01f, 0.0f, 0.5f}, 0},  {{-1.01f, 0.0f, 0.5f}, 0}, {{0.0f, 1.01f, 0.5f}, 0},
        {{0.0f, -1.01f, 0.5f}, 0},
        {{0.0f, 0.0f, 0.0f}, 1},   // depth 0
        {{0.0f, 0.0f, -0.5f}, 0},  // depth 0.5, behind the view plane
    };
    for (const Case& c : cases) {
        // The icon is a child of the NPC's node, so moving the NPC moves the anchor; no tick is
        // needed between the cases.
        npc->Node()->SetLocalPosition(c.at);
        services.canvas.draws.clear();
        icon->SubmitForRender(submission);
        EXPECT_EQ(services.canvas.draws.size(), c.drawn) << c.at.x << ", " << c.at.y << ", " << c.at.z;
    }
    // On the eye plane (w = 0) there is no projection: nothing is drawn.
    npc->Node()->SetLocalPosition({0.0f, 0.0f, 0.5f});
    services.canvas.draws.clear();
    ViewedSubmission eyePlane = submission;
    eyePlane.view.viewProjection.m[15] = 0.0f;
    icon->SubmitForRender(eyePlane);
    EXPECT_TRUE(services.canvas.draws.empty());
}

// Rate 1000 is one blink a second: an NPC icon shows for 25 ticks, then hides for 25; a
// player's icon never blinks, whatever its rate.
TEST_F(HintManagerTest, NpcIconsBlinkOnScreenAndPlayerIconsDoNot)
{
    targets.local = Character({0, 0, 0});
    targets.npcs[5] = Character({0, 0, 0.5f});
    targets.players[7] = Character({0, 0, 0.5f});
    HintRequest npc = NpcRequest(0, 5);
    npc.blinkRate = 1000;
    // Starts from an NPC request and changes only the type, so index 7 is looked up among the
    // players. Both requests carry the same rate and both targets stand on the same spot, which
    // leaves the target type as the only difference.
    HintRequest player = NpcRequest(1, 7);
    player.targetType = int32_t(HintTargetType::Player);
    player.blinkRate = 1000;
    ASSERT_TRUE(manager->Request(npc));
    ASSERT_TRUE(manager->Request(player));
    manager->Tick();
    HintIconEntity* npcIcon = manager->Icon(0);
    HintIconEntity* playerIcon = manager->Icon(1);
    ASSERT_NE(npcIcon, nullptr);
    ASSERT_NE(playerIcon, nullptr);
    ViewedSubmission submission;
    submission.view.flags = WorldViewInfo::kFlagOverlay;
    submission.view.viewportWidth = 800;
    submission.view.viewportHeight = 600;
    // Uses up the placing pass of both icons before any draw is counted.
    npcIcon->SubmitForRender(submission);
    playerIcon->SubmitForRender(submission);

    struct Case {
        int32_t tick;
        size_t npcDrawn;
    };
    for (const Case& c : {Case {0, 1}, Case {24, 1}, Case {25, 0}, Case {49, 0}, Case {50, 1}}) {
        // The blink follows the services' tick, not the number of manager ticks, so the test can
        // jump straight to the edges of the 25-tick halves.
        services.tick = c.tick;
        services.canvas.draws.clear();
        npcIcon->SubmitForRender(submission);
        EXPECT_EQ(services.canvas.draws.size(), c.npcDrawn) << "npc, tick " << c.tick;
        services.canvas.draws.clear();
        playerIcon->SubmitForRender(submission);
        EXPECT_EQ(services.canvas.draws.size(), 1u) << "player, tick " << c.tick;
    }
}

TEST_F(HintManagerTest, TileHintStandsOnTheGroundAndShowsWithinRange)
{
    (void)FlatGroundSquare(scene, 0, 0, 80);
    SceneEntity* local = Character({1000, 0, 1000});
    targets.local = local;
    HintRequest request;
    request.slot = 4;
    request.targetType = int32_t(HintTargetType::Tile);
    request.arrowModel = 77;
    // Puts the tile exactly 5 x 512 = 2,560 units along x from the character, on the very edge of
    // range 5.
    request.x = 1000.0f + 2560.0f;
    request.y = 150.0f;
    request.z = 1000.0f;
    request.range = 5;
    ASSERT_TRUE(manager->Request(request));
    manager->Tick();
    HintIconEntity* icon = manager->Icon(4);
    ASSERT_NE(icon, nullptr);
    // A tile has no character to hang on, so its icon goes under the root of the scene.
    EXPECT_EQ(icon->Node()->parent, scene->Root());

    ViewedSubmission submission;
    submission.view.flags = WorldViewInfo::kFlagOverlay;
    submission.view.viewportWidth = 100;
    submission.view.viewportHeight = 100;
    // Far enough down the scale that the tile lands on screen.
    submission.view.viewProjection.m[0] = 0.0001f;
    submission.view.viewProjection.m[5] = 0.0001f;
    submission.view.viewProjection.m[10] = 0.0001f;
    icon->SubmitForRender(submission);
    EXPECT_TRUE(icon->IsPlaced());
    // The request's y is a height over the ground, not a world height: ground at 80 plus 150 gives
    // 230.
    EXPECT_EQ(icon->Node()->GetWorldPosition().y, 80.0f + 150.0f);

    // Exactly 2,560 away: drawn for ticks 0..9 of each 20, not 10..19; one unit more: never.
    struct Case {
        float localX;
        int32_t tick;
        size_t drawn;
    };
    // At x = 1000 the tile is 2,560 away and only the tick decides. At x = 999 it is 2,561 away,
    // and the icon stays hidden even at tick 0, when it would otherwise show.
    for (const Case& c : {Case {1000, 0, 1}, Case {1000, 9, 1}, Case {1000, 10, 0}, Case {999, 0, 0}}) {
        local->Node()->SetLocalPosition({c.localX, 0, 1000});
        services.tick = c.tick;
        services.canvas.draws.clear();
        icon->SubmitForRender(submission);
        EXPECT_EQ(services.canvas.draws.size(), c.drawn) << c.localX << " tick " << c.tick;
    }
    // Without a local character there is nothing to measure the range from: not drawn.
    local->Node()->SetLocalPosition({1000, 0, 1000});
    services.tick = 0;
    services.canvas.draws.clear();
    targets.local = nullptr;
    icon->SubmitForRender(submission);
    // Put back before the arrow checks, which need the local character again.
    targets.local = local;
    EXPECT_TRUE(services.canvas.draws.empty());

    // The arrow to a tile obeys the range too; it hangs on the local character, so it stands
    // where the character does.
    HintArrowEntity* arrow = manager->Arrow(4);
    ASSERT_NE(arrow, nullptr);
    for (const auto& [localX, drawn] : {std::pair {1000.0f, size_t(1)}, std::pair {999.0f, size_t(0)}}) {
        local->Node()->SetLocalPosition({localX, 0, 1000});
        services.submitted.clear();
        arrow->SubmitForRender(submission);
        EXPECT_EQ(services.submitted.size(), drawn) << localX;
    }
    request.slot = 5;
    // A range of -1 means one tile for an icon but no limit for an arrow. The character is then
    // sent 93,560 units away from the tile, and the arrow must still be submitted.
    request.range = -1;
    ASSERT_TRUE(manager->Request(request));
    manager->Tick();
    ASSERT_NE(manager->Arrow(5), nullptr);
    local->Node()->SetLocalPosition({-90000, 0, 1000});
    services.submitted.clear();
    manager->Arrow(5)->SubmitForRender(submission);
    EXPECT_EQ(services.submitted.size(), 1u) << "range -1: no limit for arrows";
}

// An icon whose node lost its parent hangs on its target again: an NPC icon once the NPC is
// there again, a tile icon once the current scene is a new one (not while it is the icon's own).
TEST_F(HintManagerTest, IconsThatLostTheirParentHangOnTheirTargetAgain)
{
    targets.local = Character({0, 0, 0});
    targets.npcs[5] = Character({1000, 0, 0});
    ASSERT_TRUE(manager->Request(NpcRequest(0, 5)));
    HintRequest tile;
    tile.slot = 1;
    tile.targetType = int32_t(HintTargetType::Tile);
    tile.x = 512.0f;
    tile.z = 512.0f;
    ASSERT_TRUE(manager->Request(tile));
    manager->Tick();
    HintIconEntity* npcIcon = manager->Icon(0);
    HintIconEntity* tileIcon = manager->Icon(1);
    ASSERT_NE(npcIcon, nullptr);
    ASSERT_NE(tileIcon, nullptr);

    // The NPC goes away; while it is missing the icon waits without a parent.
    targets.npcs[5]->Node()->RemoveChild(*npcIcon->Node());
    targets.npcs.erase(5);
    scene->Root()->RemoveChild(*tileIcon->Node());
    manager->Tick();
    EXPECT_EQ(npcIcon->Node()->parent, nullptr);
    EXPECT_EQ(tileIcon->Node()->parent, nullptr) << "the current scene is still the icon's own";

    // A new entity takes over index 5. The icon finds its target by index, so it must end up on
    // this one and not on the first.
    SceneEntity* again = Character({2000, 0, 0});
    targets.npcs[5] = again;
    const SceneRef next = NewScene();
    // A tile icon is hung up again only when the current scene differs from the one it belongs to,
    // so the scene has to change for the second half of the test.
    services.scene = next;
    manager->Tick();
    // The pointers are unchanged: the icons were moved to new parents, not built anew.
    EXPECT_EQ(manager->Icon(0), npcIcon);
    EXPECT_EQ(npcIcon->Node()->parent, again->Node());
    EXPECT_EQ(manager->Icon(1), tileIcon);
    EXPECT_EQ(tileIcon->Node()->parent, next->Root());
    // The tile icon also takes over the new scene as its own, and is not just hung under its root.
    EXPECT_EQ(tileIcon->GetScene().Get(), next.Get());
}

// The slowest positive rate gives the longest period, 50,000 / 1 ticks. It shows that the off half
// begins at 25,000 and is not cut short at some smaller period.
TEST(HintBlinkTest, SlowRatesBlinkOverTheirWholePeriod)
{
    // Rate 1 is one blink in 1,000 seconds: 25,000 ticks on, then 25,000 off.
    const std::pair<int32_t, bool> ticks[] = {{0, true}, {24999, true}, {25000, false}, {49999, false}, {50000, true}};
    for (const auto& [tick, shows] : ticks)
        EXPECT_EQ(HintIconEntity::BlinkShows(1, tick), shows) << "tick " << tick;
}

// An icon counts as visible, and draws, only while its node hangs somewhere.
TEST_F(HintManagerTest, AnIconWithoutAParentIsNotVisibleAndDrawsNothing)
{
    targets.local = Character({0, 0, 0});
    SceneEntity* npc = Character({0, 0, 0.5f});
    targets.npcs[5] = npc;
    ASSERT_TRUE(manager->Request(NpcRequest(0, 5)));
    manager->Tick();
    HintIconEntity* icon = manager->Icon(0);
    ASSERT_NE(icon, nullptr);
    ViewedSubmission submission;
    submission.view.flags = WorldViewInfo::kFlagOverlay;
    submission.view.viewportWidth = 800;
    submission.view.viewportHeight = 600;
    icon->SubmitForRender(submission);
    // The first pass places the icon and the second draws it, which proves that this submission
    // works before the parent is taken away.
    icon->SubmitForRender(submission);
    ASSERT_EQ(services.canvas.draws.size(), 1u);
    EXPECT_TRUE(icon->IsVisibleOnLevel());

    npc->Node()->RemoveChild(*icon->Node());
    EXPECT_FALSE(icon->IsVisibleOnLevel());
    services.canvas.draws.clear();
    icon->SubmitForRender(submission);
    EXPECT_TRUE(services.canvas.draws.empty());
}

// Only a character's icon is lifted by the character's height; a tile icon stands at its own
// height over the ground, whatever the characters measure.
TEST_F(HintManagerTest, TileIconsTakeNoCharacterHeight)
{
    (void)FlatGroundSquare(scene, 0, 0, 0);
    targets.local = Character({0, 0, 0});
    // A height that must have no effect. If it were added, the anchor would rise to ndc y = -0.25
    // and y1 would be 0.75 x 300 = 225 instead of 300.
    targets.height = 0.25f;
    HintRequest request;
    request.slot = 0;
    request.targetType = int32_t(HintTargetType::Tile);
    request.x = 0.5f;
    request.y = 0.0f;
    request.z = 0.3f;
    request.range = 5;
    ASSERT_TRUE(manager->Request(request));
    manager->Tick();
    HintIconEntity* icon = manager->Icon(0);
    ASSERT_NE(icon, nullptr);
    ViewedSubmission submission;
    submission.view.flags = WorldViewInfo::kFlagOverlay;
    submission.view.viewportWidth = 800;
    submission.view.viewportHeight = 600;
    icon->SubmitForRender(submission);
    ASSERT_TRUE(icon->IsPlaced());
    icon->SubmitForRender(submission);
    ASSERT_EQ(services.canvas.draws.size(), 1u);
    // Identity matrices, ground at 0: ndc (0.5, 0); x = 1.5 x 400 - 16, y = 300.
    EXPECT_FLOAT_EQ(services.canvas.draws[0].x1, 584.0f);
    EXPECT_FLOAT_EQ(services.canvas.draws[0].y1, 300.0f);
}

// An arrow turns to a tile target as to a character; while its character target is missing it
// keeps the yaw of the character it hangs on.
TEST_F(HintManagerTest, ArrowsTurnToTilesAndHoldStillWithoutTheirTarget)
{
    targets.local = Character({1000, 0, 1000});
    targets.npcs[5] = Character({3000, 0, 1000}); // along +x
    HintRequest tile;
    tile.slot = 1;
    tile.targetType = int32_t(HintTargetType::Tile);
    tile.arrowModel = 77;
    tile.x = 1000.0f;
    // From the character the tile lies at dx = 0 and dz = -1000 - 1000 = -2000, straight along -z.
    tile.z = -1000.0f; // along -z
    tile.range = -1;
    ASSERT_TRUE(manager->Request(NpcRequest(0, 5, 77)));
    ASSERT_TRUE(manager->Request(tile));
    manager->Tick();
    manager->Tick();
    const float pi = 3.14159265f;
    // Held by reference, so the checks after the last tick read the new rotation of the same
    // arrow.
    const Quaternion& toNpc = manager->Arrow(0)->Node()->rotation;
    EXPECT_NEAR(toNpc.y, std::sin(0.25f * pi), 1e-5f);
    const Quaternion& toTile = manager->Arrow(1)->Node()->rotation;
    // atan2(0, -2000) = pi about y.
    EXPECT_NEAR(std::fabs(toTile.y), 1.0f, 1e-5f);
    EXPECT_NEAR(toTile.w, 0.0f, 1e-5f);

    targets.npcs.erase(5);
    manager->Tick();
    // With the target gone the arrow's own rotation is the identity, so only the yaw of the
    // character it hangs on is left.
    EXPECT_NEAR(toNpc.y, 0.0f, 1e-6f);
    EXPECT_NEAR(toNpc.w, 1.0f, 1e-6f);
}

// The tick's update puts the arrow's model where its node stands and lists it for the frame;
// the draw hands the model the node's matrix again. An arrow without a model draws nothing.
TEST_F(HintManagerTest, ArrowModelsFollowTheirNodeIntoTheOverlayList)
{
    // Group 12 arrives and 77 does not, so the two requests yield one arrow with a model and one
    // without, side by side.
    services.availableArrow = 12;
    SceneEntity* local = Character({1000, 0, 1500});
    targets.local = local;
    targets.npcs[5] = Character({4000, 0, 0});
    ASSERT_TRUE(manager->Request(NpcRequest(0, 5, 77))); // a group that does not arrive
    ASSERT_TRUE(manager->Request(NpcRequest(1, 5, 12)));
    manager->Tick();
    HintArrowEntity* bare = manager->Arrow(0);
    HintArrowEntity* arrow = manager->Arrow(1);
    ASSERT_NE(bare, nullptr);
    ASSERT_NE(arrow, nullptr);
    ASSERT_FALSE(bare->Instance());
    ASSERT_TRUE(arrow->Instance());
    ViewedSubmission submission;
    bare->SubmitForRender(submission);
    EXPECT_TRUE(services.submitted.empty());
    EXPECT_FALSE(bare->IsVisibleOnLevel());

    arrow->Update(nullptr, 0, Matrix44());
    // Points into the live draw parameters, so the reads after the second move see what the draw
    // wrote. Elements 12 and 14 hold the x and z of the translation.
    const float* placed = arrow->Instance()->drawParams.modelMatrix;
    EXPECT_EQ(placed[12], 1000.0f);
    EXPECT_EQ(placed[14], 1500.0f);
    EXPECT_EQ(services.overlays.Size(), 1u);

    // The character moves without another Update, so the new position can reach the model only
    // through SubmitForRender.
    local->Node()->SetLocalPosition({2000, 0, 2500});
    arrow->SubmitForRender(submission);
    ASSERT_EQ(services.submitted.size(), 1u);
    EXPECT_EQ(placed[12], 2000.0f);
    EXPECT_EQ(placed[14], 2500.0f);
}

} // namespace
} // namespace hvn
