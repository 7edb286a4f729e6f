#pragma once

#include "archive/ArchiveStatus.h"
#include "core/BoundingBox.h"
#include "core/Frustum.h"
#include "core/PooledHashTable.h"
#include "core/SharedPtr.h"
#include "core/Vector.h"
#include "core/Vector3f.h"
#include "scene/SceneLoader.h"
#include "scene/SceneRenderStateBase.h"
#include "scene/SquareLightingCache.h"
#include "scene/TileRect.h"
#include "scene/square/MapSquareServices.h"
#include "shaders/ShaderEffectSet.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

class ArchiveStore;
struct Matrix44;
class AssetRequestQueue;
class ConfigDefinitions;
class DistanceFogEffect;
class EnvironmentRecord;
class GpuTexture;
class LightScatteringEffect;
class MapSquareRequestQueue;
class RegionZoneGrid;
class Renderer;
struct RenderModelSlots;
class Scene;
class SceneEntity;
class SceneManager;
class SceneMapSource;
class SceneNode;
class SceneEnvironmentHost;
class SquareZoneTableCache;
class SunlightEffect;
class VarStore;

// A shared reference to a scene; may be empty.
using SceneRef = SharedPtr<Scene>;

// One cell of a scene's map-square grid: the square once it is built (a map-square entity) and
// how far its loading got.
struct MapSquareCell {
    SharedPtr<SceneEntity> square;
    ArchiveStatus status { ArchiveStatus::NotFound };
};

// What a scene is made with: where everything it loads comes from and the rectangle of map
// squares it may show (inclusive bounds).
struct SceneSetup {
    SceneManager* manager { nullptr };
    Renderer* renderer { nullptr };
    ArchiveStore* archiveStore { nullptr };
    ConfigDefinitions* definitions { nullptr };
    VarStore* variables { nullptr };
    AssetRequestQueue* assetRequests { nullptr };
    SharedPtr<SceneMapSource> mapSource;
    int32_t kind { 3 };
    int32_t minSquareX { 0 };
    int32_t minSquareZ { 0 };
    int32_t maxSquareX { 0 };
    int32_t maxSquareZ { 0 };
    SharedPtr<RegionZoneGrid> regionGrid;
    // Builds the state the scene's views are rendered with; none: the scene has no render state.
    SceneRenderStateFactory renderStateFactory;
};

// One loaded world: the rectangle of map squares it may show with the grid of cells that hold
// them once built, the root node under which every square and entity hangs, and the state the
// map-square update, the tile queries, the environment and the world view share.
//
// A scene is one fixed-size block: everything it usually holds (pick candidates, changed areas,
// the point-light registry's buckets and nodes, the hidden-tile stamps) is stored inside it, so
// that making one costs the block and the grid's rows alone; only larger counts use the heap.
// Scenes are made by the scene manager's creation sequence and always held through SceneRefs;
// the manager empties them in place when the world is left.
//
// Built, updated, reset and destroyed on the main thread; reference counts are atomic.
class Scene : public WeakSelf<Scene> {
public:
    // Kind visibility bits: which entity kinds are shown and weigh in the loading progress.
    static constexpr uint64_t kLoadPlayers = 0x1;
    static constexpr uint64_t kLoadCharacters = 0x2;
    static constexpr uint64_t kLoadSceneryZones = 0x4;

    static constexpr size_t kPickCandidates = 1024;
    static constexpr size_t kChangedAreas = 4096;
    static constexpr size_t kPointLightNodes = 4096;
    // The registry is sized for 4,097 lights; this is the bucket count the table picks for that.
    static constexpr uint64_t kPointLightRequest = 4097;
    static constexpr size_t kPointLightBuckets = 4349;
    static constexpr int32_t kDrawDistanceCount = 5;
    static constexpr int32_t kHiddenTileSide = 192;
    static constexpr int32_t kLevels = 4;
    // The detail mode that picks detail by distance; 0..4 fix it.
    static constexpr uint8_t kDetailByDistance = 5;
    // The visible level that shows every level.
    static constexpr int32_t kAllLevels = 4;

