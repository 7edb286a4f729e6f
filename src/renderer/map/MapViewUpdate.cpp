/*
 * Runs the map view once per frame and holds the arithmetic between world, window and screen
 * positions. Update eases the zoom, stores the player's position, checks whether the window must
 * follow, collects map elements for a new window, draws pending squares, carries out a requested
 * rebuild and finally composes the picture. Work that depends on loading is retried in later
 * frames through flags and lists kept in the view, so the order of the steps in Update matters.
 */
#include "renderer/map/MapView.h"

#include "definitions/MapElementDefinition.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace hvn {

// Eases the zoom towards half the requested value, so a request of 4 ends at 2. zoomTarget keeps
// the request itself, to tell a new one from a repeat; 0 counts as no request yet.
void MapView::UpdateZoom(float value, uint64_t timeMs)
{
    if (zoomTarget == 0.0f || zoomTarget != value) {
        zoomTarget = value;
        // Read before the fields change: a new request during an animation starts from the zoom
        // now on screen, without a jump.
        const float from = zoom.ValueAt(timeMs);
        zoom.startTime = timeMs;
        zoom.startValue = from;
        zoom.endTime = timeMs + kZoomMilliseconds;
        zoom.target = value * 0.5f;
    }
    zoomCurrent = zoom.ValueAt(timeMs);
}

// Tells whether the player is too near the window's edge or outside it. The maximum squares are
// exclusive. In a window from 48 to 53, square 48 leaves at tile 10 but not at tile 40, and square
// 52 leaves at tile 33 but not at tile 32.
bool MapView::LeavesWindow(int32_t x, int32_t z) const
{
    const int32_t squareX = x >> 15;
    const int32_t squareZ = z >> 15;
    const int32_t tileX = (x >> 9) & 63;
    const int32_t tileZ = (z >> 9) & 63;
    if (squareX < m_window.minSquareX || squareX >= m_window.maxSquareX || squareZ < m_window.minSquareZ
        || squareZ >= m_window.maxSquareZ)
        return true;
    // 0x4000 is the second half of a square (tile 32 on): the window follows once the player is
    // half a square into an outer square.
    if (squareX == m_window.minSquareX && (x & 0x4000) == 0)
        return true;
    if (squareX == m_window.maxSquareX - 1 && tileX > 32)
        return true;
    if (squareZ == m_window.minSquareZ && (z & 0x4000) == 0)
        return true;
    return squareZ == m_window.maxSquareZ - 1 && tileZ > 32;
}

// Puts squares back in the pending list from time to time, so DrawSquares compares their records
// with the scene and picks up better detail. Layers that are up to date are not drawn again.
void MapView::RecheckFinished(uint32_t ticks)
{
    // The unsigned difference stays right when the tick counter wraps. A centre level of -1 means
    // there is no window to draw yet.
    if (ticks - m_lastRecheck <= kRecheckTicks || m_centre.level == -1)
        return;
    m_lastRecheck = ticks;
    size_t moved = 0;
    while (!m_finished.IsEmpty() && moved < m_finished.Size()) {
        m_pending.Append(m_finished.TakeHead());
        ++moved;
    }
    contentChanged = true;
}

// Tile (1, 2) goes to (2, 6) after one turn, (6, 5) after two and (5, 1) after three.
void MapView::RotateZoneTile(int32_t rotation, int32_t lx, int32_t lz, int32_t& outX, int32_t& outZ)
{
    // Quarter turns that keep the tile inside its 8 x 8 zone.
    switch (rotation & 3) {
    case 0: outX = lx; outZ = lz; break;
    case 1: outX = lz; outZ = 7 - lx; break;
    case 2: outX = 7 - lx; outZ = 7 - lz; break;
    default: outX = 7 - lz; outZ = lx; break;
    }
}

// Adds one element to m_newElements. False means its definition is not loaded and the collection
// must be retried; an element skipped for lying outside the window counts as success.
bool MapView::AddElement(int32_t tileX, int32_t tileZ, int32_t elementId, const SquareBounds& window)
{
    SharedRef<MapElementDefinition> element = m_definitions.FindElement(elementId);
    if (!element)
        return false;
    if (element->polygon) {
        const MapElementPolygon& polygon = *element->polygon;
        // Widened to 64 bits so that adding the polygon's bounds cannot overflow. With the window
        // starting at square 48, tile 3072, an element at tile 3060 whose polygon reaches 10 tiles
        // further ends at 3070 and is skipped; one reaching 12 is kept.
        const int64_t x = tileX;
        const int64_t z = tileZ;
        if (x + polygon.maxX < int64_t(window.minX) * 64 || int64_t(window.maxX) * 64 < x + polygon.minX
            || z + polygon.maxY < int64_t(window.minZ) * 64 || int64_t(window.maxZ) * 64 < z + polygon.minY)
            return true;
    }
    MapIconRecord record;
    record.worldX = tileX << 9;
    record.worldZ = tileZ << 9;
    record.id = elementId;
    record.definition = std::move(element);
    m_newElements.push_back(std::move(record));
    return true;
}

