#pragma once

#include "assets/AssetJob.h"
#include "assets/AssetObject.h"
#include "core/SharedPtr.h"
#include "models/ModelBatch.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace hvn {

class Model;
struct PlacedModelLight;

// One placed object of a map square, as the square's scenery requester lists it. The job reads
// it and writes `batched`.
struct PlacedModelRecord {
    int32_t objectId = -1;
    int8_t level = 0;
    int8_t renderLevel = 0;
    // The tile within the square and the origin of the square's tiles.
    int8_t tileX = 0;
    int8_t tileZ = 0;
    uint8_t tileOriginX = 0;
    uint8_t tileOriginZ = 0;
    int16_t height = 0;
    int16_t absoluteTileX = 0;
    int16_t absoluteTileZ = 0;
    // Footprint in world units.
    int16_t sizeX = 512;
    int16_t sizeZ = 512;
    uint8_t shape = 10; // below 32
    uint8_t rotation = 0; // quarter turns, 0 to 3
    // Orientation (x, y, z, w), translation (x, y, z), extra value, scale (x, y, z), scale extra.
    std::array<float, 12> placement {0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 1, 0};
    uint8_t placementClass = 0;
    uint8_t definitionClass = 0;
    int8_t footprintLevel = 0;
    uint8_t instanceOnly = 0;
    uint8_t variant = 0;
    uint8_t tag = 0;
    int32_t contourMode = 0;
    // Four bytes, byte 0 lowest.
    uint32_t contourParameters = 0;
    uint8_t noContour = 0;
    // The ground heights under the object and the level above (see HeightGrid); empty when absent.
    std::vector<std::vector<int32_t>> ground;
    std::vector<std::vector<int32_t>> upperGround;
    int16_t extraValue = 0;
    uint8_t extraByte = 0;
    // The object's light; it carries one when lightKind > 0 or the array is not empty.
    int32_t lightKind = 0;
    std::array<uint16_t, 3> lightValues {};
    int32_t lightValue4 = 0;
    int32_t lightValue5 = 0;
    uint8_t lightByte = 0;
    std::vector<int32_t> lightArray;
    int32_t lightArrayValue1 = 0;
    int32_t lightArrayValue2 = 0;
    uint8_t lightArrayByte = 0;
    // The object's centre in world units.
    int32_t worldX = 0;
    int32_t worldZ = 0;
    // Where the job moves the copy: the object's centre in the request area's own units (the
    // area's corner at 0; the definition's offset included). A merged model stays in these
    // units, within 16-bit reach of its corner, so that packing its positions keeps them whole.
    int32_t localX = 0;
    int32_t localZ = 0;
    // Set by the job: 1 when the object went into a merged batch.
    uint8_t batched = 0;
    // The model's own height offset, added to `height` when the object is placed.
    int16_t modelOffsetY = 0;
    // How far a wall decoration stands off its wall (0: the default), and whether shapes other
    // than 6 take that distance too.
    int16_t decorOffset = 0;
    uint8_t decorOffsetFlag = 0;
    // An object drawn only for the light it carries: without a light it is not placed.
    uint8_t lightOnly = 0;
    // What the object raises on the tiles it covers: the stand height of a wall decoration and
    // the model's height (see Scene::AddFootprintOffset, first and second value).
    int16_t contourValue = 0;
    int16_t modelHeight = 0;

    // object id x 256 | rotation x 64 | 32 with the variant flag | shape.
    [[nodiscard]] int32_t TemplateKey() const;
    // (level + 1) | tile x x 8 | tile z x 512 | rotation x 32,768 | shape x 131,072, plus
    // kBatchedKeyBit when batched.
    [[nodiscard]] int32_t InstanceKey() const;
    // Appends the record's light to `lights` when it carries one.
    void AppendLight(std::vector<PlacedModelLight>& lights) const;

    // Whether the record carries a light (what AppendLight copies).
    [[nodiscard]] bool CarriesLight() const { return lightKind > 0 || !lightArray.empty(); }

    static constexpr int32_t kBatchedKeyBit = 0x800000;
};

// Indices into PlacedModelRecord::placement.
namespace PlacementValue {
inline constexpr size_t kOrientation = 0;
inline constexpr size_t kTranslation = 4;
inline constexpr size_t kExtra = 7;
inline constexpr size_t kScale = 8;
inline constexpr size_t kScaleExtra = 11;
} // namespace PlacementValue