    struct ChangedArea {
        int32_t kind { 0 };
        int32_t tileX { 0 };
        int32_t tileZ { 0 };
        int32_t width { 0 };
        int32_t depth { 0 };
    };
    struct WindowEntry {
        int32_t squareX { 0 };
        int32_t squareZ { 0 };
        int32_t priority { 0 };
        int32_t edgeFlags { 0 };
    };
    struct LevelRecord {
        uint64_t words[2] {};
    };
    // The tiles of the region whose hidden parts were last filled, with one byte of level bits
    // per tile (left unset until filled).
    struct HiddenRegionVisitMask {
        static constexpr int32_t kSide = 256;
        int32_t firstTileX { -1 };
        int32_t firstTileZ { -1 };
        int32_t endTileX { -1 };
        int32_t endTileZ { -1 };
        uint8_t levels[kSide * kSide];

        // Tiles before the window count as visited; callers check the upper ends themselves.
        [[nodiscard]] bool IsVisited(int32_t level, int32_t tileX, int32_t tileZ) const;
        void MarkVisited(int32_t level, int32_t tileX, int32_t tileZ);
    };
    // The tiles whose upper levels are hidden: the 3 x 3 squares around the focus (bounds: min x,
    // max x, min z, max z), their 192 x 192 tiles (tileWindow: first x, first z, end x, end z),
    // and per level the tiles marked with the current stamp and the box of the covered ones.
    struct HiddenTileMask {
        uint32_t stamp { 0 };
        int32_t bounds[4] {};
        int32_t tileWindow[4] {};
        int32_t count { 0 };
        uint32_t stamps[kLevels][kHiddenTileSide * kHiddenTileSide] {};
        TileRect coveredBounds[kLevels] {};

        // Whether the tile lies in the current region on `level` (a ground-linked tile reads
        // the level below); false while nothing is marked.
        [[nodiscard]] bool IsHidden(const Scene& scene, int32_t level, int32_t tileX, int32_t tileZ) const;
        // Marks the covered region around a start tile on every level above `level`; a new
        // stamp forgets the previous region.
        static void FloodFill(Scene& scene, uint32_t stamp, int32_t level, int32_t tileX, int32_t tileZ);
    };
    // The grid view the tile queries read: the rows and the inclusive square bounds.
    struct TileFlagGridView {
        std::vector<std::vector<MapSquareCell>>* rows { nullptr };
        int32_t minX { 0 };
        int32_t maxX { 0 };
        int32_t minZ { 0 };
        int32_t maxZ { 0 };
    };
    using PointLightRegistry =
        PooledHashTable<uint64_t, SharedPtr<SceneEntity>, kPointLightNodes, kPointLightBuckets>;

    explicit Scene(const SceneSetup& setup);
    // Releases what the scene holds, its grid and its root node; the squares and entities that
    // other holders keep alive leave the root's hierarchy with it.
    virtual ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Drops GPU-side data and keeps the world: every owner of a node in the hierarchy releases
    // what it rebuilds (children of nodes whose WalkChildren flag is set are visited), and the
    // environment's GPU objects and records are released.
    virtual void ReleaseGLObjects();

    // Ground queries (GroundHeight.cpp). The height of the ground at world (x, z) on `level`,
    // always written (0 outside the grid, -1 while unknown), with the archive-style status;
    // a point on a square's edge is answered by the neighbour when its own square has no terrain.
    [[nodiscard]] ArchiveStatus GetGroundHeight(int32_t& height, int32_t level, int32_t x, int32_t z,
                                                uint8_t useAlternateSurface, int32_t offsetMode) const;
    // Tilts `transform` to the ground under three corners of the box's bottom; false (the
    // transform unchanged) while a sample is Pending, for an empty box, and for a corner beyond
    // every tile.
    [[nodiscard]] bool FitBoxToGround(int32_t level, const BoundingBox& box, Matrix44& transform,
                                      int32_t offsetMode) const;
    // The hidden-region fill from a start tile, when upper levels are hidden.
    void MarkHiddenRegion(uint32_t stamp, int32_t level, int32_t tileX, int32_t tileZ);

