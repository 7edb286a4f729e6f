// The world view's pick into the option menu: the tile option by mode and target mode, and the
// picked entities' producers, the nearest last.

#include "ManagerTestSupport.h"
#include "MiniMenuTestSupport.h"

#include "core/ThreadPool.h"
#include "ui/WorldPickHost.h"
#include "world/PickSceneSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hvn;

namespace {

// Inside tile 10, 20 with 512 units to a tile: x is 5420 and z is 10340, which divide to 10 and 20
// with the remainders 300 and 100. The tests expect these tile numbers in param2 and param3.
const Vector3f kEye { 512.0f * 10 + 300, 3000.0f, 512.0f * 20 + 100 };

// A world with flat ground, a camera looking straight down and a list of entities under it. It
// lends the pick pointers to its own members, so it has to outlive the calls it is passed to.
class FakeWorld final : public WorldPickHost {
public:
    FakeWorld() : camera(kEye), ground(200.0f) { pool.Init(2, "MenuPickTest"); }
    // The pool is shut down while the other members still exist, since they are destroyed only
    // after this body.
    ~FakeWorld() override { pool.Shutdown(); }

    bool FillPickInput(WorldPickInput& input) override
    {
        // Counted before the scene check, so an attempt without a scene counts too. The test of
        // the kept pick relies on this number staying the same.
        ++rayCasts;
        if (!hasScene)
            return false;
        input.first = camera.view;
        input.second = camera.projection;
        input.camera.viewProjection = camera.viewProjection;
        input.ground = &ground;
        input.localSize = localSize;
        input.scene = picks.scene.Get();
        input.entities = picks.entities;
        input.pool = &pool;
        return true;
    }
    void AddPickedOptions(MiniMenu& menu, SceneEntity& picked, const WorldOptionContext&, int32_t) override
    {
        // The cast holds because the scene is filled only through Under, which adds entities of
        // this kind.
        const auto& p = static_cast<const kiln_test::FixedPickEntity&>(picked);
        // Any other kind can be hit but offers nothing, which lets a test tell a picked entity
        // from one with options.
        if (p.Kind() == 1)
            menu.AddEntityOption("Talk-to", p.name.c_str(), -1, 9, {}, 0, 0, 0, 1, true, nullptr, false, 3);
    }
    // Straight under the eye, where the middle of the view looks.
    void Under(float y, int32_t kind, const char* name) { picks.Add({ kEye.x, y, kEye.z }, kind, true, name); }

