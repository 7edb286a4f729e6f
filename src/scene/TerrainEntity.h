#pragma once

#include "archive/ArchiveStatus.h"
#include "core/Matrix44.h"
#include "core/SharedPtr.h"
#include "models/render/SphericalHarmonicsLighting.h"
#include "models/terrain/TerrainCell.h"
#include "models/terrain/TerrainWater.h"
#include "scene/SceneEntity.h"
#include "scene/SquareWaterSurfaces.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace hvn {

class AssetRequestQueue;
class ConfigDefinitions;
class EnvironmentRecord;
class MaterialTable;
class TerrainBuildRequest;
class TerrainBuildResult;
class TerrainMesh;
class TextureReadback;
class TextureManager;
class TexturePendingSource;
struct FlowArea;
struct TerrainChunkMap;
class ZoneSourceMap;
struct RenderSubmission;

// Where SubmitLevels hands each level mesh it draws, with the tile groups of the mesh to draw:
// an empty list draws every group. The renderer's mesh submission turns the list into draw
// ranges. Main thread, one view at a time.
class TerrainLevelSink {
public:
    virtual ~TerrainLevelSink() = default;
    virtual void SubmitLevel(TerrainMesh& mesh, int32_t level, std::span<const uint8_t> groups) = 0;
    // The square's water surface of level 0, drawn with the terrain's model matrix. `drawable` is
    // the terrain's slot for what draws it, made by the sink on first use and kept by the terrain.
    virtual void SubmitWater(const TerrainWaterMeshData& mesh, SharedPtr<SquareWaterDrawable>& drawable,
                             const float* modelMatrix)
    {
        (void)mesh;
        (void)drawable;
        (void)modelMatrix;
    }
};

// The terrain of one map square (kind 6): a mesh per level and the level's height, tile-flag and
// tile-group grids built by the kind-30 job, the per-tile height offsets placed objects add, and
// the 300 ms fade-in of every applied build. The grids are indexed [tile x + 1][tile z + 1]
// (66 x 66 with their border).
//
// Main thread only; the build job runs on an asset worker and is seen only through its request.
class TerrainEntity : private AdoptedNodeHolder, public SceneEntity {
public:
    // The entity frees its node when it ends (the square that made the node for it calls this).
    void AdoptNode() { m_adoptedNode = Node(); }
    static constexpr int32_t kLevels = 4;
    static constexpr int32_t kTiles = 64;
    static constexpr int32_t kGridSide = 66;
    static constexpr int32_t kLevelHeight = 960;
    static constexpr uint64_t kFadeMilliseconds = 300;

    struct BuildParameters {
        int32_t squareX { 0 };
        int32_t squareZ { 0 };
        // The square's zone source map; empty for a square built from its own file.
        SharedPtr<ZoneSourceMap> zoneMap;
        // The square's environment records, held for the build.
        SharedPtr<std::vector<SharedPtr<EnvironmentRecord>>> environmentRecords;
        SharedPtr<std::vector<FlowArea>> flowAreas;
        uint8_t groundBlending { 1 };
        // Where the request takes material records and atlas bindings from (may be null).
        const MaterialTable* materials { nullptr };
        TextureManager* textures { nullptr };
        // What tells whether the textures of the level meshes' materials have arrived (asked with
        // the material ids of each level's atlas); null: nothing to wait for.
        const TexturePendingSource* texturePending { nullptr };
        // The definition registry a finished build waits for: its output is applied only once
        // every type manager is built, and until then the finished request stays referenced
        // (null: nothing to wait for).
        const ConfigDefinitions* definitions { nullptr };
    };
    // One per-tile offset pair.
    struct TileOffset {
        int16_t first { 0 };
        int16_t second { 0 };
    };
    using OffsetLevel = std::array<std::array<TileOffset, kTiles>, kTiles>;

    TerrainEntity(SceneNode* node, SceneRef scene, BuildParameters parameters);

    // The zone source map in the form the build job reads: per level 10 x 10 chunks naming the
    // chunk within their source square and the source's index; empty without a map.
    [[nodiscard]] static SharedPtr<TerrainChunkMap> ChunkMapOf(const ZoneSourceMap* zoneMap);
    ~TerrainEntity() override;

    // Queue priority of a build: 65,536 plus 12/10/8 (visible) or 4/2/0 by distance rank
    // (0..1, 2..3, 4 and more), less 2 while the target band is above the current one.
    [[nodiscard]] static int32_t BuildPriority(int32_t distanceRank, bool visible, bool targetAboveCurrent);
    // The phase of an animated overlay of period `period` ticks at `seconds`: 0 up to 1 at one
    // period and back to 0 at two; 0 without a period or without textures.
    [[nodiscard]] static float OverlayPhase(double seconds, int32_t period, bool hasTexture);

    // One step of the build: issues a request when none is in flight, else polls it. True once
    // a finished build is applied (or the job found nothing to build); refused, cancelled and
    // failed requests are dropped and a new one goes out on a later call. Applying a build
    // uploads the square's level meshes on this thread: with `appliesLeft`, a finished build is
    // applied only while it is above 0 (and takes one from it); otherwise the request is kept for
    // a later call.
    [[nodiscard]] bool Build(AssetRequestQueue& queue, int32_t distanceRank, bool visible, uint64_t now,
                             int32_t* appliesLeft = nullptr);
    // Applies a finished job's output (null: the square has no data and the terrain is empty).
    void ApplyOutput(TerrainBuildResult* output, uint64_t now);

