/*
 * Draws map squares from straight above into m_mapBuffer, a few at a time over as many frames as
 * it takes. DrawSquares drives the work: the pending squares get their terrain first, then up to
 * kSquaresPerFrame of them get scenery, map-scene sprites and walls on top. A record remembers the
 * state at which its layers were last drawn, lower being better, so a layer is repeated when
 * better detail arrives or something beneath it was redrawn. Complete squares move to m_finished;
 * the others go back to m_pending and keep contentChanged set. SetUpCamera must run before
 * projecting or rendering, since both go through m_view.
 */
#include "renderer/map/MapView.h"

#include "camera/CameraDescription.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/TextureFormat.h"
#include "renderer/items/ViewTransforms.h"
#include "renderer/passes/StockStates.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace hvn {

namespace {

// A point through a matrix laid out as the renderer's: x m[0..3] + y m[4..7] + z m[8..11] + m[12..15].
void Transform(const Matrix44& m, const float in[4], float out[4])
{
    // Writes out[i] while later rounds still read all of in, so the two arrays must not overlap.
    for (int i = 0; i < 4; ++i)
        out[i] = in[0] * m.m[i] + in[1] * m.m[4 + i] + in[2] * m.m[8 + i] + in[3] * m.m[12 + i];
}

// Tile flag bits the walls read: drawn only on level 0, and hidden above level 0.
constexpr int32_t kGroundOnlyFlag = 0x100;
constexpr int32_t kHiddenAboveGroundFlag = 0x4;

}

// A fixed sun, so that the map looks the same whatever light the scene has. The direction has unit
// length, and the three colours are one tint at different strengths: the third is about 0.797 and
// the ambient about 0.699 of the sun colour in each channel.
SunlightState MapView::MapSun()
{
    SunlightState state;
    state.sunDirection = {0, {0.0f, 0.0f, 0.0f}, 0, {0.539164f, -0.646997f, 0.539164f}};
    state.sunColour = {0, {0.0f, 0.0f, 0.0f}, 0, {0.866667f, 0.807843f, 0.733333f}};
    state.thirdColour = {0, {0.0f, 0.0f, 0.0f}, 0, {0.690625f, 0.64375f, 0.584375f}};
    state.ambientColour = {0, {0.0f, 0.0f, 0.0f}, 0, {0.60599f, 0.564859f, 0.51276f}};
    return state;
}

// Points m_view at the window around the centre. The projection is orthographic and square, so one
// buffer pixel covers worldSize / m_bufferSize world units on both axes.
void MapView::SetUpCamera(const MapViewState& centre)
{
    CameraDescription camera;
    camera.orthographic = 1;
    const float half = float(m_window.worldSize) / 2.0f;
    camera.left = -half;
    camera.right = half;
    camera.top = half;
    camera.bottom = -half;
    camera.nearPlane = -512.0f;
    // The camera sits 16384 above the centre's height, and the far plane must still reach world
    // height 0. A height of 1000 puts the camera at 17384, so the minimum of 32768 is enough; a
    // height of 20000 needs 36384.
    camera.farPlane = -std::max(32768.0f, float(int32_t(centre.height)) + 16384.0f);
    // A quarter turn down about the x axis: the camera looks straight down.
    camera.orientation = Quaternion {-0.70710677f, 0.0f, 0.0f, 0.70710677f};
    camera.position = Vector3f {centre.x, centre.height + 16384.0f, centre.z};
    m_view.Init();
    // A square counts as drawn once rendered: its items may not skip a program still compiling.
    m_view.flags |= RenderView::kWaitForPrograms;
    m_view.AddPass(&m_pass);
    ViewTransforms::FromCamera(m_view.camera, camera);
    m_view.target = m_mapBuffer;
    m_view.clearColour = {0.0f, 0.0f, 0.0f, 1.0f};
    // Rendering a square must not wipe what earlier frames drew in the buffer, so the view clears
    // nothing; DrawSquares clears on request through clearDepth and clearColour.
    m_view.clearFlags = 0;
    m_view.AddViewport(ViewportRect {0, 0, m_bufferSize, m_bufferSize, 0.0f, 1.0f});
}

