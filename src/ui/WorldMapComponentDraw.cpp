/*
 * Paints the world map: a progress bar while the state is loading, and after that the map in
 * layers, from the background through square textures, walls, scene sprites and masking up to the
 * elements. One placement, worked out from the scale and centre, turns map positions into pixels
 * for all the layers, so they stay aligned. The list of visible cells is rebuilt before the layers
 * that walk it. Drawing also writes back to the state: the elements' screen rectangles set here
 * are what the hover pass tests against the pointer.
 */
#include "ui/WorldMapComponent.h"

#include "renderer/canvas/Canvas2D.h"
#include "text/Font.h"
#include "text/TextLayout.h"
#include "text/TextPainter.h"
#include "ui/ComponentDraw.h"
#include "ui/DrawServices.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "textures/sprites/SpriteRef.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace hvn {

namespace {

// Colours here hold red in the highest byte and alpha in the lowest, so this one is red 8c, green
// 11, blue 11 and opaque.
constexpr uint32_t kLoadingBarColour = 0x8c1111ff;
constexpr uint32_t kOpaqueBlack = 0x000000ff;
constexpr uint32_t kDrawWhite = 0xffffffff;

// Where the area lies on screen: pixels per cell and per square, the screen x of the area's west
// edge and y of its south edge.
struct WorldMapPlacement {
    int32_t cell = 0;
    int32_t square = 0;
    int32_t left = 0;
    int32_t bottom = 0;
};

// A cell is 8 tiles and a square 8 cells. With a 400 by 300 component at 0, 0, scale 1 and centre
// 320, 320, a cell is 4 pixels, left is 200 - 160 = 40 and bottom is 160.25 + 150, cut to 310.
// Tile 320 then falls on x 200, the middle. Whole-pixel cells keep neighbours flush, and rounding
// up gives at least one pixel for any positive scale.
WorldMapPlacement PlacementOf(const WorldMapState& state, int32_t x, int32_t y, int32_t w, int32_t h)
{
    WorldMapPlacement p;
    p.cell = int32_t(std::ceil(4.0f * state.scale));
    p.square = p.cell * 8;
    p.left = x + int32_t(double(w) * 0.5 - double(state.centreX) * 0.125 * p.cell);
    p.bottom = y + int32_t((double(state.centreZ) + 0.5) * 0.125 * p.cell + double(h) * 0.5);
    return p;
}

// Paints nothing at all until the state has an area and its cell grid.
void DrawLoadingView(const DrawPass& pass, const WorldMapState& state, int32_t x, int32_t y, int32_t w, int32_t h)
{
    Canvas2D& canvas = pass.canvas;
    if (state.Area() == nullptr || state.cellGrid.empty())
        return;
    canvas.FillRect(x, y, w, h, kOpaqueBlack);
    const int32_t cx = (x * 2 + w) / 2;
    const int32_t cy = (y * 2 + h) / 2;
    canvas.DrawRectOutline(cx - 152, cy - 17, 304, 34, 2, kLoadingBarColour, true);
    // Three pixels for each point of progress: 50 gives 150 pixels, and 100 gives the 300 that lie
    // between the two sides of the 304 pixel frame.
    canvas.FillRect(cx - 150, cy - 15, int32_t(float(state.Progress()) * 3.0f), 31, kLoadingBarColour);
    Font* font = pass.services != nullptr ? pass.services->DefaultInterfaceFont() : nullptr;
    const char* text = WorldMapComponent::LoadingText(pass.services != nullptr ? pass.services->Language() : 0);
    // The bar stands without a caption when there is no font or the language has no text.
    if (font == nullptr || *text == '\0')
        return;
    CanvasTextTarget target(canvas);
    TextPainter painter(&target);
    constexpr uint8_t kCentred = 1;
    painter.DrawInBox(text, std::char_traits<char>::length(text), cx - 152, cy - 17, *font, 304, 34, kCentred, kCentred,
                      0, nullptr, kDrawWhite, nullptr, false);
}

// The cells of the area's sections that lie on the component, walked from the first column and
// row that reach into it.
void CollectVisibleCells(WorldMapState& state, const WorldMapPlacement& p, int32_t x, int32_t y, int32_t w, int32_t h)
{
    // Emptied before the checks, so that an early return leaves no cells of an earlier frame for
    // the wall, scene and masking layers.
    state.visibleCells.clear();
    // Besides an empty grid this keeps a cell size of 0 away from the divisions below.
    if (p.cell <= 0 || state.cellsX <= 0 || state.cellsZ <= 0)
        return;
    // With left -10, a cell of 4 and x 0, the first column is 10 / 4 = 2, which starts at -2 and
    // is the first to reach past the component's left edge.
    const int32_t firstColumn = p.left + p.cell <= x ? (x - p.left) / p.cell : 0;
    // Rows count upwards from the bottom edge. With bottom 310, a cell of 4 and the component
    // ending at 300, row 2 spans 298 to 302 and is the first to show.
    const int32_t firstRow = p.bottom - p.cell >= y + h ? (p.bottom - y - h) / p.cell : 0;
    for (int32_t row = firstRow; row < state.cellsZ && p.bottom - row * p.cell > y; ++row) {
        for (int32_t column = firstColumn; column < state.cellsX && p.left + column * p.cell < x + w; ++column) {
            const int32_t index = row * state.cellsX + column;
            if (state.cellGrid[size_t(index)] == 0)
                continue;
            // A cell beyond the end of the chunk grid counts as unmapped.
            const uint8_t chunk = size_t(index) < state.chunkGrid.size() ? state.chunkGrid[size_t(index)] : 0;
            state.visibleCells.push_back({ p.left + column * p.cell, p.bottom - row * p.cell, column, row, index, chunk });
        }
    }
}

// The squares on the component that hold at least one cell of the area's sections.
std::vector<std::pair<int32_t, int32_t>> VisibleSquares(const WorldMapState& state, const WorldMapPlacement& p,
                                                        int32_t x, int32_t y, int32_t w, int32_t h)
{
    // The result decides which square textures the cache is asked for, so squares off the
    // component or without content cost nothing.
    std::vector<std::pair<int32_t, int32_t>> squares;
    if (p.square <= 0)
        return squares;
    // A square is 64 tiles on a side.
    const int32_t across = state.areaWidth / 64;
    const int32_t down = state.areaHeight / 64;
    for (int32_t sz = 0; sz < down; ++sz) {
        const int32_t top = p.bottom - (sz + 1) * p.square;
        if (top >= y + h || top + p.square <= y)
            continue;
        for (int32_t sx = 0; sx < across; ++sx) {
            const int32_t squareLeft = p.left + sx * p.square;
            if (squareLeft >= x + w || squareLeft + p.square <= x)
                continue;
            bool mapped = false;
            // Walks the square's 8 by 8 cells and stops at the first one in use. The cell grid
            // must cover all eight rows and columns of each whole square, as the index is not
            // checked here.
            for (int32_t cz = sz * 8; cz < sz * 8 + 8 && !mapped; ++cz)
                for (int32_t cx = sx * 8; cx < sx * 8 + 8 && !mapped; ++cx)
                    mapped = state.cellGrid[size_t(cz) * size_t(state.cellsX) + size_t(cx)] != 0;
            if (mapped)
                squares.emplace_back(sx, sz);
        }
    }
    return squares;
}

// Each square used now shows its own texture; until that exists, the matching window of the
// whole-area overview stands in, so the map never shows holes while squares are built.
void DrawSquares(Canvas2D& canvas, WorldMapState& state, const WorldMapPlacement& p, uint64_t now)
{
    // Limits the overview to one load attempt per call, however many squares lack a texture; a
    // failed attempt is made again on a later frame.
    bool overviewTried = false;
    for (WorldMapSquareTexture& entry : state.squareCache) {
        // Matched by equality, so the caller must pass the same time value that it gave to
        // UpdateSquareCache; a second reading of the clock could leave all squares out.
        if (entry.lastUsed != now)
            continue;
        const int32_t x1 = p.left + entry.squareX * p.square;
        const int32_t y1 = p.bottom - (entry.squareZ + 1) * p.square;
        if (GpuTexture* texture = entry.image ? entry.image->Texture() : nullptr) {
            canvas.DrawTexturedRect(x1, y1, x1 + p.square, y1 + p.square, kDrawWhite, 0.0f, 0.0f, 1.0f, 1.0f, texture, true);
            continue;
        }
        if (!state.overview && !overviewTried) {
            overviewTried = true;
            (void)state.LoadOverviewTexture();
        }
        // With no overview either, the square is left as the background colour.
        GpuTexture* overview = state.overview ? state.overview->Texture() : nullptr;
        const int32_t across = state.areaWidth / 64;
        const int32_t down = state.areaHeight / 64;
        if (overview == nullptr || across <= 0 || down <= 0)
            continue;
        // The overview's rows grow northwards: the square's north edge is its higher v.
        const float u1 = float(entry.squareX) / float(across);
        const float u2 = float(entry.squareX + 1) / float(across);
        // Square 1, 2 of an area 4 across and 5 down takes u from 0.25 to 0.5, and v from 0.6 at
        // its top to 0.4 at its bottom.
        const float vTop = float(entry.squareZ + 1) / float(down);
        const float vBottom = float(entry.squareZ) / float(down);
        canvas.DrawTexturedRect(x1, y1, x1 + p.square, y1 + p.square, kDrawWhite, u1, vTop, u2, vBottom, overview, true);
    }
}

// Line ends are fractions of a cell, measured east and north from its south-west corner. In a cell
// of 16 pixels at x 100 with its bottom at 200, the end 0.5, 0.25 lands on 108, 196. While
// masking, unmapped cells keep their walls hidden.
void DrawWalls(Canvas2D& canvas, const WorldMapState& state, const WorldMapPlacement& p, bool masking)
{
    const auto cell = float(p.cell);
    for (const WorldMapVisibleCell& v : state.visibleCells) {
        if (masking && v.chunk == 0)
            continue;
        for (const WorldMapWallLine& line : state.LineCell(v.index))
            canvas.DrawLine(line.colour, true, true, float(v.screenX) + line.x0 * cell,
                            float(v.screenBottom) - line.y0 * cell, float(v.screenX) + line.x1 * cell,
                            float(v.screenBottom) - line.y1 * cell, 1.0f);
    }
    canvas.FlushIfPending();
}

// The placed sprite of an atlas entry, or null while it is not placed.
const SpriteAtlasSlot* PlacedMapSprite(const SpriteRefPtr& sprite)
{
    // The result points into the page's slot list, so callers keep the sprite reference alive for
    // as long as they use it.
    if (!sprite || !sprite->IsPlaced() || sprite->slot < 0 || size_t(sprite->slot) >= sprite->page->slots.size())
        return nullptr;
    return &sprite->page->slots[size_t(sprite->slot)];
}

// The map-scene sprites of the visible cells, sized by their location or by their sprite.
void DrawMapScenes(const DrawPass& pass, WorldMapState& state, const WorldMapPlacement& p, bool masking)
{
    if (pass.atlas == nullptr)
        return;
    WorldMapServices& services = state.Services();
    for (const WorldMapVisibleCell& v : state.visibleCells) {
        if (masking && v.chunk == 0)
            continue;
        if (size_t(v.index) >= state.spriteCells.size())
            continue;
        for (const WorldMapSceneRecord& record : state.spriteCells[size_t(v.index)]) {
            WorldMapSceneInfo scene;
            // A scene that is not ready is passed over for this frame and asked for again on the
            // next one.
            if (services.MapScene(record.mapSceneId, scene) != ArchiveStatus::Ready || scene.spriteId == -1)
                continue;
            const SpriteRefPtr sprite = pass.atlas->Find(int64_t(scene.spriteId));
            const SpriteAtlasSlot* slot = PlacedMapSprite(sprite);
            if (slot == nullptr)
                continue;
            int32_t width = 0, height = 0, offset = 0;
            WorldMapLocationInfo location;
            if (scene.sizeByLocation && services.Location(record.locationId, location) == ArchiveStatus::Ready) {
                // A quarter turn swaps the location's sides on the map.
                const bool turned = record.rotation == 1 || record.rotation == 3;
                // The product is made before the shift, which turns cells into tiles. A location
                // of 2 by 3 tiles at 16 pixels a cell becomes 4 by 6, or 6 by 4 when turned; a
                // height of 6 also raises the sprite by 2 pixels.
                width = (turned ? location.sizeZ : location.sizeX) * p.cell >> 3;
                height = (turned ? location.sizeX : location.sizeZ) * p.cell >> 3;
                offset += int32_t(float(height) * 0.35f);
            } else {
                // The inset lies on both sides of the slot's rectangle and is not part of the
                // picture.
                const int32_t spriteWidth = slot->rect.width - 2 * slot->inset;
                const int32_t spriteHeight = slot->rect.height - 2 * slot->inset;
                // The sprite's size follows the zoom: 32 pixels wide at 16 pixels a cell gives 16
                // * 30 >> 3 = 60, and 60 * 0.2857143 is cut to 17.
                width = int32_t(float(p.cell * (spriteWidth - 2) >> 3) * 0.2857143f);
                height = int32_t(float(p.cell * (spriteHeight - 2) >> 3) * 0.2857143f);
            }
            const int32_t sx = v.screenX + (record.x * p.cell >> 3) - 1;
            // The sprite is centred vertically near the north edge of its tile, then moved up by
            // the offset. Its left side sits one pixel west of the tile's west edge.
            const int32_t sy = v.screenBottom - ((record.z + 1) * p.cell >> 3) - offset - height / 2 + 2;
            pass.canvas.DrawSprite(sx, sy, width, height, kDrawWhite, *sprite, true);
        }
    }
    pass.canvas.FlushIfPending();
}

// Positions off the grid are answered with false, so NeighbourBits can ask about cells beyond the
// area's edge without checking first.
bool ChunkAt(const WorldMapState& state, int32_t column, int32_t row)
{
    if (column < 0 || row < 0 || column >= state.cellsX || row >= state.cellsZ)
        return false;
    const auto index = size_t(row) * size_t(state.cellsX) + size_t(column);
    return index < state.chunkGrid.size() && state.chunkGrid[index] != 0;
}

// Neighbour bits of a cell: 1 north, 2 north-east, 4 east, 8 south-east, 16 south, 32
// south-west, 64 west, 128 north-west. North is the next row up.
uint32_t NeighbourBits(const WorldMapState& state, int32_t column, int32_t row)
{
    // The order of the steps fixes the bit values, which must agree with the direction constants
    // of WorldMapCellMask. Mapped cells to the north and east alone give 1 + 4 = 5.
    static constexpr int32_t kSteps[8][2] = { { 0, 1 }, { 1, 1 }, { 1, 0 }, { 1, -1 },
                                              { 0, -1 }, { -1, -1 }, { -1, 0 }, { -1, 1 } };
    uint32_t bits = 0;
    for (uint32_t i = 0; i < 8; ++i)
        if (ChunkAt(state, column + kSteps[i][0], row + kSteps[i][1]))
            bits |= 1u << i;
    return bits;
}

// The masking of one unmapped cell with its top-left corner and side c.
class WorldMapCellMask {
public:
    WorldMapCellMask(Canvas2D& canvas, uint32_t fill, uint32_t border)
        : m_canvas(canvas)
        , m_fill(fill)
        , m_border(border)
    {
    }

