/*
 * Builds the ground of one map square, fades it in and lights it. Build is polled: it pushes a
 * request to the asset queue, waits for it to finish and hands the result to ApplyOutput, which
 * replaces the meshes, grids and water and restarts the fade. Update then advances the fade and
 * copies the map square's ambient into the meshes, and SubmitForRender passes levels and water to
 * the target's terrain sink. The meshes refer to the fade and transform stored in the entity, so
 * they must not be kept beyond its life.
 */
#include "scene/TerrainEntity.h"

#include "assets/AssetRequestQueue.h"
#include "core/BoundingBox.h"
#include "core/FrameClock.h"
#include "core/HeapShared.h"
#include "core/PooledShared.h"
#include "definitions/ConfigDefinitions.h"
#include "models/terrain/TerrainBuildJob.h"
#include "models/terrain/TerrainBuildRequest.h"
#include "models/PartTextureSet.h"
#include "models/terrain/TerrainLevelMesh.h"
#include "models/terrain/TerrainMesh.h"
#include "scene/MapSquare.h"
#include "scene/RenderSubmission.h"
#include "scene/SceneObjectState.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"
#include "scene/ZoneSourceMap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace hvn {

namespace {

constexpr int32_t kTerrainPoolSize = 32;
struct TerrainPoolTag;

// Cells that already exist keep their values; only added ones start at 0.
void ResizeGrid(TerrainHeightGrid& grid, int32_t side)
{
    grid.resize(size_t(side));
    for (std::vector<int32_t>& row : grid)
        row.resize(size_t(side), 0);
}

// Checks the length of the row itself, because each row is a vector of its own. A cell outside the
// grid reads as 0.
int32_t GridValue(const TerrainHeightGrid& grid, int32_t row, int32_t column)
{
    if (row < 0 || size_t(row) >= grid.size() || column < 0 || size_t(column) >= grid[size_t(row)].size())
        return 0;
    return grid[size_t(row)][size_t(column)];
}

// The mesh draws with the seven shader vectors of its level's ambient.
void CopyIrradiance(TerrainMesh& mesh, const SphericalHarmonicsLighting& lighting)
{
    for (size_t i = 0; i < mesh.draw.irradiance.size(); ++i)
        mesh.draw.irradiance[i] = { lighting.vectors[i].x, lighting.vectors[i].y, lighting.vectors[i].z,
                                    lighting.vectors[i].w };
}

} // namespace

TerrainEntity::TerrainEntity(SceneNode* node, SceneRef scene, BuildParameters buildParameters)
    : SceneEntity(node, std::move(scene), int32_t(EntityKind::Terrain), -1)
    , squareX(buildParameters.squareX)
    , squareZ(buildParameters.squareZ)
    , parameters(std::move(buildParameters))
{
    SphericalHarmonicsLighting::InitDefault(ambient);
}

TerrainEntity::~TerrainEntity() = default;

// Visible squares get 6 to 12 above the base and hidden ones -2 to 4, so visibility outweighs
// distance. A visible square of rank 1 whose target band is above its current one gets 0x10000 +
// 12 - 2 = 0x1000A.
int32_t TerrainEntity::BuildPriority(int32_t distanceRank, bool visible, bool targetAboveCurrent)
{
    int32_t priority = 0x10000;
    if (distanceRank <= 1)
        priority += visible ? 12 : 4;
    else if (distanceRank <= 3)
        priority += visible ? 10 : 2;
    else
        priority += visible ? 8 : 0;
    if (targetAboveCurrent)
        priority -= 2;
    return priority;
}

