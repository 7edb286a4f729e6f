#include "handlers/PathEffectList.h"

#include "EffectSceneTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace hvn;
using hvn::test::RecordingTree;

namespace {

constexpr SceneNodeId kEffectNode = 3;

class RecordingScene final : public PathEffectScene {
public:
    SceneNodeId EffectNode() const override { return hasNode ? kEffectNode : kNoSceneNode; }
    void Dispose(PathEffect& effect) override
    {
        disposed.push_back(effect.Values().definitionId);
        EXPECT_EQ(tree.nodes[effect.Node()].removals, 0) << "disposed of before its node goes";
    }
    SceneNodeId AddChild(SceneNodeId parent) override { return tree.AddChild(parent); }
    void SetOwner(SceneNodeId node, const void* entity) override { tree.SetOwner(node, entity); }
    void Remove(SceneNodeId node) override { tree.Remove(node); }

    bool hasNode = true;
    std::vector<int32_t> disposed;
    RecordingTree tree;
};

PathEffectArguments Arguments(int32_t id, uint8_t angleByte = 0)
{
    PathEffectArguments a;
    a.definitionId = id;
    a.startCycle = 1000 + id;
    a.endX = 64 + id;
    a.angleByte = angleByte;
    return a;
}

} // namespace

TEST(PathEffectListTest, TheHundredAndFirstEffectDisposesOfTheOldestFirst)
{
    RecordingScene scene;
    PathEffectList list(scene);
    for (int32_t id = 1; id <= 100; ++id)
        list.Add(Arguments(id));
    EXPECT_EQ(list.Size(), 100u);
    EXPECT_TRUE(scene.disposed.empty());
    list.Add(Arguments(101));
    list.Add(Arguments(102));
    EXPECT_EQ(scene.disposed, (std::vector<int32_t> {1, 2}));
    ASSERT_EQ(list.Size(), 100u);
    EXPECT_EQ(list.Effects().front()->Values().definitionId, 3);
    EXPECT_EQ(list.Effects().back()->Values().definitionId, 102);
    EXPECT_EQ(list.Effects().back()->Values().startCycle, 1102);
    EXPECT_EQ(list.Effects().back()->Values().endX, 166);
}

// Without the scene's effect node nothing is added; a full list still makes room first.
TEST(PathEffectListTest, WithoutTheScenesEffectNodeNothingIsAdded)
{
    RecordingScene scene;
    PathEffectList list(scene);
    scene.hasNode = false;
    list.Add(Arguments(1));
    EXPECT_EQ(list.Size(), 0u);
    scene.hasNode = true;
    for (int32_t id = 1; id <= 100; ++id)
        list.Add(Arguments(id));
    scene.hasNode = false;
    list.Add(Arguments(200));
    EXPECT_EQ(list.Size(), 99u);
    EXPECT_EQ(scene.disposed, (std::vector<int32_t> {1}));
}

TEST(PathEffectListTest, TheAngleByteGivesOneTwoHundredFiftySixthTurnsOrNone)
{
    struct Case {
        uint8_t byte;
        float angle;
    };
    const Case cases[] = {{255, -1.0f}, {64, float(M_PI / 2)}, {0, 0.0f}, {128, float(M_PI)}, {254, 6.2340979f}};
    RecordingScene scene;
    PathEffectList list(scene);
    for (const Case& c : cases)
        list.Add(Arguments(c.byte, c.byte));
    auto at = list.Effects().begin();
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.byte));
        EXPECT_NEAR((*at++)->Angle(), c.angle, 1e-6f);
    }
}

// Each effect stands on a new node under the scene's effect node and owns it; an effect pushed out
// and the list's own end each give every node back exactly once.
TEST(PathEffectListTest, EachEffectOwnsANodeUnderTheEffectNodeAndEveryNodeGoesBackOnce)
{
    RecordingScene scene;
    {
        PathEffectList list(scene);
        for (int32_t id = 1; id <= 103; ++id)
            list.Add(Arguments(id));
        ASSERT_EQ(list.Size(), 100u);
        for (const auto& effect : list.Effects()) {
            const RecordingTree::Node& node = scene.tree.nodes[effect->Node()];
            EXPECT_EQ(node.parent, kEffectNode);
            EXPECT_EQ(node.owner, effect.get());
            EXPECT_TRUE(effect->IsFromPool());
        }
        EXPECT_EQ(scene.tree.LiveCount(), 100u);
        EXPECT_EQ(PathEffect::Pool::Count(), 100);
    }
    EXPECT_EQ(scene.tree.nodes.size(), 103u);
    EXPECT_EQ(scene.tree.Misremoved(), std::vector<std::string> {});
    EXPECT_EQ(PathEffect::Pool::Count(), 0);
}

// A new effect joins the registry's current group when there is one; every effect that goes, pushed
// out or with the list, leaves its group.
TEST(PathEffectListTest, EffectsJoinTheCurrentTicketGroupAndLeaveItWhenTheyGo)
{
    RecordingScene scene;
    CompletionTicketRegistry tickets;
    auto groups = [&] {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (const auto& g : tickets.Groups())
            out.emplace_back(g.id, g.entries);
        return out;
    };
    {
        PathEffectList list(scene, &tickets);
        list.Add(Arguments(1));
        EXPECT_EQ(list.Effects().back()->Ticket().index, -1) << "no current group: no ticket";
        EXPECT_TRUE(tickets.Groups().empty());
        for (int i = 0; i < 9; ++i)
            tickets.AdvanceCycle();
        for (int32_t id = 2; id <= 101; ++id)
            list.Add(Arguments(id));
        EXPECT_EQ(list.Effects().front()->Ticket().group, 9);
        EXPECT_EQ(list.Effects().front()->Ticket().index, 1);
        EXPECT_EQ(list.Effects().back()->Ticket().index, 100);
        EXPECT_EQ(groups(), (std::vector<std::pair<int32_t, int32_t>> {{9, 100}}));
        tickets.AdvanceCycle();
        list.Add(Arguments(102));
        // The first effect of group 9 was pushed out; the new one joined group 10.
        EXPECT_EQ(groups(), (std::vector<std::pair<int32_t, int32_t>> {{9, 99}, {10, 1}}));
        EXPECT_EQ(list.Effects().back()->Ticket().group, 10);
        EXPECT_EQ(list.Effects().back()->Ticket().index, 1);
    }
    EXPECT_TRUE(tickets.Groups().empty()) << "every effect left its group with the list";
}
