/*
 * Shares one square depth texture, cut into cells, among a fixed number of shadowed point lights.
 * ApplyLevel has to come first: it sizes the grid from a quality row, fills the pool and the free
 * ids, and gets the target. TakeEntry then hands out an entry, PlaceFaceTiles adds six tiles to it
 * per call, and Release takes back cells, id and block. One non-recursive mutex guards the grid,
 * pool and lists, so FreeAllCells, IsLiveBlock and DestroyEntries expect the caller to hold it,
 * while DestroyRetired, and Allocate when it fails, lock it themselves.
 */
#include "renderer/shadows/PointLightShadowAtlas.h"

#include "gl/DeviceCapabilities.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/TextureDesc.h"
#include "gl/TextureFormat.h"
#include "renderer/shadows/ShadowMapAtlas.h"

#include <algorithm>
#include <cmath>

namespace hvn {

namespace {

struct LevelRow {
    uint32_t maxLights;
    uint32_t levelCount;
    uint32_t baseTileSize;
    float maxDistance;
    uint32_t filterQuality;
    // Cells are baseTileSize >> shift texels.
    uint32_t cellShift;
};

// In each row cellShift is levelCount - 1, which makes a cell as large as the smallest tile: the
// second row has tiles of 512, 256 and 128 texels and cells of 512 >> 2 = 128. PlaceFaceTiles
// divides the tile side by the cell size, so keep the two in step when editing a row.
constexpr std::array<LevelRow, 5> kLevels {{
    {1, 2, 256, 7000.0f, 0, 1},
    {2, 3, 512, 8750.0f, 0, 2},
    {3, 4, 512, 11666.667f, 1, 3},
    {4, 4, 1024, 17500.0f, 2, 3},
    {4, 4, 1024, 12500.0f, 4, 3},
}};

const LevelRow& RowOf(int32_t level)
{
    return level >= 0 && level <= 3 ? kLevels[size_t(level)] : kLevels[4];
}

// 0 and 1 both give 1, 6 gives 8, and a power of two comes back unchanged.
uint64_t NextPowerOfTwo(uint64_t value)
{
    uint64_t p = 1;
    while (p < value)
        p <<= 1;
    return p;
}

}

// Sets just the fields the table holds; depthBits, the depth offsets and the others keep their
// defaults.
PointLightShadowSettings PointLightShadowSettings::ForLevel(int32_t level)
{
    const LevelRow& row = RowOf(level);
    PointLightShadowSettings settings;
    settings.maxLights = row.maxLights;
    settings.levelCount = row.levelCount;
    settings.baseTileSize = row.baseTileSize;
    settings.maxDistance = row.maxDistance;
    settings.filterQuality = row.filterQuality;
    return settings;
}

// Level 0, for example: cells are 256 >> 1 = 128 texels, its tiles of 256 and 128 need 24 + 6 = 30
// cells for one light, the side is rounded from 6 up to 8, and the texture is 128 x 8 = 1024
// texels wide. Pass the settings of the same level, as the cell size depends on both.
PointLightGridSize SizePointLightGrid(int32_t level, const PointLightShadowSettings& settings)
{
    PointLightGridSize size;
    const uint64_t base = settings.baseTileSize;
    const uint64_t cell = base >> RowOf(level).cellShift;
    // A zero cell would divide by zero in the loop below.
    if (cell == 0 || settings.maxLights == 0)
        return size;
    uint64_t cells = 0;
    for (uint32_t k = 0; k < settings.levelCount && k < 32; ++k) {
        const uint64_t tile = base >> k;
        cells += tile * tile * 6 * settings.maxLights / (cell * cell);
    }
    // The root is taken in floating point; the loop raises a side that came out too small.
    uint64_t side = uint64_t(std::ceil(std::sqrt(double(cells))));
    while (side * side < cells)
        ++side;
    const uint64_t width = NextPowerOfTwo(side);
    size.cellSize = uint32_t(cell);
    size.gridWidth = uint32_t(width);
    size.cellCount = uint32_t(width * width);
    size.textureSize = uint32_t(NextPowerOfTwo(cell * width));
    return size;
}

PointLightShadow::PointLightShadow(PointLightShadowAtlas* atlas, uint32_t entryId)
    : owner(atlas), id(entryId)
{
    for (std::unique_ptr<PointLightShadowFacePass>& pass : facePasses)
        pass = std::make_unique<PointLightShadowFacePass>(this);
}

// Drops the passes from the last to the first while the entry's other members still exist. It does
// not call Release, so entries can be destroyed with the atlas's mutex held.
PointLightShadow::~PointLightShadow()
{
    for (size_t i = facePasses.size(); i-- > 0;)
        facePasses[i].reset();
}

// On the atlas's own thread the entry is destroyed before this returns, so nothing may touch it
// afterwards.
void PointLightShadow::Release()
{
    if (owner)
        owner->Release(this);
}

// The constructing thread becomes the owner that Release compares against. `caps` is kept by
// reference and must outlive the atlas. Until ApplyLevel runs the pool is empty and TakeEntry
// gives null.
PointLightShadowAtlas::PointLightShadowAtlas(RenderTargetSet* targets, const DeviceCapabilities& caps)
    : GpuResource(GpuResourceKind::Device), m_targets(targets), m_caps(caps), m_ownerThread(std::this_thread::get_id())
{
}

PointLightShadowAtlas::~PointLightShadowAtlas()
{
    ReleaseTarget();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_grid)
        (void)m_grid->ResizeCells(m_grid->CellCount());
    m_freeIds.clear();
    m_active.clear();
    DestroyEntries();
    m_retired.clear();
    m_grid.reset();
}

