#include "handlers/PathEffectList.h"

#include "EffectSceneTestSupport.h"
#include "scene/GroundSceneFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace hvn;

namespace {

// A scene of the manager to hang projectiles under.
using PathEffectListTest = OneSceneFixture;

PathEffectArguments Arguments(int32_t id, int32_t angleByte = 0)
{
    PathEffectArguments a;
    a.effectId = id;
    a.startTick = 1000 + id;
    a.targetX = 64 + id;
    a.angleByte = angleByte;
    return a;
}

std::vector<int32_t> Ids(const PathEffectList& list)
{
    std::vector<int32_t> ids;
    for (PathEffect* effect : list.Effects())
        ids.push_back(effect->Values().effectId);
    return ids;
}

} // namespace

TEST_F(PathEffectListTest, TheHundredAndFirstEffectDisposesOfTheOldestFirst)
{
    PathEffectList list(nullptr);
    for (int32_t id = 1; id <= 100; ++id)
        list.Add(scene, Arguments(id));
    EXPECT_EQ(list.Size(), 100u);
    list.Add(scene, Arguments(101));
    list.Add(scene, Arguments(102));
    ASSERT_EQ(list.Size(), 100u);
    std::vector<int32_t> expected;
    for (int32_t id = 3; id <= 102; ++id)
        expected.push_back(id);
    EXPECT_EQ(Ids(list), expected);
    EXPECT_EQ(list.Effects().back()->Values().startTick, 1102);
    EXPECT_EQ(list.Effects().back()->Values().targetX, 166);
}

// Without a current scene nothing is added; a full list still makes room first.
TEST_F(PathEffectListTest, WithoutACurrentSceneNothingIsAdded)
{
    PathEffectList list(nullptr);
    list.Add(SceneRef(), Arguments(1));
    EXPECT_EQ(list.Size(), 0u);
    for (int32_t id = 1; id <= 100; ++id)
        list.Add(scene, Arguments(id));
    list.Add(SceneRef(), Arguments(200));
    EXPECT_EQ(list.Size(), 99u);
    EXPECT_EQ(Ids(list).front(), 2);
}

// Every application mode change ends the projectiles, a change into the mode it leaves too.
TEST_F(PathEffectListTest, EveryModeChangeEndsEveryProjectile)
{
    const uint32_t rootChildren = scene->Root()->ChildCount();
    for (const auto& [oldMode, newMode] : { std::pair { 30, 30 }, std::pair { 30, 37 }, std::pair { 37, 30 } }) {
        PathEffectList list(nullptr);
        for (int32_t id = 1; id <= 3; ++id)
            list.Add(scene, Arguments(id));
        ASSERT_EQ(list.Size(), 3u);
        list.OnAppModeChange(oldMode, newMode);
        EXPECT_EQ(list.Size(), 0u) << oldMode << " -> " << newMode;
        EXPECT_EQ(scene->Root()->ChildCount(), rootChildren) << "their nodes left the root";
    }
}

TEST_F(PathEffectListTest, TheAngleByteGivesOneTwoHundredFiftySixthTurnsOrNone)
{
    struct Case {
        int32_t byte;
        float angle;
    };
    const Case cases[] = {{255, -1.0f}, {64, float(M_PI / 2)}, {0, 0.0f}, {128, float(M_PI)}, {254, 6.2340979f},
                          {-1, -1.0f}};
    PathEffectList list(nullptr);
    for (const Case& c : cases)
        list.Add(scene, Arguments(c.byte, c.byte));
    const std::vector<PathEffect*> effects = list.Effects();
    auto at = effects.begin();
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.byte));
        EXPECT_NEAR((*at++)->Angle(), c.angle, 1e-6f);
    }
}

// Each projectile stands on a leaf node under the scene's root and owns it; a projectile pushed
// out and the list's own end each take their nodes out of the root.
TEST_F(PathEffectListTest, EachEffectOwnsALeafNodeUnderTheRootUntilItGoes)
{
    const uint32_t rootChildren = scene->Root()->ChildCount();
    {
        PathEffectList list(nullptr);
        for (int32_t id = 1; id <= 103; ++id)
            list.Add(scene, Arguments(id));
        ASSERT_EQ(list.Size(), 100u);
        for (PathEffect* effect : list.Effects()) {
            EXPECT_EQ(effect->Node()->parent, scene->Root());
            EXPECT_EQ(effect->Node()->owner, effect);
            EXPECT_FALSE(effect->Node()->HasFlag(SceneNode::kWalkChildren)) << "a leaf";
            EXPECT_EQ(effect->Kind(), int32_t(EntityKind::Projectile));
            EXPECT_TRUE(effect->IsFromPool());
        }
        EXPECT_EQ(scene->Root()->ChildCount(), rootChildren + 100);
        EXPECT_EQ(PathEffect::Pool::Count(), 100);
        list.Clear();
        EXPECT_EQ(list.Size(), 0u);
        EXPECT_EQ(scene->Root()->ChildCount(), rootChildren);
        list.Add(scene, Arguments(1));
    }
    EXPECT_EQ(scene->Root()->ChildCount(), rootChildren);
    EXPECT_EQ(PathEffect::Pool::Count(), 0);
}

// A new effect joins the registry's current group when there is one; every effect that goes, pushed
// out or with the list, leaves its group.
TEST_F(PathEffectListTest, EffectsJoinTheCurrentTicketGroupAndLeaveItWhenTheyGo)
{
    CompletionTicketRegistry tickets;
    test::FakeEffectServices services;
    services.tickets = &tickets;
    auto groups = [&] {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (const auto& g : tickets.Groups())
            out.emplace_back(g.id, g.entries);
        return out;
    };
    {
        PathEffectList list(&services);
        list.Add(scene, Arguments(1));
        EXPECT_EQ(list.Effects().back()->Ticket().index, -1) << "no current group: no ticket";
        EXPECT_TRUE(tickets.Groups().empty());
        for (int i = 0; i < 9; ++i)
            tickets.AdvanceCycle();
        for (int32_t id = 2; id <= 101; ++id)
            list.Add(scene, Arguments(id));
        EXPECT_EQ(list.Effects().front()->Ticket().group, 9);
        EXPECT_EQ(list.Effects().front()->Ticket().index, 1);
        EXPECT_EQ(list.Effects().back()->Ticket().index, 100);
        EXPECT_EQ(groups(), (std::vector<std::pair<int32_t, int32_t>> {{9, 100}}));
        tickets.AdvanceCycle();
        list.Add(scene, Arguments(102));
        // The first effect of group 9 was pushed out; the new one joined group 10.
        EXPECT_EQ(groups(), (std::vector<std::pair<int32_t, int32_t>> {{9, 99}, {10, 1}}));
        EXPECT_EQ(list.Effects().back()->Ticket().group, 10);
        EXPECT_EQ(list.Effects().back()->Ticket().index, 1);
    }
    EXPECT_TRUE(tickets.Groups().empty()) << "every effect left its group with the list";
}
