#pragma once

#include "core/CameraMatrices.h"
#include "core/SharedPtr.h"
#include "core/SmoothedFloat.h"
#include "gl/GpuResource.h"
#include "renderer/map/MapPass.h"
#include "renderer/map/MapSquareRecord.h"
#include "renderer/map/MapViewSources.h"
#include "renderer/sceneview/RenderView.h"
#include "shaders/BlockEffects.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

class FrameBuffer;
class RenderTargetSet;

// The level and point the map is centred on; level -1 means none.
struct MapViewState {
    int32_t level = -1;
    float x = 0.0f;
    float height = 0.0f;
    float z = 0.0f;
};

// A rectangle of the map buffer, in pixels, whose depth is cleared before the next composition.
struct MapDirtyRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// An object that appeared, changed or went: where it stands and what it is (-1 for a removal,
// whose message names no object).
struct MapPlacementChange {
    int32_t level = 0;
    int32_t tileX = 0;
    int32_t tileZ = 0;
    int32_t rotation = 0;
    int32_t objectId = -1;
};

// The N x N map squares around the player, in tiles (including the 32-tile snap) and squares.
struct MapWindow {
    int32_t worldSize = 0;
    int32_t minTileX = 0;
    int32_t maxTileX = 0;
    int32_t minTileZ = 0;
    int32_t maxTileZ = 0;
    int32_t minSquareX = 0;
    int32_t maxSquareX = 0;
    int32_t minSquareZ = 0;
    int32_t maxSquareZ = 0;
    // The snapped centre: the square corner nearest the player.
    float centreX = 0.0f;
    float centreZ = 0.0f;
};

// The model behind the minimap: a window of N x N map squares around the player drawn top-down
// into the map buffer "mb" (512 pixels per square, 8 per tile, 64 world units per pixel), a
// square at a time and across frames, and the compose target "mc" the minimap shows. Each square
// has a record of how well its terrain, scenery buckets, map-scene sprites and walls are drawn,
// so that only what improved is drawn again.
//
// Main thread only. GL work is recorded through the render context.
class MapView final : public GpuResource {
public:
    static constexpr int32_t kSquarePixels = 512;
    static constexpr int32_t kTilePixels = 8;
    static constexpr int32_t kSquareWorldSize = 32768;
    static constexpr int32_t kTileWorldSize = 512;
    static constexpr int32_t kMaxWindowSquares = 4;
    // Texture formats: RGB565 by default, RGB8 on GL 3 and older, 16-bit depth.
    static constexpr uint32_t kColourFormat = 18;
    static constexpr uint32_t kOldGlColourFormat = 16;
    static constexpr uint32_t kDepthFormat = 22;
    // Records given a full pass per frame, and scenery items drawn per frame before the rest
    // waits for the next.
    static constexpr int32_t kSquaresPerFrame = 9;
    static constexpr int32_t kItemBudget = 1000;
    static constexpr float kWallThickness = 1.5f;
    static constexpr float kSpriteScale = 1.5f;
    // Colours of walls, 0xRRGGBBAA.
    static constexpr uint32_t kWallWhite = 0xffffffffu;
    static constexpr uint32_t kWallRed = 0xff0000ffu;

    // `targets` makes "mb" and "mc" (null: none are made, for tests); `definitions` and `canvas`
    // outlive the map view. `glMajor` picks the colour format.
    MapView(RenderTargetSet* targets, MapDefinitionSource& definitions, MapCanvas& canvas, int32_t componentWidth,
            int32_t componentHeight, int32_t glMajor);
    ~MapView() override;

    // ---- Sizing
    // The window side for a component: min(ceil(sqrt(2 k^2)) + 1, 4) with k = ceil(max(w, h) /
    // 512), before the buffer rounding.
    [[nodiscard]] static int32_t WindowSquaresFor(int32_t componentWidth, int32_t componentHeight);
    // The smallest power of two not below `value` (1 for 0 and below).
    [[nodiscard]] static int32_t RoundUpToPowerOfTwo(int32_t value);
    // bufferSize = n x 512 rounded up to a power of two, N = bufferSize / 512; asks for a rebuild.
    void SetZoomSquares(int32_t n);
    // Starts the window over at the stored centre: every square is drawn again on clean targets.
    void RebuildForZoom();
    // A new component size: a new "mc"; N is only re-rounded, not recomputed.
    void Resize(int32_t componentWidth, int32_t componentHeight);

