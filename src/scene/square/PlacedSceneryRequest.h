#pragma once

#include "assets/AssetRequest.h"
#include "core/SharedPtr.h"
#include "models/ModelBatch.h"
#include "models/placed/PlacedModelBuildJob.h"
#include "models/requests/ModelRequest.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace hvn {

class MapSquare;
class ObjectGroupEntity;
class PlacedObject;
class SceneNode;
class SceneryPlacement;
class Scene;

// One placement of a map square with what its scenery build needs: the placement, the handle of
// its model, the ground height under it (kGroundUnknown while not sampled), the ground heights
// under its footprint and the level above (empty when absent), whether it keeps its model as
// built (not fitted to the ground), the level of the first covered tile above its footprint
// (kNoLevel for none) and whether the ground under it is flat (kUntested, 0 or 1).
struct SceneryPlacementEntry {
    static constexpr int32_t kGroundUnknown = INT32_MIN;
    static constexpr uint8_t kNoLevel = 255;
    static constexpr uint8_t kUntested = 255;

    SharedPtr<SceneryPlacement> placement;
    AssetHandle model;
    int32_t modelId = -1;
    int32_t groundHeight = kGroundUnknown;
    std::vector<std::vector<int32_t>> ground;
    std::vector<std::vector<int32_t>> upperGround;
    uint8_t contour = 0;
    uint8_t maxLevel = kNoLevel;
    uint8_t flatness = kUntested;
};
using SceneryPlacementList = std::vector<SceneryPlacementEntry>;

// The placed scenery of one map square (asset kind 10). The square's scenery step makes it once
// every placement's model is loaded or settled. Process turns each placement with a usable model
// into a record and collects one variant entry per distinct model variant; the placed-model job
// merges and builds them on a worker; Finish applies the output: an ObjectGroupEntity per merged
// group (with an ItemObjectEntity per member that is interacted with), a PlacedObject per object
// built alone, the members' footprints and the variants' atlas bindings shared with the built
// models.
//
// Main thread, apart from the payload, which the job reads under its mutex.
class PlacedSceneryRequest final : public AssetRequest {
public:
    // The objects a merged group may hold and the separate objects of one square stay far below
    // the entity pools (400 groups, 1,024 placed objects); heap blocks serve the rest.
    PlacedSceneryRequest(MapSquare* square, SceneryPlacementList* placements, int32_t squareX, int32_t squareZ,
                         int32_t priority);
    ~PlacedSceneryRequest() override;

    // The renderer's side of model builds (borrowed; may be null): Process copies from it what the
    // job's merge needs to keep each merged part on one atlas page, the material table, the atlas
    // configuration and the texture detail, and whether block-compressed atlases are in use.
    // Set before the push.
    void SetRenderer(const ModelRenderContext* renderer) { m_renderer = renderer; }

    // Marks the request cancelled; when the payload's lock can be taken at once, drops the
    // records, the variants and the entities made so far. A job holding the lock keeps the
    // payload alone.
    void Cancel() override;
    // NotFound without the payload, the square or the placement list; else takes the merge
    // settings from the renderer, fills the records and variants and answers Ready.
    [[nodiscard]] ArchiveStatus Process(ArchiveStore* archive, ConfigDefinitions* definitions) override;
    [[nodiscard]] SharedPtr<AssetJob> CreateJob() override;
    // Applies the output unless the request was cancelled; answers the output either way.
    [[nodiscard]] SharedPtr<AssetObject> Finish(const SharedPtr<AssetObject>& jobOutput) override;
    [[nodiscard]] AssetObject* GetPayload() const override { return m_input.Get(); }

    // Makes the entities of a finished job's output under the square (see the class comment).
    // Nothing without a square. Empties the output's groups and separate instances.
    void ApplyOutput(PlacedModelBatchResult& output);

    // (rotation << 6) | (object id << 8) | shape, | 32 for a decoration.
    [[nodiscard]] static uint32_t VariantKey(int32_t objectId, uint8_t rotation, uint8_t shape, bool decoration);

    [[nodiscard]] const SharedPtr<PlacedSceneryInput>& Input() const { return m_input; }
    [[nodiscard]] MapSquare* Square() const { return m_square; }

    // One per merged group of the output: its entity, or empty for a group that got none.
    std::vector<SharedPtr<ObjectGroupEntity>> groupEntities;
    // One per separate instance of the output.
    std::vector<SharedPtr<PlacedObject>> objectEntities;
    // The input's variant entries by key.
    std::unordered_map<uint32_t, VariantEntry*> variantSlots;

private:
    // Fills one record from an entry whose model is usable; false when the placement cannot be
    // placed (no definition).
    bool FillRecord(const SceneryPlacementEntry& entry, const Model& model, const Scene& scene,
                    PlacedSceneryRecord& record) const;
    // The group model's first atlas binding made from the bindings of the variants merged into it.
    void ShareBindings(Model& model);
    void ReleaseEntities();

    // The nodes made for the group entities; they are given back when the request ends.
    std::vector<SceneNode*> m_groupNodes;

    MapSquare* m_square;
    SceneryPlacementList* m_placements;
    int32_t m_squareX;
    int32_t m_squareZ;
    SharedPtr<PlacedSceneryInput> m_input;
    const ModelRenderContext* m_renderer = nullptr;
};

} // namespace hvn