// The model every placement of one (object, rotation, variant, shape) shares, with what the
// grouping needs to know of its materials.
struct PlacedModelTemplate {
    int32_t key = 0;
    // Built but not finished: it is deep-copied and moved, so it must keep its float positions
    // and CPU records.
    SharedPtr<Model> model;
    // Exactly one material reference, and it is set.
    uint8_t singleMaterial = 0;
    // More than one material reference.
    uint8_t severalMaterials = 0;
    int32_t materialId = -1;
    // The model's atlas bindings as the square's scenery request found them: more than one, or
    // exactly one that holds a binding, and that binding's atlas index (-1 when unset).
    uint8_t hasMultipleBindings = 0;
    uint8_t hasSingleBinding = 0;
    int32_t bindingAtlasIndex = -1;

    // A template of the model with the material flags worked out from its draw ranges.
    [[nodiscard]] static PlacedModelTemplate FromModel(int32_t key, SharedPtr<Model> model);
    // Sum over the mesh parts of the first index list's length (quad parts not counted).
    [[nodiscard]] uint32_t IndexCount() const;
};

// The placed objects of one map square and their templates; the requester fills it on the main
// thread, a job reads it on an asset worker under `mutex`.
class PlacedModelSet final : public AssetObject {
public:
    [[nodiscard]] std::mutex& Mutex() { return mutex; }

    std::mutex mutex;
    // What the merge of the groups needs to keep each merged part on one atlas page.
    BatchAtlasSettings batchSettings;
    // Atlases hold block-compressed textures: merged parts keep the wider atlas border.
    bool blockCompression = false;
    std::vector<PlacedModelRecord> records;
    std::unordered_map<int32_t, PlacedModelTemplate> templates;
};

// The point light an object of a merged batch carries.
struct PlacedModelLight {
    int32_t kind = -1;
    std::array<uint16_t, 3> values {255, 0, 0};
    int32_t value4 = 256;
    int32_t value5 = 1;
    uint8_t lightByte = 0;
    std::vector<int32_t> array;
    int32_t arrayValue1 = 0;
    int32_t arrayValue2 = 0;
    uint8_t arrayByte = 0;
    float worldX = 0.0f;
    int32_t zero = 0;
    float worldZ = 0.0f;
    int32_t level = -1;
};

// Objects drawn as one merged batch.
struct PlacedModelGroup {
    int32_t level = 0;
    int32_t renderLevel = 0;
    int32_t footprintLevel = 0;
    // The members' shared material; -1 while none has a single material.
    int32_t materialId = -1;
    uint8_t hasTextured = 0;
    uint8_t hasUntextured = 0;
    uint8_t definitionClass = 0;
    uint8_t placementClass = 0;
    uint32_t indexTotal = 0;
    std::vector<PlacedModelRecord*> members;
    std::vector<PlacedModelLight> lights;
};

// One object of a merged batch as it was placed: its key, where it went and the record values
// the scene knows it by.
struct PlacedInstanceRecord {
    int32_t instanceKey = -1;
    int32_t level = 0;
    int32_t renderLevel = 0;
    int32_t footprintLevel = 0;
    int16_t extraValue = 0;
    uint8_t extraByte = 0;
    int32_t absoluteTileX = 0;
    int32_t absoluteTileZ = 0;
    // The translation the object was given last.
    std::array<float, 3> position {};
    int32_t sizeTilesX = 0;
    int32_t sizeTilesZ = 0;
    // The placed copy's box.
    BoundingBox bounds = BoundingBox::Empty();
    uint8_t tag = 0;
    int32_t objectId = -1;
    uint8_t shape = 0;
    uint8_t rotation = 0;
    std::array<float, 12> placement {0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 1, 0};
    uint8_t placementClass = 0;
    uint8_t lightOnly = 0;
    int32_t decorOffset = -1;
    uint8_t variant = 0;
    // The record's contour value and model height.
    int16_t contourValue = 0;
    int16_t modelHeight = 0;
};

// The geometry of one group once merged, with the objects it holds.
struct PlacedModelMergedBatch {
    // Some part draws blended (quad parts always do), some mesh part does not.
    uint8_t blendedGeometry = 0;
    uint8_t unblendedGeometry = 0;
    // The group's shared classes.
    uint8_t definitionClass = 0;
    uint8_t placementClass = 0;
    std::vector<PlacedInstanceRecord> instances;
    // The group's lights, copied.
    std::vector<PlacedModelLight> lights;
    // Source parts the merge refused (their geometry is missing from the model).
    uint32_t unmergedParts = 0;
    // Built, welded, sorted and packed, not finalised: whoever applies the result does that on
    // the main thread.
    SharedPtr<Model> model;
};

