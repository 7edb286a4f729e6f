// Projectiles flown by the list's pass over a scene of flat ground (height 100 on squares 0..2,
// 0 outside them), against the float64 reference model of tools/projectile_reference.py.

#include "handlers/PathEffectList.h"

#include "EffectSceneTestSupport.h"
#include "core/Matrix44.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/GroundSceneFixture.h"
#include "scene/RenderSubmission.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

namespace hvn {
namespace {

using test::FakeEffectServices;

constexpr int32_t kGround = 100;

class ProjectileFlightTest : public OneSceneFixture {
protected:
    void SetUp() override
    {
        OneSceneFixture::SetUp();
        for (int32_t x = 0; x < 3; ++x) {
            for (int32_t z = 0; z < 3; ++z) {
                MapSquare& square = PlaceSquare(scene, x, z);
                SharedPtr<TerrainEntity> terrain = MakeTerrainEntity(Node(), SceneRef(), {});
                terrain->detailBand = 0;
                terrain->targetDetailBand = 0;
                for (int32_t level = 0; level < 4; ++level) {
                    terrain->heightGrids.push_back(
                        MakeHeapShared<TerrainHeightGrid>(66, std::vector<int32_t>(66, kGround)));
                    terrain->tileFlagGrids.push_back(
                        MakeHeapShared<TerrainByteGrid>(66, std::vector<uint8_t>(66, 0)));
                }
                square.terrain = terrain;
                scene->window.push_back({x, z, 1, 0});
            }
        }
        services.Define(1, 10, -1);
        services.SetModel(10, ArchiveStatus::Ready);
    }
    void TearDown() override
    {
        list.reset();
        OneSceneFixture::TearDown();
    }

    int32_t GroundAt(int32_t x, int32_t z) const
    {
        int32_t height = -5;
        (void)scene->GetGroundHeight(height, 0, x, z, 0, 0);
        return height;
    }
    PathEffect& Launch(const PathEffectArguments& arguments)
    {
        list->Add(scene, arguments);
        return *list->Effects().back();
    }

