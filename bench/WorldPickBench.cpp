// The world pick's two costs: the pick steps over 10,000 scene entities on the pool beside the
// same steps in one loop, and the option texts of 200 players (three ops each) beside snprintf of the
// same texts.
#include "core/HeapShared.h"
#include "core/ThreadPool.h"
#include "models/ModelPick.h"
#include "scene/Scene.h"
#include "scene/SceneEntity.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "ui/MiniMenu.h"
#include "world/PickJobs.h"

#include "BenchRatio.h"
#include "ui/MiniMenuTestSupport.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace hvn;

// The entities form a 100 x 100 grid, taken from id % 100 and id / 100.
constexpr uint32_t kPickables = 10000;
constexpr int32_t kPlayers = 200;

// An entity on a grid around the focus, with a little arithmetic in its pick test; most of them
// have a definition.
class GridEntity final : public SceneEntity {
public:
    // Entities stand 300 units apart: id 4,250 is at x 15,000, z 12,600. Ids divisible by ten have
    // no definition, which leaves 9,000 with one.
    GridEntity(SceneNode* node, uint32_t id)
        : SceneEntity(node, SceneRef {}, int32_t(EntityKind::NonPlayerCharacter), 0)
        , m_x(float(id % 100) * 300.0f)
        , m_z(float(id / 100) * 300.0f)
        , m_defined(id % 10 != 0)
    {
        // The node keeps a plain pointer back to the entity, so the entity must stay at one
        // address for as long as the node may use it.
        node->owner = this;
        node->SetLocalPosition(Vector3f { m_x, 0.0f, m_z });
        footprint.centreX = int32_t(m_x);
        footprint.centreZ = int32_t(m_z);
        // Half the spacing, so the circles of neighbouring entities just touch.
        footprint.circleRadius = 150;
    }
    bool HasDefinition() const override { return m_defined; }
    int32_t TestPick(const PickQuery& query) override
    {
        const PickPoint at = query.pointMode ? query.point : query.segmentStart;
        // Positions are scaled by 0.01 to compare with the query, so grid neighbours are 3 apart
        // and a hit lies within 60, which is 6,000 scene units. Returns 1 for a hit and 0 for a
        // miss.
        return std::hypot(at.x - m_x * 0.01f, at.y - m_z * 0.01f) < 60.0f ? 1 : 0;
    }

private:
    float m_x;
    float m_z;
    bool m_defined;
};

// The scene the entities stand in, and the entities; the nodes outlive them.
class PickBenchWorld {
public:
    PickBenchWorld()
    {
        // The outcome is kept so that the destructor gives back the pools only if they were
        // acquired here. This comes before any node is allocated.
        m_pools = SceneNodePools::Acquire();
        scene = m_scenes.CreateScene({}, 0, 0, 20, 20);
        scene->focusPosition = Vector3f { 15000.0f, 0.0f, 15000.0f };
        for (uint32_t i = 0; i < kPickables; ++i) {
            m_nodes.push_back(AllocateSceneNode());
            entities.push_back(MakeHeapShared<GridEntity>(m_nodes.back(), i));
        }
        camera.viewWidth = 800.0f;
        camera.viewHeight = 600.0f;
        // The pick lands in the middle of the grid, a few hundred entities around it.
        area.x = 15000.0f;
        area.z = 15000.0f;
        area.range = 2000;
    }
    ~PickBenchWorld()
    {
        // The order matters: entities refer to their nodes, so they go first, then the nodes. The
        // pools are released last, after everything that came from them.
        entities.clear();
        for (SceneNode* node : m_nodes)
            SceneNode::Release(node);
        // This reference is dropped before the manager resets its scenes.
        scene = SceneRef();
        m_scenes.ResetScenes();
        if (m_pools)
            SceneNodePools::Release();
    }

    SceneRef scene;
    std::vector<SharedPtr<SceneEntity>> entities;
    PickCamera camera;
    EntityPickArea area;

private:
    bool m_pools = false;
    SceneManager m_scenes { SceneManager::Services {} };
    std::vector<SceneNode*> m_nodes;
};