    // Fills the cell as a middle column and two side strips, leaves the four corner squares to
    // Corner, and puts a border along each side that faces a mapped cell. These pieces do not
    // overlap, so no pixel gets the fill colour twice.
    void Draw(int32_t cellLeft, int32_t cellTop, int32_t c, uint32_t bits)
    {
        // Side of the corner squares: a quarter of the cell, up to 10 pixels. A cell of 16 gives
        // 4, and one of 48 gives 10 instead of 12.
        const int32_t e = std::min(c / 4, 10);
        const int32_t quarter = c / 4;
        // The border is 1 pixel thick for cells below 32 pixels and 2 from there on: a cell of 32
        // has a quarter of 8, and 8 >> 2 is 2.
        const int32_t t = quarter > 9 ? 2 : (quarter >> 2) >= 2 ? quarter >> 2 : 1;
        m_canvas.FillRect(cellLeft + e, cellTop, c - 2 * e, c, m_fill);
        m_canvas.FillRect(cellLeft + c - e, cellTop + e, e, c - 2 * e, m_fill);
        m_canvas.FillRect(cellLeft, cellTop + e, e, c - 2 * e, m_fill);
        // The side borders stop short of the corners by e at both ends, because how they meet
        // there depends on two sides and the diagonal.
        if (bits & kNorth)
            m_canvas.FillRect(cellLeft + e, cellTop, c - 2 * e, t, m_border);
        if (bits & kEast)
            m_canvas.FillRect(cellLeft + c - t, cellTop + e, t, c - 2 * e, m_border);
        if (bits & kSouth)
            m_canvas.FillRect(cellLeft + e, cellTop + c - t, c - 2 * e, t, m_border);
        if (bits & kWest)
            m_canvas.FillRect(cellLeft, cellTop + e, t, c - 2 * e, m_border);
        // Each corner: its square's outer corner (ox, oy) and the directions (dx, dy) into the
        // cell, with the side along x (north or south) as A and the side along y as B.
        Corner(cellLeft, cellTop, 1, 1, e, t, bits & kNorth, bits & kWest, bits & kNorthWest);
        Corner(cellLeft + c, cellTop, -1, 1, e, t, bits & kNorth, bits & kEast, bits & kNorthEast);
        Corner(cellLeft + c, cellTop + c, -1, -1, e, t, bits & kSouth, bits & kEast, bits & kSouthEast);
        Corner(cellLeft, cellTop + c, 1, -1, e, t, bits & kSouth, bits & kWest, bits & kSouthWest);
    }

private:
    // These are the bits that NeighbourBits sets; the two must change together.
    static constexpr uint32_t kNorth = 1, kNorthEast = 2, kEast = 4, kSouthEast = 8, kSouth = 16, kSouthWest = 32,
                              kWest = 64, kNorthWest = 128;