    FakeEffectServices services;
    EntityHashTable npcs {16};
    EntityTable players {2048};
    std::unique_ptr<PathEffectList> list =
        std::make_unique<PathEffectList>(&services, CharacterTables {&npcs, &players});
};

PathEffectArguments Straight(int32_t sourceX, int32_t sourceZ, int32_t targetX, int32_t targetZ, int32_t start,
                             int32_t end)
{
    PathEffectArguments a;
    a.effectId = 1;
    a.startTick = start;
    a.endTick = end;
    a.source = EntityRef::kNone;
    a.target = EntityRef::kNone;
    a.sourceX = sourceX;
    a.sourceZ = sourceZ;
    a.targetX = targetX;
    a.targetZ = targetZ;
    a.startHeight = 40;
    a.endHeight = 40;
    a.angleByte = 255;
    return a;
}

// Spawned at tick 1000 with 10 and 40 and ready at 1002: ticks 1012 and 1042, first move at
// 1012, removed at 1043.
TEST_F(ProjectileFlightTest, TicksBecomeAbsoluteWhenReadyAndTheProjectileGoesAfterItsEnd)
{
    // Its animation arrives at tick 1002.
    services.Define(2, 10, 100);
    PathEffectArguments arguments = Straight(10000, 10000, 20000, 10000, 10, 40);
    arguments.effectId = 2;
    PathEffect& projectile = Launch(arguments);
    int32_t firstMove = -1;
    int32_t removedAt = -1;
    for (int32_t tick = 1000; tick <= 1050 && removedAt == -1; ++tick) {
        if (tick == 1002)
            services.Animate(100, {5, 5});
        list->Step(tick, tick);
        if (list->Size() == 0) {
            removedAt = tick;
            break;
        }
        if (tick == 1001) {
            EXPECT_FALSE(projectile.IsLaunched());
        }
        if (tick == 1002) {
            EXPECT_EQ(projectile.StartTick(), 1012);
            EXPECT_EQ(projectile.EndTick(), 1042);
        }
        if (firstMove == -1 && projectile.HasEffects())
            firstMove = tick;
    }
    EXPECT_EQ(firstMove, 1012);
    EXPECT_EQ(removedAt, 1043);
}

// Level straight flight over ground 0 at height 40; travelling along +z the yaw is +pi.
TEST_F(ProjectileFlightTest, AStraightFlightAlongZFliesLevelFacingHalfATurn)
{
    ASSERT_EQ(GroundAt(200000, 200000), 0) << "outside the squares the ground is 0";
    PathEffect& projectile = Launch(Straight(200000, 200000, 200000, 210000, 0, 20));
    for (int32_t tick = 0; tick <= 20; ++tick) {
        list->Step(tick, tick);
        SCOPED_TRACE(tick);
        EXPECT_DOUBLE_EQ(projectile.FlightPosition()[1], 40.0);
        EXPECT_EQ(projectile.Node()->localPosition.y, 40.0f);
    }
    EXPECT_NEAR(projectile.FlightPosition()[2], 210000.0, 1e-6);
    const Quaternion& q = projectile.Node()->rotation;
    EXPECT_NEAR(q.x, 0.0f, 1e-6f);
    EXPECT_NEAR(q.y, 1.0f, 1e-6f) << "sin(pi / 2)";
    EXPECT_NEAR(q.z, 0.0f, 1e-6f);
    EXPECT_NEAR(q.w, 0.0f, 1e-6f) << "cos(pi / 2)";
    EXPECT_EQ(projectile.upperLevel, 4) << "nothing covers the tiles";
}

// Every tick of each reference scenario, within 1e-3 world units.
TEST_F(ProjectileFlightTest, FlightsFollowTheReferenceModel)
{
    std::ifstream in(std::string(KILN_PROJECTILE_TRACKS) + "/projectile_tracks.txt");
    ASSERT_TRUE(in) << "reference tracks missing";
    std::string line;
    int scenarios = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string word, name;
        fields >> word >> name;
        ASSERT_EQ(word, "scenario");
        PathEffectArguments a;
        int32_t ground = 0;
        fields >> a.sourceX >> a.sourceZ >> a.targetX >> a.targetZ >> ground >> a.startHeight >> a.endHeight >>
            a.angleByte >> a.startTick >> a.endTick;
        ASSERT_EQ(GroundAt(a.sourceX, a.sourceZ), ground) << name;
        ASSERT_EQ(GroundAt(a.targetX, a.targetZ), ground) << name;
        a.effectId = 1;
        a.source = EntityRef::kNone;
        a.target = EntityRef::kNone;
        // Launched at tick 0, so the relative ticks are the absolute ones.
        list->Clear();
        PathEffect& projectile = Launch(a);
        list->Step(0, 0);
        ASSERT_TRUE(projectile.IsLaunched()) << name;
        int32_t ticks = 0;
        while (std::getline(in, line) && line != "end") {
            std::istringstream tick(line);
            int32_t t = 0;
            double x = 0.0, y = 0.0, z = 0.0;
            tick >> word >> t >> x >> y >> z;
            for (int32_t step = projectile.HasEffects() ? t : 1; step <= t; ++step)
                list->Step(step, step);
            const auto position = projectile.FlightPosition();
            EXPECT_NEAR(position[0], x, 1e-3) << name << " tick " << t;
            EXPECT_NEAR(position[1], y, 1e-3) << name << " tick " << t;
            EXPECT_NEAR(position[2], z, 1e-3) << name << " tick " << t;
            ++ticks;
        }
        EXPECT_EQ(ticks, a.endTick - a.startTick + 1) << name;
        if (a.angleByte != 255) {
            EXPECT_NEAR(projectile.FlightPosition()[1], ground + a.endHeight, 1e-6) << name << " lands on its mark";
        }
        ++scenarios;
    }
    EXPECT_EQ(scenarios, 3);
}

// A target character that moves every tick is reached at the end tick.
TEST_F(ProjectileFlightTest, AMovingTargetIsReachedAtTheEndTick)
{
    auto npc = MakeHeapShared<NonPlayerCharacter>(37);
    SceneNode* npcNode = npc->Node();
    scene->Root()->AddChild(*npcNode);
    npc->SetRenderLevel(0);
    npcs.Insert(37, npc);
    npcNode->SetLocalPosition(Vector3f {15000.0f, 0.0f, 15000.0f});

    PathEffectArguments a = Straight(10000, 10000, -1, -1, 0, 30);
    a.target = EntityRef::Make(EntityRef::kNpc, 37);
    a.angleByte = 12;
    PathEffect& projectile = Launch(a);
    for (int32_t tick = 0; tick <= 30; ++tick) {
        npcNode->SetLocalPosition(Vector3f {15000.0f + 37.0f * tick, 0.0f, 15000.0f - 11.0f * tick});
        list->Step(tick, tick);
    }
    EXPECT_NEAR(projectile.FlightPosition()[0], 15000.0 + 37.0 * 30, 1e-3);
    EXPECT_NEAR(projectile.FlightPosition()[2], 15000.0 - 11.0 * 30, 1e-3);
    EXPECT_NEAR(projectile.FlightPosition()[1], kGround + 40, 1e-3) << "ground under the target + end height";
    // The character's node came from the scene's node pool, which goes with the fixture.
    npcs.Remove(37);
}

// A source character starts the flight from its node unless the node stands exactly at (0, 0, 0);
// then the message's source point is used. A node on one axis only is a real position. The
// first step moves one tick from the start towards the fixed aim point: r = 100 + 1 - 0 ticks.
TEST_F(ProjectileFlightTest, ASourceAtTheOriginStartsFromTheMessagesPoint)
{
    auto npc = MakeHeapShared<NonPlayerCharacter>(37);
    SceneNode* npcNode = npc->Node();
    scene->Root()->AddChild(*npcNode);
    npc->SetRenderLevel(0);
    npcs.Insert(37, npc);
    const struct {
        Vector3f node;
        double startX;
        double startZ;
    } rows[] = {
        {{0.0f, 0.0f, 0.0f}, 10000.0, 10000.0},
        {{5000.0f, 0.0f, 0.0f}, 5000.0, 0.0},
        {{0.0f, 5000.0f, 0.0f}, 0.0, 0.0},
        {{0.0f, 0.0f, 5000.0f}, 0.0, 5000.0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.node.x << ' ' << r.node.y << ' ' << r.node.z);
        npcNode->SetLocalPosition(r.node);
        PathEffectArguments a = Straight(10000, 10000, 20000, 30000, 0, 100);
        a.source = EntityRef::Make(EntityRef::kNpc, 37);
        PathEffect& projectile = Launch(a);
        list->Step(0, 0);
        EXPECT_NEAR(projectile.FlightPosition()[0], r.startX + (20000.0 - r.startX) / 101.0, 1e-6);
        EXPECT_NEAR(projectile.FlightPosition()[2], r.startZ + (30000.0 - r.startZ) / 101.0, 1e-6);
        list->Clear();
    }
    npcs.Remove(37);
}

// The first step aims at the target character when it has one away from the origin, even with a
// fixed aim point in the message; a target node exactly at (0, 0, 0) leaves the fixed point.
// From (10000, 10000) with r = 100 + 1 - 0 ticks.
TEST_F(ProjectileFlightTest, TheFirstStepAimsAtTheTargetCharacterBeforeTheFixedPoint)
{
    auto npc = MakeHeapShared<NonPlayerCharacter>(37);
    SceneNode* npcNode = npc->Node();
    scene->Root()->AddChild(*npcNode);
    npc->SetRenderLevel(0);
    npcs.Insert(37, npc);
    const struct {
        Vector3f node;
        double aimX;
        double aimZ;
    } rows[] = {
        {{15000.0f, 0.0f, 25000.0f}, 15000.0, 25000.0},
        {{0.0f, 0.0f, 0.0f}, 20000.0, 30000.0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.node.x << ' ' << r.node.z);
        npcNode->SetLocalPosition(r.node);
        PathEffectArguments a = Straight(10000, 10000, 20000, 30000, 0, 100);
        a.target = EntityRef::Make(EntityRef::kNpc, 37);
        PathEffect& projectile = Launch(a);
        list->Step(0, 0);
        EXPECT_NEAR(projectile.FlightPosition()[0], 10000.0 + (r.aimX - 10000.0) / 101.0, 1e-6);
        EXPECT_NEAR(projectile.FlightPosition()[2], 10000.0 + (r.aimZ - 10000.0) / 101.0, 1e-6);
        list->Clear();
    }
    npcs.Remove(37);
}

// With its aim point under its start it has no heading: level and unturned, not half a turn.
TEST_F(ProjectileFlightTest, AProjectileWithoutHorizontalMotionKeepsItsHeading)
{
    PathEffect& projectile = Launch(Straight(200000, 200000, 200000, 200000, 0, 20));
    list->Step(0, 0);
    ASSERT_TRUE(projectile.HasEffects());
    const Quaternion& q = projectile.Node()->rotation;
    EXPECT_NEAR(q.x, 0.0f, 1e-6f);
    EXPECT_NEAR(q.y, 0.0f, 1e-6f);
    EXPECT_NEAR(q.z, 0.0f, 1e-6f);
    EXPECT_NEAR(q.w, 1.0f, 1e-6f);
}

// Input the server may send: ticks out of order or far apart, an unknown effect, references to
// players past the table. Nothing divides by zero or overflows, and each projectile goes.
TEST_F(ProjectileFlightTest, BadInputFliesSafelyAndEnds)
{
    PathEffectArguments backwards = Straight(10000, 10000, 12000, 10000, 50, 10);
    PathEffectArguments far = Straight(10000, 10000, 12000, 10000, 0, 65535);
    far.angleByte = 20;
    far.source = EntityRef::Make(EntityRef::kPlayer, 65535);
    far.target = EntityRef::Make(EntityRef::kPlayer, 65535);
    PathEffectArguments unknown = Straight(10000, 10000, 12000, 10000, 0, 5);
    unknown.effectId = -1;
    PathEffectArguments huge = Straight(10000, 10000, 12000, 10000, INT32_MAX, INT32_MAX);
    huge.angleByte = 64;
    for (const auto& a : {backwards, far, unknown, huge})
        Launch(a);
    PathEffect* farProjectile = list->Effects()[1];
    // Launched at tick 5: the largest ticks would pass the int range.
    for (int32_t tick = 5; tick < 100; ++tick)
        list->Step(tick, tick);
    const std::vector<PathEffect*> left = list->Effects();
    ASSERT_EQ(left.size(), 3u) << "the one that ended before it started is gone";
    EXPECT_EQ(left[0], farProjectile);
    EXPECT_TRUE(std::isfinite(farProjectile->FlightPosition()[1]));
    EXPECT_EQ(left[1]->Values().effectId, -1);
    EXPECT_FALSE(left[1]->IsActive()) << "an unknown effect never loads";
    EXPECT_EQ(left[2]->EndTick(), INT32_MAX) << "held at the end of the range";
    EXPECT_FALSE(left[2]->HasEffects());
}

// A model the archive lacks: the projectile never flies, and it leaves the list instead of
// holding a place until a hundred newer ones push it out.
TEST_F(ProjectileFlightTest, AMissingModelNeverFlies)
{
    services.SetModel(10, ArchiveStatus::NotFound);
    Launch(Straight(10000, 10000, 12000, 10000, 0, 5));
    list->Step(0, 0);
    EXPECT_EQ(list->Size(), 0u);
}

} // namespace
} // namespace hvn