SharedPtr<TerrainChunkMap> TerrainEntity::ChunkMapOf(const ZoneSourceMap* zoneMap)
{
    if (zoneMap == nullptr)
        return {};
    SharedPtr<TerrainChunkMap> chunks = MakeHeapShared<TerrainChunkMap>();
    if (!chunks)
        return chunks;
    // A region map names sources for the border too; a coordinate map leaves it empty.
    chunks->coversBorder = zoneMap->fromRegion;
    for (const ZoneSourceMap::SourceSquare& square : zoneMap->sourceSquares)
        chunks->sourceSquares.emplace_back(square.x, square.z);
    for (int32_t level = 0; level < ZoneSourceMap::kLevels; ++level) {
        std::vector<ChunkSource>& out = chunks->levels[size_t(level)];
        out.reserve(size_t(ZoneSourceMap::kSide * ZoneSourceMap::kSide));
        for (int32_t x = 0; x < ZoneSourceMap::kSide; ++x)
            for (int32_t z = 0; z < ZoneSourceMap::kSide; ++z) {
                const ZoneSourceMap::ZoneSource& cell = zoneMap->At(level, x, z);
                ChunkSource chunk;
                if (cell.level != -1) {
                    chunk.sourceLevel = cell.level;
                    // The low three bits are the zone's place within its source square: zone 403
                    // is 50 * 8 + 3 and gives 3. The square itself is named by sourceFile, an
                    // index into sourceSquares.
                    chunk.sourceChunkX = cell.zoneX & 7;
                    chunk.sourceChunkZ = cell.zoneZ & 7;
                    chunk.chunkRotation = cell.rotation;
                    chunk.sourceFile = uint32_t(cell.sourceIndex);
                }
                // A cell without a source is pushed too, as a default chunk, so that the chunk of
                // (x, z) stays at index x * kSide + z.
                out.push_back(chunk);
            }
    }
    return chunks;
}

float TerrainEntity::OverlayPhase(double seconds, int32_t period, bool hasTexture)
{
    if (period == 0 || !hasTexture)
        return 0.0f;
    const double d = double(period);
    const double t = std::fmod(seconds * 50.0, 2.0 * d);
    return float((t <= d ? t : 2.0 * d - t) / d);
}

// Goes through the materials mesh by mesh and answers false at the first mesh with a pending
// texture. A level without a mesh or slot map holds nothing back, and neither does a missing
// texturePending.
bool TerrainEntity::AreResourcesReady() const
{
    if (parameters.texturePending == nullptr)
        return true;
    std::vector<int32_t> materials;
    for (const std::unique_ptr<TerrainMesh>& mesh : levelMeshes) {
        if (!mesh || mesh->textureSlotMap == nullptr)
            continue;
        materials.clear();
        for (const auto& [material, slot] : *mesh->textureSlotMap)
            materials.push_back(material);
        if (!materials.empty() && parameters.texturePending->AnyPending(materials))
            return false;
    }
    return true;
}

// Answers true once the terrain matches the wanted detail band or the square turns out to have no
// terrain data; false means call again. At most one request is held at a time, and every path that
// gives it up clears buildRequest, which makes the next call start over.
bool TerrainEntity::Build(AssetRequestQueue& queue, int32_t distanceRank, bool visible, uint64_t now,
                          int32_t* appliesLeft)
{
    if (!buildRequest) {
        const int32_t priority = BuildPriority(distanceRank, visible, targetDetailBand > detailBand);
        // Asked before the request is made, so a full queue costs no chunk map and the attempt is
        // simply repeated on a later call.
        if (!queue.HasRoom(priority))
            return false;
        auto request = MakeHeapShared<TerrainBuildRequest>(priority, squareX, squareZ,
                                                           ChunkMapOf(parameters.zoneMap.Get()),
                                                           parameters.flowAreas, parameters.groundBlending,
                                                           parameters.materials, parameters.textures);
        if (!request)
            return false;
        buildRequest = request;
        requestedFor = targetDetailBand;
        queue.Push(StaticRefCast<AssetRequest>(request));
        // The request may come back from Push already cancelled. Dropping it here lets the next
        // call make a new one instead of waiting for this one.
        if (buildRequest->IsCancelled())
            buildRequest = SharedPtr<TerrainBuildRequest>();
        return false;
    }
    if (buildRequest->State() != AssetRequestState::Finished || buildRequest->IsCancelled()) {
        if (buildRequest->IsCancelled())
            buildRequest = SharedPtr<TerrainBuildRequest>();
        return false;
    }
    switch (buildRequest->Failure()) {
    case AssetFailure::None:
        break;
    case AssetFailure::NotFound:
        // Nothing to build for this square: an empty terrain.
        buildRequest = SharedPtr<TerrainBuildRequest>();
        // Dispose has to come first: UpdateBounds then finds no meshes and clears the node's
        // bounds flag.
        Dispose();
        UpdateBounds();
        return true;
    default:
        // Any other failure is retried, since the next call finds no request and pushes a new one.
        buildRequest = SharedPtr<TerrainBuildRequest>();
        return false;
    }
    // The output waits for the registry: a square read while the definitions are still being
    // built is applied on a later call, without asking the queue again.
    if (parameters.definitions != nullptr && !parameters.definitions->IsReady())
        return false;
    // A budget the caller can share among several terrains. At 0 the finished request stays held
    // and is applied on a later call; null means no limit. It is charged only here, after the
    // waits above, so a terrain that is not ready uses none of it.
    if (appliesLeft != nullptr) {
        if (*appliesLeft <= 0)
            return false;
        --*appliesLeft;
    }
    // Takes a reference to the result before the request is released, which keeps the output alive
    // through ApplyOutput.
    SharedPtr<AssetObject> result = buildRequest->Result();
    buildRequest = SharedPtr<TerrainBuildRequest>();
    ApplyOutput(static_cast<TerrainBuildResult*>(result.Get()), now);
    // The target band moved while the request was under way. The output stays in use, but the
    // answer is false, and the next call pushes a request for the new band.
    if (targetDetailBand != requestedFor)
        return false;
    UpdateBounds();
    return true;
}