// Gathers the elements of the whole window or changes nothing: until everything is loaded,
// m_elements keeps the previous set and Update calls again.
bool MapView::CollectElements(MapElementAreas& areas)
{
    m_newElements.clear();
    const SquareBounds window = WindowBounds();
    const int32_t level = m_centre.level;
    bool complete = true;
    for (int32_t squareX = window.minX; squareX < window.maxX; ++squareX) {
        for (int32_t squareZ = window.minZ; squareZ < window.maxZ; ++squareZ) {
            const MapElementAreas::SquareKind kind = areas.Square(squareX, squareZ, level, m_zones);
            if (kind == MapElementAreas::SquareKind::None)
                continue;
            if (kind == MapElementAreas::SquareKind::Loading) {
                complete = false;
                continue;
            }
            std::span<const MapAreaElement> elements;
            if (kind == MapElementAreas::SquareKind::Plain) {
                if (!areas.AreaElements(squareX * 64, squareZ * 64, elements)) {
                    complete = false;
                    continue;
                }
                for (const MapAreaElement& element : elements) {
                    // An area can cover more than this square, so its list is cut down to the
                    // square; otherwise neighbouring squares would add the same element again.
                    if (element.level != level || (element.tileX >> 6) != squareX || (element.tileZ >> 6) != squareZ)
                        continue;
                    if (!AddElement(element.tileX, element.tileZ, element.elementId, window))
                        complete = false;
                }
                continue;
            }
            for (int32_t column = 0; column < 8; ++column) {
                for (int32_t row = 0; row < 8; ++row) {
                    const MapCopiedZone& zone = m_zones[size_t(column * 8 + row)];
                    if (zone.sourceLevel == -1)
                        continue;
                    const int32_t sourceX = zone.sourceZoneX * 8;
                    const int32_t sourceZ = zone.sourceZoneZ * 8;
                    if (!areas.AreaElements(sourceX, sourceZ, elements)) {
                        complete = false;
                        continue;
                    }
                    for (const MapAreaElement& element : elements) {
                        // The records are in the source zone's coordinates, so they are matched
                        // against the source level and its 8 x 8 tiles before being moved.
                        if (element.level != zone.sourceLevel || element.tileX < sourceX || element.tileX >= sourceX + 8
                            || element.tileZ < sourceZ || element.tileZ >= sourceZ + 8)
                            continue;
                        int32_t localX = 0;
                        int32_t localZ = 0;
                        RotateZoneTile(zone.rotation, element.tileX & 7, element.tileZ & 7, localX, localZ);
                        // In square (50, 50), column 2 and row 3 with local tile (2, 6) give tile
                        // (3218, 3230).
                        const int32_t tileX = squareX * 64 + column * 8 + localX;
                        const int32_t tileZ = squareZ * 64 + row * 8 + localZ;
                        if (!AddElement(tileX, tileZ, element.elementId, window))
                            complete = false;
                    }
                }
            }
        }
    }
    if (!complete)
        return false;
    // Set only on success, because Update compares it with the current window to decide whether to
    // collect again.
    m_collectedWindow = window;
    m_elements = std::move(m_newElements);
    // A moved-from vector has no specified content, so it is emptied explicitly.
    m_newElements.clear();
    return true;
}

