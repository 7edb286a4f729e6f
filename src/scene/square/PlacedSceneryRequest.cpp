/*
 * Gathers a square's placed scenery into a payload for a merge job and hands the job's result on
 * to become entities. Process fills the payload with one record per usable placement and one
 * template per distinct variant, CreateJob makes the worker job, and Finish applies its output.
 * The payload is shared between request and job, so it may be emptied only while no job holds its
 * lock. variantSlots holds pointers into the payload's templates and must be cleared or refilled
 * along with them.
 */
#include "scene/square/PlacedSceneryRequest.h"

#include "assets/AssetPoolSizes.h"
#include "assets/LockedPayload.h"
#include "core/HeapShared.h"
#include "core/PooledShared.h"
#include "definitions/SceneryDefinition.h"
#include "models/Model.h"
#include "scene/MapSquare.h"
#include "scene/ObjectGroupEntity.h"
#include "scene/PlacedObject.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"
#include "scene/TileFlagGrid.h"
#include "scene/square/SceneLookups.h"
#include "scene/square/SceneryPlacement.h"
#include "textures/TextureAtlas.h"
#include "textures/TextureManager.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace hvn {

namespace {

constexpr int32_t kRequestTileUnits = 512;
constexpr int32_t kRequestTilesPerSquare = 64;
constexpr uint8_t kWallDecoration = 22;

// Declared without a body because it serves only as a template argument in CreateJob.
struct PlacedSceneryJobPoolTag;

// A model height that does not fit 16 bits is stored as 1.
int16_t HeightOf(const Model& model)
{
    // Empty bounds have no usable maximum, so the height counts as 0.
    if (model.bounds.IsEmpty())
        return 0;
    // The fraction is cut off before the range test: 300.7 gives 300, while 40000 does not fit and
    // gives 1.
    const auto height = int64_t(model.bounds.max.y);
    if (height < std::numeric_limits<int16_t>::min() || height > std::numeric_limits<int16_t>::max())
        return 1;
    return int16_t(height);
}

// Saturates instead of wrapping: 40000 becomes 32767, where a plain cast would turn it negative.
int16_t Clamp16(int64_t value)
{
    return int16_t(std::clamp<int64_t>(value, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
}

// The whole units of a definition's offset, held within 16 bits (NaN as 0): definition data
// must not reach a float-to-integer conversion out of range.
int32_t OffsetUnits(float value)
{
    // NaN is the one value that differs from itself. It has to be caught here because std::clamp
    // would let it through to the integer cast.
    if (!(value == value))
        return 0;
    return int32_t(std::clamp(value, -32768.0f, 32767.0f));
}

} // namespace

// The square and the placement list are kept as plain pointers and are not owned. The payload is
// created here so that it exists before Process fills it.
PlacedSceneryRequest::PlacedSceneryRequest(MapSquare* square, SceneryPlacementList* placements, int32_t squareX,
                                           int32_t squareZ, int32_t priority)
    : AssetRequest(AssetKind::kPlacedScenery, priority)
    , m_square(square)
    , m_placements(placements)
    , m_squareX(squareX)
    , m_squareZ(squareZ)
    , m_input(MakeHeapShared<PlacedSceneryInput>())
{
}

PlacedSceneryRequest::~PlacedSceneryRequest()
{
    ReleaseEntities();
}

void PlacedSceneryRequest::ReleaseEntities()
{
    // The entities go first: a group's node must outlive the group.
    groupEntities.clear();
    objectEntities.clear();
    // The owner is cleared before the release so that the node does not keep a pointer to a group
    // that may be gone.
    for (SceneNode* node : m_groupNodes) {
        node->owner = nullptr;
        SceneNode::Release(node);
    }
    m_groupNodes.clear();
}

// Packs the shape into bits 0 to 4, the decoration flag into bit 5, the rotation into bits 6 and 7
// and the object id from bit 8 up. The fields stay apart only while shape is below 32 and rotation
// below 4. Object 5 with rotation 1, shape 10 and decoration gives 1280 + 64 + 32 + 10 = 1386.
uint32_t PlacedSceneryRequest::VariantKey(int32_t objectId, uint8_t rotation, uint8_t shape, bool decoration)
{
    return uint32_t(rotation) << 6 | uint32_t(objectId) << 8 | uint32_t(shape) | (decoration ? 32u : 0u);
}

void PlacedSceneryRequest::Cancel()
{
    AssetRequest::Cancel();
    // A running job holds the payload's lock: then everything stays as it is until the request
    // ends on the main thread.
    const bool released = ReleaseLockedPayload(m_input, [this](PlacedSceneryInput& input) {
        input.records.clear();
        input.records.shrink_to_fit();
        // The slots point into the templates, so they go before the templates do.
        variantSlots.clear();
        input.templates.clear();
    });
    if (released)
        ReleaseEntities();
}

// Describes one placement for the job, in both world and square coordinates. The caller must have
// checked that the entry has a placement. A placement without a definition returns false before
// the record is touched.
bool PlacedSceneryRequest::FillRecord(const SceneryPlacementEntry& entry, const Model& model, const Scene& scene,
                                      PlacedSceneryRecord& record) const
{
    const SceneryPlacement& placement = *entry.placement;
    const SceneryDefinition* definition = placement.definition.Get();
    if (definition == nullptr)
        return false;
    // The area origin of a square built from its own data.
    constexpr int32_t originX = 0;
    constexpr int32_t originZ = 0;
    const int32_t tileX = m_squareX * kRequestTilesPerSquare + placement.tileX;
    const int32_t tileZ = m_squareZ * kRequestTilesPerSquare + placement.tileZ;
    int32_t sizeX = definition->sizeX;
    int32_t sizeZ = definition->sizeY;
    // The mask drops bit 1, so rotations 1 and 3 swap the sides while 0 and 2 do not.
    if ((placement.rotation & 0xfd) != 0)
        std::swap(sizeX, sizeZ);
    const int32_t width = sizeX << 9;
    const int32_t depth = sizeZ << 9;

    const TileFlagGrid tiles(scene);
    record.objectId = placement.definitionId;
    record.level = placement.level;
    // Objects on a raised tile are drawn one level above the one they are placed on.
    record.renderLevel = int8_t(placement.level + (tiles.IsRaisedTile(tileX, tileZ) ? 1 : 0));
    record.tileX = int8_t(placement.tileX - originX);
    record.tileZ = int8_t(placement.tileZ - originZ);
    record.tileOriginX = uint8_t(originX);
    record.tileOriginZ = uint8_t(originZ);
    record.absoluteTileX = int16_t(tileX);
    record.absoluteTileZ = int16_t(tileZ);
    // The stored size saturates, so 64 tiles (32768 units) become 32767, but the centres below use
    // the full width and depth.
    record.sizeX = Clamp16(width);
    record.sizeZ = Clamp16(depth);
    // The centre of the footprint: world tile 3210 with two tiles of width gives 1643520 + 512 =
    // 1644032. The definition's offset enters only the local position.
    record.worldX = tileX * kRequestTileUnits + width / 2;
    record.worldZ = tileZ * kRequestTileUnits + depth / 2;
    record.localX = int32_t(record.tileX) * kRequestTileUnits + OffsetUnits(definition->values164[0]) + width / 2;
    record.localZ = int32_t(record.tileZ) * kRequestTileUnits + OffsetUnits(definition->values164[2]) + depth / 2;
    // Unknown ground counts as height 0. The sum is made in 64 bits so that it cannot overflow
    // before it is clamped.
    const int64_t ground = entry.groundHeight == SceneryPlacementEntry::kGroundUnknown ? 0 : entry.groundHeight;
    record.height = Clamp16(ground + OffsetUnits(definition->values164[1]));
    record.shape = placement.shape;
    record.rotation = placement.rotation;

    const SceneryTransform& t = placement.transform;
    record.placement = {t.rotation[0], t.rotation[1], t.rotation[2], t.rotation[3], t.offset[0], t.offset[1],
                        t.offset[2], 0.0f,          t.scale[0],    t.scale[1],    t.scale[2],  0.0f};
    record.placementClass = placement.state;
    record.definitionClass = definition->flag198;
    // The sizes are passed unswapped because the search swaps them itself for odd rotations. Its
    // result 255 for nothing found becomes -1 here.
    record.footprintLevel = int8_t(MapSquare::FindLevelForFootprint(definition->sizeX, definition->sizeY,
                                                                    SceneTileFlags(scene), placement.level, tileX,
                                                                    tileZ, placement.rotation));
    // Objects that are interacted with are built alone, so that each has an entity of its own.
    const uint8_t modeByte =
        definition->interactionMode == 1 ? 1 : (definition->flag188 != 0 ? definition->flag188 : definition->flag98);
    // An interactionMode of 1 gives 1; otherwise flag188 is used, and flag98 only when flag188 is
    // zero.
    record.instanceOnly = modeByte;
    record.variant = placement.pairedDecoration;
    record.contourMode = definition->modeK;
    record.contourParameters = uint32_t(definition->modeKParameter);
    record.noContour = entry.contour;
    record.ground = entry.ground;
    record.upperGround = entry.upperGround;
    record.decorOffset = placement.decorationOffset;

    // Only objects fitted to the ground raise what stands on them.
    if (entry.contour == 0) {
        // Shapes 10 and 11 record only a height here, whereas shape 22 also stores value167 as its
        // contour value.
        if ((placement.shape == 10 || placement.shape == 11) && definition->value75 == 1) {
            record.modelHeight = HeightOf(model);
        } else if (placement.shape == kWallDecoration && definition->value167 != 0) {
            record.contourValue = Clamp16(definition->value167);
            record.modelHeight = HeightOf(model);
        }
    }
    return true;
}

// Takes a snapshot of the placements for the worker. Every list is rebuilt from scratch, so a
// repeated run does not keep entries from the one before.
ArchiveStatus PlacedSceneryRequest::Process(ArchiveStore*, ConfigDefinitions*)
{
    if (!m_input || m_square == nullptr || m_placements == nullptr || !m_square->GetScene())
        return ArchiveStatus::NotFound;
    PlacedSceneryInput& input = *m_input;
    const Scene& scene = *m_square->GetScene();
    // The merge runs on a worker: it takes the renderer's tables and the device policy as they are
    // now. Block-compressed atlases are used when the device makes either kind of compressed
    // texture and the texture option does not ask for plain ones.
    input.batchSettings = BatchAtlasSettings {};
    input.blockCompression = false;
    if (m_renderer != nullptr) {
        input.batchSettings.materials = m_renderer->materials;
        if (m_renderer->textures != nullptr) {
            const int32_t detail = m_renderer->textures->TextureDetail();
            const AtlasDeviceFeatures features = AtlasFeaturesFromRenderDevice();
            input.batchSettings.config = m_renderer->textures->GetAtlasConfig();
            input.batchSettings.textureDetail = detail;
            // Either compressed format is enough, but a texture detail of 2 turns compression off.
            input.blockCompression = (features.s3tc || features.etc2) && detail != 2;
        }
    }
    input.records.clear();
    input.templates.clear();
    variantSlots.clear();
    if (input.records.capacity() < m_placements->size())
        input.records.reserve(m_placements->size());

    for (SceneryPlacementEntry& entry : *m_placements) {
        if (!entry.placement || !entry.model.IsReady())
            continue;
        const SharedPtr<Model>& model = entry.model.GetModel();
        // A model whose state has not passed MaterialsApplied is left out of the batch, as is one
        // with neither mesh nor quad parts.
        if (!model || model->state <= ModelState::MaterialsApplied)
            continue;
        if (model->meshParts.IsEmpty() && model->quadParts.IsEmpty())
            continue;
        PlacedSceneryRecord record;
        if (!FillRecord(entry, *model, scene, record))
            continue;
        const uint32_t key = VariantKey(record.objectId, record.rotation, record.shape, record.variant != 0);
        input.records.push_back(std::move(record));
        // Three placements with the same object, rotation, shape and decoration flag give three
        // records but one template, made from the first one's model.
        auto [found, inserted] = input.templates.try_emplace(int32_t(key));
        if (!inserted)
            continue;
        VariantEntry& variant = found->second;
        variant = VariantEntry::FromModel(int32_t(key), model);
        const Vector<SharedPtr<AtlasBinding>>& bindings = model->materialBindings;
        variant.hasMultipleBindings = bindings.Size() > 1 ? 1 : 0;
        // The atlas index is recorded only for a model with exactly one binding that is not null.
        if (bindings.Size() == 1 && bindings[0]) {
            variant.hasSingleBinding = 1;
            variant.bindingAtlasIndex = bindings[0]->atlasIndex;
        }
        // This keeps the address of an entry inside templates, so the container must not move its
        // entries when later variants are inserted.
        variantSlots[key] = &variant;
    }
    // The job gets the same payload, not a copy, which is why Cancel has to respect its lock.
    m_jobInput = m_input;
    return ArchiveStatus::Ready;
}

SharedPtr<AssetJob> PlacedSceneryRequest::CreateJob()
{
    // The queue connects the payload when a worker starts the job.
    return MakePooledShared<PlacedModelBuildJob, AssetPoolSize::kPlacedModelJob, PlacedSceneryJobPoolTag>();
}

// A null output or a cancelled request creates no entities. The cast relies on the job producing a
// PlacedModelBatchResult, and the object returned after applying has had its lists emptied.
SharedPtr<AssetObject> PlacedSceneryRequest::Finish(const SharedPtr<AssetObject>& jobOutput)
{
    if (jobOutput && !IsCancelled())
        ApplyOutput(*StaticRefCast<PlacedModelBatchResult>(jobOutput));
    return jobOutput;
}

} // namespace hvn