// The swap keeps the lock short: the entries die when `retired` goes out of scope, after the mutex
// is free again.
void PointLightShadowAtlas::DestroyRetired()
{
    std::vector<std::unique_ptr<PointLightShadow>> retired;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        retired.swap(m_retired);
    }
}

size_t PointLightShadowAtlas::RetiredCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_retired.size();
}

// The pool keeps its size, with null blocks. m_active holds raw pointers into it, so both callers
// clear that list first.
void PointLightShadowAtlas::DestroyEntries()
{
    for (std::unique_ptr<PointLightShadow>& block : m_pool)
        block.reset();
}

bool PointLightShadowAtlas::ApplyLevel(int32_t level)
{
    const PointLightShadowSettings settings = PointLightShadowSettings::ForLevel(level);
    const PointLightGridSize size = SizePointLightGrid(level, settings);
    // Must stay ahead of the lock below, because it takes the same mutex.
    DestroyRetired();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        AtlasDescriptor descriptor;
        descriptor.cellSize = size.cellSize;
        descriptor.cellsPerSide = size.gridWidth;
        auto grid = std::make_unique<AtlasGrid>();
        grid->Init(descriptor, false, false);
        m_grid = std::move(grid);
        m_active.clear();
        DestroyEntries();
        m_pool.clear();
        m_pool.resize(settings.maxLights);
        m_freeIds.clear();
        // TakeEntry pops from the back, so with four lights the ids go out as 3, 2, 1, 0.
        for (uint32_t id = 0; id < settings.maxLights; ++id)
            m_freeIds.push_back(id);
    }
    // Called with the mutex released, since the failure path of Allocate locks it.
    if (!Allocate(16))
        return false;
    m_settings = settings;
    return true;
}

void PointLightShadowAtlas::ReleaseTarget()
{
    if (m_targets && m_target)
        m_targets->Release(m_target);
    m_target = RenderTargetPtr();
}

// Resizes the cell array to nothing and back, so that no cell keeps its old contents. The entries'
// own tile lists are not touched.
void PointLightShadowAtlas::FreeAllCells()
{
    if (!m_grid)
        return;
    (void)m_grid->ResizeCells(0);
    (void)m_grid->ResizeCells(m_grid->CellCount());
}

