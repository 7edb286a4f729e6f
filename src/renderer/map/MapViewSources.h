#pragma once

#include "core/SharedPtr.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace hvn {

class FrameBuffer;
class GpuTexture;
class MapElementDefinition;
class RenderView;
struct SunlightState;
class VariableReader;

// What the map view reads of an object definition.
struct MapObjectTraits {
    // Footprint in tiles before rotation.
    int32_t sizeX = 1;
    int32_t sizeZ = 1;
    // Map element drawn as the object's icon; -1 none.
    int32_t mapIconId = -1;
    // Map-scene definition drawn instead of the object's models; -1 none.
    int32_t mapSceneId = -1;
    // 1 draws the object's walls red, anything else white.
    int32_t wallColour = 0;
};

// What the map view reads of a map-scene definition.
struct MapSceneTraits {
    int32_t spriteId = -1;
    // 0xRRGGBB; 0 means white.
    uint32_t colour = 0;
    // The object's models are drawn as well as (instead of) the sprite.
    bool drawModels = false;
};

// A loaded map-scene sprite frame: its texture region and its size in pixels.
struct MapSceneSprite {
    GpuTexture* texture = nullptr;
    float s1 = 0.0f;
    float t1 = 0.0f;
    float s2 = 1.0f;
    float t2 = 1.0f;
    int32_t width = 0;
    int32_t height = 0;
};

// The definition lookups of the map view. The application answers them from its definition
// registry; tests from tables. Main thread only.
class MapDefinitionSource {
public:
    virtual ~MapDefinitionSource() = default;
    // False while the definition is not available yet.
    [[nodiscard]] virtual bool FindObject(int32_t objectId, int32_t level, MapObjectTraits& out) = 0;
    [[nodiscard]] virtual bool FindMapScene(int32_t mapSceneId, MapSceneTraits& out) = 0;
    // False while the map scene's sprite or its image is not loaded.
    [[nodiscard]] virtual bool GetSprite(int32_t mapSceneId, MapSceneSprite& out) = 0;

    // The map element definition of an id; null while the definitions are not ready or the
    // element is not loaded yet.
    [[nodiscard]] virtual SharedRef<MapElementDefinition> FindElement(int32_t elementId) = 0;
    // The client variables element visibility reads; null when there are none.
    [[nodiscard]] virtual VariableReader* Variables() = 0;
    // The element an element with a transform list stands for now, with the current client
    // variables; null while it is not loaded or when the list names none.
    [[nodiscard]] virtual SharedRef<MapElementDefinition> ResolveTransform(const MapElementDefinition& element) = 0;
    // False while the element's sprite is not loaded.
    [[nodiscard]] virtual bool GetElementSprite(const MapElementDefinition& element, MapSceneSprite& out) = 0;
};

// A placed object of a map square as the map reads it.
struct MapPlacement {
    // Tile within the square, 0..63.
    int32_t localX = 0;
    int32_t localZ = 0;
    int32_t level = 0;
    int32_t shape = 0;
    int32_t rotation = 0;
    int32_t objectId = -1;
};

// The drawing state of a square's terrain or of a tile bucket's models. States count from 5
// (nothing) to 0 (best detail).
struct MapDrawableStatus {
    bool exists = false;
    // Terrain: it has geometry and is not disabled. Buckets: always true when it exists.
    bool drawable = false;
    bool rebuilding = false;
    // Every resource needed to draw it is loaded.
    bool ready = false;
    uint8_t current = 5;
    uint8_t target = 5;
    // Buckets: the number of items its node holds.
    uint32_t itemCount = 0;
};

// An icon found on an entity of a square.
struct MapEntityIcon {
    int32_t tileX = 0;
    int32_t tileZ = 0;
    int32_t iconId = -1;
};

// What the map view's drawing step reads of the scene and how it renders a subtree of it. The
// scene-backed implementation renders through the scene's renderer with the map view's render
// view; tests give fixed answers and log the renders. Main thread only.
class MapSceneSource {
public:
    enum class Cell : uint8_t {
        // Outside the scene's grid, or a cell without data: nothing to draw.
        Empty,
        // A cell with data whose square is not there yet.
        Missing,
        Square,
    };