// Uses the output up: vertices are moved out of it and the group grids swapped, so one output can
// be applied only once.
void TerrainEntity::ApplyOutput(TerrainBuildResult* output, uint64_t now)
{
    if (output == nullptr) {
        empty = 1;
    } else {
        empty = 0;
        Dispose();
        waterMesh = output->water;
        levelMeshes.resize(kLevels);
        heightGrids.resize(kLevels);
        tileFlagGrids.resize(kLevels);
        tileGroupGrids.resize(kLevels);
        // Levels have to be filled from the bottom up, because FillUpperHeights reads the grid of
        // the level below.
        for (int32_t level = 0; level < kLevels; ++level) {
            TerrainLevelMeshData* data = output->levels[size_t(level)].Get();
            if (data == nullptr) {
                levelMeshes[size_t(level)].reset();
                tileFlagGrids[size_t(level)] = SharedPtr<TerrainByteGrid>();
                if (level == 0) {
                    heightGrids[0] = SharedPtr<TerrainHeightGrid>();
                    alternateGroundGrid = SharedPtr<TerrainHeightGrid>();
                } else {
                    FillUpperHeights(level);
                }
                continue;
            }
            if (!data->packedVertices.empty()) {
                auto mesh = std::make_unique<TerrainMesh>();
                mesh->levelIndex = level;
                mesh->gridSize = data->gridSize;
                mesh->tileSize = data->tileSize;
                mesh->boundsMin = data->boundsMin;
                mesh->boundsMax = data->boundsMax;
                mesh->packedVertices = std::move(data->packedVertices);
                mesh->vertexExtras = std::move(data->vertexExtras);
                // Counted from the mesh's own vector, as the one in data has just been moved from.
                // Three packed vertices make a triangle, so 300 give 100.
                mesh->triangleCount = int32_t(mesh->packedVertices.size() / 3);
                mesh->groups.InsertRange(data->groups);
                // What the renderer reads of the mesh: the transform of the last submission and
                // the fade live in this entity, which owns the mesh and outlives it.
                mesh->renderPart.passMask = kMeshPasses;
                mesh->renderPart.AssignLevelEffects();
                mesh->draw.modelMatrix = submittedTransform.m;
                mesh->draw.transition = &fade;
                mesh->draw.atlas = data->atlasBinding;
                // ApplyAmbient stores the last lighting of each level that has a mesh, so a
                // rebuilt mesh starts with it instead of waiting for the next UpdateFrame.
                CopyIrradiance(*mesh, levelAmbients[size_t(level)]);
                if (uploadMeshes)
                    mesh->UploadBuffers();
                levelMeshes[size_t(level)] = std::move(mesh);
            }
            heightGrids[size_t(level)] = data->heights;
            if (level == 0) {
                alternateGroundGrid = data->surfaceHeights;
                levelZeroExtra = data->secondHeightFlags;
            }
            tileFlagGrids[size_t(level)] = data->tileFlags;
            std::swap(tileGroupGrids[size_t(level)], data->assignedGroups);
        }
    }
    fade = -1.0f;
    fading = 1;
    fadeStart = now;
}