    kiln_test::DownCamera camera;
    kiln_test::FlatGround ground;
    ThreadPool pool;
    kiln_test::PickEntityScene picks { Vector3f { kEye.x, 0.0f, kEye.z } };
    bool hasScene = true;
    int32_t localSize = 1;
    int32_t rayCasts = 0;
};

// Skips index 0, the entry a menu has without any pick, and joins the option and target texts with
// a bar. The walk option has no target and reads "Walk here|".
std::vector<std::string> Texts(const MiniMenu& menu)
{
    std::vector<std::string> texts;
    for (size_t i = 1; i < menu.Entries().Size(); ++i)
        texts.push_back(std::string(menu.Entries()[i]->opText.CStr()) + "|" + menu.Entries()[i]->targetText.CStr());
    return texts;
}

TEST(MiniMenuPickTest, WalkOptionThenEntitiesNearestLast)
{
    kiln_test::MenuFixture f;
    FakeWorld world;
    // The eye is at height 3000, so the entity at 900 is 2100 away and the one at 300 is 2700
    // away. They are added nearest first while the menu must list the nearest last, so the order
    // of adding cannot pass for the right one.
    world.Under(900.0f, 1, "Near");
    world.Under(300.0f, 1, "Far");
    world.Under(600.0f, 7, "Nothing");
    // The mouse at 100, 50 is the middle of a view of 200 by 100, so the ray goes straight down
    // through all three entities.
    f.menu.PickAtMouse(100, 50, 200, 100, world, {}, nullptr, 5);
    EXPECT_EQ(Texts(f.menu), (std::vector<std::string> { "Walk here|", "Talk-to|Far", "Talk-to|Near" }));
    const MenuEntry& walk = *f.menu.Entries()[1];
    EXPECT_EQ(walk.action->code, 23);
    EXPECT_EQ(walk.param2, 10);
    EXPECT_EQ(walk.param3, 20);
    // The tile packed into one number, x in the upper half and y in the lower: 10 * 65536 + 20 =
    // 655380.
    EXPECT_EQ(walk.groupKey, 10 << 16 | 20);
}

TEST(MiniMenuPickTest, FaceHereModeOffersFaceHere)
{
    kiln_test::MenuFixture f;
    FakeWorld world;
    f.menu.SetFaceHereMode(true);
    f.menu.PickAtMouse(100, 50, 200, 100, world, {}, nullptr, 5);
    ASSERT_EQ(f.menu.Entries().Size(), 2u);
    // The mode replaces the walk option and its code 23; the size of 2 shows that the two are not
    // offered side by side.
    EXPECT_EQ(f.menu.Entries()[1]->action->code, 60);
    EXPECT_EQ(std::string(f.menu.Entries()[1]->opText.CStr()), "Face here");
}

TEST(MiniMenuPickTest, TargetingTileOptionNeedsItsSourceComponent)
{
    kiln_test::ManagerFixture m;
    kiln_test::BuildInterface(m.store, 5, { { 0, -1, 0, 0, 100, 100 }, { 3, 0 } });
    ComponentPtr source = m.At(5, 1);
    // The component's target mask starts at bit 11 of its settings, so this is the same 0x40 that
    // the context carries as its mask.
    source->settings = 0x40 << 11;
    source->targetVerb = String("Cast");
    m.manager.EnterTargetMode(source, nullptr);
    ASSERT_TRUE(m.manager.TargetModeActive());

    WorldOptionContext context;
    context.targeting = { true, 0x40, -1, "Cast", "Fire", 5 };
    {
        kiln_test::MenuFixture f;
        FakeWorld world;
        f.menu.PickAtMouse(100, 50, 200, 100, world, context, &m.manager, 5);
        ASSERT_EQ(f.menu.Entries().Size(), 2u);
        const MenuEntry& use = *f.menu.Entries()[1];
        EXPECT_EQ(use.action->code, 59);
        // The tile has no name, so only the arrow remains as the target text.
        EXPECT_EQ(std::string(use.targetText.CStr()), " -> ");
        EXPECT_EQ(use.groupKey, 20 | 10 << 16);
        EXPECT_TRUE(m.manager.TargetModeActive());
    }
    {
        // The source's interface is gone: target mode ends and no tile option is offered.
        kiln_test::MenuFixture f;
        FakeWorld world;
        // The context still claims targeting with the tile bit, so only the vanished component can
        // be what removes the option.
        m.store.UnloadInterface(5);
        f.menu.PickAtMouse(100, 50, 200, 100, world, context, &m.manager, 5);
        EXPECT_EQ(f.menu.Entries().Size(), 1u);
        EXPECT_FALSE(m.manager.TargetModeActive());
    }
    {
        // Targeting without the tile bit: no tile option at all.
        kiln_test::MenuFixture f;
        FakeWorld world;
        // Changed last, since the two blocks before need the tile bit in the shared context.
        context.targeting.mask = 0x02;
        f.menu.PickAtMouse(100, 50, 200, 100, world, context, &m.manager, 5);
        EXPECT_EQ(f.menu.Entries().Size(), 1u);
    }
}

TEST(MiniMenuPickTest, NoSceneOrSingularCameraAddsNothing)
{
    kiln_test::MenuFixture f;
    FakeWorld world;
    world.Under(900.0f, 1, "Near");
    world.hasScene = false;
    f.menu.PickAtMouse(100, 50, 200, 100, world, {}, nullptr, 5);
    EXPECT_EQ(f.menu.Entries().Size(), 1u);
    // The scene is back, so the second pick can fail only on the camera. A projection of zeros has
    // no inverse to make a ray from.
    world.hasScene = true;
    for (float& v : world.camera.projection.m)
        v = 0.0f;
    f.menu.PickAtMouse(100, 50, 200, 100, world, {}, nullptr, 5);
    EXPECT_EQ(f.menu.Entries().Size(), 1u);
}

TEST(MiniMenuPickTest, TheKeptPickOffersItsOptionsAgainWithoutCastingARay)
{
    kiln_test::MenuFixture f;
    FakeWorld world;
    world.Under(900.0f, 1, "Near");
    world.Under(300.0f, 1, "Far");
    f.menu.PickAtMouse(100, 50, 200, 100, world, {}, nullptr, 5);
    const std::vector<std::string> picked = Texts(f.menu);
    ASSERT_EQ(picked, (std::vector<std::string> { "Walk here|", "Talk-to|Far", "Talk-to|Near" }));
    EXPECT_TRUE(f.menu.HasKeptTilePick());
    EXPECT_EQ(f.menu.KeptEntityPickCount(), 2u);

    // The next tick: the menu starts empty and the kept pick refills it in the same order.
    const int32_t casts = world.rayCasts;
    // Empties the menu but not the kept pick, which is what the next call refills it from.
    f.menu.Reset(false);
    f.menu.AddKeptPickOptions(world, {}, nullptr, 6);
    EXPECT_EQ(Texts(f.menu), picked);
    EXPECT_EQ(world.rayCasts, casts);
    const MenuEntry& walk = *f.menu.Entries()[1];
    EXPECT_EQ(walk.param2, 10);
    EXPECT_EQ(walk.param3, 20);

    EXPECT_TRUE(f.menu.KeptPickHolds());
    // An entity the world let go since the pick offers nothing, and the kept pick no longer
    // holds; the others stay.
    world.picks.entities.erase(world.picks.entities.begin());
    EXPECT_FALSE(f.menu.KeptPickHolds());
    f.menu.Reset(false);
    f.menu.AddKeptPickOptions(world, {}, nullptr, 7);
    EXPECT_EQ(Texts(f.menu), (std::vector<std::string> { "Walk here|", "Talk-to|Far" }));

    // Forgotten: nothing is offered until the next pick.
    f.menu.ClearKeptPick();
    // The menu still holds the options of the last offer, so it is emptied to show that nothing
    // comes back.
    f.menu.Reset(false);
    f.menu.AddKeptPickOptions(world, {}, nullptr, 8);
    EXPECT_EQ(f.menu.Entries().Size(), 1u);
}

TEST(MiniMenuPickTest, APickThatFindsNoWorldKeepsNothingAndALeftModeForgetsThePick)
{
    kiln_test::MenuFixture f;
    FakeWorld world;
    world.Under(900.0f, 1, "Near");
    f.menu.PickAtMouse(100, 50, 200, 100, world, {}, nullptr, 5);
    ASSERT_EQ(f.menu.KeptEntityPickCount(), 1u);
    world.hasScene = false;
    f.menu.Reset(false);
    // A failed pick does not fall back on the earlier one: it drops the tile and the entity kept
    // by the first call.
    f.menu.PickAtMouse(100, 50, 200, 100, world, {}, nullptr, 6);
    EXPECT_FALSE(f.menu.HasKeptTilePick());
    EXPECT_EQ(f.menu.KeptEntityPickCount(), 0u);
    f.menu.AddKeptPickOptions(world, {}, nullptr, 7);
    EXPECT_EQ(f.menu.Entries().Size(), 1u);

    world.hasScene = true;
    // A successful pick comes first so that there is something for the mode change to forget.
    f.menu.PickAtMouse(100, 50, 200, 100, world, {}, nullptr, 8);
    ASSERT_TRUE(f.menu.HasKeptTilePick());
    f.menu.OnAppModeChange(10);
    EXPECT_FALSE(f.menu.HasKeptTilePick());
    EXPECT_EQ(f.menu.KeptEntityPickCount(), 0u);
}

TEST(MiniMenuPickTest, TheKeptTileFollowsTheTargetModeOfTheOffer)
{
    kiln_test::ManagerFixture m;
    kiln_test::BuildInterface(m.store, 5, { { 0, -1, 0, 0, 100, 100 }, { 3, 0 } });
    ComponentPtr source = m.At(5, 1);
    source->settings = 0x40 << 11;
    source->targetVerb = String("Cast");
    m.manager.EnterTargetMode(source, nullptr);
    ASSERT_TRUE(m.manager.TargetModeActive());

    kiln_test::MenuFixture f;
    FakeWorld world;
    // Picked with a default context, which is not targeting, so the tile is kept without any
    // target option tied to it. What is offered later depends on the context of each offer.
    f.menu.PickAtMouse(100, 50, 200, 100, world, {}, &m.manager, 5);
    ASSERT_TRUE(f.menu.HasKeptTilePick());
    WorldOptionContext context;
    context.targeting = { true, 0x40, -1, "Cast", "Fire", 5 };
    struct Row {
        uint32_t mask;
        std::vector<std::string> texts;
    };
    // The same kept tile is offered under two masks: 0x40 includes tiles and gives the cast
    // option, 0x02 does not and gives nothing, not even the walk option.
    for (const Row& row : { Row { 0x40, { "Cast| -> " } }, Row { 0x02, {} } }) {
        SCOPED_TRACE(row.mask);
        context.targeting.mask = row.mask;
        f.menu.Reset(false);
        f.menu.AddKeptPickOptions(world, context, &m.manager, 6);
        EXPECT_EQ(Texts(f.menu), row.texts);
    }
    f.menu.Reset(false);
    // The walk option returns once the context no longer targets, which also shows that the offer
    // with no tile option did not forget the tile.
    f.menu.AddKeptPickOptions(world, {}, &m.manager, 7);
    EXPECT_EQ(Texts(f.menu), (std::vector<std::string> { "Walk here|" }));
}

} // namespace
