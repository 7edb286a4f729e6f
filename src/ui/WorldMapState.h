#pragma once

#include "gl/GpuResource.h"
#include "ui/WorldMapTypes.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

namespace hvn {

class PacketBuffer;
class RenderDevice;

// The byte masks of the eight tile shapes in four rotations at 8, 4, 2 and 1 pixels per tile:
// 1 where a pixel takes an overlay's "set" colour. Row 0 is the tile's north row, column 0 its west
// column. Any thread (the table is built once).
class WorldMapShapeMasks {
public:
    // The size index of a side: 0 for 8, 1 for 4, 2 for 2, 3 for 1; -1 for any other side.
    [[nodiscard]] static int32_t SizeIndex(int32_t side);
    // The side x side mask of a shape 1..8 and rotation 0..3; empty for a shape outside 1..8 or
    // a side other than 8, 4, 2, 1.
    [[nodiscard]] static std::span<const uint8_t> Mask(int32_t shape, int32_t rotation, int32_t side);
};

// A blinking element or category: the flashes still to show and the updates left of this one.
struct WorldMapFlash {
    int32_t id = 0;
    int32_t flashesLeft = 0;
    int32_t countdown = 0;
};

// A flash list kept sorted by id with at most one entry per id.
using WorldMapFlashList = std::vector<WorldMapFlash>;

namespace WorldMapFlashes {
// The entry of an id, inserted {id, 0, 0} at its sorted place when absent.
WorldMapFlash& Entry(WorldMapFlashList& list, int32_t id);
// The entry of an id, or null.
[[nodiscard]] const WorldMapFlash* Find(const WorldMapFlashList& list, int32_t id);
// One update: every countdown goes down by one; an entry whose countdown ends starts another
// flash of `period` updates while it has more than one left or `forever` is set, else leaves.
void Tick(WorldMapFlashList& list, int32_t period, bool forever);
// The yellow highlight's alpha of a countdown: rising over the first half of the period,
// falling over the second; 0 for a period below 1.
[[nodiscard]] int32_t Alpha(int32_t countdown, int32_t period);
} // namespace WorldMapFlashes

// Zoom as the scripts and the area definitions give it (25..200) and the scale it means, in
// single precision as the map computes it.
namespace WorldMapZoom {
[[nodiscard]] float ScaleOf(int32_t zoom);
[[nodiscard]] int32_t ZoomOf(float scale);
} // namespace WorldMapZoom

// A location placed on a tile of the area, waiting for its definition.
struct WorldMapObject {
    int32_t level = 0;
    int32_t x = 0;
    int32_t z = 0;
    int32_t locationId = 0;
    int32_t shape = 0; // low 6 bits the shape, top 2 bits the rotation
};

struct WorldMapSceneRecord {
    int32_t x = 0; // within the cell, 0..7
    int32_t z = 0;
    int32_t level = 0;
    int32_t tileX = 0;
    int32_t tileZ = 0;
    int32_t mapSceneId = -1;
    int32_t locationId = -1;
    uint8_t rotation = 0;
    uint8_t flip = 0;
};

// A wall line in cell units from the cell's south-west corner.
struct WorldMapWallLine {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    uint32_t colour = 0;
    friend bool operator==(const WorldMapWallLine&, const WorldMapWallLine&) = default;
};

// An element on the map at an area-relative tile, with the screen rectangle the last draw gave it.
struct WorldMapElement {
    int32_t x = 0, y = 0, width = 0, height = 0;
    uint8_t hovered = 0;
    uint8_t notHoverable = 1;
    int32_t level = 0;
    int32_t tileX = 0;
    int32_t tileZ = 0;
    int32_t elementId = -1;
};

// A tile of the detail image painted through a shape mask.
struct WorldMapOverlay {
    uint8_t x = 0; // within the square
    uint8_t z = 0;
    uint32_t clearColour = 0; // RGBA
    uint32_t setColour = 0;
    uint8_t blend = 0;
    uint8_t pattern = 0; // low 6 bits shape 1..8, top 2 bits rotation
};

// A cell of the area the last draw found on screen: the screen x of its west edge and y of its
// south edge, its column, row and index, and whether the tile data holds its chunk.
struct WorldMapVisibleCell {
    int32_t screenX = 0;
    int32_t screenBottom = 0;
    int32_t column = 0;
    int32_t row = 0;
    int32_t index = 0;
    uint8_t chunk = 0;
};

struct WorldMapSquareTexture {
    int32_t squareX = 0;
    int32_t squareZ = 0;
    uint64_t lastUsed = 0;
    int16_t resolution = -1;
    std::unique_ptr<WorldMapImage> image;
};

// The world map of one area: the loading stages that read its tile data, images and elements,
// the view (centre, zoom, flashes, display flags) that scripts and the pointer change, and the
// GPU images the draw makes. The application's `WorldMapLink` owns the one state; a device loss
// releases the images, which the draw makes again, and never repeats a loading stage.
//
// Main thread only.
class WorldMapState final : public GpuResource {
public:
    static constexpr int32_t kReadyStage = 8;
    static constexpr int32_t kTileArchive = 41;
    static constexpr int32_t kImageArchive = 23;
    static constexpr int32_t kOverviewGroup = 2;
    static constexpr int32_t kDetailGroup = 4;
    static constexpr int32_t kDefaultFlashPeriod = 50;
    static constexpr int32_t kDefaultFlashCount = 3;
    static constexpr uint32_t kRedWall = 0xcc0000ff;
    static constexpr uint32_t kGreyWall = 0xccccccff;
    static constexpr uint64_t kRefreshMilliseconds = 10000;
    static constexpr uint64_t kSquareLifetimeMilliseconds = 200;

