// The world pick's two costs: the entity tests over 10,000 pickables on the pool beside the same
// tests in one loop, and the option texts of 200 players (three ops each) beside snprintf of the
// same texts.
#include "core/HeapShared.h"
#include "core/ThreadPool.h"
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

constexpr uint32_t kPickables = 10000;
constexpr int32_t kPlayers = 200;

// Tests with a little arithmetic each, decided by the pickable's place on a grid around the mouse.
class GridPickable final : public Pickable {
public:
    explicit GridPickable(uint32_t id) : m_x(float(id % 100) * 300.0f), m_z(float(id / 100) * 300.0f) {}
    Vector3f PickPosition() const override { return { m_x, 0.0f, m_z }; }
    float PickRadius() const override { return 150.0f; }
    bool ScreenTest(const PickCamera& camera, float mouseX, float mouseY, int32_t tolerance) const override
    {
        const Vector4f p = Matrix44::Transform(Vector4f { m_x, 0.0f, m_z, 1.0f }, camera.viewProjection);
        return std::fabs(p.x - mouseX) < 9000.0f + float(tolerance) && std::fabs(p.z - mouseY) < 9000.0f;
    }
    QuickPick QuickTest(const PickCamera&, float, float) const override
    {
        const uint32_t h = uint32_t(m_x * 7.0f + m_z * 13.0f) % 10;
        return h < 3 ? QuickPick::Hit : h < 5 ? QuickPick::Candidate : QuickPick::Miss;
    }
    bool PreciseTest(const PickCamera&, const PickProbe& probe) const override
    {
        return std::hypot(probe.startX - m_x * 0.01f, probe.startY - m_z * 0.01f) < 60.0f;
    }
    int32_t PickKind() const override { return 1; }

private:
    float m_x;
    float m_z;
};

std::vector<PickableRef> Pickables()
{
    std::vector<PickableRef> all;
    for (uint32_t i = 0; i < kPickables; ++i)
        all.push_back(MakeHeapShared<GridPickable>(i));
    return all;
}

PickCamera Camera()
{
    PickCamera camera;
    camera.cameraX = 15000.0f;
    camera.cameraZ = 15000.0f;
    camera.viewHeight = 600.0f;
    return camera;
}

void PoolPick(benchmark::State& state)
{
    const std::vector<PickableRef> pickables = Pickables();
    const PickCamera camera = Camera();
    ThreadPool pool;
    pool.Init(ThreadPool::SingletonWorkerCount(), "PickBench");
    for (auto _ : state) {
        PickedList result;
        (void)RunPickJobs(result, pickables, camera, 150.0f, 150.0f, 3, pool);
        benchmark::DoNotOptimize(result.Size());
    }
    pool.Shutdown();
}

void LoopPick(benchmark::State& state)
{
    const std::vector<PickableRef> pickables = Pickables();
    const PickCamera camera = Camera();
    for (auto _ : state) {
        PickedList result;
        (void)RunPickJobsSerial(result, pickables, camera, 150.0f, 150.0f, 3, 1);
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
    std::vector<int32_t> stamps(kPlayers, 0);
    for (int32_t i = 0; i < kPlayers; ++i) {
        players[size_t(i)].displayName = "Player" + std::to_string(i);
        players[size_t(i)].combatLevel = 3 + i % 120;
        players[size_t(i)].bonusCombatLevel = 3 + i % 120 + i % 3;
        players[size_t(i)].menuStamp = &stamps[size_t(i)];
    }
    WorldOptionContext context;
    context.local.combatLevel = 70;
    int32_t stamp = 0;
    for (auto _ : state) {
        f.menu.Reset(true);
        ++stamp;
        for (const PlayerOptionSource& player : players)
            f.menu.AddPlayerOptions(player, context, stamp);
        benchmark::DoNotOptimize(f.menu.Entries().Size());
    }
}

void PlayerTexts(benchmark::State& state)
{
    std::vector<std::string> names;
    for (int32_t i = 0; i < kPlayers; ++i)
        names.push_back("Player" + std::to_string(i));
    char text[128];
    char target[160];
    for (auto _ : state) {
        for (int32_t i = 0; i < kPlayers; ++i) {
            const int32_t level = 3 + i % 120;
            const int32_t bonus = level + i % 3;
            if (level < bonus)
                std::snprintf(text, sizeof text, "%s%s (%s%d+%d)", names[size_t(i)].c_str(), "<col=0xffff00>",
                              "level: ", level, bonus - level);
            else
                std::snprintf(text, sizeof text, "%s%s (%s%d)", names[size_t(i)].c_str(), "<col=0xffff00>",
                              "level: ", level);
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
