// The window of map squares a scene keeps built around the camera, and the scene's own update of
// one tick.
#include "archive/ArchiveStore.h"
#include "scene/MapSquare.h"
#include "scene/MapSquareWindow.h"
#include "scene/PointLight.h"
#include "scene/RenderModelSlots.h"
#include "scene/Scene.h"
#include "scene/SceneMapSource.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "scene/SquareZoneTable.h"
#include "scene/ZoneSourceMap.h"
#include "scene/square/PointLightRegistry.h"

#include <algorithm>
#include <utility>

namespace hvn {

namespace {

namespace window = map_square_window;

MapSquare* MutableSquareOf(const MapSquareCell& cell)
{
    SceneEntity* entity = cell.square.Get();
    if (entity == nullptr || entity->Kind() != int32_t(EntityKind::MapSquare))
        return nullptr;
    return static_cast<MapSquare*>(entity);
}

// A finished terrain: built for the band it is asked for.
bool HasSettledTerrain(const MapSquare* square)
{
    return square != nullptr && square->terrain && square->terrain->detailBand == square->terrain->targetDetailBand;
}

} // namespace

// Made on first use and kept. Without a store or the archive's handle it answers null and the next
// call tries again, so callers must test the pointer.
SquareZoneTableCache* Scene::ZoneTables()
{
    if (!m_zoneTables && m_archiveStore != nullptr) {
        if (ArchiveHandle* handle = m_archiveStore->Handles().Find(SquareZoneTableCache::kArchive))
            m_zoneTables = std::make_unique<SquareZoneTableCache>(m_archiveStore, handle);
    }
    return m_zoneTables.get();
}

// Remakes the zone map of each square already built and hands over those that differ; true means
// at least one did. Squares built later read the stored m_regionGrid in ProcessWindowEntry. A null
// grid leaves every new map null, so each built square counts as changed and is given a null map.
bool Scene::ApplyRegion(const SharedPtr<RegionZoneGrid>& grid, int32_t kind, bool force)
{
    m_regionGrid = grid;
    m_kind = kind;
    bool any = false;
    for (int32_t x = m_minSquareX; x <= m_maxSquareX; ++x) {
        for (int32_t z = m_minSquareZ; z <= m_maxSquareZ; ++z) {
            MapSquareCell* cell = FindMapSquareCell(x, z);
            MapSquare* square = cell != nullptr ? MutableSquareOf(*cell) : nullptr;
            if (square == nullptr)
                continue;
            SharedPtr<ZoneSourceMap> map;
            if (grid) {
                map = ZoneSourceMap::Create();
                if (map)
                    ZoneSourceMap::BuildFromRegion(*map, *grid, m_minSquareX * 8, m_minSquareZ * 8, x, z);
            }
            // Only two maps can be compared: a square without one, or no new one, has changed.
            bool changed = force || !square->zoneMap || !map;
            for (int32_t level = 0; !changed && level < ZoneSourceMap::kLevels; ++level)
                for (int32_t row = 1; !changed && row <= 8; ++row)
                    for (int32_t column = 1; !changed && column <= 8; ++column)
                        changed = !square->IsSameZone(map.Get(), level, row, column);
            if (!changed)
                continue;
            square->ApplyZoneMap(std::move(map), force);
            any = true;
        }
    }
    return any;
}

void Scene::ApplyGroundBlending(uint8_t value)
{
    // Kept for squares made later, which receive it through Refresh; the loop serves those that
    // exist now.
    groundBlending = value;
    for (std::vector<MapSquareCell>& row : m_rows)
        for (MapSquareCell& cell : row)
            if (MapSquare* square = MutableSquareOf(cell))
                square->ApplyGroundBlending(value);
}

// The raw pointer stays valid through these steps because the cell holds its reference until the
// last one. Resetting the cell earlier could destroy the square while its node is still under the
// root. The cell's status is left to the caller.
void Scene::ReleaseSquare(MapSquareCell& cell)
{
    SceneEntity* square = cell.square.Get();
    if (square == nullptr)
        return;
    square->Dispose();
    if (m_root && square->Node() != nullptr)
        m_root->RemoveChild(*square->Node());
    if (focusedSquare.Get() == square)
        focusedSquare.Reset();
    // A node the scene made goes back with the square's last reference, which may be held
    // past this (the square adopted it).
    cell.square.Reset();
}

// Makes or re-examines the entry's square, then runs its build steps. The result concerns the near
// zones, not the whole build: it is false while nearZoneFlags[0] is set and nearZoneFlags[1] is
// clear, when the cell is missing, or when no square exists yet because its table is pending.
bool Scene::ProcessWindowEntry(const WindowEntry& entry, const Vector3f& position, int32_t tick,
                               int32_t lightingRequest, bool zoneChanged)
{
    MapSquareCell* cell = FindMapSquareCell(entry.squareX, entry.squareZ);
    if (cell == nullptr)
        return false;
    MapSquare* square = MutableSquareOf(*cell);
    // A square without map data is examined again only when the position enters another zone, not
    // on each tick.
    if (square == nullptr || (square->noMapData != 0 && zoneChanged)) {
        const int32_t x = entry.squareX;
        const int32_t z = entry.squareZ;
        SharedPtr<ZoneSourceMap> source;
        bool placeholder = false;
        auto fromMapSource = [&](const SquareZoneTable* table) {
            if (!m_mapSource)
                return;
            SharedPtr<ZoneSourceMap> built = ZoneSourceMap::Create();
            if (built && ZoneSourceMap::BuildFromMapSource(*built, m_mapSource->Map(), table, x, z))
                source = std::move(built);
        };
        // A region grid replaces the archive path altogether: no table is asked for and
        // placeholder stays false.
        if (m_regionGrid) {
            source = ZoneSourceMap::Create();
            if (source)
                ZoneSourceMap::BuildFromRegion(*source, *m_regionGrid, m_minSquareX * 8, m_minSquareZ * 8, x, z);
        } else {
            SharedPtr<SquareZoneTable> table;
            SquareZoneTableCache* tables = ZoneTables();
            const ArchiveStatus answer = tables != nullptr ? tables->Get(table, x, z) : ArchiveStatus::NotFound;
            const bool redirected = m_mapSource && m_mapSource->IsRedirectedSquare(x, z);
            // No square is made while the table is pending. The false result then keeps
            // windowComplete at 0, and as the window list persists, the next call asks again.
            if (answer == ArchiveStatus::Pending) {
                cell->status = ArchiveStatus::Pending;
                return square != nullptr && !(square->nearZoneFlags[0] != 0 && square->nearZoneFlags[1] == 0);
            }
            // Without a table only a redirected square gets a source. A negative uniform tries the
            // map source and falls back to a placeholder. Otherwise uniform is compared with the
            // map source's Id: with Id 5, a uniform of 5 leaves source null and placeholder false,
            // while 7 makes a placeholder unless the square is redirected.
            if (answer == ArchiveStatus::NotFound) {
                if (redirected)
                    fromMapSource(nullptr);
            } else if (!table || table->uniform < 0) {
                fromMapSource(table.Get());
                placeholder = !source;
            } else if (!m_mapSource || table->uniform != m_mapSource->Id()) {
                if (redirected)
                    fromMapSource(table.Get());
                else
                    placeholder = true;
            }
        }
        if (square == nullptr) {
            // The node joins the root last, with its owner and position already set, so the tree
            // does not hold it half made. Square 2 in x lands at 65536.
            SceneNode* node = AllocateSceneNode(SceneNode::kDefaultChildCapacity);
            SharedPtr<MapSquare> made = MakeMapSquare(node, SharedFromThis(), x, z, source);
            cell->square = made;
            square = made.Get();
            node->owner = square;
            made->AdoptNode();
            node->SetLocalPosition(Vector3f {float(x * window::kSquareUnits), 0.0f, float(z * window::kSquareUnits)});
            node->MarkSubtreeDirty();
            m_root->AddChild(*node);
        } else {
            // A placeholder examined again takes the source it now has.
            square->zoneMap = source;
            // One cleared mark per source square, so this must be resized whenever the map is
            // replaced.
            square->sourceLoaded.assign(source ? source->sourceSquares.size() : 0, 0);
        }
        square->Refresh(groundBlending, placeholder);
    }
    MapSquare::BuildContext context;
    context.position = position;
    context.priority = entry.priority;
    context.edgeFlags = entry.edgeFlags;
    context.tick = tick;
    context.lightingRequest = lightingRequest;
    // A forced update counts as a zone change for the build steps, but not for the re-examination
    // above, which tests zoneChanged alone.
    context.zoneChanged = zoneChanged || forceUpdate != 0;
    cell->status = square->RunBuildSteps(*this, context);
    return !(square->nearZoneFlags[0] != 0 && square->nearZoneFlags[1] == 0);
}

// One pass: remakes the window list if needed, processes its entries, moves the focus, releases
// what fell outside and returns Answer's percentage. The list, its bounds and the focus zone carry
// over between calls, so a tick within the same zone reuses them.
int32_t Scene::UpdateMapSquares(int32_t tick, const Vector3f& position, uint64_t viewFlags, int32_t lightingRequest)
{
    retireList.clear();
    // A position of exactly zero ends the call with only retireList touched, so a pending
    // forceUpdate survives to the next call.
    if (position.x == 0.0f && position.y == 0.0f && position.z == 0.0f)
        return 0;

    const int32_t zoneX = window::FloorUnits(position.x, window::kZoneUnits);
    const int32_t zoneZ = window::FloorUnits(position.z, window::kZoneUnits);
    const bool zoneChanged = zoneX != focusZoneX || zoneZ != focusZoneZ;
    if (zoneChanged) {
        focusZoneX = zoneX;
        focusZoneZ = zoneZ;
    }
    const bool released = zoneChanged || forceUpdate != 0;
    if (released) {
        windowComplete = 0;
        window.clear();
        const int32_t radius = window::Radius(drawDistanceIndex, drawDistances);
        const window::Bounds bounds = window::WindowAround(
            position.x, position.z, radius, window::Bounds {m_minSquareX, m_maxSquareX, m_minSquareZ, m_maxSquareZ});
        windowBounds[0] = bounds.minX;
        windowBounds[1] = bounds.maxX;
        windowBounds[2] = bounds.minZ;
        windowBounds[3] = bounds.maxZ;
        // Only x is tested: with an empty z range Fill's inner loop adds nothing and the list
        // stays empty.
        if (bounds.maxX >= bounds.minX) {
            window::Fill(window, position.x, position.z, bounds);
            window::SortByPriority(window);
        }
    }

    uint8_t complete = 1;
    terrainAppliesLeft = kTerrainAppliesPerUpdate;
    for (const WindowEntry& entry : window) {
        if (!ProcessWindowEntry(entry, position, tick, lightingRequest, zoneChanged))
            complete = 0;
        const MapSquareCell* cell = FindMapSquareCell(entry.squareX, entry.squareZ);
        if (cell == nullptr || !cell->square)
            complete = 0;
    }
    terrainAppliesLeft = -1;
    windowComplete = complete;
    // Far scenery bands stream in the next pass only once every near zone of the window is placed.
    nearZonesSettled = complete;

    const int32_t squareX = window::FloorUnits(position.x, window::kSquareUnits);
    const int32_t squareZ = window::FloorUnits(position.z, window::kSquareUnits);
    // While the position's own square does not exist, the former focus stays. This runs before the
    // release below, which clears the focus if that former square has left the window.
    if (const MapSquareCell* cell = FindMapSquareCell(squareX, squareZ); cell != nullptr && cell->square) {
        focusedSquare = cell->square;
        focusSquareX = squareX;
        focusSquareZ = squareZ;
    }

    if (released) {
        for (size_t row = 0; row < m_rows.size(); ++row) {
            const int32_t x = m_minSquareX + int32_t(row);
            for (size_t column = 0; column < m_rows[row].size(); ++column) {
                const int32_t z = m_minSquareZ + int32_t(column);
                const bool inside =
                    x >= windowBounds[0] && x <= windowBounds[1] && z >= windowBounds[2] && z <= windowBounds[3];
                if (inside && !window.empty())
                    continue;
                ReleaseSquare(m_rows[row][column]);
                // ReleaseSquare leaves the status alone; without this an emptied cell would keep
                // the answer of its former square.
                m_rows[row][column].status = ArchiveStatus::NotFound;
            }
        }
    }

    loadFlags = viewFlags;

    window::AnswerInputs answer;
    answer.entries = window.size();
    answer.viewFlags = viewFlags;
    answer.lightingRequest = lightingRequest;
    answer.lightingPending = lightingPending;
    // Starts true, so an empty window counts as near built.
    bool nearBuilt = true;
    for (const WindowEntry& entry : window) {
        const MapSquareCell& cell = GetMapSquareCell(entry.squareX, entry.squareZ);
        const MapSquare* square = MutableSquareOf(cell);
        const bool settled = HasSettledTerrain(square);
        if (cell.status == ArchiveStatus::Ready && settled
            && (lightingRequest == 0 || square->environmentCaptureRequested != 0))
            ++answer.finished;
        if (entry.priority == 0 && !settled)
            nearBuilt = false;
    }
    answer.nearBuilt = nearBuilt;
    // The tree is measured only when the near terrain is built, since Answer ignores both weights
    // otherwise.
    if (nearBuilt && m_root)
        m_root->AccumulateLoadProgress(answer.loadWeight, answer.loadReady);
    // Cleared last, because ProcessWindowEntry reads it for every entry in the loop above.
    forceUpdate = 0;
    return window::Answer(answer);
}

// Lights the squares around the focus, then updates the node tree from the root down, and finishes
// pending model slots last.
void Scene::Update(int32_t tick)
{
    if (MapSquare* focused = focusedSquare && focusedSquare->Kind() == int32_t(EntityKind::MapSquare)
            ? static_cast<MapSquare*>(focusedSquare.Get())
            : nullptr) {
        const int32_t fx = focused->squareX;
        const int32_t fz = focused->squareZ;
        // Covers up to 3 by 3 squares, clamped to the grid because GetMapSquareCell returns a
        // reference and so cannot answer that a cell is missing.
        for (int32_t x = std::max(fx - 1, m_minSquareX); x <= std::min(fx + 1, m_maxSquareX); ++x) {
            for (int32_t z = std::max(fz - 1, m_minSquareZ); z <= std::min(fz + 1, m_maxSquareZ); ++z) {
                const MapSquareCell& cell = GetMapSquareCell(x, z);
                MapSquare* square = MutableSquareOf(cell);
                if (cell.status == ArchiveStatus::NotFound || square == nullptr
                    || square->detailBand != square->targetDetailBand)
                    continue;
                square->UpdateFrameLighting(nullptr, uint32_t(tick));
            }
        }
    }
    PointLightEntity::g_waveformsFrozen = lightAnimationFrozen != 0;
    hvn::PointLightRegistry::Cleanup(*this);
    if (SceneNode* root = m_root.get()) {
        if (root->owner != nullptr)
            root->owner->Update(m_renderer, tick, root->UpdateWorldMatrix());
        if (root->HasFlag(SceneNode::kWalkChildren))
            for (SceneNode* child : root->Children())
                if (child != nullptr)
                    child->UpdateSubtree(*this, tick);
    }
    if (modelSlots != nullptr)
        modelSlots->FinishPending();
}

} // namespace hvn