    // Registers with the device when one is given.
    WorldMapState(WorldMapServices& services, RenderDevice* device);
    ~WorldMapState() override;

    void ReleaseGLObjects() override;
    void OnDeviceReset(int32_t phase) override;

    // Back to stage 0: the per-area data, the images and the element cache go; with releaseFonts
    // the label fonts too.
    void Reset(bool releaseFonts);

    // One step of the loading stages; a step that waits leaves the stage as it was.
    void LoadStep();

    // Chooses the area (the found area, or the default when the id is unknown); a different id
    // resets the map with the fonts kept.
    void SelectArea(int32_t id);

    // The load progress in per cent of the current stage.
    [[nodiscard]] int32_t Progress() const;

    // Reads one tile record, appending its objects at the area-relative tile (x, z); false when
    // the data ran out.
    bool DecodeTile(PacketBuffer& in, int32_t x, int32_t z);
    // Adds an element at an area-relative tile unless the same element is there already.
    void AddElement(int32_t level, int32_t x, int32_t z, int32_t elementId);

    // The world position under a screen point for the map drawn in the rectangle; false outside
    // the map or where no section maps it to the world.
    [[nodiscard]] bool MouseToPosition(int32_t rectX, int32_t rectY, int32_t rectWidth, int32_t rectHeight,
                                       int32_t mx, int32_t my, WorldMapPosition& world) const;

    // The next listed and shown element after the cursor; false at the end.
    [[nodiscard]] bool NextElement(int32_t& elementId, int32_t& packedPosition);

    // Per-update view animation: zoom, pan and the flash lists.
    void AnimateView();
    // The ten-second element refresh (forced by a last refresh time of 0).
    void RefreshElements(uint64_t now);

    // Square-texture pixels of a square at a resolution (32..512), overlays painted, rows north
    // first; empty when the square is outside the detail image.
    [[nodiscard]] std::vector<uint32_t> BuildSquarePixels(int32_t squareX, int32_t squareZ, int32_t resolution) const;
    [[nodiscard]] static int32_t ResolutionFor(float scale);
    // The square-texture cache at a draw: the squares in view are marked used at `now`, entries
    // unused for more than 200 ms leave, entries whose resolution differs are rebuilt.
    void UpdateSquareCache(std::span<const std::pair<int32_t, int32_t>> squares, uint64_t now);

