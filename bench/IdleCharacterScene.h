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

} // namespace hvn::bench