    // Object height offsets (FootprintOffsets.cpp): adds or withdraws one footprint's
    // contribution to the per-tile offset sums of the squares it covers, across square borders;
    // the second value counts only where the first is not positive. Tiles before a square's
    // first tile (negative tile numbers) are clipped away like those past its last.
    void AddFootprintOffset(int32_t level, int32_t tileX, int32_t tileZ, int32_t sizeX, int32_t sizeZ,
                            int32_t firstAdd, int32_t secondAdd);
    void RemoveFootprintOffset(int32_t level, int32_t tileX, int32_t tileZ, int32_t sizeX, int32_t sizeZ,
                               int32_t firstAdd, int32_t secondAdd);
    // Whether a marked light of the squares around the entity lies within 10,240 units of its
    // box on the ground plane (LightProximity.cpp). True once decided, with the answer in the
    // entity's near-light flag; false while a square's light list is not built (the flag kept).
    [[nodiscard]] bool IsNearMarkedLight(SceneEntity& entity) const;

    // The cell of a square, or a shared empty cell outside the grid bounds. Inline: every ground
    // query looks its square up.
    [[nodiscard]] const MapSquareCell& GetMapSquareCell(int32_t squareX, int32_t squareZ) const
    {
        const MapSquareCell* cell = FindCell(squareX, squareZ);
        return cell != nullptr ? *cell : s_noCell;
    }
    [[nodiscard]] MapSquareCell* FindMapSquareCell(int32_t squareX, int32_t squareZ)
    {
        return const_cast<MapSquareCell*>(FindCell(squareX, squareZ));
    }

    // Keeps the squares around `position` alive and built (MapSquareUpdate.cpp): rebuilds the
    // window on a zone change or forced update, creates, refreshes and builds the squares in range
    // nearest first, releases those that left, records the focused square, and answers how far
    // the window is loaded (0..100). `lightingRequest` nonzero asks for every finished square's
    // lighting. A position of exactly (0, 0, 0) is no position and answers 0.
    int32_t UpdateMapSquares(int32_t tick, const Vector3f& position, uint64_t viewFlags, int32_t lightingRequest);
    // The scene's own update of one tick: the lights of the finished squares around the focused
    // square, the point-light cleanup and every entity's update.
    void Update(int32_t tick);
    // A new region for a scene whose squares come from one (or the scene's own again, forced):
    // stores the grid and kind, rebuilds every square's zone source map, and sends each square
    // whose zones changed (every square when forced) back to be built again, keeping its
    // terrain, environment request and environment entity as the previous ones meanwhile and
    // letting go of the scenery zones of the changed zones. A square without a map, or a new grid
    // that is empty, counts as changed. True when any square was sent back.
    bool ApplyRegion(const SharedPtr<RegionZoneGrid>& grid, int32_t kind, bool force);
    // A change of the ground-blending setting: stores the value and hands it to every square of
    // the grid, row by row, each of which rebuilds its terrain.
    void ApplyGroundBlending(uint8_t value);
    // Takes a square out of its cell: disposes it, detaches its node from the root and forgets it
    // as the focused square. Nothing for a cell without a square.
    void ReleaseSquare(MapSquareCell& cell);

    // Empties the scene in place (the manager's reset): squares are disposed and leave the root,
    // the grid loses its rows, the hierarchy is cleared under a fresh root node, and the pick
    // candidates, environment, region grid, focused square and point lights are released.
    void Empty();

