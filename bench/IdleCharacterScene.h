#pragma once

// A 3 x 3-square scene of settled flat ground with idle non-player characters of four definitions
// spread over it, each with a movement set and a shown model: what the character benchmarks tick.

#include "core/HeapShared.h"
#include "definitions/AnimationSetDefinition.h"
#include "definitions/SequenceDefinition.h"
#include "definitions/TransformableDefinition.h"
#include "models/Model.h"
#include "scene/CharacterServices.h"
#include "scene/MapSquare.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "scene/TerrainEntity.h"

#include "core/Allocator.h"
#include "core/Matrix44.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

namespace hvn::bench {

class IdleCharacterDefinitions final : public CharacterDefinitionLookup {
public:
    SharedPtr<TransformableDefinition> FindCharacterDefinition(int32_t id) const override
    {
        auto at = byId.find(id);
        return at != byId.end() ? at->second : SharedPtr<TransformableDefinition> {};
    }
    std::map<int32_t, SharedPtr<TransformableDefinition>> byId;
};

class IdleCharacterNoSequences final : public AnimationSource {
public:
    SharedPtr<SequenceDefinition> Definition(int32_t) override { return {}; }
    SharedPtr<const FrameTimeline> Frames(const SequenceDefinition&, int32_t, const SharedPtr<Model>&) override
    {
        return {};
    }
};

class IdleCharacterServices final : public CharacterServices {
public:
    ArchiveStatus RequestDefinitionModel(const TransformableDefinition&, bool, AssetHandle&) override
    {
        return ArchiveStatus::Pending;
    }
    int32_t FrameCounter() const override { return frame; }
    float FrameSeconds() const override { return 0.02f; }
    ParticleBatchFinder* ParticleBatches() override { return nullptr; }
    bool ResolveScreen(SceneView*, CharacterScreenView&) override { return false; }
    SharedPtr<AnimationSetDefinition> FindMovementSet(int32_t id) override
    {
        return id == 0 ? set : SharedPtr<AnimationSetDefinition> {};
    }

    SharedPtr<AnimationSetDefinition> set = MakeHeapShared<AnimationSetDefinition>(nullptr, 0);
    int32_t frame = 0;
};

struct IdleCharacterScene {
    static constexpr int32_t kDefinitions = 4;
    static constexpr int32_t kSquares = 3;
    static constexpr int32_t kGround = 120;

    // `count` characters (at most 150 x 12) stand on a grid of tiles in the middle of the squares.
    explicit IdleCharacterScene(int32_t count)
    {
        (void)SceneNodePools::Acquire();
        scene = manager.CreateScene({}, 0, 0, kSquares - 1, kSquares - 1);
        for (int32_t x = 0; x < kSquares; ++x) {
            for (int32_t z = 0; z < kSquares; ++z) {
                SceneNode* node = AllocateSceneNode(0);
                nodes.push_back(node);
                SharedPtr<MapSquare> square = MakeMapSquare(node, scene, x, z, {});
                SceneNode* terrainNode = AllocateSceneNode(0);
                nodes.push_back(terrainNode);
                square->terrain = MakeTerrainEntity(terrainNode, SceneRef(), {});
                square->terrain->detailBand = 0;
                square->terrain->targetDetailBand = 0;
                for (int32_t level = 0; level < 4; ++level) {
                    square->terrain->heightGrids.push_back(
                        MakeHeapShared<TerrainHeightGrid>(66, std::vector<int32_t>(66, kGround)));
                    square->terrain->tileFlagGrids.push_back(
                        MakeHeapShared<TerrainByteGrid>(66, std::vector<uint8_t>(66, 0)));
                }
                square->terrain->alternateGroundGrid = square->terrain->heightGrids[0];
                MapSquareCell* cell = scene->FindMapSquareCell(x, z);
                cell->square = square;
                cell->status = ArchiveStatus::Ready;
                scene->window.push_back({x, z, 1, 0});
                squares.push_back(square);
            }
        }
        for (int32_t id = 0; id < kDefinitions; ++id) {
            auto d = MakeHeapShared<TransformableDefinition>(nullptr, id);
            d->number127 = 0;
            d->size = 1 + id % 2;
            definitions.byId[id] = d;
        }
        services.set->standAnimation = -1;
        for (int32_t i = 0; i < count; ++i) {
            SharedPtr<NonPlayerCharacter> npc = NonPlayerCharacter::Create(i, nullptr, scene);
            npc->SetLevel(0);
            npc->AttachToScene(scene);
            // 64 x 64 tiles a square: characters stand on a 150 x 150 grid of tiles in the middle.
            const float x = float(20 + (i % 150)) * 512.0f + 256.0f;
            const float z = float(20 + (i / 150) * 11) * 512.0f + 256.0f;
            npc->PlaceAt({0, x, 0.0f, z}, true);
            npc->definitions = &definitions;
            npc->services = &services;
            npc->EnableAnimation(sequences, nullptr, nullptr);
            npc->SetDefinitionId(i % kDefinitions);
            SharedPtr<Model> model = MakeHeapShared<Model>();
            model->state = ModelState::Finalised;
            model->bounds.min = {-60.0f, 0.0f, -60.0f};
            model->bounds.max = {60.0f, 200.0f, 60.0f};
            npc->Animation()->shownModel = model;
            characters.push_back(npc);
        }
    }
    ~IdleCharacterScene()
    {
        characters.clear();
        scene = SceneRef();
        manager.ResetScenes();
        squares.clear();
        for (SceneNode* node : nodes)
            SceneNode::Release(node);
        SceneNodePools::Release();
    }
    IdleCharacterScene(const IdleCharacterScene&) = delete;
    IdleCharacterScene& operator=(const IdleCharacterScene&) = delete;