    // ---- Window and records
    [[nodiscard]] static MapWindow ComputeWindow(int32_t windowSquares, float x, float z);
    // The window of a frame with a rebuild: the bounds, the snapped centre and its copy.
    void ApplyWindow(int32_t level, float x, float height, float z);
    // Every record goes; every square of the window gets a fresh one in `pending`, sorted by
    // priority around the given square.
    void ResetSquares(const MapViewState& centre, int32_t centreSquareX, int32_t centreSquareZ);
    // A fresh record of a square: every state 5, no icons.
    [[nodiscard]] static MapSquareRecord AllocSquareRecord(int32_t squareX, int32_t squareZ, int32_t level);
    // Lets go of the references an icon record holds.
    static void ReleaseDrawRecord(MapIconRecord& record);

    // An object of the window changed: the window is drawn again and the object's footprint
    // gets its depth cleared. Changes outside the window are ignored; one whose definition is not
    // loaded yet waits for the next drawing step. A removal (object id -1) clears the depth of
    // the whole buffer, its footprint being unknown.
    void OnObjectChanged(const MapPlacementChange& change);
    // The footprint rectangle of an object in buffer pixels, clamped to the buffer; false when
    // nothing of it lies in the buffer.
    [[nodiscard]] bool FootprintRect(const MapPlacementChange& change, const MapObjectTraits& traits,
                                     MapDirtyRect& out) const;

    // ---- Drawing
    // The drawing step of a frame; `stamp` is the frame number.
    void DrawSquares(int32_t stamp, MapSceneSource& scene, const MapViewState& centre);
    [[nodiscard]] bool DrawSquare(int32_t stamp, MapSceneSource& scene, MapSquareRecord& record,
                                  const MapViewState& centre, bool terrainPass, bool fullPass);
    [[nodiscard]] bool DrawSquareTerrain(int32_t stamp, MapSceneSource& scene, MapSquareRecord& record,
                                         const MapViewState& centre);
    [[nodiscard]] bool DrawSquareScenery(int32_t stamp, MapSceneSource& scene, MapSquareRecord& record,
                                         const MapViewState& centre);
    [[nodiscard]] bool DrawSquareWalls(MapSceneSource& scene, MapSquareRecord& record, const MapViewState& centre);
    // Clears the depth of every queued dirty rectangle of "mb".
    void ClearDirtyRects();

    // The wall segment of a placement at tile (tileX, tileZ), in world units; false for shapes
    // that draw no wall.
    struct Segment {
        float x1 = 0.0f;
        float z1 = 0.0f;
        float x2 = 0.0f;
        float z2 = 0.0f;
    };
    [[nodiscard]] static bool WallSegment(int32_t shape, int32_t rotation, int32_t tileX, int32_t tileZ,
                                          Segment& out);
    // A ground point (height 0) through the map camera to buffer pixels, y downward.
    void ProjectToBuffer(float worldX, float worldZ, float& px, float& py) const;
    // The map camera of a centre: straight down over the window.
    void SetUpCamera(const MapViewState& centre);

    // ---- Composition into "mc"
    // A pixel of "mc", x to the right and y downward.
    struct ComposePixel {
        int32_t x = 0;
        int32_t y = 0;
        friend bool operator==(const ComposePixel&, const ComposePixel&) = default;
    };
    // Where one side of a sprite goes relative to its point: drawn from `offset` before the
    // point, `size` pixels long.
    struct SpriteSpan {
        int32_t offset = 0;
        int32_t size = 0;
        friend bool operator==(const SpriteSpan&, const SpriteSpan&) = default;
    };
    // The quad of an edge arrow in "mc" pixels before it is turned by `angle` about the centre.
    struct EdgeArrowQuad {
        int32_t x1 = 0;
        int32_t y1 = 0;
        int32_t x2 = 0;
        int32_t y2 = 0;
        float angle = 0.0f;
    };
    // World units per "mc" pixel of the icon camera at zoom 1: its half extent is twice the map
    // buffer's 64 units per pixel, seen from 16,384 units up through a depth range of 32,256.
    static constexpr float kIconCameraHeight = 16384.0f;
    static constexpr float kIconNear = -512.0f;
    static constexpr float kIconFar = -32768.0f;