// An object that keeps a model of its own.
struct PlacedModelInstance {
    int32_t level = 0;
    int32_t footprintLevel = 0;
    int32_t objectId = -1;
    uint8_t placementClass = 0;
    uint8_t shape = 0;
    uint8_t rotation = 0;
    std::array<float, 12> placement {0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 1, 0};
    uint8_t variant = 0;
    int32_t extraValue = 0;
    uint8_t extraByte = 0;
    int32_t tileX = 0;
    int32_t tileZ = 0;
    int32_t sizeTilesX = 0;
    int32_t sizeTilesZ = 0;
    uint8_t tag = 0;
    // Where the instance stands: the position of the model's origin in the request area's units
    // (relative to the square's corner) and its rotation (x, y, z, w). The model itself is neither turned nor moved; the scale is the placement's.
    std::array<float, 3> position {};
    std::array<float, 4> turn {0, 0, 0, 1};
    SharedPtr<Model> model;
};

// What one run of the job made of a square: the groups to merge, their merged batches and the
// separate instances. Blocks come from a process-wide pool of 96, the heap past that.
class PlacedModelBatchResult final : public AssetObject {
public:
    std::vector<PlacedModelGroup> groups;
    std::vector<PlacedModelMergedBatch> mergedBatches;
    std::vector<PlacedModelInstance> instances;
    // Records passed over because their template's model was finished already or had lost its
    // float positions.
    uint32_t unusableTemplates = 0;

    // A new empty result from the pool (the heap when all 96 are live). Any thread.
    [[nodiscard]] static SharedPtr<PlacedModelBatchResult> Create();
    // Live results in the pool (heap ones not counted).
    [[nodiscard]] static int32_t PoolCount();
};

// The names the square scenery code uses for the same records.
using PlacedSceneryInput = PlacedModelSet;
using PlacedSceneryRecord = PlacedModelRecord;
using VariantEntry = PlacedModelTemplate;
using PlacedSceneryOutput = PlacedModelBatchResult;

// The asset job of kind 10: turns a square's placed objects into groups to be merged into
// batches and separate, positioned model instances.
class PlacedModelBuildJob : public AssetJob {
public:
    static constexpr int32_t kKind = 10;
    static constexpr size_t kMaxGroupMembers = 300;
    static constexpr uint32_t kMaxGroupIndices = 65535;

    PlacedModelBuildJob() = default;
    explicit PlacedModelBuildJob(SharedPtr<PlacedModelSet> set);

    [[nodiscard]] int32_t Kind() const override { return kKind; }
    // With the set locked throughout: groups the records, lets Build merge the groups, then
    // builds each separate instance, and publishes the result. Ready (an empty result without a
    // set); NotFound when a record's template has no model, keeping the previous result.
    [[nodiscard]] ArchiveStatus Execute(AssetJobScheduler* scheduler) override;

    // The set as the job sees it (its own or the connected request input).
    [[nodiscard]] PlacedModelSet* Set() const;
    [[nodiscard]] SharedPtr<PlacedModelBatchResult> Result() const;

    // Whether a model can serve as a template: not finished, and every mesh part with vertices
    // still has its float positions.
    [[nodiscard]] static bool IsUsableTemplate(const Model& model);
    // Makes the separate instance of a record from its template's model: a deep copy rekeyed,
    // contoured, stamped with its tiles, given the next model serial and packed. Null when the
    // copy cannot be made.
    [[nodiscard]] static SharedPtr<Model> BuildInstance(const PlacedModelRecord& record,
                                                         const PlacedModelTemplate& entry);

protected:
    // Merges each group of the result into one merged batch: every member is deep-copied from
    // its template, keyed (with the batched bit), scaled, turned, fitted to the ground, moved into
    // place and stamped with its tiles (see PlaceCopy); the copies of a group go into one model
    // whose normals are welded across coinciding vertices, whose draw ranges are sorted and whose
    // positions are packed. A group none of whose members could be placed gives no batch. Called
    // with the set locked, after the grouping, also when there is nothing to group; tests may
    // override it to see the groups.
    virtual void Build(PlacedModelBatchResult& result);

public:
    // Makes the placed copy of one batched record from its template's model: everything Build
    // does to a member before the merge. Null when the record is not placed (a light-only object
    // without a light) or the copy cannot be made.
    [[nodiscard]] static SharedPtr<Model> PlaceCopy(const PlacedModelRecord& record, const PlacedModelTemplate& entry);
    // The instance record of a placed copy.
    [[nodiscard]] static PlacedInstanceRecord DescribePlacement(const PlacedModelRecord& record, const Model& copy);
};

} // namespace hvn