// Takes a world position to canvas pixels through the camera that the 3D renders use, which keeps
// lines and sprites aligned with the terrain.
void MapView::ProjectToBuffer(float worldX, float worldZ, float& px, float& py) const
{
    // Height 0 serves for every point: looking straight down without perspective, height does not
    // move a point on the buffer.
    const float point[4] {worldX, 0.0f, worldZ, 1.0f};
    float eye[4];
    float clip[4];
    Transform(m_view.camera.view, point, eye);
    Transform(m_view.camera.projection, eye, clip);
    const float w = clip[3] != 0.0f ? clip[3] : 1.0f;
    const float size = float(m_bufferSize);
    px = (clip[0] / w + 1.0f) * size / 2.0f;
    // Clip space has y upward and the canvas has it downward, so the row is flipped: clip y 1
    // gives row 0 and clip y -1 gives row m_bufferSize.
    py = size - (clip[1] / w + 1.0f) * size / 2.0f;
}

// Gives the line, in world units, that a wall shape draws on its tile. Returns false and leaves
// out untouched for shapes that draw no line. With tiles of 512 units, shape 0 turned once on tile
// (2, 3) gives (1024, 2048) to (1536, 2048), the edge at the tile's larger z.
bool MapView::WallSegment(int32_t shape, int32_t rotation, int32_t tileX, int32_t tileZ, Segment& out)
{
    const float x = float(tileX) * float(kTileWorldSize);
    const float z = float(tileZ) * float(kTileWorldSize);
    const float t = float(kTileWorldSize);
    switch (shape) {
    case 0:
    case 2:
    case 23:
        switch (rotation & 3) {
        case 0: out = Segment {x, z, x, z + t}; break;
        case 1: out = Segment {x, z + t, x + t, z + t}; break;
        case 2: out = Segment {x + t, z, x + t, z + t}; break;
        default: out = Segment {x, z, x + t, z}; break;
        }
        return true;
    case 9:
        // A half turn maps a diagonal onto itself, so only the lowest bit of the rotation matters.
        if ((rotation & 1) != 0)
            out = Segment {x, z + t, x + t, z};
        else
            out = Segment {x, z, x + t, z + t};
        return true;
    default:
        return false;
    }
}

// One drawing step. Update calls it while contentChanged is set and there is a centre; the step
// leaves contentChanged set for as long as squares are pending.
void MapView::DrawSquares(int32_t stamp, MapSceneSource& scene, const MapViewState& centre)
{
    // The queue is emptied before the loop, so a change queued while these are handled waits for
    // the next step instead of growing the vector being walked.
    std::vector<MapPlacementChange> queued = std::exchange(m_pendingChanges, {});
    for (const MapPlacementChange& change : queued)
        OnObjectChanged(change);

    RenderContext* context = RenderDevice::CurrentMainContext();
    SetUpCamera(centre);
    m_entityIcons.clear();

    // The player's square is drawn first.
    const int32_t playerSquareX = int32_t(position.x) >> 15;
    const int32_t playerSquareZ = int32_t(position.z) >> 15;
    if (!m_pending.IsEmpty()) {
        MapSquareRecord& head = m_pending.Items().front();
        if (head.squareX != playerSquareX && head.squareZ != playerSquareZ) {
            if (MapSquareRecord* player = m_pending.Find(playerSquareX, playerSquareZ))
                head.Swap(*player);
        }
    }

    if (clearDepth) {
        clearDepth = false;
        if (context != nullptr && m_mapBuffer) {
            // GL depth clears obey the depth write mask, so the depth state is set before the
            // clear rather than left to whatever was drawn last.
            if (const DepthStencilState* depth = StockStates::DepthLess())
                context->SetDepthStencilState(*depth);
            GpuTexture* depthTexture = m_mapBuffer->GetDepthTexture();
            // A combined depth-stencil texture is cleared with different flags from one that holds
            // depth alone.
            const bool stencil = depthTexture && depthTexture->Desc().format == TextureFormatId::kDepth24Stencil8;
            context->ClearDepthStencil(m_mapBuffer.Get(), 0, stencil ? 6u : 2u, 1.0f);
        }
    }
    if (clearColour) {
        clearColour = false;
        if (context != nullptr && m_mapBuffer)
            context->ClearColour(m_mapBuffer.Get(), 0.0f, 0.0f, 0.0f, 1.0f);
    }
    m_canvas.BeginTarget(m_mapBuffer.Get(), m_bufferSize);
    // The item budget covers the whole step, shared by all the squares drawn in it.
    m_itemsDrawn = 0;

    // Terrain goes first for all pending squares, so within a step no terrain is drawn after
    // scenery or walls. The result is not needed here: the second loop asks the scene again
    // whether the terrain is done.
    for (MapSquareRecord& record : m_pending.Items())
        (void)DrawSquare(stamp, scene, record, centre, true, false);

    // The count is fixed before the loop because unfinished squares are appended to the same list.
    // With A, B and C pending and a limit of 2, an unfinished A goes behind C and the second turn
    // takes B, not A again.
    const size_t limit = std::min<size_t>(kSquaresPerFrame, m_pending.Size());
    for (size_t i = 0; i < limit && !m_pending.IsEmpty(); ++i) {
        MapSquareRecord record = m_pending.TakeHead();
        const bool complete = DrawSquare(stamp, scene, record, centre, false, true);
        (complete ? m_finished : m_pending).Append(std::move(record));
    }

    // Mipmaps are built once per step, after the last square. The scenery and wall steps have
    // already flushed their canvas drawing, so the base level holds it by now.
    if (bufferWritten) {
        bufferWritten = false;
        if (m_mapBuffer) {
            const FrameBuffer::TextureList& colours = m_mapBuffer->GetColourTextures();
            if (!colours.IsEmpty() && colours[0])
                colours[0]->GenerateMipmaps();
        }
    }
    contentChanged = !m_pending.IsEmpty();
    RebuildEntityIcons(scene);
    m_canvas.Flush();
    m_canvas.EndTarget();
}