    // A rectangle given by two opposite corners in any order.
    void Fill(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour)
    {
        // Corner steps to the left or up for three of the four corners, so the second point can
        // lie before the first.
        m_canvas.FillRect(std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1), std::abs(y2 - y1), colour);
    }

    // Covers one e by e corner in one of four ways, depending on which of its two sides and its
    // diagonal face mapped cells. The signs of dx and dy let the same code serve all four corners.
    void Corner(int32_t ox, int32_t oy, int32_t dx, int32_t dy, int32_t e, int32_t t, bool alongX, bool alongY,
                bool diagonal)
    {
        // With both sides mapped the corner is cut off: the triangle at the outer point gets no
        // fill, so the map stays visible there and the masked region looks rounded.
        if (alongX && alongY) {
            // The half towards the cell centre, and a strip along the diagonal.
            const Canvas2D::Point onX { ox + dx * e, oy };
            const Canvas2D::Point onY { ox, oy + dy * e };
            const Canvas2D::Point inner { ox + dx * e, oy + dy * e };
            m_canvas.DrawPolygon({ onX, onY, inner }, { 0, 1, 2 }, m_fill, false);
            // The strip runs between the inner ends of the two side borders and joins them. For a
            // corner at 0, 0 with e 8 and t 2 its points are 8, 0 and 0, 8, then 2, 8 and 8, 2.
            const Canvas2D::Point onXInside { onX.x, onX.y + dy * t };
            const Canvas2D::Point onYInside { onY.x + dx * t, onY.y };
            m_canvas.DrawPolygon({ onX, onY, onYInside, onXInside }, { 0, 1, 2, 0, 2, 3 }, m_border, false);
            return;
        }
        // In the other cases the corner square is filled whole and the border is laid over it.
        Fill(ox, oy, ox + dx * e, oy + dy * e, m_fill);
        // One mapped side carries its border on to the cell's edge. The diagonal counts when
        // neither side is mapped, and gives a t by t dot that links the borders of the two
        // unmapped cells beside this one.
        if (alongX)
            Fill(ox, oy, ox + dx * e, oy + dy * t, m_border);
        else if (alongY)
            Fill(ox, oy, ox + dx * t, oy + dy * e, m_border);
        else if (diagonal)
            Fill(ox, oy, ox + dx * t, oy + dy * t, m_border);
    }