    virtual ~MapSceneSource() = default;
    [[nodiscard]] virtual Cell GetCell(int32_t squareX, int32_t squareZ) = 0;
    [[nodiscard]] virtual MapDrawableStatus Terrain(int32_t squareX, int32_t squareZ) = 0;
    // Stamps the terrain's node subtree for the map view's slot and renders it through `view`.
    virtual void RenderTerrain(int32_t squareX, int32_t squareZ, int32_t stamp, const RenderView& view) = 0;
    // The icons of the square's entities; false while an entity is missing.
    [[nodiscard]] virtual bool CollectEntityIcons(int32_t squareX, int32_t squareZ,
                                                  std::vector<MapEntityIcon>& out) = 0;
    [[nodiscard]] virtual std::span<const MapPlacement> Placements(int32_t squareX, int32_t squareZ) = 0;
    // The tile bucket holding a tile of the square (local coordinates); exists false without one.
    [[nodiscard]] virtual MapDrawableStatus Bucket(int32_t squareX, int32_t squareZ, int32_t localX,
                                                   int32_t localZ) = 0;
    virtual void RenderBucket(int32_t squareX, int32_t squareZ, int32_t localX, int32_t localZ, int32_t stamp,
                              const RenderView& view) = 0;
    // The tile flags of a tile; -1 where the scene has none.
    [[nodiscard]] virtual int32_t TileFlags(int32_t level, int32_t tileX, int32_t tileZ) = 0;
    [[nodiscard]] virtual bool IsVisibleOnLevel(int32_t viewLevel, int32_t tileLevel, int32_t tileX,
                                                int32_t tileZ) = 0;
    // The worst terrain state at which scenery is drawn on it.
    [[nodiscard]] virtual int32_t SceneryThreshold() = 0;
    // Around each square drawn: the map's own sun in place of the scene's and the terrain
    // transitions off; EndSquareLighting puts both back.
    virtual void BeginSquareLighting(const SunlightState& sun) = 0;
    virtual void EndSquareLighting() = 0;
};

// The 2D drawing of the map view into the map buffer, in buffer pixels with y downward. The
// application draws through the renderer's canvas. Main thread only.
class MapCanvas {
public:
    struct Point {
        int32_t x = 0;
        int32_t y = 0;
    };

    virtual ~MapCanvas() = default;
    // Until EndTarget, drawing goes into the target, whose side is `size` pixels.
    virtual void BeginTarget(FrameBuffer* target, int32_t size) = 0;
    virtual void EndTarget() = 0;
    virtual void DrawLine(uint32_t colour, float x1, float y1, float x2, float y2, float thickness) = 0;
    // Top-left corner and drawn size; colour 0xRRGGBBAA.
    virtual void DrawSprite(const MapSceneSprite& sprite, int32_t x, int32_t y, int32_t width, int32_t height,
                            uint32_t colour) = 0;
    // The rectangle (x1, y1)-(x2, y2) textured from (s1, t1) at its top-left to (s2, t2) at its
    // bottom-right, turned by `angle` radians (clockwise on the canvas) about the pivot.
    virtual void DrawRotatedQuad(GpuTexture* texture, int32_t x1, int32_t y1, int32_t x2, int32_t y2, float s1,
                                 float t1, float s2, float t2, uint32_t colour, float angle, float pivotX,
                                 float pivotY) = 0;
    // Triangles over the points, three indices each; the caller has checked every index.
    virtual void FillPolygon(std::span<const Point> points, std::span<const int32_t> indices, uint32_t colour) = 0;
    virtual void Flush() = 0;
};

// A map element an area places: its level, its tile and its element id.
struct MapAreaElement {
    int32_t level = 0;
    int32_t tileX = 0;
    int32_t tileZ = 0;
    int32_t elementId = -1;
};

// One 8 x 8-tile zone of a square built from copied zones: which zone it shows and how turned.
struct MapCopiedZone {
    // -1: the zone is not copied.
    int32_t sourceLevel = -1;
    int32_t sourceZoneX = 0;
    int32_t sourceZoneZ = 0;
    // Quarter turns, 0-3.
    int32_t rotation = 0;
};

// What the element collection reads of the scene: which squares of the window exist, which were
// built from copied zones, and the map elements of the area that holds a tile. Main thread only.
class MapElementAreas {
public:
    enum class SquareKind : uint8_t {
        // No map square there and none coming: nothing to collect.
        None,
        // A square still loading: the collection is retried later.
        Loading,
        Plain,
        // Built from copied zones; `zones` holds them, column-major (index = column x 8 + row).
        Copied,
    };
    using ZoneTable = std::array<MapCopiedZone, 64>;

    virtual ~MapElementAreas() = default;
    [[nodiscard]] virtual SquareKind Square(int32_t squareX, int32_t squareZ, int32_t level, ZoneTable& zones) = 0;
    // The element records of the area whose rectangle holds the tile (the fallback area when
    // none does); an empty list without any area. False while that area is not ready.
    [[nodiscard]] virtual bool AreaElements(int32_t tileX, int32_t tileZ, std::span<const MapAreaElement>& out) = 0;
};

}