bool PointLightShadowAtlas::Allocate(uint32_t depthBits)
{
    if (!m_grid || m_grid->TextureSize() <= 0)
        return false;
    const uint32_t side = uint32_t(m_grid->TextureSize());
    TextureDesc colour;
    TextureDesc depth;
    depth.width = side;
    depth.height = side;
    depth.format = ShadowMapAtlas::DepthFormatForBits(depthBits);
    RenderTargetPtr made;
    // The old target is still held during this request and is given up afterwards whether or not a
    // new one came, so a failure leaves the atlas with no target.
    if (m_targets)
        made = m_targets->Acquire("PointLightShadowMapAtlas", kTexture2D, colour, 0, depth);
    ReleaseTarget();
    m_target = made;
    if (m_target) {
        SamplerState sampler;
        sampler.SetDefaults();
        sampler = ShadowMapAtlas::ShadowSamplerDefaults(m_caps);
        m_sampler = sampler;
        if (GpuTexture* texture = m_target->GetDepthTexture())
            texture->UpdateSamplerDesc(sampler);
        return true;
    }
    ReleaseTarget();
    std::lock_guard<std::mutex> lock(m_mutex);
    FreeAllCells();
    return false;
}

// Compares addresses without reading through `entry`, so Release can ask about a pointer whose
// entry is already gone.
bool PointLightShadowAtlas::IsLiveBlock(const PointLightShadow* entry) const
{
    for (const std::unique_ptr<PointLightShadow>& block : m_pool) {
        if (block.get() == entry)
            return true;
    }
    return false;
}

void PointLightShadowAtlas::Release(PointLightShadow* entry)
{
    if (!entry)
        return;
    std::unique_ptr<PointLightShadow> owned;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!IsLiveBlock(entry))
            return;
        if (m_grid) {
            AtlasGrid& grid = *m_grid;
            const uint32_t cellSize = grid.Descriptor().cellSize;
            const uint32_t border = grid.BorderCells();
            const uint32_t width = grid.CellsPerSide();
            // Cells are written just when the array has its full size; otherwise the indices below
            // could lie outside it.
            const bool haveCells = grid.Cells().size() == size_t(grid.CellCount());
            for (const ShadowTileSet& set : entry->tileSets) {
                for (const ShadowTile& tile : set.tiles) {
                    // The same cell count as in PlaceFaceTiles, border on both sides included: a
                    // 512 texel tile on 128 texel cells covers 4 + 2 x border cells a side. The
                    // two formulas must agree, or cells would stay taken or a neighbour's be
                    // cleared.
                    const uint32_t n = (cellSize != 0 ? tile.side / cellSize : 0) + 2 * border;
                    if (n > 0 && haveCells) {
                        const uint32_t rowEnd = std::min(tile.y + n, width);
                        const uint32_t columnEnd = std::min(tile.x + n, width);
                        for (uint32_t row = tile.y; row < rowEnd; ++row) {
                            for (uint32_t column = tile.x; column < columnEnd; ++column)
                                grid.Cell(column, row) = AtlasCell {};
                        }
                    }
                    // Keeps the search hint from skipping the gap just made. In a grid 64 cells
                    // wide, a hint at row 2, column 8 has index 136; freeing a tile of the same
                    // size at row 1, column 4, index 68, moves the hint back there. In other cases
                    // the hint is dropped.
                    const AtlasGrid::Block& hint = grid.LastFit();
                    const int64_t hintIndex = int64_t(hint.row) * width + hint.column;
                    const int64_t tileIndex = int64_t(tile.y) * width + tile.x;
                    if (hintIndex > tileIndex && tile.side == hint.size)
                        grid.SetLastFit(AtlasGrid::Block {int32_t(tile.x), int32_t(tile.y), hint.size});
                    else
                        grid.ClearLastFit();
                }
            }
        }
        // Goes to the back of the list, so this id is the next one handed out.
        m_freeIds.push_back(entry->id);
        m_active.erase(std::remove(m_active.begin(), m_active.end(), entry), m_active.end());
        // Moving the pointer out leaves a null block for TakeEntry to fill, so an entry waiting in
        // m_retired takes up no place in the pool.
        for (std::unique_ptr<PointLightShadow>& block : m_pool) {
            if (block.get() == entry)
                owned = std::move(block);
        }
        // The entry's passes leave the process-wide pass list, which only the atlas's thread
        // may change.
        if (std::this_thread::get_id() != m_ownerThread)
            m_retired.push_back(std::move(owned));
    }
    // Destroys the entry after the mutex is released; on another thread the pointer has already
    // moved to m_retired and this does nothing.
    owned.reset();
}