// Appends the icons kept in the records to m_entityIcons, which DrawSquares has emptied. It runs
// after the squares have been sorted into the two lists, so it sees the icons gathered in this
// step.
void MapView::RebuildEntityIcons(MapSceneSource& scene)
{
    // A pending record can hold icons from an earlier step while its square is no longer in the
    // scene; those are left out.
    for (const MapSquareRecord& record : m_pending.Items()) {
        if (record.icons.empty() || scene.GetCell(record.squareX, record.squareZ) != MapSceneSource::Cell::Square)
            continue;
        m_entityIcons.insert(m_entityIcons.end(), record.icons.begin(), record.icons.end());
    }
    for (const MapSquareRecord& record : m_finished.Items()) {
        if (!record.icons.empty())
            m_entityIcons.insert(m_entityIcons.end(), record.icons.begin(), record.icons.end());
    }
}

// Returns true when the square needs no more work for the passes asked for. terrainPass renders
// the terrain, while without it the terrain's state is only read; fullPass adds scenery and then
// walls, each only if the layer below is complete.
bool MapView::DrawSquare(int32_t stamp, MapSceneSource& scene, MapSquareRecord& record, const MapViewState& centre,
                         bool terrainPass, bool fullPass)
{
    const MapSceneSource::Cell cell = scene.GetCell(record.squareX, record.squareZ);
    // An empty cell counts as complete, so it leaves the pending list. A missing square counts as
    // incomplete and is tried again.
    if (cell == MapSceneSource::Cell::Empty)
        return true;
    if (cell == MapSceneSource::Cell::Missing)
        return false;

    bool result = false;
    if (terrainPass) {
        result = DrawSquareTerrain(stamp, scene, record, centre);
    } else {
        const MapDrawableStatus terrain = scene.Terrain(record.squareX, record.squareZ);
        result = terrain.exists && terrain.current == terrain.target && !terrain.rebuilding && terrain.ready;
    }
    if (result && fullPass)
        result = DrawSquareScenery(stamp, scene, record, centre);
    if (!fullPass || !result)
        return result;
    // Drawn walls have state 0, which no terrain state is below, so they are skipped here.
    // Redrawing terrain, models or a sprite sets wallState back to kNotDrawn, which brings the
    // walls back on top.
    if (record.wallState <= record.terrainState)
        return true;
    return DrawSquareWalls(scene, record, centre);
}

