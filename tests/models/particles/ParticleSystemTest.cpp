// The per-system update (ageing, removal by moving the last emitter in, the box and total over
// the emitters that stay) and the frame's split of the systems over a pool.

#include "core/HeapShared.h"
#include "core/ThreadPool.h"
#include "models/particles/ParticleDefinitionSet.h"
#include "models/particles/ParticleSystem.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <memory>

namespace hvn {
namespace {

// Ends an emitter whose lifetime is 1000 + k at its (k+1)th update; any other emitter never ends.
// Particles drift by their emitter's age, so the box depends on every update having happened once.
bool ScriptedStep(ParticleEmitter& emitter, BoundingBox& box, float dt)
{
    if (emitter.lifetime >= 1000 && emitter.age > emitter.lifetime - 1000)
        return true;
    for (Particle& p : emitter.particles) {
        p.position.x += dt * float(emitter.age);
        BoundingBox::AddPoint(box, p.position);
    }
    return false;
}

bool NeverEnds(ParticleEmitter&, BoundingBox&, float)
{
    return false;
}

ParticleEmitter MakeEmitter(int32_t lifetime, size_t particles, float x = 0.0f)
{
    ParticleEmitter e;
    e.lifetime = lifetime;
    for (size_t i = 0; i < particles; ++i)
    {
        // Long-lived and still: the emitter's own step keeps them where they are.
        Particle p;
        p.position = Vector3f { x + float(i), float(i), -float(i) };
        p.lifetime = 1.0e9f;
        e.particles.PushBack(p);
    }
    return e;
}

TEST(ParticleSystem, AnEmitterThatNeverEndsIsDroppedPastItsLifetimeGrace)
{
    ParticleSystem system(NeverEnds);
    system.emitters.push_back(MakeEmitter(2, 1));
    for (int i = 0; i < 2 + ParticleSystem::kLifetimeGrace; ++i)
        system.Update(0.02f);
    ASSERT_EQ(system.emitters.size(), 1u);
    EXPECT_EQ(system.particleTotal, 1u);
    system.Update(0.02f);
    EXPECT_TRUE(system.emitters.empty());
    EXPECT_TRUE(system.bounds.IsEmpty());
    EXPECT_EQ(system.bounds.max.w, BoundingBox::NoRadius);
    EXPECT_EQ(system.particleTotal, 0u);
}

TEST(ParticleSystem, RemovalMovesTheLastEmitterInAndVisitsTheSlotAgain)
{
    ParticleSystem system(ScriptedStep);
    // Emitters 0 and 2 end at their first update; 3 moves into slot 0 and is updated there.
    system.emitters.push_back(MakeEmitter(1000, 1, 10.0f));
    system.emitters.push_back(MakeEmitter(5000, 2, 20.0f));
    system.emitters.push_back(MakeEmitter(1000, 3, 30.0f));
    system.emitters.push_back(MakeEmitter(5000, 4, 40.0f));
    system.Update(1.0f);
    ASSERT_EQ(system.emitters.size(), 2u);
    EXPECT_EQ(system.emitters[0].particles.Size(), 4u);
    EXPECT_EQ(system.emitters[1].particles.Size(), 2u);
    EXPECT_EQ(system.emitters[0].age, 1);
    EXPECT_EQ(system.emitters[1].age, 1);
    EXPECT_EQ(system.particleTotal, 6u);
    // Each particle moved by dt x age = 1 once.
    EXPECT_EQ(system.bounds.min.x, 21.0f);
    EXPECT_EQ(system.bounds.max.x, 44.0f);
    EXPECT_EQ(system.bounds.min.z, -3.0f);
    EXPECT_EQ(system.bounds.max.w, BoundingBox::NoRadius);
}

TEST(ParticleSystem, CountingAndBoundingRules)
{
    struct Case {
        const char* what;
        uint8_t active;
        uint8_t excluded;
        size_t particles;
        uint64_t total;
        bool bounded;
    };
    const Case cases[] = {
        // what                     active excluded particles total bounded
        { "active, counted",        1,     0,       3,        3,    true },
        { "active, excluded",       1,     1,       3,        0,    false },
        { "inactive, counted",      0,     0,       3,        3,    false },
        { "inactive, excluded",     0,     1,       3,        0,    false },
        { "no particles",           1,     0,       0,        0,    false },
    };
    for (const Case& c : cases) {
        ParticleSystem system(NeverEnds);
        ParticleEmitter e = MakeEmitter(10, c.particles);
        e.active = c.active;
        e.excluded = c.excluded;
        system.emitters.push_back(std::move(e));
        // NeverEnds fills no box: bound through the default step instead, which bounds particles.
        ParticleSystem bounding;
        ParticleEmitter b = MakeEmitter(10, c.particles);
        b.active = c.active;
        b.excluded = c.excluded;
        bounding.emitters.push_back(std::move(b));
        system.Update(0.02f);
        bounding.Update(0.02f);
        EXPECT_EQ(system.particleTotal, c.total) << c.what;
        EXPECT_TRUE(system.bounds.IsEmpty()) << c.what;
        EXPECT_EQ(bounding.particleTotal, c.total) << c.what;
        EXPECT_EQ(!bounding.bounds.IsEmpty(), c.bounded) << c.what;
        EXPECT_EQ(system.emitters[0].age, c.active ? 1 : 0) << c.what;
    }
}

TEST(ParticleUpdateSplit, PlanGivesJobsEqualRangesAndTheCallerTheRest)
{
    struct Case {
        size_t systems;
        uint32_t parts;
        std::vector<std::pair<size_t, size_t>> ranges;  // jobs first, the caller's last
    };
    const Case cases[] = {
        { 0,  4, { { 0, 0 } } },
        { 1,  4, { { 0, 1 } } },
        { 3,  4, { { 0, 1 }, { 1, 2 }, { 2, 3 } } },
        { 10, 4, { { 0, 2 }, { 2, 4 }, { 4, 6 }, { 6, 10 } } },
        { 10, 1, { { 0, 10 } } },
        { 4,  4, { { 0, 1 }, { 1, 2 }, { 2, 3 }, { 3, 4 } } },
    };
    for (const Case& c : cases) {
        std::vector<ParticleSystem*> systems(c.systems, nullptr);
        ParticleUpdateSplit split(c.parts);
        const std::vector<ParticleUpdateTask> plan = split.Plan(systems, 0.5f);
        ASSERT_EQ(plan.size(), c.ranges.size()) << c.systems << " systems, " << c.parts << " parts";
        for (size_t i = 0; i < plan.size(); ++i) {
            EXPECT_EQ(plan[i].first, c.ranges[i].first) << c.systems << " " << i;
            EXPECT_EQ(plan[i].last, c.ranges[i].second) << c.systems << " " << i;
            EXPECT_EQ(plan[i].dt, 0.5f);
        }
    }
}

std::vector<std::unique_ptr<ParticleSystem>> MakeSystems(size_t n)
{
    std::vector<std::unique_ptr<ParticleSystem>> systems;
    for (size_t i = 0; i < n; ++i) {
        auto s = std::make_unique<ParticleSystem>(ScriptedStep);
        for (size_t k = 0; k < 1 + i % 4; ++k)
            s->emitters.push_back(MakeEmitter(k == 1 ? int32_t(1000 + i % 5) : 100000, k + i % 3, float(i)));
        systems.push_back(std::move(s));
    }
    return systems;
}

TEST(ParticleUpdateSplit, EverySystemIsUpdatedOncePerFrameLikeOnOneThread)
{
    ThreadPool pool;
    pool.Init(4, "ParticleTest");
    constexpr int kFrames = 6;
    for (uint32_t parts : { 1u, 2u, 4u, 8u }) {
        for (size_t n : { size_t(0), size_t(3), size_t(10), size_t(1024) }) {
            auto parallel = MakeSystems(n);
            auto reference = MakeSystems(n);
            std::vector<ParticleSystem*> list;
            for (auto& s : parallel)
                list.push_back(s.get());
            ParticleUpdateSplit split(parts);
            for (int frame = 0; frame < kFrames; ++frame) {
                split.Run(pool, list, 0.25f);
                for (auto& s : reference)
                    s->Update(0.25f);
            }
            for (size_t i = 0; i < n; ++i) {
                const ParticleSystem& p = *parallel[i];
                const ParticleSystem& r = *reference[i];
                ASSERT_EQ(p.emitters.size(), r.emitters.size()) << parts << " parts, system " << i;
                // The emitters that never end were aged once per frame: the per-system counter.
                for (const ParticleEmitter& e : p.emitters)
                    EXPECT_EQ(e.age, kFrames) << parts << " parts, system " << i;
                EXPECT_EQ(p.particleTotal, r.particleTotal) << i;
                EXPECT_EQ(p.bounds.min.x, r.bounds.min.x) << i;
                EXPECT_EQ(p.bounds.max.x, r.bounds.max.x) << i;
                EXPECT_EQ(p.bounds.max.z, r.bounds.max.z) << i;
            }
        }
    }
    pool.Shutdown();
}

// A stopping pool refuses new jobs (their futures report a broken promise): the frame must not
// raise that, and the refused ranges are stepped by the caller, so every system still moves once.
TEST(ParticleUpdateSplit, RangesAStoppedPoolRefusesAreSteppedByTheCaller)
{
    ThreadPool pool;
    pool.Init(2, "ParticleTest");
    pool.Shutdown();
    auto systems = MakeSystems(12);
    std::vector<ParticleSystem*> list;
    for (auto& s : systems)
        list.push_back(s.get());
    ParticleUpdateSplit split(4);
    split.Run(pool, list, 0.25f);
    split.Wait();
    for (size_t i = 0; i < list.size(); ++i) {
        for (const ParticleEmitter& e : list[i]->emitters)
            EXPECT_EQ(e.age, 1) << "system " << i;
    }
}

// The frame's refresh of an emitter by its source: made once with the definition's lists and the
// registry's links, then refreshed in place; kept alive by refreshes and dropped once they stop.
TEST(ParticleSystem, UpsertMakesOneEmitterPerSourceAndRefreshesIt)
{
    std::vector<ParticleEmitterDefinition> definitions(2);
    definitions[1].forceIndices = {2};
    definitions[1].list1 = {4};
    definitions[1].list2 = {6};
    ParticleRegistry registry;
    registry.definitions = definitions;
    ParticleSystem system(NeverEnds);
    system.registry = &registry;
    SharedPtr<ParticleEmitterSource> source = MakeHeapShared<ParticleEmitterSource>();
    source->definitionIndex = 1;
    const ParticleEmitterSource* key = source.Get();
    const Vector3f a {0, 0, 0};
    const Vector3f b {10, 0, 0};
    const Vector3f c {0, 0, 10};

    ParticleEmitter* e = system.UpsertEmitter(source, a, b, c, false, true);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(system.emitters.size(), 1u);
    EXPECT_EQ(e->definition, &definitions[1]);
    EXPECT_EQ(e->registry, &registry);
    EXPECT_EQ(e->system, &system);
    EXPECT_EQ(e->source, key);
    EXPECT_EQ(e->level, -1);
    EXPECT_EQ(e->levelPending, 0);
    EXPECT_EQ(e->sourceChanged, 1);
    EXPECT_EQ(e->active, 1);
    EXPECT_EQ(e->excluded, 1);
    EXPECT_EQ(e->emissionStopped, 0);
    EXPECT_EQ(e->sourceDegenerate, 0);
    EXPECT_EQ(e->age, 0);
    EXPECT_EQ(e->lifetime, 0);
    EXPECT_GE(e->spawnAccumulator, 0.0f);
    EXPECT_LT(e->spawnAccumulator, 1.0f);
    ASSERT_EQ(e->forceIndices.Size(), 1u);
    EXPECT_EQ(e->forceIndices[0], 2u);
    ASSERT_EQ(e->effectorEntries.Size(), 2u);
    EXPECT_EQ(e->effectorEntries[0], 5);
    EXPECT_EQ(e->effectorEntries[1], ~6);
    // The emitter holds the source: the model may drop its own reference.
    source = {};
    EXPECT_EQ(system.emitters[0].sourceRecord->definitionIndex, 1u);
    source = system.emitters[0].sourceRecord;

    // The same source refreshes the same emitter: unchanged points leave the change mark alone,
    // a moved point sets it, the stop flag sticks, the hidden flag follows each call.
    system.emitters[0].sourceChanged = 0;
    system.emitters[0].active = 0;
    e = system.UpsertEmitter(source, a, b, c, true, false);
    ASSERT_EQ(system.emitters.size(), 1u);
    EXPECT_EQ(e, &system.emitters[0]);
    EXPECT_EQ(e->sourceChanged, 0);
    EXPECT_EQ(e->active, 1);
    EXPECT_EQ(e->excluded, 0);
    EXPECT_EQ(e->emissionStopped, 1);
    e = system.UpsertEmitter(source, a, b, Vector3f {0, 0, 11}, false, false);
    EXPECT_EQ(e->sourceChanged, 1);
    EXPECT_EQ(e->emissionStopped, 1);
    EXPECT_EQ(e->points[2].z, 11.0f);
    e = system.UpsertEmitter(source, a, a, a, false, false);
    EXPECT_EQ(e->sourceDegenerate, 1);

    // Refreshed every frame it lives on; once the refreshes stop it goes after the grace.
    for (int frame = 0; frame < 200; ++frame) {
        system.Update(0.02f);
        ASSERT_NE(system.UpsertEmitter(source, a, b, c, false, false), nullptr);
    }
    EXPECT_EQ(system.emitters[0].age, 200);
    EXPECT_EQ(system.emitters[0].lifetime, 200);
    for (int frame = 0; frame < ParticleSystem::kLifetimeGrace; ++frame)
        system.Update(0.02f);
    EXPECT_EQ(system.emitters.size(), 1u);
    system.Update(0.02f);
    EXPECT_TRUE(system.emitters.empty());
}

TEST(ParticleSystem, UpsertRefusesWhatItCannotMake)
{
    std::vector<ParticleEmitterDefinition> definitions(1);
    ParticleRegistry registry;
    registry.definitions = definitions;
    SharedPtr<ParticleEmitterSource> known = MakeHeapShared<ParticleEmitterSource>();
    SharedPtr<ParticleEmitterSource> pastTable = MakeHeapShared<ParticleEmitterSource>();
    pastTable->definitionIndex = 1;
    const Vector3f p {1, 2, 3};

    ParticleSystem system(NeverEnds);
    EXPECT_EQ(system.UpsertEmitter(known, p, p, p, false, false), nullptr) << "no registry";
    system.registry = &registry;
    EXPECT_EQ(system.UpsertEmitter({}, p, p, p, false, false), nullptr) << "no source";
    EXPECT_EQ(system.UpsertEmitter(pastTable, p, p, p, false, false), nullptr) << "index past the table";
    EXPECT_TRUE(system.emitters.empty());

    // At the limit a new source gets nothing while a known one is still refreshed.
    system.emitters.resize(ParticleSystem::kMaxEmitters - 1);
    ASSERT_NE(system.UpsertEmitter(known, p, p, p, false, false), nullptr);
    ASSERT_EQ(system.emitters.size(), ParticleSystem::kMaxEmitters);
    SharedPtr<ParticleEmitterSource> another = MakeHeapShared<ParticleEmitterSource>();
    EXPECT_EQ(system.UpsertEmitter(another, p, p, p, false, false), nullptr);
    EXPECT_EQ(system.emitters.size(), ParticleSystem::kMaxEmitters);
    ParticleEmitter* refreshed = system.UpsertEmitter(known, p, p, p, true, false);
    ASSERT_NE(refreshed, nullptr);
    EXPECT_EQ(refreshed->emissionStopped, 1);
}

} // namespace
} // namespace hvn