// The id is not the block's index: with four lights the first call puts id 3 into block 0. The new
// entry has no tiles until PlaceFaceTiles succeeds.
PointLightShadow* PointLightShadowAtlas::TakeEntry()
{
    DestroyRetired();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_freeIds.empty())
        return nullptr;
    for (std::unique_ptr<PointLightShadow>& block : m_pool) {
        if (block)
            continue;
        const uint32_t id = uint32_t(m_freeIds.back());
        m_freeIds.pop_back();
        block = std::make_unique<PointLightShadow>(this, id);
        m_active.push_back(block.get());
        return block.get();
    }
    return nullptr;
}

bool PointLightShadowAtlas::PlaceFaceTiles(PointLightShadow& entry, uint32_t side)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_grid || !IsLiveBlock(&entry) || m_grid->Descriptor().cellSize == 0)
        return false;
    AtlasGrid& grid = *m_grid;
    const uint32_t n = side / grid.Descriptor().cellSize + 2 * grid.BorderCells();
    if (n == 0)
        return false;
    ShadowTileSet set;
    size_t placed = 0;
    for (; placed < set.tiles.size(); ++placed) {
        const AtlasGrid::Block block = grid.FindFreeBlock(side);
        if (block.column < 0)
            break;
        // Position is in cells and names the corner of the whole block, border included, while the
        // side is in texels; Release relies on both. The cells are marked before the next search
        // so that two faces cannot get the same block.
        set.tiles[placed] = ShadowTile {uint32_t(block.column), uint32_t(block.row), side};
        for (uint32_t row = 0; row < n; ++row) {
            for (uint32_t column = 0; column < n; ++column)
                grid.Cell(uint32_t(block.column) + column, uint32_t(block.row) + row) = AtlasCell {0, side, 1};
        }
    }
    if (placed < set.tiles.size()) {
        // Give back what this call took.
        for (size_t i = 0; i < placed; ++i) {
            for (uint32_t row = 0; row < n; ++row) {
                for (uint32_t column = 0; column < n; ++column)
                    grid.Cell(set.tiles[i].x + column, set.tiles[i].y + row) = AtlasCell {};
            }
        }
        // The hint may point past the cells just given back.
        grid.ClearLastFit();
        return false;
    }
    // The level is the order of the calls, not something worked out from `side`: the first set is
    // level 0, the second level 1.
    entry.tileSets.push_back(set);
    entry.currentLevel = int32_t(entry.tileSets.size()) - 1;
    return true;
}

// Grid, pool and ids stay, so Allocate can make a target of the same size later.
void PointLightShadowAtlas::ReleaseGLObjects()
{
    ReleaseTarget();
    std::lock_guard<std::mutex> lock(m_mutex);
    FreeAllCells();
}

// Phase 0 drops the target and phase 1 makes it again; other phases do nothing. A failed rebuild
// is not reported here, but shows as a null Target().
void PointLightShadowAtlas::OnDeviceReset(int32_t phase)
{
    if (phase == 0)
        ReleaseGLObjects();
    else if (phase == 1)
        (void)Allocate(m_settings.depthBits);
}

}