// Draws the wall lines of the centre's level over the finished terrain and scenery. Nothing here
// waits for loading, so the result is always true.
bool MapView::DrawSquareWalls(MapSceneSource& scene, MapSquareRecord& record, const MapViewState& centre)
{
    const std::span<const MapPlacement> placements = scene.Placements(record.squareX, record.squareZ);
    for (const MapPlacement& placement : placements) {
        if (placement.level != centre.level)
            continue;
        const int32_t tileX = record.squareX * 64 + placement.localX;
        const int32_t tileZ = record.squareZ * 64 + placement.localZ;
        const int32_t flags = scene.TileFlags(centre.level, tileX, tileZ);
        // -1 means no flags, but it has all its bits set and would pass both tests below, so it
        // has to be ruled out first.
        if (flags != -1) {
            if ((flags & kGroundOnlyFlag) != 0 && centre.level != 0)
                continue;
            if ((flags & kHiddenAboveGroundFlag) != 0 && centre.level > 0)
                continue;
        }
        MapObjectTraits traits;
        // Objects with a map scene are shown by the scenery step and get no wall line.
        const bool known = m_definitions.FindObject(placement.objectId, placement.level, traits);
        if (known && traits.mapSceneId != -1)
            continue;
        const uint32_t colour = known && traits.wallColour == 1 ? kWallRed : kWallWhite;
        Segment segment;
        if (WallSegment(placement.shape, placement.rotation, tileX, tileZ, segment)
            && (segment.x1 != segment.x2 || segment.z1 != segment.z2)) {
            float x1 = 0.0f;
            float y1 = 0.0f;
            float x2 = 0.0f;
            float y2 = 0.0f;
            ProjectToBuffer(segment.x1, segment.z1, x1, y1);
            ProjectToBuffer(segment.x2, segment.z2, x2, y2);
            // Both ends on the same pixel position would make the length 0 and the division below
            // invalid.
            if (x1 != x2 || y1 != y2) {
                // Half a pixel more at each end closes the corners where two walls meet.
                const float dx = x2 - x1;
                const float dy = y2 - y1;
                const float length = std::sqrt(dx * dx + dy * dy);
                // For a line from x = 10 to x = 14 the length is 4 and ex is 0.5, so it is drawn
                // from 9.5 to 14.5.
                const float ex = 0.5f * dx / length;
                const float ey = 0.5f * dy / length;
                m_canvas.DrawLine(colour, x1 - ex, y1 - ey, x2 + ex, y2 + ey, kWallThickness);
            }
        }
        record.wallState = 0;
    }
    // A square without placements has no walls to wait for: it is complete once its terrain and
    // scenery are.
    if (placements.empty())
        record.wallState = 0;
    m_canvas.Flush();
    bufferWritten = true;
    return true;
}

// Looks up the four squares that touch this one at a corner, in both lists, and returns the
// highest terrain state, which is the poorest. Squares in neither list count as 0 and hold nothing
// back.
uint8_t MapView::WorstDiagonalNeighbour(const MapSquareRecord& record)
{
    uint8_t worst = 0;
    for (int32_t dx : {-1, 1}) {
        for (int32_t dz : {-1, 1}) {
            const int32_t x = record.squareX + dx;
            const int32_t z = record.squareZ + dz;
            const MapSquareRecord* neighbour = m_pending.Find(x, z);
            if (neighbour == nullptr)
                neighbour = m_finished.Find(x, z);
            if (neighbour != nullptr)
                worst = std::max(worst, neighbour->terrainState);
        }
    }
    return worst;
}

// Renders the terrain when the scene has better detail than the record, and returns whether it has
// reached its target detail.
bool MapView::DrawSquareTerrain(int32_t stamp, MapSceneSource& scene, MapSquareRecord& record,
                                const MapViewState& centre)
{
    m_pass.level = centre.level;
    const MapDrawableStatus terrain = scene.Terrain(record.squareX, record.squareZ);
    if (!terrain.exists || !terrain.drawable)
        return false;
    // With state 3 recorded and 1 current, the terrain is drawn and 1 is recorded; the next step
    // finds 1 < 1 false and skips it. Terrain being rebuilt is drawn again each time, as its state
    // alone does not show the change.
    if ((terrain.current < record.terrainState || terrain.rebuilding) && terrain.ready) {
        scene.BeginSquareLighting(sun);
        scene.RenderTerrain(record.squareX, record.squareZ, stamp, m_view);
        bufferWritten = true;
        record.terrainState = terrain.current;
        // Everything on top of the terrain must be drawn again.
        record.bucketState.fill(MapSquareRecord::kNotDrawn);
        record.tileState.fill(MapSquareRecord::kNotDrawn);
        record.wallState = MapSquareRecord::kNotDrawn;
        const uint8_t worst = WorstDiagonalNeighbour(record);
        // The lighting must be put back before the early return below, or the scene would keep the
        // map's sun.
        scene.EndSquareLighting();
        if (worst > 4)
            return false;
    }
    return terrain.current == terrain.target && !terrain.rebuilding && terrain.ready;
}