    // Draws "mb" turned by the yaw and scaled by zoomCurrent into "mc" around `at`, then the
    // window's elements and the squares' icons near it, then the overlay's markers.
    void Compose(const MapViewState& at, float yaw);
    // A ground point through the icon camera into "mc" pixels.
    [[nodiscard]] ComposePixel ProjectToMap(int32_t worldX, int32_t worldZ) const;
    // The same without the rounding, for icons centred on their point.
    void ProjectToMapF(float worldX, float worldZ, float& px, float& py) const;
    // Resolves and caches the record's element definition, then draws it.
    void DrawElementRecord(MapIconRecord& record);
    // Draws an element (sprite or polygon) at a world point when its variables show it;
    // `record`, when given, caches the element its transform resolves to.
    void DrawElement(const SharedRef<MapElementDefinition>& element, int32_t worldX, int32_t worldZ,
                     MapIconRecord* record);
    // Overlay markers: a sprite centred on a world point, scaled with the target zoom.
    void DrawIcon(const MapSceneSprite& sprite, float worldX, float worldZ);
    // As DrawIcon, with its top-left `anchor` pixels (not scaled) before the point.
    void DrawAnchoredIcon(const MapSceneSprite& sprite, int32_t worldX, int32_t worldZ, int32_t anchorX,
                          int32_t anchorY);
    // An arrow of `spriteWidth` x `spriteHeight` at the component's edge pointing at a target
    // outside it; `heading` = atan2(target x - position x, target z - position z).
    void DrawEdgeArrow(const MapSceneSprite& sprite, int32_t spriteWidth, int32_t spriteHeight, float targetX,
                       float targetZ, float heading);
    // A filled rectangle of "mc", top-left corner and size in pixels; colour 0xRRGGBBAA.
    void FillRect(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour);

    // The pieces of the above, for the tests and the benchmark.
    [[nodiscard]] static SpriteSpan AlignSprite(int32_t alignment, int32_t size, float scale);
    // The quad of Compose step 2: dx, dz in buffer pixels, `scale` the zoom.
    struct ComposeQuad {
        int32_t left = 0;
        int32_t top = 0;
        int32_t right = 0;
        int32_t bottom = 0;
        friend bool operator==(const ComposeQuad&, const ComposeQuad&) = default;
    };
    [[nodiscard]] static ComposeQuad BufferQuad(int32_t composeSize, int32_t bufferSize, float dx, float dz,
                                                float scale);
    [[nodiscard]] static EdgeArrowQuad PlaceEdgeArrow(int32_t composeSize, int32_t componentWidth,
                                                      int32_t componentHeight, float mapAngle, float offsetX,
                                                      float offsetZ, float heading, int32_t spriteWidth,
                                                      int32_t spriteHeight);
    // The orthographic icon projection of half extent `half` (row-vector layout).
    [[nodiscard]] static std::array<float, 16> IconProjection(float half);
    // Sets the icon camera over `at` turned by the map angle and fills iconProjection.
    void SetUpIconCamera(const MapViewState& at, float mapAngle);

    // ---- The frame
    // What the minimap component hands the map view each frame.
    struct FrameInputs {
        int32_t componentWidth = 0;
        int32_t componentHeight = 0;
        // The local player's level; -1 without a current scene.
        int32_t level = -1;
        // The point the map centres on, and the camera yaw in radians.
        float x = 0.0f;
        float height = 0.0f;
        float z = 0.0f;
        float yaw = 0.0f;
        // One tick per 20 ms; the drawn-frame count stamps the drawing step.
        uint32_t ticks = 0;
        int32_t frames = 0;
        // The frame clock in milliseconds.
        uint64_t timeMs = 0;
        // The overlay's zoom value (1-7) and display state (2: the map is hidden).
        float zoomValue = 1.0f;
        int32_t displayState = 0;
        // The current scene has its squares ready for the map.
        bool mapReady = false;
    };
    enum class FrameResult : uint8_t {
        // Display state 2: the component fills its rectangle with opaque black.
        Blank,
        // Nothing new this frame; "mc" keeps the last picture.
        Unchanged,
        Composed,
    };
    // Window bounds in squares, maximum exclusive.
    struct SquareBounds {
        int32_t minX = 0;
        int32_t maxX = 0;
        int32_t minZ = 0;
        int32_t maxZ = 0;
        friend bool operator==(const SquareBounds&, const SquareBounds&) = default;
    };
    static constexpr uint32_t kRecheckTicks = 250;
    static constexpr uint64_t kZoomMilliseconds = 200;