    // Whether every character has taken its definition and movement set (after a few ticks).
    [[nodiscard]] bool Settled() const
    {
        for (const SharedPtr<NonPlayerCharacter>& npc : characters)
            if (!npc->ActiveDefinition() || npc->MovementSet() == nullptr)
                return false;
        return true;
    }

    SceneManager manager {SceneManager::Services {}};
    SceneRef scene;
    std::vector<SharedPtr<MapSquare>> squares;
    std::vector<SceneNode*> nodes;
    IdleCharacterDefinitions definitions;
    IdleCharacterNoSequences sequences;
    IdleCharacterServices services;
    std::vector<SharedPtr<NonPlayerCharacter>> characters;
};

inline constexpr double kWorldTickMicroseconds = 20000.0;

// Four warm-up ticks (the first fetch the movement sets, size the footprints and settle the
// nodes), then one timed tick per iteration. `problem` answers why the warmed world is not fit to
// measure, or null. The heap allocations per warmed tick and the share of the 20 ms world tick are
// counters.
template <typename TickFn, typename ProblemFn>
void TimeWarmedTicks(benchmark::State& state, TickFn&& tick, ProblemFn&& problem)
{
    int32_t n = 0;
    for (int i = 0; i < 4; ++i)
        tick(++n);
    if (const char* why = problem()) {
        state.SkipWithError(why);
        return;
    }
    const uint64_t before = SystemAllocator::AllocationCount();
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        tick(++n);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double allocations = double(SystemAllocator::AllocationCount() - before);
    state.counters["heap_allocs_per_tick"] = allocations / double(state.iterations());
    state.counters["pct_of_20ms_tick"] =
        100.0 * seconds * 1e6 / double(state.iterations()) / kWorldTickMicroseconds;
}

// The least any per-tick placement does, as the reference of the character benchmarks: the ground
// height under each character and its translation matrix, in a plain loop.
inline void PlainPlacementLoop(benchmark::State& state, const IdleCharacterScene& idle)
{
    std::vector<Vector3f> at;
    for (const SharedPtr<NonPlayerCharacter>& npc : idle.characters)
        at.push_back(npc->GetPositionXZ());
    std::vector<Matrix44> matrices(at.size());
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < at.size(); ++i) {
            int32_t height = 0;
            (void)idle.scene->GetGroundHeight(height, 0, int32_t(at[i].x), int32_t(at[i].z), 1, 2);
            Matrix44& m = matrices[i];
            m = Matrix44 {};
            m.m[12] = at[i].x;
            m.m[13] = float(height + 5);
            m.m[14] = at[i].z;
        }
        benchmark::DoNotOptimize(matrices.data());
        benchmark::ClobberMemory();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["pct_of_20ms_tick"] =
        100.0 * seconds * 1e6 / double(state.iterations()) / kWorldTickMicroseconds;
}

} // namespace hvn::bench