// Gives a level without data a flat offset from what lies under it: each tile is the source height
// plus kLevelHeight. Level 1 builds on alternateGroundGrid, higher levels on the grid directly
// below. With no grid below, the level has none either.
void TerrainEntity::FillUpperHeights(int32_t level)
{
    const SharedPtr<TerrainHeightGrid>& below = heightGrids[size_t(level - 1)];
    SharedPtr<TerrainHeightGrid>& grid = heightGrids[size_t(level)];
    if (!below) {
        grid = SharedPtr<TerrainHeightGrid>();
        return;
    }
    if (!grid)
        grid = MakeHeapShared<TerrainHeightGrid>();
    else if (grid.Get() == below.Get() || grid.Get() == alternateGroundGrid.Get())
        grid = MakeHeapShared<TerrainHeightGrid>(*grid);
    if (!grid)
        return;
    ResizeGrid(*grid, kGridSide);
    const TerrainHeightGrid* source = level == 1 ? alternateGroundGrid.Get() : below.Get();
    // Tiles sit at 1 to kTiles in the grid. Row 0 and column 0 are not written and stay 0 in a new
    // grid.
    for (int32_t row = 1; row <= kTiles; ++row) {
        for (int32_t column = 1; column <= kTiles; ++column) {
            int32_t value = kLevelHeight;
            if (empty == 0)
                value = source != nullptr ? GridValue(*source, row, column) + kLevelHeight : kLevelHeight - 1;
            (*grid)[size_t(row)][size_t(column)] = value;
        }
    }
}

void TerrainEntity::UpdateFade(uint64_t now)
{
    if (fading == 0 || fade >= 0.0f)
        return;
    // A clock reading before the start (a clock started over) holds the fade at its start
    // instead of wrapping round to a finished fade.
    const uint64_t elapsed = now > fadeStart ? now - fadeStart : 0;
    const float progress = float(double(elapsed) / double(kFadeMilliseconds));
    // Runs from -1 to 0: a quarter of kFadeMilliseconds gives -0.75.
    fade = progress - 1.0f;
    // A late frame can put progress beyond 1, so the end is set to exactly 0 and the fade switched
    // off.
    if (progress >= 1.0f) {
        fading = 0;
        fade = 0.0f;
    }
}

void TerrainEntity::ApplyAmbient(const SphericalHarmonicsLighting& lighting, int32_t levelCount)
{
    // The mesh list is empty before the first build and after Dispose, so the count asked for is
    // cut to what exists.
    const int32_t count = std::min<int32_t>(levelCount, int32_t(levelMeshes.size()));
    for (int32_t level = 0; level < count; ++level) {
        if (levelMeshes[size_t(level)]) {
            levelAmbients[size_t(level)] = lighting;
            CopyIrradiance(*levelMeshes[size_t(level)], lighting);
        }
    }
}

// Lights the upper levels only for the focus square and its eight neighbours, and only up to
// detail band 2. There a visibleLevel of 1 gives two levels, 0 and 1; any other square gets level
// 0 alone.
int32_t TerrainEntity::AmbientLevelCount(const Scene& scene) const
{
    if (detailBand > 2 || std::abs(squareX - scene.focusSquareX) > 1 || std::abs(squareZ - scene.focusSquareZ) > 1)
        return 1;
    return std::min(scene.visibleLevel + 1, kLevels);
}

void TerrainEntity::UpdateFrame(uint64_t now)
{
    // Comes before the early returns, so the fade runs on even without meshes, a scene or a map
    // square.
    UpdateFade(now);
    const Scene* scene = GetScene().Get();
    if (levelMeshes.empty() || scene == nullptr)
        return;
    const MapSquare* square = MapSquare::FromCell(*scene, squareX, squareZ);
    if (square == nullptr)
        return;
    ApplyAmbient(square->AmbientAt(now), AmbientLevelCount(*scene));
}