// Collects the square's icons and draws its models and map-scene sprites, stopping at the first
// placement that cannot be completed. Stopping loses little: the bucket and tile states in the
// record let the next attempt pass over what is already drawn.
bool MapView::DrawSquareScenery(int32_t stamp, MapSceneSource& scene, MapSquareRecord& record,
                                const MapViewState& centre)
{
    if (record.terrainState == MapSquareRecord::kNotDrawn || int32_t(record.terrainState) > scene.SceneryThreshold())
        return false;
    // Each attempt gathers the icons from scratch, entities first and then placements; without the
    // clear, a retried square would list them twice.
    record.icons.clear();
    m_iconScratch.clear();
    if (!scene.CollectEntityIcons(record.squareX, record.squareZ, m_iconScratch))
        return false;
    for (const MapEntityIcon& icon : m_iconScratch) {
        // The window limits are inclusive on both sides.
        if (icon.iconId == -1 || icon.tileX < m_window.minTileX || icon.tileX > m_window.maxTileX
            || icon.tileZ < m_window.minTileZ || icon.tileZ > m_window.maxTileZ)
            continue;
        MapIconRecord entry;
        entry.worldX = icon.tileX << 9;
        entry.worldZ = icon.tileZ << 9;
        entry.id = icon.iconId;
        record.icons.push_back(std::move(entry));
    }
    const std::span<const MapPlacement> placements = scene.Placements(record.squareX, record.squareZ);
    // A square without scenery has nothing more to draw; counting it incomplete would keep it in
    // `pending` and run the drawing step every frame.
    if (placements.empty())
        return true;

    scene.BeginSquareLighting(sun);
    m_pass.level = centre.level;
    bool result = true;
    bool endedEarly = false;
    for (const MapPlacement& placement : placements) {
        if (!result)
            break;
        // A false return means the placement cannot be handled in this step, such as a missing
        // definition or a spent budget; a false result means it was handled but is not final. Both
        // leave the square incomplete, and both fall through to the flush and the lighting reset
        // below.
        if (!DrawSceneryPlacement(stamp, scene, record, centre, placement, result)) {
            endedEarly = true;
            break;
        }
    }
    m_canvas.Flush();
    scene.EndSquareLighting();
    return endedEarly ? false : result;
}