    // Fetches and decodes the overview picture into the overview texture (the previous one
    // released): Pending while the file is on its way, NotFound when no texture came of it. A
    // picture that is missing or does not decode is remembered until the next reset, so later
    // calls answer NotFound at once instead of fetching and decoding it again on every draw.
    ArchiveStatus LoadOverviewTexture();

    // The area in use.
    [[nodiscard]] const WorldMapArea* Area() const { return area.Get(); }
    [[nodiscard]] WorldMapServices& Services() { return m_services; }
    [[nodiscard]] const std::vector<WorldMapWallLine>& LineCell(int32_t cell) const { return lineCells[size_t(cell)]; }

    // The area's bounds in map tiles, limited to the 14-bit tile range.
    [[nodiscard]] static WorldMapBox BoundsOf(const WorldMapArea& a);

    int32_t loadStage = 0;
    int32_t tileGroup = -1;
    std::vector<std::vector<WorldMapSceneRecord>> spriteCells;
    std::vector<WorldMapElement> elements;
    int32_t elementCursor = -1;
    int32_t visibleTilesX2 = 0;
    int32_t visibleTilesZ2 = 0;
    std::vector<std::vector<WorldMapWallLine>> lineCells;
    int32_t dragCentreX = 0, dragCentreZ = 0, dragMouseX = 0, dragMouseY = 0;
    int32_t pendingJumpX = -1, pendingJumpZ = -1;
    bool pendingJump = false;
    int32_t centreX = -1, centreZ = -1;
    int32_t targetCentreX = -1, targetCentreZ = -1;
    int32_t areaWidth = -1, areaHeight = -1;
    int32_t cellsX = -1, cellsZ = -1;
    int32_t originX = -1, originZ = -1;
    int32_t playerX = -1, playerZ = -1;
    float scale = 0.8f;
    float targetScale = 0.8f;
    std::array<std::array<bool, 5>, 3> labelFonts {};
    int32_t areaId = -1;
    SharedPtr<WorldMapArea> area;
    bool showOnlyMapped = false;
    std::vector<uint8_t> elementDisabled;
    std::map<int32_t, bool> categoryHidden;
    WorldMapFlashList flashElements;
    WorldMapFlashList flashCategories;
    bool flashForever = false;
    int32_t flashPeriod = kDefaultFlashPeriod;
    int32_t flashCount = kDefaultFlashCount;
    std::array<bool, 3> hideLabelled {};
    bool hideIcons = false;
    bool hideWalls = false;
    bool hideMapScenes = false;
    std::vector<WorldMapObject> objects;
    size_t objectCursor = 0;
    std::vector<uint8_t> cellGrid;
    std::vector<WorldMapVisibleCell> visibleCells;
    std::vector<std::unique_ptr<WorldMapElementInfo>> elementCache;
    uint64_t lastRefresh = 0;
    std::vector<uint32_t> detailImage; // RGBA as 0xRRGGBBAA, row 0 the image's first row
    int32_t imageWidth = 0, imageHeight = 0, squaresAcross = 0, squaresDown = 0;
    std::vector<std::vector<WorldMapOverlay>> overlays;
    std::unique_ptr<WorldMapImage> overview;
    // The overview picture was missing or undecodable: no texture can be made of it.
    bool overviewUnusable = false;
    bool mainArea = true;
    std::vector<uint8_t> chunkGrid;
    std::vector<uint8_t> emptySquares;
    int32_t emptySquaresAcross = 0;
    std::vector<WorldMapSquareTexture> squareCache;

private:
    void StageRequests();
    void StageGeometry();
    void StageTileData();
    void StageObjects();
    void StageEmptySquares();
    void StageStaticElements();
    void StageFonts();
    void StageOverview();
    void StageDetail();
    void DecodeTileData(std::span<const uint8_t> data);
    void AddWallLines(const WorldMapObject& object, const WorldMapLocationInfo& location);
    bool MapToArea(const WorldMapPosition& world, int32_t& x, int32_t& z) const;
    void ReleaseImages();
    void ClampCentre();

    WorldMapServices& m_services;
    RenderDevice* m_device = nullptr;
    bool m_tileDataRead = false;
};

} // namespace hvn