    [[nodiscard]] SceneNode* Root() const { return m_root.get(); }
    [[nodiscard]] SceneManager* Manager() const { return m_manager; }
    [[nodiscard]] Renderer* GetRenderer() const { return m_renderer; }
    [[nodiscard]] ArchiveStore* GetArchiveStore() const { return m_archiveStore; }
    [[nodiscard]] ConfigDefinitions* Definitions() const { return m_definitions; }
    [[nodiscard]] VarStore* Variables() const { return m_variables; }
    [[nodiscard]] AssetRequestQueue* AssetRequests() const { return m_assetRequests; }
    [[nodiscard]] const SharedPtr<SceneMapSource>& MapSource() const { return m_mapSource; }
    [[nodiscard]] const SharedPtr<RegionZoneGrid>& RegionGrid() const { return m_regionGrid; }
    [[nodiscard]] int32_t Kind() const { return m_kind; }
    [[nodiscard]] int32_t MinSquareX() const { return m_minSquareX; }
    [[nodiscard]] int32_t MinSquareZ() const { return m_minSquareZ; }
    [[nodiscard]] int32_t MaxSquareX() const { return m_maxSquareX; }
    [[nodiscard]] int32_t MaxSquareZ() const { return m_maxSquareZ; }
    [[nodiscard]] int32_t SpanX() const { return m_spanX; }
    [[nodiscard]] int32_t SpanZ() const { return m_spanZ; }
    [[nodiscard]] int32_t SpanMax() const { return m_spanMax; }
    [[nodiscard]] std::vector<std::vector<MapSquareCell>>& Rows() { return m_rows; }
    [[nodiscard]] const std::vector<std::vector<MapSquareCell>>& Rows() const { return m_rows; }
    [[nodiscard]] const TileFlagGridView& TileFlagGrid() const { return m_tileFlagGrid; }
    // The environment under `position` (its second and fourth values are the world x and z the
    // scene is viewed from), with the fog capped at `viewDistance` (SceneEnvironment.cpp): the
    // zone's record of the focused square is compared with the last one taken, a change moves
    // the renderer's sun, fog and scattering values over 5,000 ms (at once for the scene's first
    // environment or after a snap), and every call advances the fog colour (the clear colour),
    // the environment cube, the sun and the scattering block. A pending server override is taken
    // first and applied over the zone's record from then on (the record compared stays the
    // zone's own). Main thread only.
    void UpdateEnvironment(const std::array<float, 4>& position, float viewDistance, SceneEnvironmentHost& host);
    // Whether `box` is at least partly inside the last main view's frustum; true before any.
    [[nodiscard]] bool InViewFrustum(const BoundingBox& box) const;

    // The scene's own lighting request queue, made with the scene and destroyed with it.
    [[nodiscard]] MapSquareRequestQueue& LightingQueue() const { return *m_lightingQueue; }
    // The state the scene's views are rendered with, made with the scene (null when its setup
    // gave no factory), emptied with it and destroyed before its hierarchy.
    [[nodiscard]] SceneRenderStateBase* RenderState() const { return m_renderState.get(); }
    // Where the square lighting results of this scene are kept: the scene's own cache when it has
    // a region grid, else the cache its manager shares among such scenes (the scene's own
    // without a manager).
    [[nodiscard]] SquareLightingCache& ActiveLightingCache();

    // The draw-distance index the draw-distance setting last stored (1 before any); every new
    // scene starts with it.
    static void StoreDrawDistanceIndex(uint8_t index);
    [[nodiscard]] static uint8_t StoredDrawDistanceIndex();