    Canvas2D& m_canvas;
    uint32_t m_fill;
    uint32_t m_border;
};

// Takes cell coordinates, not square ones: with 3 squares across, column 13 and row 5 look at
// entry 1. Without a table, or past its end, the square counts as not empty.
bool SquareEmpty(const WorldMapState& state, int32_t column, int32_t row)
{
    if (state.emptySquaresAcross <= 0)
        return false;
    const auto index = size_t(row / 8) * size_t(state.emptySquaresAcross) + size_t(column / 8);
    return index < state.emptySquares.size() && state.emptySquares[index] != 0;
}

// Unmapped cells next to mapped ones get a bordered fill; squares with no chunk anywhere near are
// filled whole.
void DrawMasking(Canvas2D& canvas, WorldMapState& state, const WorldMapPlacement& p, int32_t x, int32_t y, int32_t w,
                 int32_t h)
{
    // Taken once for the call, so cells and whole squares share the same fill colour.
    const WorldMapSettingsInfo settings = state.Services().Settings();
    WorldMapCellMask mask(canvas, settings.maskFillColour, settings.maskBorderColour);
    for (const WorldMapVisibleCell& v : state.visibleCells) {
        // Cells in an empty square are left to the loop below, which fills that square in one
        // piece; masking them here too would paint them twice.
        if (v.chunk != 0 || SquareEmpty(state, v.column, v.row))
            continue;
        const uint32_t bits = NeighbourBits(state, v.column, v.row);
        if (bits != 0)
            mask.Draw(v.screenX, v.screenBottom - p.cell, p.cell, bits);
    }
    // The table stores no row count: 12 entries at 4 across make 3 rows. The test also avoids
    // dividing by zero when there is no table.
    const int32_t down = state.emptySquaresAcross > 0 ? int32_t(state.emptySquares.size()) / state.emptySquaresAcross : 0;
    for (int32_t sz = 0; sz < down; ++sz) {
        const int32_t top = p.bottom - (sz + 1) * p.square;
        if (top >= y + h || top + p.square <= y)
            continue;
        for (int32_t sx = 0; sx < state.emptySquaresAcross; ++sx) {
            const int32_t squareLeft = p.left + sx * p.square;
            if (squareLeft >= x + w || squareLeft + p.square <= x)
                continue;
            if (state.emptySquares[size_t(sz) * size_t(state.emptySquaresAcross) + size_t(sx)] != 0)
                canvas.FillRect(squareLeft, top, p.square, p.square, settings.maskFillColour);
        }
    }
}