void PoolPick(benchmark::State& state)
{
    PickBenchWorld world;
    ThreadPool pool;
    // World and pool are set up before the loop, so neither building the grid nor starting threads
    // is timed.
    pool.Init(ThreadPool::SingletonWorkerCount(), "PickBench");
    for (auto _ : state) {
        PickEntityList result;
        RunEntityPickSteps(result, world.entities, *world.scene, world.camera, world.area, 150.0f, 150.0f, 3, pool);
        benchmark::DoNotOptimize(result.Size());
    }
    pool.Shutdown();
}

void LoopPick(benchmark::State& state)
{
    PickBenchWorld world;
    for (auto _ : state) {
        PickEntityList result;
        // The same world and arguments as PoolPick, except that the last one is 1 where the other
        // passes its pool.
        RunEntityPickStepsSerial(result, world.entities, *world.scene, world.camera, world.area, 150.0f, 150.0f, 3, 1);
        benchmark::DoNotOptimize(result.Size());
    }
}

void PlayerOptions(benchmark::State& state)
{
    kiln_test::MenuFixture f;
    f.menu.playerOps[0] = { "Follow", -1, false };
    f.menu.playerOps[1] = { "Trade with", -1, false };
    f.menu.playerOps[2] = { "Attack", -1, false };
    std::vector<PlayerOptionSource> players(kPlayers);
    // Each player keeps a pointer to its own element, so this vector must not be resized while the
    // players are in use.
    std::vector<int32_t> stamps(kPlayers, 0);
    for (int32_t i = 0; i < kPlayers; ++i) {
        players[size_t(i)].displayName = "Player" + std::to_string(i);
        // Levels run from 3 to 122, and the bonus level is 0, 1 or 2 higher, so every third player
        // has no difference between them.
        players[size_t(i)].combatLevel = 3 + i % 120;
        players[size_t(i)].bonusCombatLevel = 3 + i % 120 + i % 3;
        players[size_t(i)].menuStamp = &stamps[size_t(i)];
    }
    WorldOptionContext context;
    context.local.combatLevel = 70;
    int32_t stamp = 0;
    for (auto _ : state) {
        f.menu.Reset(true);
        // Raised before use, so the first round passes 1, which differs from the zeros the stamps
        // start with, and every later round passes a new value.
        ++stamp;
        for (const PlayerOptionSource& player : players)
            f.menu.AddPlayerOptions(player, context, stamp);
        benchmark::DoNotOptimize(f.menu.Entries().Size());
    }
}

void PlayerTexts(benchmark::State& state)
{
    // The names are made before the loop, so only the formatting is timed.
    std::vector<std::string> names;
    for (int32_t i = 0; i < kPlayers; ++i)
        names.push_back("Player" + std::to_string(i));
    // The longest text has 38 characters and the longest target 50, so neither buffer cuts
    // anything off.
    char text[128];
    char target[160];
    for (auto _ : state) {
        for (int32_t i = 0; i < kPlayers; ++i) {
            // The same levels as in PlayerOptions. Player 125 has 8 and 10 and reads "(level:
            // 8+2)"; player 126 has 9 and 9 and takes the shorter form, "(level: 9)".
            const int32_t level = 3 + i % 120;
            const int32_t bonus = level + i % 3;
            if (level < bonus)
                std::snprintf(text, sizeof text, "%s%s (%s%d+%d)", names[size_t(i)].c_str(), "<col=0xffff00>",
                              "level: ", level, bonus - level);
            else
                std::snprintf(text, sizeof text, "%s%s (%s%d)", names[size_t(i)].c_str(), "<col=0xffff00>",
                              "level: ", level);
            // The player's text is formatted once and then wrapped three times, once for each of
            // the three options.
            for (int op = 0; op < 3; ++op) {
                std::snprintf(target, sizeof target, "<col=%s>%s", "ffffff", text);
                benchmark::DoNotOptimize(target[0]);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("RunPickJobs10000", PoolPick, LoopPick);
    hvn::bench::RegisterPair("PlayerOptions200", PlayerOptions, PlayerTexts);
    return hvn::bench::RunPairs(argc, argv);
}