    // The fade-in at `now`: -1 at its start up to 0 after 300 ms.
    void UpdateFade(uint64_t now);
    // The level meshes that get `ambient`: the first `levelCount` that exist.
    void ApplyAmbient(const SphericalHarmonicsLighting& ambient, int32_t levelCount);
    // How many level meshes take the ambient: 1 when the terrain is far (band above 2) or its
    // square lies more than one square from the focus; else the visible level plus 1, at most 4.
    [[nodiscard]] int32_t AmbientLevelCount(const Scene& scene) const;
    // The frame's update at `now` (milliseconds): the fade, then the owning square's ambient at
    // that time into the first level meshes.
    void UpdateFrame(uint64_t now);
    // The world tick (the scene's update walk): besides the entity's own update, the frame's
    // update at the frame clock's time, then the tick and the fade to the water drawable so that
    // the water's flow maps move and the water fades in with the ground.
    void Update(Renderer* renderer, int32_t tick, const Matrix44& worldMatrix) override;

    [[nodiscard]] bool IsVisibleOnLevel() const override;
    // Files the level meshes through the view's terrain sink with the node's world transform;
    // nothing while hidden or for a target that draws no ground.
    void SubmitForRender(RenderSubmission& submission) override;
    // The passes a level mesh takes part in: shadow 0, colour 2, depth 3, lit 4 and map 5.
    static constexpr uint32_t kMeshPasses = 1u << 0 | 1u << 2 | 1u << 3 | 1u << 4 | 1u << 5;

    // Draws the level meshes in one pass of a view: stores the world transform, then hands each
    // level that takes part in the view's passes and has triangles to `sink` with the tile groups
    // the pass and the scene let through. A pass of the view's own level (flag 0x20) draws only
    // group 0 of the levels above the submission's level; level-culling passes (0x04 or 0x10
    // without 0x01) draw level 0's group 0 and, above it, the runs of levels up to the visible
    // one near the focus or, while upper levels are hidden, the runs with no hidden tile; a level
    // whose runs are all culled is not drawn. See TerrainSubmit.cpp.
    void SubmitLevels(const Matrix44& worldTransform, const RenderSubmission& pass, TerrainLevelSink& sink);

    // Deletes the meshes and releases the height and tile-flag grids.
    void Dispose() override;
    // The node's bounds from the level meshes; without any the node loses its bounds.
    void UpdateBounds();

    // The offset pairs of a level (0..3), the store of all four levels made zeroed on first use;
    // null for any other level.
    [[nodiscard]] OffsetLevel* GetTileOffsets(int32_t level);
    // Type 1: the first value; type 2: the larger of both; otherwise 0. Tiles clamp to 0..63.
    [[nodiscard]] int32_t GetTileOffset(int32_t level, int32_t tileX, int32_t tileZ, int32_t type) const;
    // The ground height at offset (ox, oz) inside the square (-1 and 32,768 reach the border
    // corners), interpolated between the tile's corners; written only when Ready. `offsetMode`
    // adds the tile's object offset (GetTileOffset's type).
    [[nodiscard]] ArchiveStatus SampleHeight(int32_t& height, int32_t level, int32_t ox, int32_t oz,
                                             uint8_t useAlternateSurface, int32_t offsetMode) const;
    // Whether the textures every level mesh draws with have arrived.
    [[nodiscard]] bool AreResourcesReady() const;
    // Whether the detail band has reached its target.
    [[nodiscard]] bool IsSettled() const { return detailBand == targetDetailBand; }

    int32_t squareX;
    int32_t squareZ;
    BuildParameters parameters;
    std::vector<std::unique_ptr<TerrainMesh>> levelMeshes;
    std::vector<SharedPtr<TerrainHeightGrid>> heightGrids;
    SharedPtr<TerrainHeightGrid> alternateGroundGrid;
    std::vector<SharedPtr<TerrainByteGrid>> tileFlagGrids;
    std::vector<SharedPtr<TerrainByteGrid>> tileGroupGrids;
    SharedPtr<TerrainByteGrid> levelZeroExtra;
    // The transform of the last SubmitLevels.
    Matrix44 submittedTransform;
    // Level 0's water surface from the last build, and what the renderer draws it with.
    SharedPtr<TerrainWaterMeshData> waterMesh;
    SharedPtr<SquareWaterDrawable> waterDrawable;
    uint8_t empty { 0 };
    uint8_t hidden { 0 };
    // Drawn as a stand-in: the square has no usable map data, or its resources are still loading.
    uint8_t placeholder { 0 };
    uint8_t fading { 0 };
    float fade { 0.0f };
    uint64_t fadeStart { 0 };
    uint8_t requestedFor { kNoBand };
    SharedPtr<TerrainBuildRequest> buildRequest;
    SphericalHarmonicsLighting ambient;
    // The ambient each level mesh is drawn with (the level's mesh takes it as its own).
    std::array<SphericalHarmonicsLighting, kLevels> levelAmbients {};
    // The light probe the square's faces are captured into, from capture until the square's
    // lighting is harvested or its request dropped.
    std::shared_ptr<TextureReadback> probe;
    // Meshes are uploaded as they are made; a caller without a context turns this off.
    bool uploadMeshes { true };

private:
    void FillUpperHeights(int32_t level);
    // Whether a run of `level` (world tiles, inclusive) shows a tile of the hidden region on the
    // level it is drawn at.
    [[nodiscard]] bool RunTouchesHiddenTile(const Scene& scene, int32_t level, int32_t runLevel, int32_t groupId,
                                            int32_t firstX, int32_t lastX, int32_t firstZ, int32_t lastZ) const;

    std::unique_ptr<OffsetLevel[]> m_offsets;
};

// A new terrain from the pool of 32 (the heap when all are in use).
[[nodiscard]] SharedPtr<TerrainEntity> MakeTerrainEntity(SceneNode* node, SceneRef scene,
                                                         TerrainEntity::BuildParameters parameters);

} // namespace hvn
