#include "handlers/PathEffectList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace hvn;

namespace {

class RecordingScene final : public PathEffectScene {
public:
    bool HasEffectNode() const override { return hasNode; }
    void Dispose(PathEffect& effect) override { disposed.push_back(effect.values.definitionId); }

    bool hasNode = true;
    std::vector<int32_t> disposed;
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
    EXPECT_EQ(list.Effects().front()->values.definitionId, 3);
    EXPECT_EQ(list.Effects().back()->values.definitionId, 102);
    EXPECT_EQ(list.Effects().back()->values.startCycle, 1102);
    EXPECT_EQ(list.Effects().back()->values.endX, 166);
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
        EXPECT_NEAR((*at++)->angle, c.angle, 1e-6f);
    }
}
