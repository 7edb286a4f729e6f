// Particle systems stepped on four pool workers, their emitters asking a real scene for the
// floor heights under them: every emitter finds its level and keeps its particles inside it, and
// (under ThreadSanitizer) the workers share nothing but read-only data.
#include "core/HeapShared.h"
#include "core/ThreadPool.h"
#include "models/particles/ParticleDefinitionSet.h"
#include "models/particles/ParticleSystem.h"
#include "scene/MapSquare.h"
#include "scene/SceneManager.h"
#include "scene/TerrainEntity.h"

#include "GroundSceneFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace hvn {
namespace {

class ParticleSceneTest : public GroundSceneFixture {};

TEST_F(ParticleSceneTest, FourWorkersStepEmittersOfSeparateSystemsAgainstTheScene)
{
    SceneRef scene = NewScene();
    ASSERT_TRUE(scene);
    MapSquare& square = FlatGroundSquare(scene, 0, 0, 0);
    const int32_t floors[4] = {100, 500, 900, 1300};
    // A level gets one height over its whole grid, so the expected level depends on y alone and
    // not on where an emitter stands.
    for (int32_t level = 0; level < 4; ++level)
        square.terrain->heightGrids[size_t(level)] =
            MakeHeapShared<TerrainHeightGrid>(66, std::vector<int32_t>(66, floors[level]));

    ParticleEmitterDefinition definition;
    definition.rateMin = 150.0f;
    definition.rateMax = 250.0f;
    definition.lifetimeMin = 0.2f;
    definition.lifetimeMax = 0.6f;
    definition.speedMin = 50.0f;
    definition.speedMax = 400.0f;
    definition.yawMin = -3.0f;
    definition.yawMax = 3.0f;
    definition.pitchMin = 0.0f;
    definition.pitchMax = 3.0f;
    definition.sizeMin = definition.sizeMax = 4.0f;
    definition.upperLevel = -1;
    definition.lowerLevel = -1;
    ParticleRegistry registry;
    // The emitters share this one registry and its query into the scene, so the four workers read
    // the same floor data at the same time.
    registry.tileQuery = &manager.GetTileQuery();

    constexpr size_t kSystems = 256;
    std::vector<std::unique_ptr<ParticleSystem>> systems;
    std::vector<ParticleSystem*> list;
    std::vector<int32_t> expectedLevel;
    for (size_t s = 0; s < kSystems; ++s) {
        auto system = std::make_unique<ParticleSystem>();
        ParticleEmitter emitter(definition, &registry, system.get(), nullptr);
        emitter.lifetime = 1 << 30;
        const float x = 600.0f + float(s % 16) * 1900.0f;
        const float z = 600.0f + float(s / 16) * 1900.0f;
        // Heights run from 150 to 1350 in steps of 100, so all four levels occur and no emitter
        // starts exactly on a floor.
        const float y = 150.0f + float(s % 13) * 100.0f;
        emitter.SetPoints({x, y, z}, {x + 30.0f, y, z}, {x, y, z + 30.0f});
        // The highest floor at or below y wins: 950 is above 500 and 900 but below 1300, which
        // gives level 2.
        int32_t level = 0;
        for (int32_t l = 1; l < 4; ++l)
            level = int32_t(y) >= floors[l] ? l : level;
        expectedLevel.push_back(level);
        // The emitter and the list hold plain pointers to the system. It lives on the heap behind
        // a unique_ptr, so they stay valid when the vectors grow.
        system->emitters.push_back(std::move(emitter));
        list.push_back(system.get());
        systems.push_back(std::move(system));
    }

    ThreadPool pool;
    pool.Init(4, "ParticleSceneTest");
    ParticleUpdateSplit split(4);
    // Thirty steps of 0.033 make about one second, longer than the longest lifetime of 0.6, so
    // particles also expire and are replaced during the run.
    for (int frame = 0; frame < 30; ++frame)
        split.Run(pool, list, 0.033f);

    size_t total = 0;
    for (size_t s = 0; s < kSystems; ++s) {
        const ParticleEmitter& emitter = systems[s]->emitters.at(0);
        EXPECT_EQ(emitter.levelPending, 0) << s;
        // An assertion that stops the test, because the level is used as an index into the floors
        // right after.
        ASSERT_EQ(emitter.level, expectedLevel[s]) << s;
        const float floor = float(floors[emitter.level]);
        // The top level has no floor above it, so its particles are bounded at 1300 + 4096 = 5396.
        const float top = emitter.level < 3 ? float(floors[emitter.level + 1]) : float(floors[3] + 4096);
        for (const Particle& p : emitter.particles) {
            EXPECT_GE(p.position.y, floor) << s;
            EXPECT_LT(p.position.y, top) << s;
        }
        EXPECT_EQ(systems[s]->particleTotal, emitter.particles.Size());
        total += emitter.particles.Size();
    }
    // The bounds above hold trivially for an emitter without particles, so more than 2560 in total
    // are required.
    EXPECT_GT(total, kSystems * 10) << "the emitters must be spawning";
    // The workers are stopped before the scene they queried is released.
    pool.Shutdown();
    scene = SceneRef();
}

} // namespace
} // namespace hvn
