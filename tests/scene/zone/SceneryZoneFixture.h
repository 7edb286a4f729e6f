#pragma once
// A scene with flat ground under square (1, 1), one scenery zone of its tiles 0..15 in the
// square's zone grid, the real asset queue stepping every job on the main thread, and a model
// source that answers from hand-made definitions and template models.

#include "scene/PlacedObjectFixture.h"

#include "assets/AssetRequestQueue.h"
#include "models/requests/ModelRequest.h"
#include "scene/SceneryZone.h"
#include "scene/TileFlagGrid.h"
#include "scene/square/SceneryPlacement.h"
#include "scene/zone/SceneryModelSource.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace hvn {

// Answers model requests with a template model (Ready), or the status set for the definition.
class FakeSceneryModels final : public SceneryModelSource {
public:
    [[nodiscard]] bool IsReady() const override { return ready; }
    [[nodiscard]] ArchiveStatus RequestModel(AssetHandle& handle, const SceneryDefinition& definition, uint8_t,
                                             uint8_t, bool) override
    {
        ++requests;
        requestedIds.push_back(definition.Id());
        auto found = modelStatus.find(definition.Id());
        const ArchiveStatus status = found != modelStatus.end() ? found->second : ArchiveStatus::Ready;
        if (status == ArchiveStatus::Ready && !handle.GetModel()) {
            SharedPtr<Model> model = TemplateModel();
            if (sourceId != 0)
                model->SetSourceIds(sourceId);
            handle.Assign(model);
        }
        return status;
    }
    [[nodiscard]] ArchiveStatus FindDefinition(int32_t objectId, SharedPtr<SceneryDefinition>& out) override
    {
        auto found = definitions.find(objectId);
        if (found == definitions.end())
            return ArchiveStatus::NotFound;
        out = found->second;
        return ArchiveStatus::Ready;
    }
    [[nodiscard]] const ModelRenderContext* Renderer() const override { return renderer; }

    // A model as the definition model requester leaves it: materials built, one mesh part.
    static SharedPtr<Model> TemplateModel()
    {
        SharedPtr<Model> model = MakeHeapShared<Model>();
        model->state = ModelState::AtlasMaterialBuilt;
        model->meshParts.PushBack(MeshPartPool::Create(model.Get(), 1));
        model->bounds.min = Vector4f {0.0f, 0.0f, 0.0f, 0.0f};
        model->bounds.max = Vector4f {10.0f, 100.0f, 10.0f, 0.0f};
        return model;
    }

    bool ready { true };
    int32_t requests { 0 };
    // The definition of each request, in order.
    std::vector<int32_t> requestedIds;
    std::map<int32_t, SharedPtr<SceneryDefinition>> definitions;
    std::map<int32_t, ArchiveStatus> modelStatus;
    // The model file id the answered models name (none while 0).
    uint32_t sourceId { 0 };
    // What the band jobs are told the renderer's side of model builds is.
    const ModelRenderContext* renderer { nullptr };
};

class SceneryZoneFixture : public PlacedObjectFixture {
protected:
    static constexpr int32_t kGround = 40;

    void SetUp() override
    {
        PlacedObjectFixture::SetUp();
        square = &FlatGroundSquare(scene, 1, 1, kGround);
        scene->Root()->AddChild(*square->Node());
        queue = AssetRequestQueue::Create(nullptr, nullptr, 0);
        ASSERT_TRUE(queue);
        queue->SetMainThreadSteps(1);
    }
    void TearDown() override
    {
        if (square != nullptr)
            square->zones.clear();
        if (zone) {
            zone->Dispose();
            zone.reset();
        }
        queue.reset();
        placements.clear();
        PlacedObjectFixture::TearDown();
    }

    SharedPtr<SceneryDefinition> Known(int32_t id, int32_t sizeX = 1, int32_t sizeZ = 1)
    {
        SharedPtr<SceneryDefinition> definition = Definition(id, sizeX, sizeZ);
        models.definitions[id] = definition;
        return definition;
    }
    // A known definition of band mode `band` (0: the near band) whose one shape shows model
    // `modelId` (none when -1).
    SharedPtr<SceneryDefinition> KnownInBand(int32_t id, uint8_t band, int32_t modelId = -1)
    {
        SharedPtr<SceneryDefinition> definition = Known(id);
        definition->value196 = band;
        if (modelId != -1) {
            definition->modelIdLists.PushBack(Vector<int32_t> {});
            definition->modelIdLists[0].PushBack(modelId);
        }
        return definition;
    }
    SharedPtr<SceneryPlacement> Add(const SharedPtr<SceneryDefinition>& definition, uint8_t type, uint8_t rotation,
                                    int32_t x, int32_t z, int32_t level = 0)
    {
        SharedPtr<SceneryPlacement> placement = SceneryPlacement::Create(
            level, x, z, definition ? definition->Id() : 0, SceneryTransform {}, false, false, false);
        placement->shape = type;
        placement->rotation = rotation;
        placement->definition = definition;
        placements.push_back(placement);
        return placement;
    }
    // Sets the level's flags of tile (x, z) of the square.
    void SetTileFlags(int32_t level, int32_t x, int32_t z, uint8_t flags)
    {
        (*square->terrain->tileFlagGrids[size_t(level)])[size_t(x + 1)][size_t(z + 1)] = flags;
    }
    // The zone over tiles (x0, z0)..(x1, z1) of the square, the only cell of its zone grid.
    SceneryZone& MakeZone(int32_t x0 = 0, int32_t z0 = 0, int32_t x1 = 15, int32_t z1 = 15)
    {
        SceneNode* node = Node();
        zone = std::make_unique<SceneryZone>(nullptr, &variables, node, scene, 1, 1, x0, z0, x1, z1, placements);
        node->owner = zone.get();
        node->SetLocalPosition(Vector3f {float(x0 * 512), 0.0f, float(z0 * 512)});
        square->Node()->AddChild(*node);
        square->zones = {{zone.get()}};
        square->zoneWindow = {0, 0, 1, 1};
        square->nearZoneFlags = {1, 0};
        return *zone;
    }
    // MakeZone's zone, asked for band 0 in a scene whose near zones have settled.
    SceneryZone& MakeNearZone()
    {
        SceneryZone& made = MakeZone();
        scene->nearZonesSettled = 1;
        made.targetDetailBand = 0;
        return made;
    }
    // Passes of the square with the queue's update between them, until the settled cell stays
    // set or `limit` passes ran; the passes run.
    int32_t RunUntilSettled(bool keep, bool useJobs, int32_t limit = 40)
    {
        for (int32_t pass = 1; pass <= limit; ++pass) {
            uint8_t settled = 1;
            scene->changedAreas.Clear();
            square->PlaceScenery(settled, models, queue.get(), pass, keep, useJobs);
            if (settled != 0)
                return pass;
            queue->Update();
        }
        return -1;
    }

    MapSquare* square { nullptr };
    std::unique_ptr<AssetRequestQueue> queue;
    FakeSceneryModels models;
    SceneryList placements;
    std::unique_ptr<SceneryZone> zone;
};

} // namespace hvn