    // One frame of the minimap: window, zoom, re-checks, elements, drawing and composition.
    [[nodiscard]] FrameResult Update(const FrameInputs& in, MapSceneSource& scene, MapElementAreas& areas);
    // The zoom step: starts a transition to value x 0.5 when the value changed, then smooths.
    void UpdateZoom(float value, uint64_t timeMs);
    // True when a player at (x, z) calls for a new window: outside the window's squares, or in
    // the outer half of an outer square.
    [[nodiscard]] bool LeavesWindow(int32_t x, int32_t z) const;
    // Moves about half of `finished` back to `pending` when the ticks call for it.
    void RecheckFinished(uint32_t ticks);
    // Collects the elements of every square of the window into the element list; false (and the
    // old list kept) while an area or a definition is missing.
    [[nodiscard]] bool CollectElements(MapElementAreas& areas);
    [[nodiscard]] bool AddElement(int32_t tileX, int32_t tileZ, int32_t elementId, const SquareBounds& window);
    // Where a tile (lx, lz) of a copied zone, each 0-7, lands in its destination zone.
    static void RotateZoneTile(int32_t rotation, int32_t lx, int32_t lz, int32_t& outX, int32_t& outZ);
    [[nodiscard]] SquareBounds WindowBounds() const
    {
        return SquareBounds {m_window.minSquareX, m_window.maxSquareX, m_window.minSquareZ, m_window.maxSquareZ};
    }
    [[nodiscard]] const SquareBounds& CollectedWindow() const { return m_collectedWindow; }

    // ---- What the minimap component shows and reads back
    // The overlay zoom after a wheel movement: 0.2 per step, positive zooms out, kept in 1-7.
    [[nodiscard]] static float WheelZoom(float zoomValue, int32_t wheel);
    // The texture coordinates of the centred componentWidth x componentHeight part of "mc",
    // top-left (u1, v1) to bottom-right (u2, v2). The canvas writes "mc" top row first, which
    // is texture v = 1, so the top takes the larger v.
    struct ShowTexCoords {
        float u1 = 0.0f;
        float v1 = 0.0f;
        float u2 = 0.0f;
        float v2 = 0.0f;
    };
    [[nodiscard]] static ShowTexCoords ShowRect(int32_t composeSize, int32_t componentWidth, int32_t componentHeight);
    // The tile under a pointer at (dx, dy) inside the component: the pixel offset from the
    // middle turned back by the yaw, at 8 x `zoom` pixels per tile, from the player's corner
    // tile (position less (size - 1) x 256 for a character `sizeInTiles` wide).
    static void PointerTile(int32_t dx, int32_t dy, int32_t componentWidth, int32_t componentHeight, float yaw,
                            float zoom, float playerX, float playerZ, int32_t sizeInTiles, int32_t& tileX,
                            int32_t& tileZ);
    [[nodiscard]] const std::vector<MapIconRecord>& NewElements() const { return m_newElements; }

    // ---- Device
    void ReleaseGLObjects() override;
    void OnDeviceReset(int32_t phase) override;
    // The process-wide request to rebuild the map, raised by device release and reset and taken
    // by the next minimap frame.
    [[nodiscard]] static bool RebuildRequested();
    static void RequestRebuild();
    [[nodiscard]] static bool ConsumeRebuildRequest();

    // ---- Inspection
    [[nodiscard]] int32_t WindowSquares() const { return m_windowSquares; }
    [[nodiscard]] int32_t BufferSize() const { return m_bufferSize; }
    [[nodiscard]] int32_t ComposeSize() const { return m_composeSize; }
    [[nodiscard]] uint32_t ColourFormat() const { return m_colourFormat; }
    [[nodiscard]] const MapWindow& Window() const { return m_window; }
    [[nodiscard]] const MapViewState& Centre() const { return m_centre; }
    [[nodiscard]] MapSquareList& Pending() { return m_pending; }
    [[nodiscard]] MapSquareList& Finished() { return m_finished; }
    [[nodiscard]] const std::vector<MapDirtyRect>& DirtyRects() const { return m_dirtyRects; }
    [[nodiscard]] const std::vector<MapPlacementChange>& PendingChanges() const { return m_pendingChanges; }
    [[nodiscard]] const std::vector<MapIconRecord>& EntityIcons() const { return m_entityIcons; }
    [[nodiscard]] int32_t ComponentWidth() const { return m_componentWidth; }
    [[nodiscard]] int32_t ComponentHeight() const { return m_componentHeight; }
    [[nodiscard]] const SharedPtr<FrameBuffer>& MapBuffer() const { return m_mapBuffer; }
    [[nodiscard]] const SharedPtr<FrameBuffer>& ComposeTarget() const { return m_composeTarget; }
    [[nodiscard]] MapPass& Pass() { return m_pass; }
    [[nodiscard]] RenderView& View() { return m_view; }
    [[nodiscard]] const RenderView& View() const { return m_view; }
    [[nodiscard]] std::vector<MapIconRecord>& Elements() { return m_elements; }
    [[nodiscard]] std::vector<MapIconRecord>& EntityIconList() { return m_entityIcons; }
    [[nodiscard]] int32_t ItemsDrawn() const { return m_itemsDrawn; }