// The label font band of a zoom: 4 from 8, 3 from 6, 2 from 4, 1 from 3, 0 from 2; -1 below 2,
// where labels are not shown.
int32_t LabelBand(float targetScale)
{
    // Tested from the largest limit down, so the first match is the right band: 5.9 fails 8 and 6
    // and gives 2.
    if (targetScale >= 8.0f)
        return 4;
    if (targetScale >= 6.0f)
        return 3;
    if (targetScale >= 4.0f)
        return 2;
    if (targetScale >= 3.0f)
        return 1;
    return targetScale >= 2.0f ? 0 : -1;
}

// A label's box: its text centred on the anchor, or above the icon when there is one.
struct WorldMapLabel {
    Font* font = nullptr;
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// A label with a null font means there is nothing to show, and DrawElements tests for that before
// using the box. The box is measured here, ahead of drawing, because it becomes part of the
// element's hover rectangle.
WorldMapLabel PlaceLabel(const DrawPass& pass, const WorldMapState& state, const WorldMapElementInfo& info,
                         const WorldMapSettingsInfo& settings, int32_t px, int32_t py, int32_t componentWidth,
                         int32_t iconFullHeight)
{
    WorldMapLabel label;
    // The band follows targetScale, not the scale the cells are drawn at, so the font does not
    // step through sizes as the drawn scale changes.
    const int32_t band = LabelBand(state.targetScale);
    // The size class and the band index the font table, so both must be in range before the lookup
    // below.
    if (info.labelText.IsEmpty() || band < 0 || info.labelSizeClass < 0 || info.labelSizeClass > 2
        || pass.services == nullptr)
        return label;
    label.font = pass.services->GetFont(settings.labelFonts[size_t(info.labelSizeClass)][size_t(band)]);
    if (label.font == nullptr)
        return label;
    const FontFace& face = label.font->Face();
    // The component's width is the wrapping limit, which keeps a long label from growing wider
    // than the map.
    label.height = Font::GetWrappedTextHeight(info.labelText.CStr(), info.labelText.Length(), componentWidth, 0,
                                              face, false);
    label.width = TextLayout::MeasureLine(info.labelText.CStr(), info.labelText.Length(), componentWidth, face);
    label.x = px - label.width / 2;
    // A negative icon height stands for no icon. With py 100 and a label 12 high, the label starts
    // at 94 on its own, and at 100 - 8 - 12 = 80 above an icon 16 high.
    label.y = iconFullHeight < 0 ? py - label.height / 2 : py - iconFullHeight / 2 - label.height;
    return label;
}

// The label's font must not be null. A background or outline colour of 0 leaves that part out, and
// both use the same box, wider than the text by 5 pixels on each side.
void DrawLabel(const DrawPass& pass, const WorldMapLabel& label, const WorldMapElementInfo& info,
               const WorldMapSettingsInfo& settings, bool hovered)
{
    Canvas2D& canvas = pass.canvas;
    if (info.labelBackground != 0) {
        canvas.FillRectWithBlend(label.x - 5, label.y + 2, label.width + 10, label.height - 1, info.labelBackground,
                                 false);
    }
    if (info.labelOutline != 0)
        canvas.DrawRectOutline(label.x - 5, label.y + 2, label.width + 10, label.height - 1, 1, info.labelOutline,
                               false);
    // An element without a hover colour of its own keeps the normal one under the pointer.
    const uint32_t colour = hovered && info.hasHoverColour ? info.hoverColour : info.labelColour;
    const uint32_t shadow = settings.labelShadowColour;
    CanvasTextTarget target(canvas);
    TextPainter painter(&target);
    painter.DrawInBox(info.labelText.CStr(), info.labelText.Length(), label.x, label.y, *label.font, label.width,
                      label.height, 0, 0, 0, nullptr, colour, &shadow, false);
}

// Each shown element gets its screen rectangle (its outline's box joined by its icon's and its
// label's) and its outline, icon (with its flash) and label drawn; an element with nothing to draw
// keeps an empty rectangle at its anchor.
void DrawElements(const DrawPass& pass, WorldMapState& state, const WorldMapPlacement& p, bool masking, int32_t x,
                  int32_t y, int32_t w, int32_t h)
{
    // Handles each element in two steps: first its screen rectangle, gathered from outline, icon
    // and label, then the drawing, if that rectangle touches the component. Elements later in the
    // list are painted over earlier ones.
    const WorldMapSettingsInfo settings = state.Services().Settings();
    for (WorldMapElement& e : state.elements) {
        const WorldMapElementInfo* info
            = size_t(e.elementId) < state.elementCache.size() ? state.elementCache[size_t(e.elementId)].get() : nullptr;
        // Without cached details the element can be neither drawn nor hovered. The flag is set
        // anew on each pass, so the element takes part as soon as its details arrive.
        e.notHoverable = info != nullptr ? 0 : 1;
        if (info == nullptr)
            continue;
        if (masking && !ChunkAt(state, e.tileX >> 3, e.tileZ >> 3))
            continue;
        // Turns tiles into pixels: tile 100 at 16 pixels a cell lies 200 pixels from the area's
        // west edge. Multiplying before dividing keeps the precision of cells that are not a
        // multiple of 8.
        const int32_t px = p.left + int32_t(uint32_t(e.tileX * p.cell) / 8);
        const int32_t py = p.bottom - int32_t(uint32_t(e.tileZ * p.cell) / 8);
        e.x = px;
        e.y = py;
        e.width = 0;
        e.height = 0;
        const WorldMapElementInfo::Outline& outline = info->outline;
        // Units are 512ths of a tile: a cell has 8 * 512 = 4096 of them, hence the shift by 12. At
        // 16 pixels a cell, 512 units give 2 pixels. The 64-bit product leaves room for long
        // outlines.
        auto offset = [&](int32_t units) { return int32_t((int64_t(p.cell) * units) >> 12); };
        int32_t left = 0, top = 0, right = 0, bottom = 0;
        bool bounded = false;
        // The first box replaces the zeros instead of being joined with them; otherwise each
        // rectangle would stretch to the screen's origin.
        auto join = [&](int32_t l, int32_t t, int32_t r, int32_t b) {
            left = bounded ? std::min(left, l) : l;
            top = bounded ? std::min(top, t) : t;
            right = bounded ? std::max(right, r) : r;
            bottom = bounded ? std::max(bottom, b) : b;
            bounded = true;
        };
        // The outline's limits are whole tiles, so they are scaled to 512ths first. Y grows
        // northwards in the outline, which makes maxY the top on screen.
        if (!outline.points.empty())
            join(px + offset(outline.minX * 512), py - offset(outline.maxY * 512), px + offset(outline.maxX * 512),
                 py - offset(outline.minY * 512));
        // The icon: the hovered form while hovered, placed by its alignment on the point.
        SpriteRefPtr icon;
        // The full height stays -1 unless a placed sprite is found, which tells PlaceLabel to
        // centre the label on the anchor.
        int32_t iconX = 0, iconY = 0, iconWidth = 0, iconHeight = 0, iconFullHeight = -1;
        const int32_t spriteId = e.hovered != 0 && info->hoveredSpriteId != -1 ? info->hoveredSpriteId : info->spriteId;
        if (spriteId != -1 && pass.atlas != nullptr) {
            icon = pass.atlas->Find(int64_t(spriteId));
            const SpriteAtlasSlot* slot = PlacedMapSprite(icon);
            if (slot != nullptr) {
                iconWidth = slot->rect.width - 2 * slot->inset;
                iconHeight = slot->rect.height - 2 * slot->inset;
                // The label clears the sprite's full height where the slot has one, which can
                // differ from the height that is drawn.
                iconFullHeight = slot->fullHeight > 0 ? slot->fullHeight : iconHeight;
                // Alignment 0 starts the icon at the point, 2 ends it there and other values
                // centre it. A centred icon 15 wide on point 100 starts at 100 - 8 = 92.
                iconX = info->horizontalAlign == 0 ? px : info->horizontalAlign == 2 ? px - iconWidth : px - (iconWidth + 1) / 2;
                iconY = info->verticalAlign == 0 ? py : info->verticalAlign == 2 ? py - iconHeight : py - (iconHeight + 1) / 2;
                join(iconX, iconY, iconX + iconWidth, iconY + iconHeight);
            } else {
                // Dropped so that a non-null icon below also means its size and position have been
                // set.
                icon = SpriteRefPtr();
            }
        }
        const WorldMapLabel label = PlaceLabel(pass, state, *info, settings, px, py, w, iconFullHeight);
        if (label.font != nullptr)
            join(label.x, label.y, label.x + label.width, label.y + label.height);
        if (!bounded)
            continue;
        e.x = left;
        e.y = top;
        e.width = right - left;
        e.height = bottom - top;
        // The rectangle is stored before this test, so an element that has moved off the component
        // does not keep its old place for the hover pass.
        if (e.x >= x + w || e.x + e.width <= x || e.y >= y + h || e.y + e.height <= y)
            continue;
        if (!outline.points.empty()) {
            std::vector<Canvas2D::Point> points;
            points.reserve(outline.points.size());
            // The points are converted in order, as the triangles refer to them by index.
            for (const auto& [ux, uy] : outline.points)
                points.push_back({ px + offset(ux), py - offset(uy) });
            if (!outline.triangles.empty())
                pass.canvas.DrawPolygon(points, outline.triangles, outline.fillColour, false);
            // Edge i runs from point i to the next, and the remainder brings the last edge back to
            // the first point. Edges without a colour are not drawn.
            for (size_t i = 0; i < points.size() && i < outline.edgeColours.size(); ++i) {
                const Canvas2D::Point& a = points[i];
                const Canvas2D::Point& b = points[(i + 1) % points.size()];
                pass.canvas.DrawLine(outline.edgeColours[i], false, true, float(a.x), float(a.y), float(b.x),
                                     float(b.y), 1.0f);
            }
        }
        if (icon) {
            // A flash set for this very element comes before one set for its category.
            const WorldMapFlash* flash = WorldMapFlashes::Find(state.flashElements, e.elementId);
            if (flash == nullptr)
                flash = WorldMapFlashes::Find(state.flashCategories, info->category);
            const auto alpha
                = flash != nullptr ? uint32_t(WorldMapFlashes::Alpha(flash->countdown, state.flashPeriod)) : 0u;
            // Yellow with the flash's strength in the alpha byte, so an alpha of 128 gives
            // 0xffff0080.
            const uint32_t yellow = 0xffff0000u | (alpha & 0xff);
            SpriteRefPtr flashSprite;
            if (flash != nullptr && info->flashSpriteId != -1)
                flashSprite = pass.atlas->Find(int64_t(info->flashSpriteId));
            const SpriteAtlasSlot* flashSlot = PlacedMapSprite(flashSprite);
            // The same rule as for the icon, but with the side passed in, so that shapes of
            // another size stay fixed to the same anchor.
            auto aligned = [&](int32_t point, int32_t side, int32_t align) {
                return align == 0 ? point : align == 2 ? point - side : point - (side + 1) / 2;
            };
            // Stands in when the element has no placed flash sprite. For an icon 16 wide the
            // squares measure 16, 18, 22, 26 and 30 and overlap, so the glow is strongest in the
            // middle. They are drawn before the icon and so lie behind it, while a flash sprite
            // goes on top.
            if (flash != nullptr && flashSlot == nullptr) {
                // Five growing squares of the icon's width, aligned like the icon.
                for (int32_t grow : { 0, 2, 6, 10, 14 }) {
                    const int32_t side = iconWidth + grow;
                    pass.canvas.FillRectWithBlend(aligned(px, side, info->horizontalAlign),
                                                  aligned(py, side, info->verticalAlign), side, side, yellow, false);
                }
            }
            pass.canvas.DrawSprite(iconX, iconY, iconWidth, iconHeight, kDrawWhite, *icon, false);
            if (flash != nullptr && flashSlot != nullptr) {
                // The flash sprite at its own size, placed on the anchor as the icon is.
                const int32_t fw = flashSlot->rect.width - 2 * flashSlot->inset;
                const int32_t fh = flashSlot->rect.height - 2 * flashSlot->inset;
                pass.canvas.DrawSprite(aligned(px, fw, info->horizontalAlign), aligned(py, fh, info->verticalAlign), fw,
                                       fh, yellow, *flashSprite, false);
            }
        }
        // Drawn last, so that neither the icon nor its flash covers the text.
        if (label.font != nullptr)
            DrawLabel(pass, label, *info, settings, e.hovered != 0);
    }
}

} // namespace

