/*
 * Sorts the scenery placed in one rectangle of tiles of a map square into detail bands, then loads
 * and drops those bands as the zone's target band moves. The constructor does the sorting once;
 * after that StreamBands drives everything, filling bands through a queued job or object by
 * object, activating the objects and calling Settle when nothing is left to wait for. Bands
 * numbered at or above the target are wanted, so band 0 is wanted only at target 0. A band's
 * placement list survives DropBand and Dispose, which clear just the loaded content, so the same
 * band can be loaded again later.
 */
#include "scene/SceneryZone.h"

#include "assets/AssetPoolSizes.h"
#include "assets/AssetRequestQueue.h"
#include "core/HeapShared.h"
#include "core/PooledShared.h"
#include "definitions/SceneryDefinition.h"
#include "models/Model.h"
#include "models/requests/GroundFitRequest.h"
#include "scene/MapSquare.h"
#include "scene/ObjectGroupEntity.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"
#include "scene/square/SceneLookups.h"
#include "scene/square/SquareFiles.h"
#include "scene/zone/BandGroupBatch.h"
#include "scene/zone/FootprintGround.h"
#include "scene/zone/SceneryModelSource.h"

#include <algorithm>
#include <utility>

namespace hvn {

namespace {

constexpr int32_t kBandTilesPerSquare = 64;
constexpr float kBandTileUnits = 512.0f;
constexpr float kZoneHeight = 32768.0f;
// The band test reads tiles up to 62: the footprint grown by one never reaches past the square.
constexpr int32_t kLastBandTestTile = 62;
constexpr uint8_t kSubtreeDirty = 0x47;
// Band jobs in flight stay within the placed-model job pool; the heap serves the rest.
constexpr int32_t kBandJobs = AssetPoolSize::kPlacedModelJob;
struct BandJobPoolTag;

// Tile bytes of a placement are signed; a negative one counts as tile 0.
int32_t TileOf(uint8_t stored)
{
    // The cast is what makes high bytes negative: a stored 200 becomes -56 and is lifted to 0,
    // while 63 passes unchanged.
    return std::max<int32_t>(0, int8_t(stored));
}

bool IsWallType(uint8_t type)
{
    return type <= 3 || type == 9 || type == 23;
}

bool IsDecorationType(uint8_t type)
{
    return (type >= 4 && type <= 8) || type == 22 || type == 24;
}

// Accepts a null node and a node without a parent, so callers can pass Node() unchecked. It only
// unlinks the node; it does not release it.
void RemoveFromParent(SceneNode* node)
{
    if (node != nullptr && node->parent != nullptr)
        node->parent->RemoveChild(*node);
}

} // namespace

// Placements take one of two routes: those whose definition has a transform table go to
// individualPlacements and become single objects outside the bands, the rest are filed under the
// band ChooseBand picks. Nothing is loaded here.
SceneryZone::SceneryZone(ConfigDefinitions* definitions, VariableReader* variables, SceneNode* node, SceneRef scene,
                         int32_t squareX, int32_t squareZ, int32_t x0, int32_t z0, int32_t x1, int32_t z1,
                         const SceneryList& placements)
    : SceneryZone(node, std::move(scene), squareX, squareZ, x0, z0, x1, z1)
{
    this->definitions = definitions;
    this->variables = variables;
    for (int32_t band = kBandCount - 1; band >= 0; --band)
        ResetBand(bands[size_t(band)]);
    if (node != nullptr) {
        BoundingBox box;
        box.min = Vector4f {0.0f, 0.0f, 0.0f, 0.0f};
        // Both tile bounds are inclusive, hence the + 1: a zone over tiles 0 to 15 spans 16 * 512
        // = 8192 units. Settle later grows this box around the children, so it is the smallest box
        // the zone has.
        box.max = Vector4f {float(x1 - x0 + 1) * kBandTileUnits, kZoneHeight, float(z1 - z0 + 1) * kBandTileUnits,
                            BoundingBox::NoRadius};
        node->SetLocalBounds(box);
    }
    individualPlacements.reserve(placements.size());

    // Stays null without a scene. ChooseBand then answers 0 wherever its tile test would decide,
    // and maxLevel is left at its default.
    std::unique_ptr<SceneTileFlags> sceneTiles;
    if (GetScene())
        sceneTiles = std::make_unique<SceneTileFlags>(*GetScene());
    for (const SharedPtr<SceneryPlacement>& placement : placements) {
        if (!placement)
            continue;
        const int32_t tileX = TileOf(placement->tileX);
        const int32_t tileZ = TileOf(placement->tileZ);
        // The range test uses the clamped tile, so a placement with a negative tile byte belongs
        // to the zone that contains tile 0. Entries outside the rectangle or without a definition
        // are skipped and appear in no list.
        if (tileX < x0 || tileX > x1 || tileZ < z0 || tileZ > z1 || !placement->definition)
            continue;
        const SceneryDefinition& definition = *placement->definition;
        if (definition.transformTable.Size() != 0) {
            individualPlacements.push_back(placement);
            continue;
        }
        const uint8_t band = ChooseBand(*placement, definition, sceneTiles.get(), squareX, squareZ);
        placement->state = band;
        ZonePlacement& entry = bands[band].placements.emplace_back();
        entry.placement = placement;
        entry.modelId = 0;
        if (sceneTiles) {
            entry.maxLevel = MapSquare::FindLevelForFootprint(
                definition.sizeX, definition.sizeY, *sceneTiles, placement->level,
                squareX * kBandTilesPerSquare + int32_t(placement->tileX),
                squareZ * kBandTilesPerSquare + int32_t(placement->tileZ), placement->rotation);
        }
    }
}

// Decides from the strongest rule to the weakest: an explicit mode of 0 to 4, then override 1,
// then the shape type, then the footprint size together with the tile flags. A higher band stays
// loaded at more target values, so 2 is the answer for scenery that should remain when band 0 is
// dropped.
uint8_t SceneryZone::ChooseBand(const SceneryPlacement& placement, const SceneryDefinition& definition,
                                const TileFlagLookup* tiles, int32_t squareX, int32_t squareZ)
{
    // The band mode and override are the definition's opcode-196 and opcode-197 bytes.
    const uint8_t mode = definition.value196;
    const uint8_t override = definition.value197;
    // Modes 1 and 3 are remapped to bands 0 and 2; 0, 2 and 4 are used as they are. A mode above 4
    // leaves the choice to the rules below.
    if (mode <= 4) {
        if (mode == 1)
            return 0;
        if (mode == 3)
            return 2;
        return mode;
    }
    if (override == 1)
        return 0;
    const uint8_t type = placement.shape;
    if (IsWallType(type) || (type >= 12 && type <= 21))
        return 2;
    if (IsDecorationType(type))
        return 0;
    // Only types 10, 11 and those above 24 get this far. A 1 by 1 footprint has farBand 0, so for
    // it every path below gives band 0.
    const bool single = definition.sizeX == 1 && definition.sizeY == 1;
    const uint8_t farBand = single ? 0 : 2;
    if (override == 2 || tiles == nullptr)
        return override == 2 ? farBand : 0;
    int32_t width = definition.sizeX;
    int32_t depth = definition.sizeY;
    // Odd rotations are quarter turns, which exchange the two sides of the footprint.
    if ((placement.rotation & 1) != 0)
        std::swap(width, depth);
    const int32_t tileX = TileOf(placement.tileX);
    const int32_t tileZ = TileOf(placement.tileZ);
    // The tested area is the footprint plus one tile on each side. A 2 by 3 definition at tile
    // (10, 20) with rotation 1 has width 3 and depth 2, so tiles 9 to 13 by 19 to 22 are read.
    const int32_t firstX = std::clamp(tileX - 1, 0, kLastBandTestTile);
    const int32_t lastX = std::clamp(tileX + width, 0, kLastBandTestTile);
    const int32_t firstZ = std::clamp(tileZ - 1, 0, kLastBandTestTile);
    const int32_t lastZ = std::clamp(tileZ + depth, 0, kLastBandTestTile);
    for (int32_t i = firstX; i <= lastX; ++i) {
        for (int32_t j = firstZ; j <= lastZ; ++j) {
            const int32_t flags =
                tiles->Flags(placement.level, squareX * kBandTilesPerSquare + i, squareZ * kBandTilesPerSquare + j);
            // One tile with known flags and a clear covered bit is enough for farBand. Tiles
            // answering -1 are passed over, so an area with no known tile ends in band 0.
            if (flags != -1 && (flags & TileFlagLookup::kCoveredBit) == 0)
                return farBand;
        }
    }
    return 0;
}

// Unlike DropBand and Dispose, this also empties the placement list, so the band has nothing to
// load until new placements are added.
void SceneryZone::ResetBand(ZoneBand& band)
{
    band.placements.clear();
    if (band.job) {
        band.job->Cancel();
        band.job = SharedPtr<PlacedSceneryRequest>();
    }
    band.batches.clear();
    band.groups.clear();
    band.jobInFlight = 0;
    band.placed = 0;
}

void SceneryZone::AddDirtyRegion()
{
    if (!GetScene())
        return;
    Scene::ChangedArea area;
    area.kind = 0;
    area.tileX = squareX * kBandTilesPerSquare + tileX0;
    area.tileZ = squareZ * kBandTilesPerSquare + tileZ0;
    area.width = tileX1 - tileX0;
    area.depth = tileZ1 - tileZ0;
    GetScene()->changedAreas.PushBack(area);
}

// Each object is shut down and taken out of the scene while its node is still linked; the node is
// detached after that, and clearing the list gives up the zone's references last.
void SceneryZone::DisposeObjects(ObjectList& list)
{
    for (const SharedPtr<PlacedObject>& object : list) {
        if (!object)
            continue;
        object->Dispose();
        object->LeaveScene();
        RemoveFromParent(object->Node());
    }
    list.clear();
}

// Returns the zone to its unloaded state but keeps both kinds of placements, from which
// StreamBands can build everything again. Groups are let go before their band's job, as the job
// holds their nodes.
void SceneryZone::Dispose()
{
    for (ZoneBand& band : bands) {
        for (const SharedPtr<ObjectGroupEntity>& group : band.groups) {
            if (!group)
                continue;
            group->Dispose();
            RemoveFromParent(group->Node());
        }
        band.groups.clear();
        band.batches.clear();
        band.jobInFlight = 0;
        band.placed = 0;
        // The job keeps the groups' nodes: it gives them back once the groups are gone.
        if (band.job) {
            band.job->Cancel();
            band.job = SharedPtr<PlacedSceneryRequest>();
        }
    }
    DisposeObjects(individualObjects);
    DisposeObjects(changedObjects);
    DisposeObjects(bandObjects);
    detailBand = kNoBand;
    bandFloor = kNoBand;
    registered = 0;
}

// Unloads one band and leaves the others alone. StreamBands calls it on every pass for each band
// below the target, so it has to cope with a band that is already empty.
void SceneryZone::DropBand(int32_t index)
{
    ZoneBand& band = bands[size_t(index)];
    for (const SharedPtr<ObjectGroupEntity>& group : band.groups) {
        if (!group)
            continue;
        group->Dispose();
        RemoveFromParent(group->Node());
    }
    band.groups.clear();
    band.batches.clear();
    band.placed = 0;
    band.jobInFlight = 0;
    if (band.job) {
        band.job->Cancel();
        band.job = SharedPtr<PlacedSceneryRequest>();
    }
    // Compacts bandObjects in place, keeping the order of the survivors: dropping band 0 from tags
    // 0, 2, 0, 1 leaves 2, 1. The list is shared by all bands, so bandTag is the only sign of
    // which objects belong to this one.
    size_t kept = 0;
    for (size_t i = 0; i < bandObjects.size(); ++i) {
        SharedPtr<PlacedObject>& object = bandObjects[i];
        if (object && object->bandTag == uint8_t(index)) {
            object->Dispose();
            object->LeaveScene();
            if (SceneNode* node = object->Node()) {
                RemoveFromParent(node);
                node->MarkSubtree(kSubtreeDirty);
            }
            continue;
        }
        // Skips the move while nothing has been removed yet, which would otherwise move an entry
        // onto itself.
        if (kept != i)
            bandObjects[kept] = std::move(object);
        ++kept;
    }
    bandObjects.resize(kept);
    // bandFloor only rises here, towards the highest band dropped; Settle sets it back to the
    // target.
    if (bandFloor < uint8_t(index))
        bandFloor = uint8_t(index);
}

// Advances the band by one step per call and never waits. Without a job it gathers models and
// ground data, and queues a job once all of it is there; with one it checks the outcome. False
// means to call again on a later pass, true that the band's content is in place. What has been
// gathered stays in the placement entries, so a repeated call goes on from there.
bool SceneryZone::LoadBandWithJob(int32_t index, SceneryModelSource& models, AssetRequestQueue* queue,
                                  MapSquare* square)
{
    ZoneBand& band = bands[size_t(index)];
    const int32_t priority = kBandPriorities[size_t(index)];
    if (!band.job) {
        if (queue == nullptr || !GetScene())
            return false;
        const Scene& scene = *GetScene();
        const SceneTileFlags tiles(scene);
        const SceneGroundSampler heights(scene);
        bool modelsAnswered = true;
        bool groundReady = true;
        for (ZonePlacement& entry : band.placements) {
            if (!entry.placement || !entry.placement->definition)
                continue;
            const SceneryPlacement& placement = *entry.placement;
            const SceneryDefinition& definition = *placement.definition;
            if (!entry.model.IsReady() || !entry.model.HoldsAnything()) {
                switch (models.RequestModel(entry.model, definition, placement.shape, placement.rotation,
                                            placement.cornerFlag != 0)) {
                case ArchiveStatus::Pending:
                    modelsAnswered = false;
                    break;
                // A missing model counts as answered. Treating it as pending would hold back the
                // whole band for one placement.
                case ArchiveStatus::NotFound:
                    entry.modelId = 0;
                    break;
                case ArchiveStatus::Ready: {
                    // The id of the model file the built model came from; 0 for a model made
                    // from none.
                    const SharedPtr<Model>& built = entry.model.GetModel();
                    entry.modelId = built && built->sourceIds.Size() != 0 ? int32_t(built->sourceIds[0]) : 0;
                    break;
                }
                }
            }
            // Without room in the queue the job could not be pushed anyway, so the ground work is
            // put off, while the model requests above still go out for every entry.
            if (!queue->HasRoom(priority))
                continue;
            const int32_t tileX = squareX * kBandTilesPerSquare + int32_t(placement.tileX);
            const int32_t tileZ = squareZ * kBandTilesPerSquare + int32_t(placement.tileZ);
            // On a raised tile the ground is read one level up: a placement on level 1 samples
            // level 2.
            const int32_t level = placement.level + (tiles.IsRaised(tileX, tileZ) ? 1 : 0);
            if (entry.groundHeight == ZonePlacement::kGroundUnknown) {
                const int32_t height = GetFootprintGroundHeight(definition, heights, level, tileX, tileZ,
                                                                placement.rotation, placement.useAlternateSurface);
                // -1 means the height is not available yet. The entry stays kGroundUnknown, so the
                // next call asks again.
                if (height == -1)
                    groundReady = false;
                else
                    entry.groundHeight = height;
            }
            const bool followsGround = definition.modeK >= 1 && definition.modeK <= 3;
            // Tested once, and only when the height is known. modeK outside 1 to 3 gives 0 without
            // looking at the ground, and 0 is what lets the sampling below run.
            if (entry.flatness == ZonePlacement::kUntested && entry.groundHeight != ZonePlacement::kGroundUnknown) {
                entry.flatness = followsGround && IsGroundFlat(entry.groundHeight, definition, heights, level, tileX,
                                                               tileZ, placement.rotation,
                                                               placement.useAlternateSurface)
                                     ? 1
                                     : 0;
                entry.contour = entry.flatness;
            }
            if (entry.ground.empty() && entry.upperGround.empty() && definition.modeK != 0 && entry.flatness == 0) {
                const GroundHeightQuery query = [&scene](int32_t l, int32_t x, int32_t z, bool flag, int32_t& h) {
                    // Only Pending counts as no answer. Any other status lets the sampling go on,
                    // so missing ground data cannot stall the band.
                    return scene.GetGroundHeight(h, l, x, z, flag ? 1 : 0, 0) != ArchiveStatus::Pending;
                };
                if (GroundFitInput::SampleHeights(definition, entry.ground, entry.upperGround, definition, query,
                                                  level, tileX, tileZ, placement.rotation,
                                                  placement.useAlternateSurface != 0) == 0)
                    groundReady = false;
            }
        }
        if (!modelsAnswered || !groundReady || !queue->HasRoom(priority))
            return false;
        // The job receives the address of band.placements, so that vector must not be resized or
        // destroyed while the job may still read it.
        band.job = MakePooledShared<PlacedSceneryRequest, kBandJobs, BandJobPoolTag>(square, &band.placements, squareX,
                                                                             squareZ, priority);
        band.job->SetRenderer(models.Renderer());
        queue->Push(band.job);
        // The push can end with the job already cancelled. Letting go of it here makes the next
        // call start a new one instead of watching a dead job.
        if (band.job->IsCancelled()) {
            band.job = SharedPtr<PlacedSceneryRequest>();
            return false;
        }
        band.jobInFlight = 1;
        return false;
    }
    if (band.jobInFlight == 0)
        return true;
    if (band.job->State() != AssetRequestState::Finished) {
        if (band.job->IsCancelled()) {
            band.jobInFlight = 0;
            band.job = SharedPtr<PlacedSceneryRequest>();
        }
        return false;
    }
    // A failed or cancelled job is discarded and the band stays unplaced, so the next call tries
    // again with the data its entries still hold.
    if (band.job->IsCancelled() || band.job->Failure() != AssetFailure::None) {
        band.jobInFlight = 0;
        band.job = SharedPtr<PlacedSceneryRequest>();
        return false;
    }
    AdoptBandJob(band, index);
    return true;
}

// Takes over what a finished job built: one batch per group, and the single objects added to the
// shared bandObjects list under this band's tag. The job itself stays in band.job, because it
// holds the groups' nodes until DropBand or Dispose lets them go.
void SceneryZone::AdoptBandJob(ZoneBand& band, int32_t index)
{
    PlacedSceneryRequest& job = *band.job;
    band.groups = job.groupEntities;
    band.batches.clear();
    band.batches.reserve(band.groups.size());
    for (const SharedPtr<ObjectGroupEntity>& group : band.groups) {
        if (group)
            band.batches.push_back(MakeHeapShared<BandGroupBatch>(group));
    }
    band.placed = 1;
    bandObjects.reserve(bandObjects.size() + job.objectEntities.size());
    for (const SharedPtr<PlacedObject>& object : job.objectEntities) {
        if (!object)
            continue;
        object->bandTag = uint8_t(index);
        object->SetRegistry(definitions, variables);
        // The job placed the object with its model: it only has to settle.
        if (SceneNode* node = object->Node())
            object->groundHeight = int32_t(node->localPosition.y);
        object->targetDetailBand = 0;
        bandObjects.push_back(object);
    }
    job.objectEntities.clear();
    // The inputs gathered for the job are no longer needed, so their memory is given back.
    // Resetting flatness has the ground tested afresh if the band is loaded again.
    for (ZonePlacement& entry : band.placements) {
        entry.model.Reset();
        entry.ground.clear();
        entry.upperGround.clear();
        entry.flatness = ZonePlacement::kUntested;
    }
    AddDirtyRegion();
}

// Builds an object on a node of its own and returns it without a parent. The caller has to link
// it: MakeIndividualObjects does so at once, Settle does it for band objects. Returns empty when
// the node or the object cannot be made.
SharedPtr<PlacedObject> SceneryZone::MakeObject(const SceneryPlacement& placement)
{
    SceneNode* node = AllocateSceneNode(SceneNode::kDefaultChildCapacity);
    if (node == nullptr)
        return {};
    PlacedObject::Values values;
    values.placement.shape = placement.shape;
    values.placement.rotation = placement.rotation;
    const SceneryTransform& t = placement.transform;
    values.placement.orientation = Quaternion {t.rotation[0], t.rotation[1], t.rotation[2], t.rotation[3]};
    values.placement.translation = Vector3f {t.offset[0], t.offset[1], t.offset[2]};
    values.placement.scale = Vector3f {t.scale[0], t.scale[1], t.scale[2]};
    values.creatorFlag = placement.cornerFlag != 0;
    values.noShadow = placement.useAlternateSurface == 0;
    values.tileX = squareX * kBandTilesPerSquare + int32_t(placement.tileX);
    values.tileZ = squareZ * kBandTilesPerSquare + int32_t(placement.tileZ);
    // Local tiles count from the zone's first tile, world tiles from the scene's origin. For
    // square 50, zone start 16 and tile 20 the world tile is 50 * 64 + 20 = 3220 and the local
    // tile is 4.
    values.localTileX = TileOf(placement.tileX) - tileX0;
    values.localTileZ = TileOf(placement.tileZ) - tileZ0;
    SharedPtr<PlacedObject> object = PlacedObject::Create(node, GetScene(), placement.level, placement.definitionId,
                                                          values, SharedPtr<PlacementRecord>(),
                                                          SharedPtr<SceneryPlacement>(), true);
    if (!object) {
        // No object took the node, so it has to be released here or it would leak.
        SceneNode::Release(node);
        return {};
    }
    object->targetDetailBand = 0;
    object->SetRegistry(definitions, variables);
    node->owner = object.Get();
    return object;
}

// The route without jobs: each placement becomes an object of its own and no groups are built. The
// band counts as placed at once, even if some objects could not be made; loading their models is
// left to ActivateObjects.
void SceneryZone::LoadBandDirect(int32_t index)
{
    ZoneBand& band = bands[size_t(index)];
    bandObjects.reserve(bandObjects.size() + band.placements.size());
    for (const ZonePlacement& entry : band.placements) {
        if (!entry.placement)
            continue;
        if (SharedPtr<PlacedObject> object = MakeObject(*entry.placement)) {
            // Tagged with their band, so that a later drop of the band takes them too.
            object->bandTag = uint8_t(index);
            bandObjects.push_back(std::move(object));
        }
    }
    band.placed = 1;
    AddDirtyRegion();
}

void SceneryZone::MakeIndividualObjects()
{
    individualObjects.reserve(individualPlacements.size());
    for (const SharedPtr<SceneryPlacement>& placement : individualPlacements) {
        if (!placement)
            continue;
        SharedPtr<PlacedObject> object = MakeObject(*placement);
        if (!object)
            continue;
        if (Node() != nullptr)
            Node()->AddChild(*object->Node());
        individualObjects.push_back(std::move(object));
    }
}

// Makes the loaded state current. It runs on every StreamBands pass that finds nothing left to do,
// so it must be repeatable. GetLoadProgress reports 0 until detailBand equals the target, which
// happens here.
void SceneryZone::Settle()
{
    detailBand = targetDetailBand;
    bandFloor = targetDetailBand;
    for (const SharedPtr<PlacedObject>& object : bandObjects) {
        SceneNode* node = object ? object->Node() : nullptr;
        // Band objects are linked only now, so they join the zone together once all of them are
        // ready. The parent test keeps a later pass from adding a node twice.
        if (node != nullptr && node->parent == nullptr && Node() != nullptr)
            Node()->AddChild(*node);
    }
    for (ZoneBand& band : bands) {
        for (const SharedPtr<ObjectGroupEntity>& group : band.groups) {
            if (group)
                group->detailBand = targetDetailBand;
        }
    }
    SceneNode* zoneNode = Node();
    if (zoneNode == nullptr)
        return;
    BoundingBox grown = zoneNode->localBox;
    for (SceneNode* child : zoneNode->Children()) {
        if (child->ChildCount() != 0)
            child->MergeChildBounds(true);
        if (!child->HasFlag(SceneNode::kHasBounds))
            continue;
        // A child's box is in its own space, so its position is added first: a maximum x of 256 on
        // a child at 512 reaches 768 in the zone.
        BoundingBox::AddPoint(grown, child->localBox.min.Xyz() + child->localPosition);
        BoundingBox::AddPoint(grown, child->localBox.max.Xyz() + child->localPosition);
    }
    if (zoneNode->ChildCount() != 0)
        zoneNode->SetLocalBounds(grown);
    zoneNode->SetFlags(kSubtreeDirty);
    for (SceneNode* child : zoneNode->Children())
        child->MarkSubtree(kSubtreeDirty);
}

// One pass of loading, meant to be repeated until it reaches Settle. With keep set, bands below
// the target stay loaded, so finer scenery is not thrown away.
void SceneryZone::StreamBands(SceneryModelSource& models, AssetRequestQueue* queue, MapSquare* square, int32_t tick,
                              bool keep, bool useJobs)
{
    // Despite the name, true means that nothing is outstanding so far. Any band or object list
    // that still has to load turns it false.
    bool changed = true;
    const int32_t target = targetDetailBand;
    // Runs from the highest band down, so the scenery wanted at the most target values is
    // requested first.
    for (int32_t index = kBandCount - 1; index >= 0; --index) {
        ZoneBand& band = bands[size_t(index)];
        if (index < target) {
            if (!keep)
                DropBand(index);
            continue;
        }
        if (band.placements.empty() || band.placed != 0)
            continue;
        if (useJobs) {
            if (!LoadBandWithJob(index, models, queue, square))
                changed = false;
        } else {
            LoadBandDirect(index);
        }
    }
    // Band objects are activated only when every wanted band is placed; until then the pass still
    // advances the two other lists.
    if (changed)
        changed = ActivateObjects(bandObjects, models, queue, tick);
    const bool changedSettled = ActivateObjects(changedObjects, models, queue, tick);
    if (!individualObjects.empty()) {
        // Unsettled changed objects rule out Settle for this pass, but the individual objects
        // still get their turn before leaving.
        if (!changedSettled) {
            ActivateObjects(individualObjects, models, queue, tick);
            return;
        }
    } else {
        if (!changedSettled)
            changed = false;
        MakeIndividualObjects();
    }
    const bool individualSettled = ActivateObjects(individualObjects, models, queue, tick);
    if (changed && individualSettled)
        Settle();
}

} // namespace hvn