    // Public state the map-square update, the world view and the environment read and write.
    BoundingBox boxes[2];
    int32_t environmentValue[4] {};
    uint8_t environmentRestart { 1 };
    int32_t windowBounds[4] {};
    uint8_t windowComplete { 0 };
    std::vector<WindowEntry> window;
    SharedPtr<SceneEntity> focusedSquare;
    int32_t focusSquareX { 0 };
    int32_t focusSquareZ { 0 };
    int32_t focusZoneX { -1 };
    int32_t focusZoneZ { -1 };
    HiddenRegionVisitMask hiddenRegions;
    HiddenTileMask hiddenTiles;
    SmallVector<LevelRecord, 4> levelRecords;
    uint8_t upperLevelsHidden { 0 };
    uint8_t roofsHidden { 0 };
    uint8_t groundBlending { 1 };
    // The local player's level as the last frame saw it (-1 without a local character), and
    // whether the ground decoration is switched off; the world frame writes both.
    int32_t playerLevel { -1 };
    uint8_t groundDecorHidden { 0 };
    SmallVector<ChangedArea, kChangedAreas> changedAreas;
    uint8_t placementOption { 1 };
    // The scene's fade flag: the models of new scenery fade in (from -1 to 0 over 300 ms of the
    // frame clock) while it is set.
    uint8_t fadeNewScenery { 0 };
    // Set by the map-square update when, in its last pass, every square with near scenery zones
    // had them settled; far scenery bands stream only while it is set.
    uint8_t nearZonesSettled { 0 };
    // How many finished terrain builds one UpdateMapSquares applies: applying one uploads a
    // square's level meshes (megabytes) on the main thread, and a window whose builds finish
    // together would otherwise upload them all in one frame. The nearest squares come first.
    static constexpr int32_t kTerrainAppliesPerUpdate = 1;
    // Finished terrain builds the running UpdateMapSquares may still apply; negative outside
    // it, where nothing limits them.
    int32_t terrainAppliesLeft { -1 };
    // Kind visibility bits (kLoadPlayers, kLoadCharacters, kLoadSceneryZones), copied from the
    // map-square update's flags.
    uint64_t loadFlags { 0 };
    SmallVector<SharedPtr<SceneEntity>, kPickCandidates> pickCandidates;
    int32_t pickGeneration { -1 };
    SharedPtr<EnvironmentRecord> currentEnvironment;
    SharedPtr<EnvironmentRecord> targetEnvironment;
    // The record last taken from the focused square, before any override.
    SharedPtr<EnvironmentRecord> lastRegionEnvironment;
    // The level whose zone records the environment reads (0..3), set by the caller.
    int32_t environmentLevel { 0 };
    // The colour the scene is cleared to and the sky's horizon takes: the fog's present colour.
    std::array<float, 4> clearColour {};
    PointLightRegistry pointLights { kPointLightRequest };
    std::vector<SharedPtr<SceneEntity>> retireList;
    SharedPtr<GpuTexture> environmentGpu[2];
    // Square lighting results of a scene with a region grid.
    SquareLightingCache lightingCache;
    int32_t environmentIndex { -1 };
    std::array<int32_t, kDrawDistanceCount> drawDistances { 16384, 32768, 49152, 65536, 65536 };
    uint8_t drawDistanceIndex { 1 };
    uint8_t detailMode { kDetailByDistance };
    uint8_t forceUpdate { 0 };
    float brightnessOffset { 0.0f };
    uint8_t captureFlag { 0 };
    Vector3f focusPosition;
    // How far the local player stands from the eye as the world frame grades it: 1 up to 1,860
    // units, falling to 0 at 7,600. Nothing in the scene's draws reads it yet.
    float playerDistanceFade { 1.0f };
    int32_t visibleLevel { kAllLevels };
    int32_t focusLevel { 0 };
    float scale { 1.0f };
    // Squares waiting for their lighting capture; the capture queue keeps it.
    size_t lightingPending { 0 };
    // What the build steps of the squares use beyond the scene.
    MapSquareServices squareServices;
    // The frustum of the last main view drawn (the world's frame sets it), which ranks the
    // squares' build requests; until one is drawn every box counts as in view.
    Frustum viewFrustum {};
    uint8_t viewFrustumSet { 0 };
    // The renderer's model slots the tick fills as their models arrive (the renderer owns them).
    RenderModelSlots* modelSlots { nullptr };
    // The renderer's light-animation switch: while set, the tick holds every point light at full
    // strength instead of its waveform.
    uint8_t lightAnimationFrozen { 0 };
    // The loading work the scene holds while it prepares; none while it has nothing to load.
    std::unique_ptr<SceneLoader> loader;

    // Whether the scene holds a loader whose work is still under way.
    [[nodiscard]] bool IsLoaderBusy() const { return loader && loader->IsBusy(); }

private:
    struct RootRelease {
        void operator()(SceneNode* node) const;
    };