// Returns Blank or Unchanged when there is nothing to compose, and Composed otherwise.
MapView::FrameResult MapView::Update(const FrameInputs& in, MapSceneSource& scene, MapElementAreas& areas)
{
    if (in.displayState == 2)
        return FrameResult::Blank;
    Resize(in.componentWidth, in.componentHeight);
    // The first square holds no world: a position there is not a place yet.
    if (!(in.x > 32767.0f || in.z > 32767.0f) || !in.mapReady)
        return FrameResult::Unchanged;
    if (ConsumeRebuildRequest())
        RebuildForZoom();

    UpdateZoom(in.zoomValue, in.timeMs);

    const int32_t x = int32_t(in.x);
    const int32_t z = int32_t(in.z);
    // Level -1 leaves the last known position and angle in place.
    if (in.level != -1) {
        if (in.level != position.level) {
            levelChanged = true;
            SetZoomSquares(m_windowSquares);
        }
        position = MapViewState {in.level, in.x, in.height, in.z};
        angle = -in.yaw;
        if (m_centre.level != -1) {
            if (LeavesWindow(x, z))
                SetZoomSquares(m_windowSquares);
            else
                m_centre.height = in.height;
        }
    }

    RecheckFinished(in.ticks);

    if (WindowBounds() != m_collectedWindow)
        (void)CollectElements(areas);

    // Drawing comes before the rebuild, so it still works with the centre that matches the buffer;
    // the reset squares are drawn from the next frame on.
    if (m_centre.level != -1 && contentChanged)
        DrawSquares(in.frames, scene, m_centre);

    if (rebuild) {
        if (RenderDevice::Get() != nullptr) {
            RenderContext* context = RenderDevice::DrawContext();
            // The depth follows with clearDepth at the next drawing step, under its own state.
            if (context != nullptr && m_mapBuffer)
                context->ClearColour(m_mapBuffer.Get(), 0.0f, 0.0f, 0.0f, 1.0f);
        }
        for (MapSquareRecord& record : m_pending.Items())
            record.Reset(record.squareX, record.squareZ, record.level);
        ApplyWindow(position.level, position.x, position.height, position.z);
        const int32_t centreSquareX = int32_t(m_centre.x / float(kSquareWorldSize));
        const int32_t centreSquareZ = int32_t(m_centre.z / float(kSquareWorldSize));
        ResetSquares(m_centre, centreSquareX, centreSquareZ);
        if (levelChanged) {
            if (!m_pending.IsEmpty()) {
                MapSquareRecord& head = m_pending.Items().front();
                if (head.squareX != centreSquareX && head.squareZ != centreSquareZ) {
                    if (MapSquareRecord* centre = m_pending.Find(centreSquareX, centreSquareZ))
                        head.Swap(*centre);
                }
            }
            levelChanged = false;
        }
        clearDepth = true;
        clearColour = true;
        rebuild = false;
        contentChanged = true;
        // The clear changed the base level, so the next drawing step has to rebuild the mipmaps
        // even if it draws nothing.
        bufferWritten = true;
    }

    ClearDirtyRects();
    Compose(position, in.yaw);
    return FrameResult::Composed;
}

// One wheel step changes the zoom by 0.2, within 1 to 7: zoom 3 with wheel 2 gives 2.6. UpdateZoom
// halves this, so the eased zoom aims at 0.5 to 3.5.
float MapView::WheelZoom(float zoomValue, int32_t wheel)
{
    return std::min(std::max(zoomValue - 0.2f * float(wheel), 1.0f), 7.0f);
}

MapView::ShowTexCoords MapView::ShowRect(int32_t composeSize, int32_t componentWidth, int32_t componentHeight)
{
    const float size = float(std::max(composeSize, 1));
    const float du = float((composeSize - componentWidth) / 2) / size;
    const float dv = float((composeSize - componentHeight) / 2) / size;
    return ShowTexCoords {du, 1.0f - dv, 1.0f - du, dv};
}

// Turns the pointer's offset from the component's centre back by the yaw and scales it to tiles, 8
// pixels each at zoom 1. With no yaw, a pointer 40 pixels right of centre and a player at tile
// 3200.5 give tile 3205.
void MapView::PointerTile(int32_t dx, int32_t dy, int32_t componentWidth, int32_t componentHeight, float yaw,
                          float zoom, float playerX, float playerZ, int32_t sizeInTiles, int32_t& tileX,
                          int32_t& tileZ)
{
    const double s = std::sin(-double(yaw));
    const double c = std::cos(-double(yaw));
    const int32_t px = dx - componentWidth / 2;
    const int32_t py = dy - componentHeight / 2;
    // Half a tile, 256 units, for each tile beyond the first: it moves from the middle of a larger
    // footprint to its lowest tile.
    const double footprint = double(sizeInTiles - 1) * 256.0;
    // The zoom is at least 0.5 in use; none would put every pointer on the player's tile.
    const double scale = zoom > 0.0f ? double(zoom) : 1.0;
    // The turned offsets are whole pixels before they become tiles.
    const double across = double(int32_t(c * px - s * py));
    const double down = double(int32_t(c * py + s * px));
    const double x = across * 0.125 / scale + (double(playerX) - footprint) / 512.0;
    const double z = (double(playerZ) - footprint) / 512.0 - down * 0.125 / scale;
    // Clamped first, since converting a double outside the int32_t range is undefined.
    tileX = int32_t(std::clamp(x, -1.0e9, 1.0e9));
    tileZ = int32_t(std::clamp(z, -1.0e9, 1.0e9));
}

}