    // Set by the per-frame update.
    MapViewState position;
    bool rebuild = true;
    bool contentChanged = false;
    bool bufferWritten = false;
    bool clearDepth = true;
    bool clearColour = true;
    bool levelChanged = false;
    // The sunlight squares are drawn under in place of the scene's: from above along (1, -1.2, 1),
    // a warm sun (221, 206, 187) with two darker shades of it, every value settled at once.
    [[nodiscard]] static SunlightState MapSun();
    SunlightState sun = MapSun();
    // Scenery is drawn as 3D models where allowed; clear, only map-scene sprites are drawn.
    bool renderModels = true;
    // The zoom: zoomTarget is the overlay's value the transition last started for (0 before the
    // first), zoomCurrent the smoothed scale of "mb" in "mc" (half the overlay's value).
    float zoomTarget = 0.0f;
    float zoomCurrent = 1.0f;
    SmoothedFloat zoom {0, 1.0f, 0, 1.0f};
    // Sprite scale, in percent, of elements that give none.
    int32_t defaultIconScale = 100;
    // The map angle of the last frame: the negated camera yaw.
    float angle = 0.0f;
    // The orthographic projection of the icon camera, row-vector layout.
    std::array<float, 16> iconProjection {};
    // Called by Compose after the elements, with the map view and the composed position: the
    // minimap overlay draws its markers through DrawIcon, DrawAnchoredIcon and DrawEdgeArrow.
    class Overlay {
    public:
        virtual ~Overlay() = default;
        virtual void DrawMarkers(MapView& view, const MapViewState& at) = 0;
    };
    Overlay* overlay = nullptr;

private:
    void CreateMapBuffer();
    void CreateComposeTarget();
    void ReleaseTargets();
    [[nodiscard]] bool DrawSceneryPlacement(int32_t stamp, MapSceneSource& scene, MapSquareRecord& record,
                                            const MapViewState& centre, const MapPlacement& placement,
                                            bool& result);
    [[nodiscard]] uint8_t WorstDiagonalNeighbour(const MapSquareRecord& record);
    void RebuildEntityIcons(MapSceneSource& scene);

    RenderTargetSet* m_targets;
    MapDefinitionSource& m_definitions;
    MapCanvas& m_canvas;
    MapPass m_pass;
    RenderView m_view;
    int32_t m_componentWidth;
    int32_t m_componentHeight;
    int32_t m_windowSquares = kMaxWindowSquares;
    int32_t m_bufferSize = kMaxWindowSquares * kSquarePixels;
    int32_t m_composeSize = 1;
    uint32_t m_colourFormat = kColourFormat;
    int32_t m_itemsDrawn = 0;
    MapWindow m_window;
    MapViewState m_centre;
    MapViewState m_centreCopy;
    SharedPtr<FrameBuffer> m_mapBuffer;
    SharedPtr<FrameBuffer> m_composeTarget;
    std::vector<MapDirtyRect> m_dirtyRects;
    std::vector<MapPlacementChange> m_pendingChanges;
    std::vector<MapIconRecord> m_entityIcons;
    std::vector<MapIconRecord> m_elements;
    std::vector<MapIconRecord> m_newElements;
    std::vector<MapCanvas::Point> m_polygonPoints;
    // No window collected yet: bounds no window has.
    SquareBounds m_collectedWindow {0, -1, 0, -1};
    uint32_t m_lastRecheck = 0;
    MapElementAreas::ZoneTable m_zones {};
    std::vector<MapEntityIcon> m_iconScratch;
    MapSquareList m_pending;
    MapSquareList m_finished;
};

}