    void InstallFreshRoot();
    // `record`, or a copy of it with the scene manager's active override written over it.
    [[nodiscard]] SharedPtr<EnvironmentRecord> WithOverride(const SharedPtr<EnvironmentRecord>& record) const;
    // Moves the renderer's environment values to `applied` and makes it the current environment.
    void ApplyEnvironment(const SharedPtr<EnvironmentRecord>& applied, SceneEnvironmentHost& host, float viewDistance,
                          uint64_t nowMs);
    // The per-frame part of the environment update: the fog, the environment cube, the sun, the
    // scattering block and the horizon, at `nowMs`.
    void AdvanceEnvironment(SceneEnvironmentHost& host, uint64_t nowMs);
    // The zone tables of the archive store, made on first use; null without a store.
    [[nodiscard]] SquareZoneTableCache* ZoneTables();
    // One window entry: examines the square's source when it needs one, creates and refreshes
    // it, and runs its build steps. False when the entry holds the window's completion down.
    bool ProcessWindowEntry(const WindowEntry& entry, const Vector3f& position, int32_t tick, int32_t lightingRequest,
                            bool zoneChanged);

    // What the last full per-frame environment step worked with. The step's fog, sun and
    // scattering values depend on nothing but their transitions and the time; once every one of
    // them has ended, another frame with the same host, effects (not restored since) and
    // requested switches samples each at its target and writes the blocks and colours they
    // already hold, so that frame leaves them as they are. Applying a record forgets it.
    struct EnvironmentFrameMemo {
        const SceneEnvironmentHost* host = nullptr;
        // The effect registry's epoch (0: none).
        uint64_t registry = 0;
        // The requested effects among those the step reads.
        ShaderEffectSet switches;
        bool settled = false;
        // TRANSITIONS among them.
        bool timed = false;
        // The registry's effects the step writes, null for those not requested; valid while
        // the epoch is the registry's.
        DistanceFogEffect* fog = nullptr;
        SunlightEffect* sun = nullptr;
        LightScatteringEffect* scattering = nullptr;
        std::array<float, 4> clearColour {};
    };
    EnvironmentFrameMemo m_environmentFrame;
    // The cell at row square x - min x, column square z - min z, or null outside the grid. Every
    // row holds span z + 1 cells while there are rows (the grid never changes size once made, and
    // emptying the scene takes every row), so one unsigned comparison per index answers: an index
    // below 0 wraps past the end.
    [[nodiscard]] const MapSquareCell* FindCell(int32_t squareX, int32_t squareZ) const
    {
        const uint64_t row = uint64_t(int64_t(squareX) - m_minSquareX);
        const uint64_t cell = uint64_t(int64_t(squareZ) - m_minSquareZ);
        if (row >= m_rows.size() || cell > uint64_t(m_spanZ))
            return nullptr;
        return &m_rows[size_t(row)][size_t(cell)];
    }

    SceneManager* m_manager;
    Renderer* m_renderer;
    ArchiveStore* m_archiveStore;
    ConfigDefinitions* m_definitions;
    VarStore* m_variables;
    AssetRequestQueue* m_assetRequests;
    SharedPtr<SceneMapSource> m_mapSource;
    std::unique_ptr<SceneNode, RootRelease> m_root;
    std::unique_ptr<SceneRenderStateBase> m_renderState;
    std::unique_ptr<SquareZoneTableCache> m_zoneTables;
    int32_t m_minSquareX;
    int32_t m_minSquareZ;
    int32_t m_maxSquareX;
    int32_t m_maxSquareZ;
    int32_t m_spanX { 0 };
    int32_t m_spanZ { 0 };
    int32_t m_spanMax { 0 };
    std::vector<std::vector<MapSquareCell>> m_rows;
    // The answer for a square outside the grid. Made before any code runs, not on the first call:
    // a guarded local would make every ground query check the guard and keep registers for the
    // call that constructs it.
    static const MapSquareCell s_noCell;
    TileFlagGridView m_tileFlagGrid;
    SharedPtr<RegionZoneGrid> m_regionGrid;
    int32_t m_kind;
    std::unique_ptr<MapSquareRequestQueue> m_lightingQueue;
};

} // namespace hvn
