/*
 * Turns a grid of terrain cells into vertices and moves the packed arrays to the device. A build
 * may first run CacheCornerNormals and CacheCornerOffers, which fill per-point tables;
 * MakeCornerVertex and MakeInnerVertex then read those tables and go back to the cells for points
 * the tables do not cover. The tables describe the cells as they were when filled, so they have to
 * be refilled after heights or layers change. UploadBuffers comes last, as it consumes the packed
 * arrays and binds the buffers to the two vertex formats built here.
 */
#include "models/terrain/TerrainMesh.h"

#include "gl/VertexAttributeSet.h"
#include "models/terrain/TileShapes.h"
#include "shaders/ShaderEffectId.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

namespace hvn {

namespace {

// Rows of the vertex attribute format table and usage codes.
constexpr uint32_t kFourBytes = 8;
constexpr uint32_t kFourUnsignedBytes = 12;
constexpr uint32_t kThreeShorts = 15;
constexpr uint32_t kUnsignedShort = 17;
constexpr uint32_t kTwoUnsignedShorts = 18;
constexpr uint32_t kUsagePosition = 0;
constexpr uint32_t kUsageNormal = 3;
constexpr uint32_t kUsageColour = 10;
constexpr uint32_t kUsageOther = 14;

VertexAttributeDesc TerrainVertexAttribute(const char* name, uint32_t format, uint8_t normalised, uint32_t usage)
{
    VertexAttributeDesc desc;
    desc.Init(name, format, normalised, usage, 0);
    return desc;
}

struct CornerSample {
    int32_t height = 0;
    int32_t secondHeight = 0;
    float tileWeight = 0.0f;
};

CornerSample SampleOf(const TerrainCell* cell)
{
    CornerSample sample;
    if (cell != nullptr && cell->inUse != 0) {
        sample.height = cell->height;
        sample.secondHeight = cell->secondHeight;
        sample.tileWeight = cell->header.tileWeight;
    }
    return sample;
}

}

// Leaves passMask and the slots not named here as they were. Id 71 is in each of the four lists,
// and a new list has to include it too.
void TerrainRenderPart::AssignLevelEffects()
{
    static constexpr uint8_t kLit[] {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 11, 12, 15, 16, 17,
                                     18, 20, 21, 22, 23, 24, 27, 28, 29, 30, 31, 32, 33, 34, 37,
                                     42, 46, 48, 53, 57, 58, 60, 64, 65, 71, 73, 93, 97, 102, 105};
    static constexpr uint8_t kNormal[] {71, 57, 64, 65, 102, 82};
    static constexpr uint8_t kTransformsOnly[] {71};
    static constexpr uint8_t kGlow[] {0, 1, 2, 3, 4, 6, 8, 10, 11, 12, 16, 17, 18, 105, 71, 73, 28, 21, 22, 23, 24, 63, 58, 65};
    const ShaderEffectSet lit = ShaderEffectSet::FromIdList(kLit, std::size(kLit));
    passes[4].allowed = lit;
    passes[2].allowed = lit;
    passes[2].allowed.Set(kEffectClipPlane);
    passes[3].allowed = ShaderEffectSet::FromIdList(kNormal, std::size(kNormal));
    passes[9].allowed = ShaderEffectSet::FromIdList(kTransformsOnly, std::size(kTransformsOnly));
    passes[0].allowed = ShaderEffectSet::FromIdList(kTransformsOnly, std::size(kTransformsOnly));
    passes[5].allowed = ShaderEffectSet::FromIdList(kGlow, std::size(kGlow));
}

// Built by the first caller and never deleted, so the reference stays valid until the process
// ends. Three shorts and the unfed short fill 8 bytes, and seven four-byte attributes bring the
// vertex to 36. PackedTerrainVertex has to match, since its bytes are uploaded as they are.
const VertexAttributeSet& TerrainVertexFormat()
{
    static const VertexAttributeSet& format = *[] {
        static const VertexAttributeDesc attributes[] = {
            TerrainVertexAttribute("aVertexPosition", kThreeShorts, 0, kUsagePosition),
            TerrainVertexAttribute("aDummy0", kUnsignedShort, 0, VertexAttributeDesc::kUsageNotFed),
            TerrainVertexAttribute("aMaterialSettingsSlotXY_MaterialSettingsSlotXY2", kFourUnsignedBytes, 0, kUsageOther),
            TerrainVertexAttribute("aMaterialSettingsSlotXY3", kTwoUnsignedShorts, 0, kUsageOther),
            TerrainVertexAttribute("aVertexNormal_FogProportion", kFourBytes, 1, kUsageNormal),
            TerrainVertexAttribute("aTextureScale", kFourUnsignedBytes, 0, kUsageOther),
            TerrainVertexAttribute("aVertexColour", kFourUnsignedBytes, 1, kUsageColour),
            TerrainVertexAttribute("aTextureWeight", kFourUnsignedBytes, 0, kUsageOther),
            TerrainVertexAttribute("aMaterialProperties", kFourUnsignedBytes, 0, kUsageOther),
        };
        auto* made = new VertexAttributeSet();
        made->Assign(attributes, int32_t(std::size(attributes)));
        return made;
    }();
    return format;
}

const VertexAttributeSet& TerrainExtrasFormat()
{
    static const VertexAttributeSet& format = *[] {
        static const VertexAttributeDesc attributes[] = {
            TerrainVertexAttribute("aVertexPosition", kThreeShorts, 0, kUsagePosition),
            TerrainVertexAttribute("aDummy0", kUnsignedShort, 0, VertexAttributeDesc::kUsageNotFed),
        };
        auto* made = new VertexAttributeSet();
        made->Assign(attributes, int32_t(std::size(attributes)));
        return made;
    }();
    return format;
}

// A returned cell may still be unused, so callers test inUse themselves. The pointer lasts only
// until its row is resized or destroyed.
TerrainCell* TerrainMesh::GetCell(int32_t x, int32_t z) const
{
    if (x < 0 || z < 0 || !cells)
        return nullptr;
    TerrainCellGrid& grid = *cells;
    if (size_t(x) >= grid.size())
        return nullptr;
    std::vector<TerrainCell>& row = grid[size_t(x)];
    if (size_t(z) >= row.size())
        return nullptr;
    return &row[size_t(z)];
}

// Gives each point the same normal as ComputeCornerNormal, but reads each height once instead of
// up to four times. The two have to change together, or a vertex would get a different normal
// depending on whether its point is cached.
void TerrainMesh::CacheCornerNormals()
{
    // Cleared first and set last, so CornerNormal ignores the table while it is being filled and
    // after the early return.
    m_normalSide = 0;
    int32_t side = std::min(gridSize + 2, kTerrainCornerGridSize);
    if (side <= 0)
        return;
    // Each cell's height once, 0 for one missing or unused, with a margin of one cell around
    // the points, and whether it counts: ComputeCornerNormal's steps on them.
    constexpr size_t kPadded = size_t(kTerrainCornerGridSize) + 2;
    // Left uninitialised: the loop below writes rows and columns -1..side, which covers every
    // element the slopes read.
    std::array<double, kPadded * kPadded> heights;
    std::array<uint8_t, kPadded * kPadded> used;
    // GetCell without its checks inside a grid that holds every cell of the points.
    const TerrainCellGrid* grid = cells ? &*cells : nullptr;
    bool whole = grid != nullptr && grid->size() >= size_t(side);
    for (size_t x = 0; whole && x < size_t(side); ++x)
        whole = (*grid)[x].size() >= size_t(side);
    for (int32_t x = -1; x <= side; ++x) {
        for (int32_t z = -1; z <= side; ++z) {
            const bool inside = whole && x >= 0 && z >= 0 && x < side && z < side;
            const TerrainCell* cell = inside ? &(*grid)[size_t(x)][size_t(z)] : GetCell(x, z);
            const size_t at = size_t(x + 1) * kPadded + size_t(z + 1);
            used[at] = uint8_t(cell != nullptr && cell->inUse != 0);
            heights[at] = used[at] != 0 ? double(cell->height) : 0.0;
        }
    }
    auto slope = [&](size_t a, size_t b) { return (used[a] & used[b]) != 0 ? heights[a] - heights[b] : 0.0; };
    // The two neighbours of a point are two tiles apart, hence twice the tile size. With tileSize
    // 10, heights 30 at x - 1 and 10 at x + 1 and no slope along z, the vector is (20, 20, 0) and
    // the normal (0.707, 0.707, 0).
    const double dy = 2.0 * double(tileSize);
    for (int32_t x = 0; x < side; ++x) {
        for (int32_t z = 0; z < side; ++z) {
            const size_t at = size_t(x + 1) * kPadded + size_t(z + 1);
            double dx = x <= gridSize ? slope(at - kPadded, at + kPadded) : 0.0;
            double dz = z <= gridSize ? slope(at - 1, at + 1) : 0.0;
            if (x == 1 || x == gridSize + 1)
                dx = 0.0;
            if (z == 1 || z == gridSize + 1)
                dz = 0.0;
            const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
            std::array<float, 3>& normal = m_normals[size_t(z) * size_t(side) + size_t(x)];
            if (length == 0.0)
                normal = {0.0f, 0.0f, 0.0f};
            else
                normal = {float(dx / length), float(dy / length), float(dz / length)};
        }
    }
    m_normalSide = side;
}

// Serves the points the cached table does not hold. A slope counts only when the cells on both
// sides are in use; with one of them missing it is 0, not the difference to height 0.
std::array<float, 3> TerrainMesh::ComputeCornerNormal(int32_t x, int32_t z) const
{
    auto slope = [&](int32_t ax, int32_t az, int32_t bx, int32_t bz) {
        const TerrainCell* a = GetCell(ax, az);
        const TerrainCell* b = GetCell(bx, bz);
        if (a == nullptr || b == nullptr || a->inUse == 0 || b->inUse == 0)
            return 0.0;
        return double(a->height) - double(b->height);
    };
    double dx = x <= gridSize ? slope(x - 1, z, x + 1, z) : 0.0;
    double dz = z <= gridSize ? slope(x, z - 1, x, z + 1) : 0.0;
    if (x == 1 || x == gridSize + 1)
        dx = 0.0;
    if (z == 1 || z == gridSize + 1)
        dz = 0.0;
    double dy = 2.0 * double(tileSize);
    double length = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (length == 0.0)
        return {0.0f, 0.0f, 0.0f};
    return {float(dx / length), float(dy / length), float(dz / length)};
}

namespace {

// The tiles sharing grid point (x, z) in the order a corner selection considers them, with the
// corner of each that lies on the point.
struct CornerNeighbour {
    int32_t dx;
    int32_t dz;
    int32_t cornerType;
};
// The order matters, since only the first tile taking part wins an equal priority. The corner type
// undoes the offset: tile (x - 1, z - 1) touches the point with its (+1, +1) corner,
// kCornerTypeFirst + 2. The corners therefore run (0, 0), (0, +1), (+1, +1), (+1, 0).
constexpr std::array<CornerNeighbour, 4> kCornerNeighbours {{{0, 0, kCornerTypeFirst},
                                                             {-1, -1, kCornerTypeFirst + 2},
                                                             {0, -1, kCornerTypeFirst + 1},
                                                             {-1, 0, kCornerTypeFirst + 3}}};

bool TakesPart(const TerrainCell* cell)
{
    return cell != nullptr && cell->inUse != 0 && cell->shapeProcessor != nullptr;
}

}

// Works in two passes: the first asks each cell for its four corner records, the second gathers
// and ranks what the tiles around each point offered. The table keeps pointers to those records,
// so the cells have to stay in place while it is in use.
void TerrainMesh::CacheCornerOffers()
{
    m_offerSide = 0;
    int32_t side = std::min(gridSize + 2, kTerrainCornerGridSize);
    if (side <= 0)
        return;
    // What each cell offers at its four corners, asked once per cell rather than once per corner.
    struct CellOffers {
        // Filled only when takesPart is true; for other cells it may still hold what an earlier
        // build on this thread left there.
        std::array<const TerrainAttributes*, 4> offered;
        // Bit k: corner k's record lies outside the cell.
        uint8_t foreign = 0;
        bool takesPart = false;
    };
    thread_local std::vector<CellOffers> threadCells;
    if (threadCells.size() < size_t(kTerrainCornerGridSize) * kTerrainCornerGridSize)
        threadCells.resize(size_t(kTerrainCornerGridSize) * kTerrainCornerGridSize);
    CellOffers* cells = threadCells.data();
    // GetCell without its checks when the grid holds every cell of both passes.
    const TerrainCellGrid* grid = this->cells ? &*this->cells : nullptr;
    bool whole = grid != nullptr && grid->size() >= size_t(side);
    for (size_t x = 0; whole && x < size_t(side); ++x)
        whole = (*grid)[x].size() >= size_t(side);
    auto cellAt = [&](int32_t x, int32_t z) -> const TerrainCell* {
        return whole ? &(*grid)[size_t(x)][size_t(z)] : GetCell(x, z);
    };
    for (int32_t z = 0; z < side; ++z) {
        for (int32_t x = 0; x < side; ++x) {
            CellOffers& offers = cells[size_t(z) * size_t(side) + size_t(x)];
            const TerrainCell* cell = cellAt(x, z);
            offers.takesPart = TakesPart(cell);
            offers.foreign = 0;
            if (!offers.takesPart)
                continue;
            const TerrainCellLayer* firstLayer = cell->HasFirstLayer() ? &cell->firstLayer : nullptr;
            const TerrainCellLayer* secondLayer = cell->HasSecondLayer() ? &cell->secondLayer : nullptr;
            cell->shapeProcessor->SelectCorners(*cell, firstLayer, secondLayer, *this, offers.offered);
            for (size_t k = 0; k < 4; ++k) {
                const TerrainAttributes* offered = offers.offered[k];
                // A record is recognised by its address: the cell's own header or that of a layer
                // that is present. Anything else sets the corner's bit, and the point on that
                // corner is then not answered from the table.
                if (offered != nullptr && offered != &cell->header
                    && (firstLayer == nullptr || offered != &firstLayer->header)
                    && (secondLayer == nullptr || offered != &secondLayer->header))
                    offers.foreign = uint8_t(offers.foreign | (1u << k));
            }
        }
    }
    // A point with no candidates yet: every priority the lowest, none best.
    constexpr int32_t kLowest = std::numeric_limits<int32_t>::min();
    static constexpr CornerCandidates kNoCandidates {
        {}, {kLowest, kLowest, kLowest, kLowest}, 0, false, 4, false, 0, 0, 0.0f};
    for (int32_t z = 0; z < side; ++z) {
        for (int32_t x = 0; x < side; ++x) {
            CornerCandidates& kept = m_offers[size_t(z) * size_t(side) + size_t(x)];
            kept = kNoCandidates;
            kept.kept = true;
            // Kept even for a point whose offers are refused below, because MakeInnerVertex reads
            // these values without looking at `kept`.
            const CornerSample sample = SampleOf(cellAt(x, z));
            kept.height = sample.height;
            kept.secondHeight = sample.secondHeight;
            kept.tileWeight = sample.tileWeight;
            bool first = true;
            for (const CornerNeighbour& n : kCornerNeighbours) {
                const int32_t cx = x + n.dx;
                const int32_t cz = z + n.dz;
                if (cx < 0 || cz < 0)
                    continue;
                const CellOffers& offers = cells[size_t(cz) * size_t(side) + size_t(cx)];
                if (!offers.takesPart)
                    continue;
                const auto corner = size_t(n.cornerType - kCornerTypeFirst);
                const TerrainAttributes* offered = offers.offered[corner];
                // Only the first tile taking part wins an equal priority, whether or not it offers a
                // record that can win at all.
                const bool winsTies = std::exchange(first, false);
                if ((offers.foreign & (1u << corner)) != 0)
                    kept.kept = false;
                // Against a starting record, a candidate that is invisible or may not override
                // never wins.
                if (offered == nullptr || !offered->IsVisible() || offered->mayOverride == 0)
                    continue;
                // Only records[0] can carry the right to win ties, and only when it came from the
                // first tile taking part. If that tile's record was invisible, `first` is already
                // spent and records[0] comes from a later tile without the right.
                if (kept.count == 0)
                    kept.firstWinsTies = winsTies;
                // Runs before the append, so count is the index the new record will get. The
                // strict comparison keeps the earlier of two equals: priorities 5, 9, 9 move best
                // from 4 to 0 and then to 1, where it stays.
                if (kept.best == 4 || offered->priority > kept.priorities[kept.best])
                    kept.best = kept.count;
                kept.priorities[kept.count] = offered->priority;
                kept.records[kept.count++] = offered;
            }
        }
    }
    m_offerSide = side;
}

// Position and normal depend on the grid point alone; the appearance comes from the record that
// wins there, starting from `attributes`. Both branches have to reach the same pick, since the
// first merely answers from the table.
void TerrainMesh::MakeCornerVertex(TerrainVertex& out, int32_t x, int32_t z, const TerrainAttributes& attributes) const
{
    const TerrainAttributes* pick = &attributes;
    CornerChallenger challenger;
    if (KeptChallenger(x, z, challenger)) {
        // Without a record the challenger has the lowest priority and cannot win ties, so neither
        // comparison holds and pick never becomes null here. A challenger of priority 5 takes a
        // start of 5 only with winsTies.
        if (attributes.mayOverride != 0
            && (challenger.priority > attributes.priority
                || (challenger.priority == attributes.priority && challenger.winsTies)))
            pick = challenger.record;
        out.y = float(challenger.height);
    } else {
        const TerrainCell* own = GetCell(x, z);
        if (own != nullptr && own->inUse == 0)
            own = nullptr;
        if (attributes.mayOverride != 0) {
            bool preferLater = true;
            auto consider = [&](const TerrainCell* cell, int32_t cornerType) {
                if (cell == nullptr || cell->inUse == 0 || cell->shapeProcessor == nullptr)
                    return;
                const TerrainAttributes* offered = cell->shapeProcessor->SelectCorner(
                    *cell, cell->HasFirstLayer() ? &cell->firstLayer : nullptr,
                    cell->HasSecondLayer() ? &cell->secondLayer : nullptr, cornerType, *this);
                pick = SelectAttributes(preferLater, {pick, offered});
                // Reached only for a tile that takes part, so skipped tiles do not use up the
                // first tile's preference.
                preferLater = false;
            };
            for (const CornerNeighbour& n : kCornerNeighbours)
                consider(GetCell(x + n.dx, z + n.dz), n.cornerType);
        }
        out.y = float(own != nullptr ? own->height : 0);
    }

    out.x = float(int64_t(x) * tileSize);
    out.z = float(int64_t(z) * tileSize);
    std::array<float, 3> normal = CornerNormal(x, z);
    out.nx = normal[0];
    out.ny = normal[1];
    out.nz = normal[2];
    // Only SelectAttributes can have made pick null. Position and normal are already written, and
    // the header fields stay as the caller passed them.
    if (pick == nullptr)
        return;
    out.header.textureId = pick->textureId;
    out.header.textureScale = pick->textureScale;
    out.header.colour = pick->colour;
    out.header.plainColour = pick->plainColour;
    out.header.tileValue = pick->tileValue;
    out.header.tileWeight = pick->tileWeight;
    out.header.greyAmount = pick->greyAmount;
    out.header.brightness = pick->brightness;
}

// Blends the tile's four grid points bilinearly for height, normal and tile weight, while the rest
// of the appearance is copied from `attributes` without any choice between neighbours.
void TerrainMesh::MakeInnerVertex(TerrainVertex& out, const TerrainCell& cell, int32_t x, int32_t z,
                                  const TerrainAttributes& attributes, float ox, float oz) const
{
    const double fx = double(ox);
    const double fz = double(oz);
    // In the order (x, z), (x + 1, z), (x + 1, z + 1), (x, z + 1), which samples and normals
    // share. The weights add up to 4, hence the divisions by 4 below. Offset (0.5, 0) gives 0.5,
    // 1.5, 1.5, 0.5, so heights 100, 200, 200, 100 become 700 / 4 = 175.
    const std::array<double, 4> weights {(1.0 - fx) * (1.0 - fz), (1.0 + fx) * (1.0 - fz), (1.0 + fx) * (1.0 + fz),
                                         (1.0 - fx) * (1.0 + fz)};
    std::array<CornerSample, 4> samples;
    if (x >= 0 && z >= 0 && x + 1 < m_offerSide && z + 1 < m_offerSide) {
        auto kept = [this](int32_t px, int32_t pz) {
            const CornerCandidates& point = m_offers[size_t(pz) * size_t(m_offerSide) + size_t(px)];
            return CornerSample {point.height, point.secondHeight, point.tileWeight};
        };
        samples = {SampleOf(&cell), kept(x + 1, z), kept(x + 1, z + 1), kept(x, z + 1)};
    } else {
        samples = {SampleOf(&cell), SampleOf(GetCell(x + 1, z)), SampleOf(GetCell(x + 1, z + 1)),
                   SampleOf(GetCell(x, z + 1))};
    }
    // Under water everywhere the tile reaches, the ground height is interpolated; once any
    // reached point stands at or above its water, every point takes the higher of the two.
    bool allBelow = true;
    for (size_t i = 0; i < 4; ++i) {
        // A point of weight 0 has no say, so a vertex on a tile's edge ignores the two points
        // opposite. A missing cell has 0 for both heights and so counts as standing at its water.
        if (weights[i] > 0.0 && samples[i].height >= samples[i].secondHeight)
            allBelow = false;
    }
    double height = 0.0;
    double weight = 0.0;
    for (size_t i = 0; i < 4; ++i) {
        int32_t h = allBelow ? samples[i].height : std::max(samples[i].height, samples[i].secondHeight);
        height += weights[i] * double(h);
        weight += weights[i] * double(samples[i].tileWeight);
    }

    // Maps the offset from [-1, 1] to [0, 1] of a tile: with tileSize 512, x = 2 and ox = 0.5 give
    // 0.75 * 512 + 2 * 512 = 1408.
    out.x = float((fx + 1.0) / 2.0 * double(tileSize) + double(x) * double(tileSize));
    out.y = float(height / 4.0);
    out.z = float((fz + 1.0) / 2.0 * double(tileSize) + double(z) * double(tileSize));
    const std::array<std::array<float, 3>, 4> normals {CornerNormal(x, z), CornerNormal(x + 1, z),
                                                       CornerNormal(x + 1, z + 1), CornerNormal(x, z + 1)};
    std::array<double, 3> normal {};
    for (size_t i = 0; i < 4; ++i) {
        for (size_t axis = 0; axis < 3; ++axis)
            normal[axis] += weights[i] * double(normals[i][axis]);
    }
    // The blend is not brought back to unit length, so it is shorter than 1 where the corner
    // normals differ.
    out.nx = float(normal[0] * 0.25);
    out.ny = float(normal[1] * 0.25);
    out.nz = float(normal[2] * 0.25);

    out.header.textureId = attributes.textureId;
    out.header.textureScale = attributes.textureScale;
    out.header.colour = attributes.colour;
    out.header.plainColour = attributes.plainColour;
    out.header.tileValue = attributes.tileValue;
    out.header.greyAmount = attributes.greyAmount;
    out.header.brightness = attributes.brightness;
    out.header.tileWeight = float(weight / 4.0);
}

// Each array is emptied once it has been handed to its buffer, so anything that needs the packed
// data on the CPU has to read it before this call.
void TerrainMesh::UploadBuffers()
{
    bool ok = true;
    const VertexAttributeSet& vertexFormat = TerrainVertexFormat();
    const VertexAttributeSet& extrasFormat = TerrainExtrasFormat();
    uint64_t vertexBytes = uint64_t(packedVertices.size()) * vertexFormat.Stride(0);
    if (vertexBytes != 0) {
        ok = vertexBuffer.CreateVertexBuffer(uint32_t(vertexBytes), packedVertices.data()) && ok;
        std::vector<PackedTerrainVertex>().swap(packedVertices);
    }
    uint64_t extrasBytes = uint64_t(vertexExtras.size()) * extrasFormat.Stride(0);
    if (extrasBytes != 0) {
        // The create call stands left of `&& ok`, so this buffer is still attempted after the
        // first one has failed.
        ok = extrasBuffer.CreateVertexBuffer(uint32_t(extrasBytes), vertexExtras.data()) && ok;
        std::vector<PackedTerrainPosition>().swap(vertexExtras);
    }
    vertexArray.Assign(&vertexFormat, &vertexBuffer);
    extrasArray.Assign(&extrasFormat, &extrasBuffer);
    if (!ok) {
        // One failure drops both buffers, even one that was made. The layouts are emptied before
        // the buffers they were assigned are released.
        renderPart.Release();
        vertexArray.Init();
        extrasArray.Init();
        vertexBuffer.Release();
        extrasBuffer.Release();
    }
}

}