void TerrainEntity::Update(Renderer* renderer, int32_t tick, const Matrix44& worldMatrix)
{
    SceneEntity::Update(renderer, tick, worldMatrix);
    // The scene's update walk is the only caller the running client has: the fade and the
    // ambient move on the same frame clock the build stamped the fade's start with.
    UpdateFrame(FrameClock::Global().NowMilliseconds());
    if (waterDrawable)
        waterDrawable->SetFlowTick(tick, fade);
}

bool TerrainEntity::IsVisibleOnLevel() const
{
    return !levelMeshes.empty() && hidden == 0;
}

void TerrainEntity::SubmitForRender(RenderSubmission& submission)
{
    if (!IsVisibleOnLevel() || submission.target == nullptr || Node() == nullptr)
        return;
    TerrainLevelSink* sink = submission.target->TerrainSink();
    if (sink == nullptr)
        return;
    SubmitLevels(Node()->UpdateWorldMatrix(), submission, *sink);
    // Water without indices is not submitted, as there would be no triangles to draw.
    if (waterMesh && !waterMesh->indices.empty())
        sink->SubmitWater(*waterMesh, waterDrawable, submittedTransform.m);
}

// The level ambients and tile offsets are left alone and carry over to the next build.
void TerrainEntity::Dispose()
{
    levelMeshes.clear();
    waterMesh = SharedPtr<TerrainWaterMeshData>();
    waterDrawable = SharedPtr<SquareWaterDrawable>();
    heightGrids.clear();
    alternateGroundGrid = SharedPtr<TerrainHeightGrid>();
    tileFlagGrids.clear();
}

// The two corners of each mesh are enough to enclose it. When no mesh is left the flag is cleared,
// so the node does not go on using the bounds of an earlier build.
void TerrainEntity::UpdateBounds()
{
    BoundingBox box = BoundingBox::Empty();
    for (const std::unique_ptr<TerrainMesh>& mesh : levelMeshes) {
        if (!mesh)
            continue;
        BoundingBox::AddPoint(box, Vector3f {mesh->boundsMin[0], mesh->boundsMin[1], mesh->boundsMin[2]});
        BoundingBox::AddPoint(box, Vector3f {mesh->boundsMax[0], mesh->boundsMax[1], mesh->boundsMax[2]});
    }
    if (Node() == nullptr)
        return;
    if (!box.IsEmpty())
        Node()->SetLocalBounds(box);
    else
        Node()->ClearFlags(SceneNode::kHasBounds);
}

TerrainEntity::OffsetLevel* TerrainEntity::GetTileOffsets(int32_t level)
{
    if (level < 0 || level >= kLevels)
        return nullptr;
    // The first call allocates all levels in one block. The entity owns it, so the returned
    // pointer is good only while the entity lives.
    if (!m_offsets)
        m_offsets = std::make_unique<OffsetLevel[]>(size_t(kLevels));
    return &m_offsets[size_t(level)];
}

// Answers 0 until GetTileOffsets has allocated the table. Tiles outside the square read the
// nearest edge tile, so tileX -1 reads tile 0. For a pair of 3 and 8, type 1 gives 3 and type 2
// gives 8.
int32_t TerrainEntity::GetTileOffset(int32_t level, int32_t tileX, int32_t tileZ, int32_t type) const
{
    if (!m_offsets || level < 0 || level >= kLevels)
        return 0;
    const TileOffset& pair =
        m_offsets[size_t(level)][size_t(std::clamp(tileX, 0, kTiles - 1))][size_t(std::clamp(tileZ, 0, kTiles - 1))];
    if (type == 1)
        return pair.first;
    if (type == 2)
        return std::max(pair.first, pair.second);
    return 0;
}

SharedPtr<TerrainEntity> MakeTerrainEntity(SceneNode* node, SceneRef scene, TerrainEntity::BuildParameters parameters)
{
    return MakePooledShared<TerrainEntity, kTerrainPoolSize, TerrainPoolTag>(node, std::move(scene),
                                                                             std::move(parameters));
}

} // namespace hvn