// Handles one placement: adds its icon, then draws either the models of its bucket or its
// map-scene sprite. The caller has already switched to the map's lighting.
bool MapView::DrawSceneryPlacement(int32_t stamp, MapSceneSource& scene, MapSquareRecord& record,
                                   const MapViewState& centre, const MapPlacement& placement, bool& result)
{
    const int32_t tileX = record.squareX * 64 + placement.localX;
    const int32_t tileZ = record.squareZ * 64 + placement.localZ;
    const int32_t level = centre.level;
    MapObjectTraits traits;
    if (!m_definitions.FindObject(placement.objectId, placement.level, traits))
        return false;
    const bool onMapLevel = placement.level == level;
    // The icon comes before the checks on drawing state, because record.icons was emptied for this
    // attempt and needs the icon even if the models were drawn long ago.
    if (onMapLevel || scene.IsVisibleOnLevel(level, placement.level, tileX, tileZ)) {
        if (traits.mapIconId != -1 && tileX >= m_window.minTileX && tileX <= m_window.maxTileX
            && tileZ >= m_window.minTileZ && tileZ <= m_window.maxTileZ) {
            MapIconRecord icon;
            icon.worldX = tileX << 9;
            icon.worldZ = tileZ << 9;
            icon.id = traits.mapIconId;
            record.icons.push_back(std::move(icon));
        }
    }
    MapSceneTraits mapScene;
    const bool hasMapScene = traits.mapSceneId != -1;
    if (hasMapScene && !m_definitions.FindMapScene(traits.mapSceneId, mapScene))
        return false;
    // The budget is tested before drawing, not against the size of the bucket: with one item left,
    // a bucket of 40 is still drawn whole.
    if (m_itemsDrawn >= kItemBudget)
        return false;
    const MapDrawableStatus bucket = scene.Bucket(record.squareX, record.squareZ, placement.localX, placement.localZ);
    if (!bucket.exists)
        return false;
    const size_t b = MapSquareRecord::BucketIndex(placement.localX, placement.localZ);
    const bool ready = bucket.ready && bucket.current == bucket.target;
    if (!ready) {
        if (record.bucketState[b] <= 4)
            record.bucketState[b] = MapSquareRecord::kNotDrawn;
        else
            result = true;
        return true;
    }
    if (renderModels && (!hasMapScene || mapScene.drawModels)) {
        // Placements in the same bucket share its state, so the first one renders the bucket and
        // the others find current equal to the recorded state and skip it.
        if (bucket.current < record.bucketState[b]) {
            scene.RenderBucket(record.squareX, record.squareZ, placement.localX, placement.localZ, stamp, m_view);
            bufferWritten = true;
            m_itemsDrawn += int32_t(bucket.itemCount);
            record.bucketState[b] = bucket.current;
            record.wallState = MapSquareRecord::kNotDrawn;
        }
        const uint8_t s = record.bucketState[b];
        // The bucket is done if it was drawn at some detail, or if its target is 5 and there is
        // nothing to draw.
        if (!(bucket.current < s))
            result = s <= 4 || bucket.target > 4;
        return true;
    }
    if (!hasMapScene) {
        result = true;
        return true;
    }
    // The map-scene sprite.
    if (mapScene.spriteId == -1 || !onMapLevel || !scene.IsVisibleOnLevel(level, level, tileX, tileZ)) {
        result = true;
        return true;
    }
    const size_t t = MapSquareRecord::TileIndex(tileX, tileZ);
    // The tile remembers the bucket state its sprite was drawn at, so a retry does not blend the
    // sprite over itself.
    if (!(bucket.current < record.tileState[t])) {
        result = true;
        return true;
    }
    MapSceneSprite sprite;
    if (!m_definitions.GetSprite(traits.mapSceneId, sprite))
        return true;
    // Moves 0xRRGGBB up a byte and adds full alpha: 0x102030 becomes 0x102030ff.
    const uint32_t colour = mapScene.colour == 0 ? 0xffffffffu : ((mapScene.colour << 8) | 0xffu);
    const int32_t width = int32_t(float(sprite.width) * kSpriteScale);
    const int32_t height = int32_t(float(sprite.height) * kSpriteScale);
    float px = 0.0f;
    float py = 0.0f;
    ProjectToBuffer(float(tileX) * float(kTileWorldSize), float(tileZ) * float(kTileWorldSize), px, py);
    // Anchored by its bottom-left corner on the tile's corner.
    m_canvas.DrawSprite(sprite, int32_t(std::floor(px)), int32_t(std::floor(py)) - height, width, height, colour);
    ++m_itemsDrawn;
    bufferWritten = true;
    record.tileState[t] = bucket.current;
    record.wallState = MapSquareRecord::kNotDrawn;
    result = true;
    return true;
}

// Clears the depth, not the colour, inside the queued rectangles. Without a context or buffer the
// rectangles are still removed, which also lets the loop end.
void MapView::ClearDirtyRects()
{
    RenderContext* context = RenderDevice::CurrentMainContext();
    while (!m_dirtyRects.empty()) {
        const MapDirtyRect rect = m_dirtyRects.back();
        m_dirtyRects.pop_back();
        if (context == nullptr || !m_mapBuffer)
            continue;
        // Dirty rectangles count rows down from the window's smallest z, as the canvas does; the
        // scissor counts GL rows up from the bottom of "mb".
        const ScissorValue previous = context->Requested().scissor;
        context->SetScissor(true, rect.x, m_bufferSize - rect.y - rect.height, rect.width, rect.height);
        if (const DepthStencilState* depth = StockStates::DepthLess())
            context->SetDepthStencilState(*depth);
        context->ClearDepthStencil(m_mapBuffer.Get(), 0, 2u, 1.0f);
        context->SetScissor(previous.enable, previous.x, previous.y, previous.width, previous.height);
    }
}

}