// Never returns null, which DrawLoadingView relies on when it looks at the first character.
const char* WorldMapComponent::LoadingText(int32_t language)
{
    switch (language) {
    case 0: return "Loading...";
    case 1: return "Lade...";
    case 2: return "Chargement en cours...";
    case 3: return "Carregando...";
    case 6: return "Cargando...";
    default: return "";
    }
}

void WorldMapComponent::Draw(const DrawPass& pass, int32_t x, int32_t y, float)
{
    WorldMapState* state = m_link != nullptr ? m_link->State() : nullptr;
    if (state == nullptr)
        return;
    Canvas2D& canvas = pass.canvas;
    canvas.FlushIfPending();
    const int32_t w = computedWidth;
    const int32_t h = computedHeight;
    // A tile is half a pixel per unit of scale, so 400 pixels at scale 2 show 2 * 400 / 2 = 400
    // tiles. This is kept up to date while loading too; the test avoids dividing by zero.
    if (state->scale > 0.0f) {
        state->visibleTilesX2 = int32_t(2.0f * float(w) / state->scale);
        state->visibleTilesZ2 = int32_t(2.0f * float(h) / state->scale);
    }
    if (state->loadStage < WorldMapState::kReadyStage) {
        DrawLoadingView(pass, *state, x, y, w, h);
        return;
    }

    const WorldMapArea* area = state->Area();
    canvas.FillRect(x, y, w, h, area != nullptr ? area->colour : kOpaqueBlack);
    const WorldMapPlacement p = PlacementOf(*state, x, y, w, h);
    CollectVisibleCells(*state, p, x, y, w, h);

    // Read once and shared: the cache update and DrawSquares must see the same value for the
    // squares of this frame to be recognised.
    const uint64_t now = state->Services().NowMilliseconds();
    const std::vector<std::pair<int32_t, int32_t>> squares = VisibleSquares(*state, p, x, y, w, h);
    state->UpdateSquareCache(squares, now);
    DrawSquares(canvas, *state, p, now);

    // Masking applies to the main area, and just while the login flag is not set. The layers below
    // take it as a parameter, so that all of them agree within a frame.
    const bool masking = state->mainArea && !state->Services().LoginFlagSet();
    if (!state->hideWalls)
        DrawWalls(canvas, *state, p, masking);
    if (!state->hideMapScenes)
        DrawMapScenes(pass, *state, p, masking);
    // Comes after the squares, walls and scenes, which it has to cover, and before the elements,
    // which leave out those in unmapped cells by themselves.
    if (masking)
        DrawMasking(canvas, *state, p, x, y, w, h);
    if (!state->hideIcons && state->objects.empty())
        DrawElements(pass, *state, p, masking, x, y, w, h);
    canvas.FlushIfPending();
}

} // namespace hvn