namespace hvn {
namespace {

// Nothing is drawn before the start tick; then every view but those with flag 1 or 4 draws it.
TEST_F(ProjectileFlightTest, DrawnFromItsStartTickInMainViewsOnly)
{
    PathEffect& projectile = Launch(Straight(10000, 10000, 20000, 10000, 10, 40));
    RenderSubmission submission;
    std::vector<int32_t> drawnAt;
    for (int32_t tick = 100; tick <= 112; ++tick) {
        list->Step(tick, tick);
        projectile.Update(nullptr, tick, Matrix44 {});
        const size_t before = services.submitted.size();
        projectile.SubmitForRender(submission);
        if (services.submitted.size() != before)
            drawnAt.push_back(tick);
    }
    EXPECT_EQ(drawnAt, (std::vector<int32_t> {110, 111, 112}));
    for (uint32_t flags : {1u, 4u, 5u}) {
        services.viewFlags = flags;
        const size_t before = services.submitted.size();
        projectile.SubmitForRender(submission);
        EXPECT_EQ(services.submitted.size(), before) << flags;
    }
}

} // namespace
} // namespace hvn

namespace hvn {
namespace {

// Projectiles of one spawn batch share a ticket group: the second waits for the first to be
// ready, unless the first's model does not exist, which releases its ticket.
TEST_F(ProjectileFlightTest, AMissingModelDoesNotHoldUpItsBatch)
{
    CompletionTicketRegistry tickets;
    services.tickets = &tickets;
    tickets.AdvanceCycle();
    services.Define(2, 20, 100);
    services.Define(3, 10, 100);
    services.Animate(100, {5, 5});
    struct Case {
        const char* name;
        ArchiveStatus first;
        bool secondFlies;
    };
    const Case cases[] = {{"first pending", ArchiveStatus::Pending, false}, {"first missing", ArchiveStatus::NotFound, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list->Clear();
        services.SetModel(20, c.first);
        PathEffectArguments first = Straight(10000, 10000, 20000, 10000, 0, 40);
        first.effectId = 2;
        PathEffectArguments second = first;
        second.effectId = 3;
        Launch(first);
        PathEffect& later = Launch(second);
        EXPECT_EQ(later.Ticket().group, int32_t(tickets.CurrentCycle()));
        tickets.AdvanceCycle();
        for (int32_t tick = 1; tick <= 5; ++tick)
            list->Step(tick, tick);
        EXPECT_EQ(later.HasEffects(), c.secondFlies);
        EXPECT_EQ(list->Size(), c.first == ArchiveStatus::NotFound ? 1u : 2u);
    }
    list->Clear();
}

} // namespace
} // namespace hvn

namespace hvn {
namespace {

// Once an animated projectile has started, each update steps its animation: the ticket is given
// up, the animator is what its attached effects follow, and the loaded model is bound to it, the
// same with or without a ticket registry.
TEST_F(ProjectileFlightTest, AStartedAnimatedProjectileShowsItsAnimatorOnItsModel)
{
    CompletionTicketRegistry tickets;
    services.Define(2, 10, 100);
    services.Animate(100, {5, 5});
    services.instanceBoneSlots = 3;
    for (const bool withRegistry : {true, false}) {
        SCOPED_TRACE(withRegistry ? "with registry" : "without registry");
        list->Clear();
        services.tickets = withRegistry ? &tickets : nullptr;
        tickets.AdvanceCycle();
        PathEffectArguments arguments = Straight(10000, 10000, 20000, 10000, 0, 40);
        arguments.effectId = 2;
        PathEffect& projectile = Launch(arguments);
        EXPECT_EQ(projectile.Ticket().index, withRegistry ? 1 : -1);
        tickets.AdvanceCycle();
        services.attachedAnimator = nullptr;
        for (int32_t tick = 1; tick <= 3; ++tick) {
            list->Step(tick, tick);
            projectile.Update(nullptr, tick, Matrix44 {});
        }
        ASSERT_TRUE(projectile.HasEffects());
        ASSERT_TRUE(projectile.ModelInstance());
        EXPECT_NE(services.attachedAnimator, nullptr);
        EXPECT_EQ(projectile.ModelInstance()->meshParts[0]->animator, services.attachedAnimator);
        EXPECT_EQ(projectile.Ticket().index, -1) << "the ticket is given up once the animation steps";
    }
    list->Clear();
}

} // namespace
} // namespace hvn
