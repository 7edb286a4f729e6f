/*
 * Keeps the contents of one map square, 64 by 64 tiles: its terrain, environment, zones and
 * ambient ramp, and above all its point lights. BuildLights binds the lights, BuildStepA sorts
 * them by the tiles they reach into own lights and eight spill buckets, and BuildLighting joins
 * the own lights with those the neighbours spill here and fills the light grid. The buckets are
 * the shared state between squares: each square reads the neighbours' buckets and marks neighbours
 * dirty through lightsDirty. UpdateFrameLighting then refreshes the strengths, and Dispose takes
 * everything apart.
 */
#include "scene/MapSquare.h"

#include "core/BoundingBox.h"
#include "core/HeapShared.h"
#include "core/PooledShared.h"
#include "scene/EnvironmentEntity.h"
#include "scene/PointLight.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"
#include "scene/SceneryZone.h"
#include "scene/SquareEnvironmentRequest.h"
#include "scene/square/PointLightRegistry.h"

#include <algorithm>
#include <memory>

namespace hvn {

namespace {

constexpr int32_t kSquarePoolSize = 32;
struct SquarePoolTag;

// Tile offset of the neighbour in each direction, starting at +z and turning through +x, so the
// opposite of direction d is (d + 4) % 8. DirectionOfTile and the spill buckets use the same
// numbering, and BuildLighting indexes this table and kSquareDirections with one d, so their
// orders must agree.
constexpr std::array<GridTileOffset, 8> kDirectionTileOffsets {
    {{0, 64}, {64, 64}, {64, 0}, {64, -64}, {0, -64}, {-64, -64}, {-64, 0}, {-64, 64}}};

// The one slot that never holds a zone.
SceneEntity* g_emptyZoneSlot = nullptr;

// The direction bucket of a tile outside the square, or -1 inside.
int32_t DirectionOfTile(int32_t tileX, int32_t tileZ)
{
    // The column is 0 left of the square, 1 within it and 2 right of it. Tile (70, -3) has column
    // 2 and z below 0, which picks 3, the (64, -64) neighbour.
    const int32_t column = tileX < 0 ? 0 : (tileX > 63 ? 2 : 1);
    if (tileZ > 63)
        return std::array<int32_t, 3> {7, 0, 1}[size_t(column)];
    if (tileZ < 0)
        return std::array<int32_t, 3> {5, 4, 3}[size_t(column)];
    return std::array<int32_t, 3> {6, -1, 2}[size_t(column)];
}

} // namespace

// Nine coefficients per colour channel, converted afresh on each call; the constructor uses the
// result as the ambient a new square ramps to.
SphericalHarmonicsLighting DefaultSquareAmbient()
{
    static constexpr float kRed[9] = {1.3302392f,   -0.44519386f,  0.0193812f,  0.09358648f, -0.032141857f,
                                      -0.0143130245f, 0.09865848f, 0.03754163f, 0.27928373f};
    static constexpr float kGreen[9] = {1.9653078f,   -0.6943697f, 0.007591078f, 0.14445055f, -0.050623804f,
                                        0.014076753f, 0.19546963f, 0.02476755f,  0.520908f};
    static constexpr float kBlue[9] = {2.5657918f,   -1.1702732f, 0.052266583f,  0.060212087f, 0.06884041f,
                                       0.049855206f, 0.24441338f, -0.013941364f, 0.5907138f};
    SphericalHarmonicsLighting out;
    SphericalHarmonicsLighting::FromColourCoefficients(kRed, kGreen, kBlue, out);
    return out;
}

MapSquare::MapSquare(SceneNode* node, SceneRef scene, int32_t x, int32_t z, SharedPtr<ZoneSourceMap> map)
    : SceneEntity(node, std::move(scene), int32_t(EntityKind::MapSquare), -1)
    , squareX(x)
    , squareZ(z)
    , zoneMap(std::move(map))
{
    // Reserves room so that resizing the strengths to the number of own and neighbour lights
    // seldom has to reallocate.
    lightStrengths.reserve(256);
    lightSpheres = std::make_shared<SquareLightRecord>();
    SquareLightSpheres::Instance().Attach(SquareLightSpheres::Key(squareX, squareZ), lightSpheres);
    SphericalHarmonicsLighting::InitDefault(ambientFrom);
    environmentRecords = MakeHeapShared<std::vector<SharedPtr<EnvironmentRecord>>>();
    // One loaded flag per source square of the map, all starting at 0.
    if (zoneMap)
        sourceLoaded.assign(zoneMap->sourceSquares.size(), 0);
    if (node != nullptr) {
        BoundingBox box;
        box.min = Vector4f {0.0f, 0.0f, 0.0f, 0.0f};
        box.max = Vector4f {float(kSquareSize), float(kSquareSize), float(kSquareSize), BoundingBox::NoRadius};
        node->SetLocalBounds(box);
    }
    ambientTo = DefaultSquareAmbient();
    ambientTransitionEnd = 0;
}

// Runs whether or not Dispose ran before. The grid is released under the coordinates it noted when
// it was built, and the light record is detached with the key the constructor attached it under.
MapSquare::~MapSquare()
{
    // The grid's registry entry must not outlive the square.
    pointLightGrid.Release(pointLightGrid.squareX, pointLightGrid.squareZ);
    SquareLightSpheres::Instance().Detach(SquareLightSpheres::Key(squareX, squareZ), lightSpheres.get());
    if (!ownedZones.empty())
        ClearZones();
}

// The square in a grid cell, or null when the cell is empty or holds an entity of another kind;
// the kind check is what makes the downcast valid. The pointer does not keep the square alive.
MapSquare* MapSquare::FromCell(const Scene& scene, int32_t x, int32_t z)
{
    SceneEntity* entity = scene.GetMapSquareCell(x, z).square.Get();
    if (entity == nullptr || entity->Kind() != int32_t(EntityKind::MapSquare))
        return nullptr;
    return static_cast<MapSquare*>(entity);
}

// The child is disposed first, then its node is unlinked from this square's node, and the
// reference goes last because the node is still reached through it. An empty slot is left alone.
void MapSquare::DisposeChild(SharedPtr<SceneEntity>& child)
{
    if (!child)
        return;
    child->Dispose();
    if (Node() != nullptr && child->Node() != nullptr)
        Node()->RemoveChild(*child->Node());
    child = SharedPtr<SceneEntity>();
}

void MapSquare::Dispose()
{
    environmentRequest = SharedPtr<SquareEnvironmentRequest>();
    previousEnvironmentRequest = SharedPtr<SquareEnvironmentRequest>();
    if (terrain) {
        terrain->Dispose();
        if (Node() != nullptr && terrain->Node() != nullptr)
            Node()->RemoveChild(*terrain->Node());
        terrain = SharedPtr<TerrainEntity>();
        environmentCaptureRequested = 0;
    }
    ReleasePreviousTerrain();
    DisposeChild(environmentEntity);
    ReleasePreviousEnvironmentEntity();
    if (!zones.empty() || !ownedZones.empty())
        ClearZones();
    pointLightGrid.Release(squareX, squareZ);
    // Together with the emptied lightEntities this reopens the guard in BuildLights, which
    // otherwise lets the lights be built only once.
    lightsBuilt = 0;
    ClearLights(squareX, squareZ, Node());
    detailBand = kNoBand;
    DropScene();
}

// The current environment answers first; while it is absent or has no water surfaces present, the
// previous one still does. The result points into the entity, so it is valid only as long as the
// square holds that entity.
const SquareWaterSurfaceList* MapSquare::WaterSurfaces() const
{
    for (const SharedPtr<SceneEntity>* slot : {&environmentEntity, &previousEnvironmentEntity}) {
        const SceneEntity* entity = slot->Get();
        if (entity == nullptr || entity->Kind() != int32_t(EntityKind::Environment))
            continue;
        const auto& environment = static_cast<const EnvironmentEntity&>(*entity);
        if (environment.waterSurfaces.present != 0)
            return &environment.waterSurfaces;
    }
    return nullptr;
}

void MapSquare::ReleasePreviousEnvironmentEntity()
{
    DisposeChild(previousEnvironmentEntity);
}

// The same steps as DisposeChild, written out because a reference to a SharedPtr of SceneEntity
// cannot bind to the typed terrain pointer.
void MapSquare::ReleasePreviousTerrain()
{
    if (!previousTerrain)
        return;
    previousTerrain->Dispose();
    if (Node() != nullptr && previousTerrain->Node() != nullptr)
        Node()->RemoveChild(*previousTerrain->Node());
    previousTerrain = SharedPtr<TerrainEntity>();
}

void MapSquare::ClearLights(int32_t x, int32_t z, SceneNode* node)
{
    // Nodes are unlinked before the list is cleared, since the list is how they are found.
    if (node != nullptr)
        for (const SharedPtr<PointLightEntity>& light : lightEntities)
            if (light && light->Node() != nullptr)
                node->RemoveChild(*light->Node());
    lightEntities.clear();
    ownLights.clear();
    for (LightList& bucket : spillBuckets)
        bucket.clear();
    // Must equal the id BuildLighting registered with the neighbours' lights, or they would not be
    // unregistered. Square (50, 51) gives 50 * 65536 + 51 = 3276851.
    const int32_t id = (x << 16) | z;
    for (const SharedPtr<PointLightEntity>& light : neighbourLights)
        if (light)
            light->UnregisterSquare(id);
    neighbourLights.clear();
}

// The slot of the zone covering a tile, never null: tiles without a zone get the address of a
// shared empty slot. Rows follow x and columns z. Zones span 8 tiles with a zone map and 16
// without, so tile 20 falls in row 2 or row 1.
SceneEntity** MapSquare::GetTileBucket(int32_t tileX, int32_t tileZ)
{
    // Callers get a writable pointer to this slot, so it is emptied again on each call in case
    // something was stored through it.
    g_emptyZoneSlot = nullptr;
    // Negative tiles must be turned away before the division, which rounds toward zero: -3 / 8
    // would give zone 0.
    if (zones.empty() || tileX < 0 || tileZ < 0)
        return &g_emptyZoneSlot;
    const int32_t zoneSize = zoneMap ? 8 : 16;
    const size_t row = size_t(tileX / zoneSize);
    if (row >= zones.size())
        return &g_emptyZoneSlot;
    const size_t column = size_t(tileZ / zoneSize);
    if (column >= zones[row].size())
        return &g_emptyZoneSlot;
    return &zones[row][column];
}

// Whether a cell takes its zone from the same place in both maps. Two cells that are both missing
// count as the same, so an index out of range gives true even when both maps exist, and false
// cannot come from bad indices.
bool MapSquare::IsSameZone(const ZoneSourceMap* other, int32_t level, int32_t row, int32_t column) const
{
    // Every map holds all four levels of 10 x 10 cells: only the indices decide what a map has.
    const ZoneSourceMap* own = zoneMap.Get();
    const bool inside = level >= 0 && level < ZoneSourceMap::kLevels && row >= 0 && row < ZoneSourceMap::kSide
        && column >= 0 && column < ZoneSourceMap::kSide;
    const bool otherHas = other != nullptr && inside;
    const bool ownHas = own != nullptr && inside;
    if (!otherHas || !ownHas)
        return otherHas == ownHas;
    const ZoneSourceMap::ZoneSource& a = own->At(level, row, column);
    const ZoneSourceMap::ZoneSource& b = other->At(level, row, column);
    // Level -1 marks a cell without a source; its remaining fields are then ignored, and two such
    // cells are equal.
    if (a.level == -1)
        return b.level == -1;
    if (b.level == -1 || a.level != b.level)
        return false;
    return a.zoneX == b.zoneX && a.zoneZ == b.zoneZ && a.rotation == b.rotation;
}

void MapSquare::ChangeTileOffsets(int32_t level, int32_t x0, int32_t z0, int32_t width, int32_t depth,
                                  int32_t offset, int32_t extra, int32_t sign)
{
    // The unsigned comparison rejects negative levels along with those above 3.
    if (!terrain || (offset == 0 && extra == 0) || uint32_t(level) >= 4)
        return;
    TerrainEntity::OffsetLevel* grid = terrain->GetTileOffsets(level);
    if (grid == nullptr)
        return;
    // The extra amount counts only when the main offset is not positive: offset 5 with extra 3
    // changes the pair by (5, 0), offset -5 with extra 3 by (-5, 3).
    const int32_t second = offset <= 0 ? extra : 0;
    // Rectangles are clipped to the square on both sides.
    const int32_t xEnd = std::min<int64_t>(int64_t(x0) + width, 64);
    const int32_t zEnd = std::min<int64_t>(int64_t(z0) + depth, 64);
    for (int32_t i = std::max(x0, 0); i < xEnd; ++i) {
        for (int32_t j = std::max(z0, 0); j < zEnd; ++j) {
            TerrainEntity::TileOffset& pair = (*grid)[size_t(i)][size_t(j)];
            // Unsigned arithmetic wraps at 16 bits, so subtracting the same rectangle and amounts
            // restores the old values exactly, even after a wrap.
            pair.first = int16_t(uint16_t(pair.first) + uint16_t(sign * offset));
            pair.second = int16_t(uint16_t(pair.second) + uint16_t(sign * second));
        }
    }
}

void MapSquare::SubtractTileOffsets(int32_t level, int32_t x0, int32_t z0, int32_t width, int32_t depth,
                                    int32_t offset, int32_t extra)
{
    ChangeTileOffsets(level, x0, z0, width, depth, offset, extra, -1);
}

void MapSquare::AddTileOffsets(int32_t level, int32_t x0, int32_t z0, int32_t width, int32_t depth, int32_t offset,
                               int32_t extra)
{
    ChangeTileOffsets(level, x0, z0, width, depth, offset, extra, 1);
}

// Sorts the bound lights by the tiles they reach. Lights that are unusable or miss the square lose
// their node and are dropped; the rest stay in lightEntities, but only those covering a tile
// inside the square, on a valid level range, become own lights and may spill to neighbours. It
// must run after the lights are bound and before BuildLighting reads the buckets.
void MapSquare::BuildStepA()
{
    ownLights.clear();
    for (LightList& bucket : spillBuckets)
        bucket.clear();
    LightList kept;
    kept.reserve(lightEntities.size());
    FootprintMask mask;
    for (SharedPtr<PointLightEntity>& light : lightEntities) {
        if (!light)
            continue;
        const PointLightRecord& record = light->record;
        const bool usable = light->FootprintUsable(mask);
        const float r = float(light->radius);
        // Moving each edge inward by half a tile keeps only tiles whose centre lies within the
        // radius. With x = 1000 and r = 600, x0 is 656 and x1 is 1344, so columns 1 and 2 are
        // covered, whose centres are 768 and 1280.
        const int32_t z0 = int32_t(256.0f + record.z - r);
        const int32_t x0 = int32_t(256.0f + record.x - r);
        const int32_t x1 = int32_t(record.x + r - 256.0f);
        const int32_t z1 = int32_t(record.z + r - 256.0f);
        // The square spans 64 * 512 = 32768 units, so a first edge above 32767 or a last edge
        // below 0 lies wholly outside.
        if (!usable || z0 > 32767 || x0 > 32767 || x1 < 0 || z1 < 0) {
            if (Node() != nullptr && light->Node() != nullptr)
                Node()->RemoveChild(*light->Node());
            continue;
        }
        kept.push_back(light);
        // Shifting by 9 divides by 512 and rounds down, so -1 becomes tile -1, outside the square,
        // where a division would give tile 0.
        const int32_t firstRow = z0 >> 9;
        const int32_t lastRow = z1 >> 9;
        const int32_t firstColumn = x0 >> 9;
        const int32_t lastColumn = x1 >> 9;
        bool directions[8] = {};
        bool covers = false;
        for (int32_t tileZ = firstRow; tileZ <= lastRow; ++tileZ) {
            for (int32_t tileX = firstColumn; tileX <= lastColumn; ++tileX) {
                // The mask is indexed from the footprint's first tile, z before x.
                if (!mask.Cell(tileZ - firstRow, tileX - firstColumn))
                    continue;
                const int32_t direction = DirectionOfTile(tileX, tileZ);
                if (direction < 0)
                    covers = true;
                else
                    directions[direction] = true;
            }
        }
        // A light on level 2 that extends below covers levels 0 to 2. The range is empty only for
        // a level outside 0 to 3, such as 4 with extendsAbove, which gives 4 to 3.
        const int32_t minLevel = record.extendsBelow != 0 ? 0 : record.level;
        const int32_t maxLevel = record.extendsAbove != 0 ? 3 : record.level;
        if (minLevel > maxLevel || !covers)
            continue;
        ownLights.push_back(light);
        bool spilled = false;
        for (size_t d = 0; d < 8; ++d) {
            if (directions[d]) {
                spillBuckets[d].push_back(light);
                spilled = true;
            }
        }
        // Counts lights, not buckets: one reaching over a corner into three neighbours adds 1.
        if (spilled)
            ++spillCount;
    }
    lightEntities = std::move(kept);
}

// Gathers own and neighbour lights and rebuilds the grid from them. The own lights come first, and
// the neighbours' lights follow in the same order as their offsets; the grid and the strengths
// both rely on that order.
void MapSquare::BuildLighting(SortedIdTable* idTable, bool notifyNeighbours, uint32_t stamp)
{
    lightingStamp = stamp;
    const int32_t id = SquareId();
    // The registrations of the last build are undone first, so lights that no longer reach this
    // square do not keep its id; those still reaching it register again below.
    for (const SharedPtr<PointLightEntity>& light : neighbourLights)
        if (light)
            light->UnregisterSquare(id);
    LightList gathered = ownLights;
    LightList neighbours;
    std::vector<GridTileOffset> offsets;
    const Scene* scene = GetScene().Get();
    std::array<MapSquare*, 8> around {};
    if (scene != nullptr)
        for (size_t d = 0; d < 8; ++d)
            around[d] = FromCell(*scene, squareX + kSquareDirections[d].dx, squareZ + kSquareDirections[d].dz);
    for (size_t d = 0; d < 8; ++d) {
        if (around[d] == nullptr)
            continue;
        // The neighbour sees this square from the opposite side: for the one at +x (d = 2) its
        // bucket 6, facing -x, holds the lights that reach here.
        for (const SharedPtr<PointLightEntity>& light : around[d]->spillBuckets[(d + 4) % 8]) {
            if (!light)
                continue;
            neighbours.push_back(light);
            offsets.push_back(kDirectionTileOffsets[d]);
            gathered.push_back(light);
            light->RegisterSquare(id);
        }
    }
    if (gathered.empty())
        return;
    BuildPointLightGrid(idTable, gathered, ownLights.size(), neighbours, offsets);
    // Only neighbours this square spills into are marked; they rebuild in their own
    // UpdateFrameLighting.
    if (notifyNeighbours && spillCount > 0)
        for (size_t d = 0; d < 8; ++d)
            if (!spillBuckets[d].empty() && around[d] != nullptr)
                around[d]->lightsDirty = 1;
}

void MapSquare::BuildPointLightGrid(SortedIdTable* idTable, const LightList& gathered, size_t ownCount,
                                    LightList& neighbours, const std::vector<GridTileOffset>& offsets)
{
    // The image is large; one per thread keeps the build free of heap allocations.
    static thread_local std::unique_ptr<PointLightGridImage> image = std::make_unique<PointLightGridImage>();
    const uint64_t hash = FillPointLightGridImage(*image, gathered.data(), gathered.size(), ownCount, offsets.data());
    m_lastUpload = pointLightGrid.UploadImage(*image, hash);
    if (pointLightGrid.texture)
        pointLightGrid.UpdateRecord(idTable, squareX, squareZ);
    neighbourLights = std::move(neighbours);
    // New entries start at 0 and stay dark until UpdateFrameLighting writes their intensity.
    lightStrengths.resize(ownCount + neighbourLights.size(), 0.0f);
    // Noted for the destructor, which releases the grid under these coordinates.
    pointLightGrid.squareX = squareX;
    pointLightGrid.squareZ = squareZ;
}

SphericalHarmonicsLighting MapSquare::AmbientAt(uint64_t now) const
{
    SphericalHarmonicsLighting out;
    SphericalHarmonicsLighting::SampleRamp(out, ambientTransitionStart, ambientFrom, ambientTransitionEnd, ambientTo,
                                           now);
    return out;
}

// Does nothing once lights exist, until Dispose clears them. The order is fixed: binding supplies
// the lights, BuildStepA sorts them, and BuildLighting reads the result. Without a scene nothing
// is bound, yet the square still counts as built.
void MapSquare::BuildLights(const LightRecordList& records, SortedIdTable* idTable, uint32_t stamp)
{
    if (lightsBuilt != 0 || !lightEntities.empty())
        return;
    const SceneRef scene = GetScene();
    if (scene)
        PointLightRegistry::BindSquareLights(*scene, *this, records);
    BuildStepA();
    BuildLighting(idTable, true, stamp);
    lightsBuilt = 1;
}

void MapSquare::UpdateFrameLighting(SortedIdTable* idTable, uint32_t stamp)
{
    BuildLighting(idTable, true, stamp);
    // The rest runs once per stamp; a neighbour marking this square dirty later in the same stamp
    // is answered at the next one.
    if (stamp == lightCheckStamp)
        return;
    lightCheckStamp = stamp;
    auto pending = [](const LightList& list) {
        return std::any_of(list.begin(), list.end(),
                           [](const SharedPtr<PointLightEntity>& light) { return light && light->changeMarker != 0; });
    };
    // A changed light dirties the square whether it is its own or a neighbour's, since both are
    // part of its grid.
    if (pending(ownLights) || pending(neighbourLights))
        lightsDirty = 1;
    if (lightsDirty != 0) {
        lightsDirty = 0;
        // Built without notifying, so this pass does not mark the neighbours again.
        BuildLighting(idTable, false, stamp);
    }
    if (!pointLightGrid.record)
        return;
    lightStrengths.resize(ownLights.size() + neighbourLights.size(), 0.0f);
    size_t i = 0;
    // Strengths go by position, own lights first as in the grid. A null light still writes 0, or
    // every later strength would shift to the wrong light.
    for (const SharedPtr<PointLightEntity>& light : ownLights)
        lightStrengths[i++] = light ? light->outputIntensity : 0.0f;
    // A neighbour light whose square let go of it (its node left the tree) no longer shines.
    for (const SharedPtr<PointLightEntity>& light : neighbourLights) {
        const bool shown = light && light->Node() != nullptr && light->Node()->parent != nullptr;
        lightStrengths[i++] = shown ? light->outputIntensity : 0.0f;
    }
    pointLightGrid.record->SetStrengths(lightStrengths.data(), lightStrengths.size());
}

// Makes squares from a pool set up with kSquarePoolSize and a tag type of its own.
SharedPtr<MapSquare> MakeMapSquare(SceneNode* node, SceneRef scene, int32_t x, int32_t z,
                                   SharedPtr<ZoneSourceMap> zoneMap)
{
    return MakePooledShared<MapSquare, kSquarePoolSize, SquarePoolTag>(node, std::move(scene), x, z,
                                                                       std::move(zoneMap));
}

} // namespace hvn
