/*
 * Cuts a terrain tile into triangles by its shape number and tells which layer's record covers
 * each tile corner. A caller takes a processor from the calling thread's table; Emit then fills
 * that processor's one buffer with corner vertices and, for the cut shapes, inner vertices on or
 * inside the tile's edges. SelectCorner, SelectCorners and CornerSources answer the corner
 * question one at a time, four at once, or as a rule that holds for a shape and rotation. Emit
 * turns the pattern forwards by the cell's rotation and the corner queries undo that turn, so the
 * two sides must change together. Half and corner shapes write tile values into the caller's
 * layers, while fans work on copies.
 */
#include "models/terrain/TileShapes.h"

#include "models/terrain/TerrainCell.h"
#include "models/terrain/TerrainMesh.h"

namespace hvn {

// The order walks round the tile, so adding 1 to an index, modulo 4, is a quarter turn. The edge
// table below walks the same way, which lets one rotation number serve both.
const std::array<TileCorner, 4> kTileCorners {{{0, 0}, {0, 1}, {1, 1}, {1, 0}}};
// Offsets run from the tile centre in half tiles: E1 = {0, 1} is the point (0.5, 1) in tile
// fractions, midway between C1 (0, 1) and C2 (1, 1).
const std::array<TileOffset, 4> kTileEdges {{{-1.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 0.0f}, {0.0f, -1.0f}}};

namespace {

// Vertices a quad emits at most, and the other shapes.
constexpr size_t kQuadRoom = 6;
// Four triangles of three vertices, the most a half, corner or fan shape appends.
constexpr size_t kShapeRoom = 12;

// Carries an absent layer on as a null record, so callers need no null check before Draws or
// SelectAttributes.
const TerrainAttributes* HeaderOf(const TerrainCellLayer* layer)
{
    return layer != nullptr ? &layer->header : nullptr;
}

bool Draws(const TerrainAttributes* record)
{
    return record != nullptr && record->IsVisible();
}

// The attributes that the inner vertices of a tile take: the highest-priority visible layer
// that may override, else the default record.
const TerrainAttributes& CentreAttributes(const TerrainCellLayer* first, const TerrainCellLayer* second)
{
    // The default record heads the list so that there is a record to dereference even when both
    // layers are absent.
    return *SelectAttributes(false, {&DefaultTerrainAttributes(), HeaderOf(first), HeaderOf(second)});
}

// Corner k of tile (x, z) after rotating by r, in the piece's record, made in place in a slot
// the output has just grown by.
void Corner(TerrainVertex& vertex, const TerrainMesh& mesh, int32_t x, int32_t z, int32_t k,
            const TerrainAttributes& record)
{
    // The mask wraps the sum of corner and rotation, so callers pass k + r unreduced: corner 3 at
    // rotation 2 is 5, which becomes C1.
    const TileCorner& corner = kTileCorners[size_t(k & 3)];
    mesh.MakeCornerVertex(vertex, x + corner.x, z + corner.z, record);
}

// An inner vertex of a piece: the shared inner vertex's position and normal, with the centre's
// header when the piece's record may be overridden, else the record's own.
void Inner(TerrainVertex& vertex, const TerrainVertex& made, const TerrainAttributes& record)
{
    vertex = made;
    if (record.mayOverride == 0)
        vertex.header = record;
}

// Writes into the caller's layer record, and the change outlasts the Emit. It has to run before
// any vertex is made from the layer, or those vertices would carry the layer's previous tile
// values.
void CopyTileValues(const TerrainCell& cell, TerrainCellLayer* layer)
{
    if (layer == nullptr)
        return;
    layer->header.tileValue = cell.header.tileValue;
    layer->header.tileWeight = cell.header.tileWeight;
}

// Undoes the k + r of Emit: gives the corner's number in the unrotated pattern. Corner type 5 (C1)
// at rotation 3 gives (5 - 4 - 3) & 3 = 2, and Emit's corner 2 + 3 = 5 wraps back to C1. The mask
// also brings negative differences into 0..3.
int32_t RelativeCorner(int32_t cornerType, int32_t rotation)
{
    return (cornerType - kCornerTypeFirst - rotation) & 3;
}

}

void TileShapeProcessor::BeginOutput(size_t room)
{
    // Clearing keeps the capacity, so a processor allocates on its first Emit and reuses that
    // memory afterwards.
    m_output.clear();
    if (m_output.capacity() < room)
        m_output.reserve(room);
}

// The pointer goes into m_output and holds until the buffer next reallocates or is cleared. The
// room reserved by BeginOutput keeps it in place during one Emit; a shape that appended more than
// its room could move the buffer under an earlier pointer.
TerrainVertex* TileShapeProcessor::AppendTriangle()
{
    const size_t first = m_output.size();
    m_output.resize(first + 3);
    return m_output.data() + first;
}

// The cut runs from corner 1 + r to corner 3 + r, so an odd rotation swaps the diagonal: at r = 1
// the triangles are C1, C0, C2 and C0, C3, C2, split along C0-C2. This holds for shape 0 too,
// where both halves use the cell's header and the layers are ignored. All shapes list their
// vertices in the same turning direction; swapping two would flip a triangle's facing.
const std::vector<TerrainVertex>& QuadShape::Emit(TerrainCell& cell, TerrainCellLayer* first, TerrainCellLayer* second,
                                                  int32_t x, int32_t z, const TerrainMesh& mesh)
{
    BeginOutput(kQuadRoom);
    int32_t r = cell.rotation;
    auto triangles = [&](const TerrainAttributes* lower, const TerrainAttributes* upper) {
        if (Draws(lower))
            {
                TerrainVertex* t = AppendTriangle();
                Corner(t[0], mesh, x, z, 0 + r, *lower); Corner(t[1], mesh, x, z, 3 + r, *lower); Corner(t[2], mesh, x, z, 1 + r, *lower);
            }
        if (Draws(upper))
            {
                TerrainVertex* t = AppendTriangle();
                Corner(t[0], mesh, x, z, 3 + r, *upper); Corner(t[1], mesh, x, z, 2 + r, *upper); Corner(t[2], mesh, x, z, 1 + r, *upper);
            }
    };
    if (Shape() == 0)
        triangles(&cell.header, &cell.header);
    else
        triangles(HeaderOf(first), HeaderOf(second));
    return m_output;
}

// Relative corners 0 and 2 belong to one triangle each. Corners 1 and 3 lie on the diagonal and
// touch both, so there the layers compete through SelectAttributes.
const TerrainAttributes* QuadShape::SelectCorner(const TerrainCell& cell, const TerrainCellLayer* first,
                                                 const TerrainCellLayer* second, int32_t cornerType,
                                                 const TerrainMesh&) const
{
    if (Shape() == 0)
        return &cell.header;
    switch (RelativeCorner(cornerType, cell.rotation)) {
    case 0:
        return HeaderOf(first);
    case 2:
        return HeaderOf(second);
    default:
        return SelectAttributes(false, {HeaderOf(first), HeaderOf(second)});
    }
}

// Must mirror SelectCorner case by case. For shape 1 at rotation 1, C1 is relative corner 0 and
// gives First, C3 is relative corner 2 and gives Second, and C0 and C2 lie on the diagonal and
// give FirstOrSecond.
std::array<CornerSource, 4> QuadShape::CornerSources(int32_t rotation) const
{
    std::array<CornerSource, 4> sources {};
    for (int32_t k = 0; k < 4; ++k) {
        const int32_t relative = RelativeCorner(kCornerTypeFirst + k, rotation);
        sources[size_t(k)] = Shape() == 0    ? CornerSource::Cell
                             : relative == 0 ? CornerSource::First
                             : relative == 2 ? CornerSource::Second
                                             : CornerSource::FirstOrSecond;
    }
    return sources;
}

// The cut joins the midpoints of edges 1 + r and 3 + r. At r = 0 that is the line x = 0.5, with
// the first layer on the side of C0 and C1. Both halves share m1 and m2, so their positions agree
// along the cut; either half may be missing without affecting the other.
const std::vector<TerrainVertex>& HalfShape::Emit(TerrainCell& cell, TerrainCellLayer* first, TerrainCellLayer* second,
                                                  int32_t x, int32_t z, const TerrainMesh& mesh)
{
    BeginOutput(kShapeRoom);
    CopyTileValues(cell, first);
    CopyTileValues(cell, second);
    int32_t r = cell.rotation;
    // This refers to a layer's own header or to the default record, not to a copy, so the tile
    // values copied above are already in it when a layer is chosen.
    const TerrainAttributes& centre = CentreAttributes(first, second);
    TerrainVertex m1;
    TerrainVertex m2;
    const TileOffset& e1 = kTileEdges[size_t((1 + r) & 3)];
    const TileOffset& e3 = kTileEdges[size_t((3 + r) & 3)];
    mesh.MakeInnerVertex(m1, cell, x, z, centre, e1.x, e1.z);
    mesh.MakeInnerVertex(m2, cell, x, z, centre, e3.x, e3.z);
    if (first != nullptr && Draws(&first->header)) {
        const TerrainAttributes& record = first->header;
        {
            TerrainVertex* t = AppendTriangle();
            Inner(t[0], m1, record); Corner(t[1], mesh, x, z, 1 + r, record); Corner(t[2], mesh, x, z, 0 + r, record);
        }
        {
            TerrainVertex* t = AppendTriangle();
            Inner(t[0], m1, record); Corner(t[1], mesh, x, z, 0 + r, record); Inner(t[2], m2, record);
        }
    }
    if (second != nullptr && Draws(&second->header)) {
        const TerrainAttributes& record = second->header;
        {
            TerrainVertex* t = AppendTriangle();
            Inner(t[0], m1, record); Inner(t[1], m2, record); Corner(t[2], mesh, x, z, 3 + r, record);
        }
        {
            TerrainVertex* t = AppendTriangle();
            Inner(t[0], m1, record); Corner(t[1], mesh, x, z, 3 + r, record); Corner(t[2], mesh, x, z, 2 + r, record);
        }
    }
    return m_output;
}

// The cut crosses two edges and passes through no corner, so each corner has a single owner and no
// priority is compared. The result is null when the owning layer is absent, even if the other
// layer is there.
const TerrainAttributes* HalfShape::SelectCorner(const TerrainCell& cell, const TerrainCellLayer* first,
                                                 const TerrainCellLayer* second, int32_t cornerType,
                                                 const TerrainMesh&) const
{
    int32_t k = RelativeCorner(cornerType, cell.rotation);
    return k <= 1 ? HeaderOf(first) : HeaderOf(second);
}

// At rotation 1 the relative corners of C0..C3 are 3, 0, 1, 2, giving Second, First, First,
// Second.
std::array<CornerSource, 4> HalfShape::CornerSources(int32_t rotation) const
{
    std::array<CornerSource, 4> sources {};
    for (int32_t k = 0; k < 4; ++k)
        sources[size_t(k)] =
            RelativeCorner(kCornerTypeFirst + k, rotation) <= 1 ? CornerSource::First : CornerSource::Second;
    return sources;
}

// The cut joins the midpoints of the two edges that meet at corner 0 + r, taking an eighth of the
// tile. The remaining five-sided area is split into three triangles, two of them meeting along the
// line from m2 to corner 2 + r.
const std::vector<TerrainVertex>& CornerShape::Emit(TerrainCell& cell, TerrainCellLayer* first, TerrainCellLayer* second,
                                                    int32_t x, int32_t z, const TerrainMesh& mesh)
{
    BeginOutput(kShapeRoom);
    CopyTileValues(cell, first);
    CopyTileValues(cell, second);
    int32_t r = cell.rotation;
    const TerrainAttributes& centre = CentreAttributes(first, second);
    TerrainVertex m1;
    TerrainVertex m2;
    const TileOffset& e0 = kTileEdges[size_t((0 + r) & 3)];
    const TileOffset& e3 = kTileEdges[size_t((3 + r) & 3)];
    mesh.MakeInnerVertex(m1, cell, x, z, centre, e0.x, e0.z);
    mesh.MakeInnerVertex(m2, cell, x, z, centre, e3.x, e3.z);
    // Shapes 7 and 8 differ just in this swap; the geometry below is common to both. SelectCorner
    // and CornerSources make the same swap and must stay in step.
    const TerrainAttributes* cornerRecord = HeaderOf(m_cornerIsFirstLayer ? first : second);
    const TerrainAttributes* restRecord = HeaderOf(m_cornerIsFirstLayer ? second : first);
    if (Draws(cornerRecord)) {
        const TerrainAttributes& record = *cornerRecord;
        {
            TerrainVertex* t = AppendTriangle();
            Inner(t[0], m1, record); Corner(t[1], mesh, x, z, 0 + r, record); Inner(t[2], m2, record);
        }
    }
    if (Draws(restRecord)) {
        const TerrainAttributes& record = *restRecord;
        {
            TerrainVertex* t = AppendTriangle();
            Inner(t[0], m1, record); Corner(t[1], mesh, x, z, 2 + r, record); Corner(t[2], mesh, x, z, 1 + r, record);
        }
        {
            TerrainVertex* t = AppendTriangle();
            Inner(t[0], m1, record); Inner(t[1], m2, record); Corner(t[2], mesh, x, z, 2 + r, record);
        }
        {
            TerrainVertex* t = AppendTriangle();
            Inner(t[0], m2, record); Corner(t[1], mesh, x, z, 3 + r, record); Corner(t[2], mesh, x, z, 2 + r, record);
        }
    }
    return m_output;
}

// The cut passes between corners, so relative corner 0 takes the small triangle's layer and the
// other three take the rest, without comparing priorities.
const TerrainAttributes* CornerShape::SelectCorner(const TerrainCell& cell, const TerrainCellLayer* first,
                                                   const TerrainCellLayer* second, int32_t cornerType,
                                                   const TerrainMesh&) const
{
    const TerrainCellLayer* corner = m_cornerIsFirstLayer ? first : second;
    const TerrainCellLayer* rest = m_cornerIsFirstLayer ? second : first;
    return RelativeCorner(cornerType, cell.rotation) == 0 ? HeaderOf(corner) : HeaderOf(rest);
}

std::array<CornerSource, 4> CornerShape::CornerSources(int32_t rotation) const
{
    const CornerSource corner = m_cornerIsFirstLayer ? CornerSource::First : CornerSource::Second;
    const CornerSource rest = m_cornerIsFirstLayer ? CornerSource::Second : CornerSource::First;
    std::array<CornerSource, 4> sources {};
    for (int32_t k = 0; k < 4; ++k)
        sources[size_t(k)] = RelativeCorner(kCornerTypeFirst + k, rotation) == 0 ? corner : rest;
    return sources;
}

// Rotation enters twice, in which config entry each slot gets and in where the centre lies, while
// the slots' corners stay fixed. Both must turn the same way. For shape 2 at r = 1, the kNone
// entry moves from slot 2 to slot 1, the side C3-C2, and the centre moves from {0, 1} to {1, 0},
// the midpoint of that same side.
const std::vector<TerrainVertex>& FanShape::Emit(TerrainCell& cell, TerrainCellLayer* first, TerrainCellLayer* second,
                                                 int32_t x, int32_t z, const TerrainMesh& mesh)
{
    BeginOutput(kShapeRoom);
    int32_t r = cell.rotation & 3;
    // A config entry naming a missing layer gives an absent quadrant.
    auto build = [&](int32_t entry) {
        Quadrant quadrant;
        const TerrainCellLayer* source = entry == kSecondLayer ? second : entry == kFirstLayer ? first : nullptr;
        if (source == nullptr)
            return quadrant;
        // The quadrant is a copy, so the cell's tile values can be set without touching the
        // caller's layer. A field of TerrainAttributes reaches the fan's corner vertices only if
        // it is copied here.
        const TerrainAttributes& from = source->header;
        quadrant.header.textureId = from.textureId;
        quadrant.header.textureScale = from.textureScale;
        quadrant.header.colour = from.colour;
        quadrant.header.plainColour = from.plainColour;
        quadrant.header.mayOverride = from.mayOverride;
        quadrant.header.priority = from.priority;
        quadrant.header.greyAmount = from.greyAmount;
        quadrant.header.brightness = from.brightness;
        quadrant.header.tileValue = cell.header.tileValue;
        quadrant.header.tileWeight = cell.header.tileWeight;
        quadrant.present = true;
        return quadrant;
    };
    for (size_t slot = 0; slot < 4; ++slot)
        m_quadrants[slot] = build(m_config[(slot + size_t(r)) & 3]);

    // A quarter turn maps (x, z) to (z, -x), the same turn as adding 1 to a corner or edge index:
    // E0 {-1, 0} becomes {0, 1}, which is E1.
    float ox = m_centreOffset.x;
    float oz = m_centreOffset.z;
    switch (r) {
    case 1:
        ox = m_centreOffset.z;
        oz = -m_centreOffset.x;
        break;
    case 2:
        ox = -m_centreOffset.x;
        oz = -m_centreOffset.z;
        break;
    case 3:
        ox = -m_centreOffset.z;
        oz = m_centreOffset.x;
        break;
    default:
        break;
    }
    TerrainVertex centre;
    mesh.MakeInnerVertex(centre, cell, x, z, CentreAttributes(first, second), ox, oz);

    // The two corners of each slot's side, unrotated: the rotation lies in the slot assignment.
    static constexpr std::array<std::array<int32_t, 2>, 4> kSides {{{0, 3}, {3, 2}, {2, 1}, {1, 0}}};
    for (size_t slot = 0; slot < 4; ++slot) {
        const Quadrant& quadrant = m_quadrants[slot];
        // Fans test the low byte of plainColour directly: 0x11223300 leaves the slot empty,
        // 0x11223301 draws it.
        if (!quadrant.present || (quadrant.header.plainColour & 0xFFu) == 0)
            continue;
        const TerrainAttributes& record = quadrant.header;
        {
            TerrainVertex* t = AppendTriangle();
            Inner(t[0], centre, record); Corner(t[1], mesh, x, z, kSides[slot][0], record); Corner(t[2], mesh, x, z, kSides[slot][1], record);
        }
    }
    return m_output;
}

// Each corner is shared by two neighbouring slots, so their layers compete for it. The slots are
// fixed and the rotation is applied to the config index, as in Emit. An entry other than
// kFirstLayer, kNone included, counts as the second layer here, and SelectCorners and
// CornerSources follow the same rule.
const TerrainAttributes* FanShape::SelectCorner(const TerrainCell& cell, const TerrainCellLayer* first,
                                                const TerrainCellLayer* second, int32_t cornerType,
                                                const TerrainMesh&) const
{
    // The two fan slots touching each corner.
    static constexpr std::array<std::array<size_t, 2>, 4> kSlotsAtCorner {{{0, 3}, {2, 3}, {1, 2}, {0, 1}}};
    const auto& slots = kSlotsAtCorner[size_t((cornerType - kCornerTypeFirst) & 3)];
    size_t r = size_t(cell.rotation & 3);
    auto layerOf = [&](size_t slot) {
        return m_config[(slot + r) & 3] == kFirstLayer ? HeaderOf(first) : HeaderOf(second);
    };
    return SelectAttributes(false, {layerOf(slots[0]), layerOf(slots[1])});
}

namespace {

// Each shape's four corners through its own (final, so inlined) SelectCorner.
template <typename Shape>
void SelectEveryCorner(const Shape& shape, const TerrainCell& cell, const TerrainCellLayer* first,
                       const TerrainCellLayer* second, const TerrainMesh& mesh,
                       std::array<const TerrainAttributes*, 4>& out)
{
    // Naming the class in the call bypasses virtual dispatch.
    for (int32_t k = 0; k < 4; ++k)
        out[size_t(k)] = shape.Shape::SelectCorner(cell, first, second, kCornerTypeFirst + k, mesh);
}

}

void QuadShape::SelectCorners(const TerrainCell& cell, const TerrainCellLayer* first, const TerrainCellLayer* second,
                              const TerrainMesh& mesh, std::array<const TerrainAttributes*, 4>& out) const
{
    SelectEveryCorner(*this, cell, first, second, mesh, out);
}

void HalfShape::SelectCorners(const TerrainCell& cell, const TerrainCellLayer* first, const TerrainCellLayer* second,
                              const TerrainMesh& mesh, std::array<const TerrainAttributes*, 4>& out) const
{
    SelectEveryCorner(*this, cell, first, second, mesh, out);
}

void CornerShape::SelectCorners(const TerrainCell& cell, const TerrainCellLayer* first,
                                const TerrainCellLayer* second, const TerrainMesh& mesh,
                                std::array<const TerrainAttributes*, 4>& out) const
{
    SelectEveryCorner(*this, cell, first, second, mesh, out);
}

void FanShape::SelectCorners(const TerrainCell& cell, const TerrainCellLayer* first, const TerrainCellLayer* second,
                             const TerrainMesh&, std::array<const TerrainAttributes*, 4>& out) const
{
    // SelectCorner for each corner with the slots' layers found once: of the two slots touching
    // a corner, the second's record replaces the first's when it is visible and either the first
    // is absent or it may override with a higher priority.
    static constexpr std::array<std::array<size_t, 2>, 4> kSlotsAtCorner {{{0, 3}, {2, 3}, {1, 2}, {0, 1}}};
    const size_t r = size_t(cell.rotation & 3);
    std::array<const TerrainAttributes*, 4> layers;
    for (size_t slot = 0; slot < 4; ++slot)
        layers[slot] = m_config[(slot + r) & 3] == kFirstLayer ? HeaderOf(first) : HeaderOf(second);
    for (size_t k = 0; k < 4; ++k) {
        const TerrainAttributes* a = layers[kSlotsAtCorner[k][0]];
        const TerrainAttributes* b = layers[kSlotsAtCorner[k][1]];
        // Equal priorities keep a: with a at 3, a visible b that may override wins at 5 but not at
        // 3. An absent a yields to a visible b, while an invisible b never takes the corner. When
        // neither layer is there the result is null.
        const bool takes = b != nullptr && b->IsVisible()
                           && (a == nullptr || (b->mayOverride != 0 && b->priority > a->priority));
        out[k] = takes ? b : a;
    }
}

std::array<CornerSource, 4> FanShape::CornerSources(int32_t rotation) const
{
    // As SelectCorners: the two slots touching each corner, the second's layer taking the corner
    // from the first's where it wins.
    static constexpr std::array<std::array<size_t, 2>, 4> kSlotsAtCorner {{{0, 3}, {2, 3}, {1, 2}, {0, 1}}};
    const auto r = size_t(rotation & 3);
    auto layerOf = [&](size_t slot) {
        return m_config[(slot + r) & 3] == kFirstLayer ? CornerSource::First : CornerSource::Second;
    };
    std::array<CornerSource, 4> sources {};
    for (size_t k = 0; k < 4; ++k) {
        const CornerSource a = layerOf(kSlotsAtCorner[k][0]);
        const CornerSource b = layerOf(kSlotsAtCorner[k][1]);
        // The order named matters because a tie keeps the earlier record. Shape 2 at rotation 0
        // has the second layer in slot 0 and the first in slot 3, so C0 gives SecondOrFirst; C3
        // touches slots 0 and 1, both second, and gives plain Second.
        sources[k] = a == b                     ? a
                     : a == CornerSource::First ? CornerSource::FirstOrSecond
                                                : CornerSource::SecondOrFirst;
    }
    return sources;
}

// Get looks a processor up by its index here, so index and shape number must match. Shapes 2 and
// 4, 3 and 5, and 9 and 10 are pairs with the two layers exchanged.
TileShapeTable::TileShapeTable()
{
    using Config = std::array<int32_t, 4>;
    constexpr int32_t kS = FanShape::kSecondLayer;
    constexpr int32_t kF = FanShape::kFirstLayer;
    constexpr int32_t kN = FanShape::kNone;
    m_processors[0] = std::make_unique<QuadShape>(uint8_t(0));
    m_processors[1] = std::make_unique<QuadShape>(uint8_t(1));
    // With the centre on the midpoint of E1, the triangle of slot 2, between C2 and C1, would have
    // no area, hence the kNone entry in shapes 2 to 5.
    m_processors[2] = std::make_unique<FanShape>(uint8_t(2), Config {kS, kS, kN, kF}, TileOffset {0.0f, 1.0f});
    m_processors[3] = std::make_unique<FanShape>(uint8_t(3), Config {kS, kF, kN, kS}, TileOffset {0.0f, 1.0f});
    m_processors[4] = std::make_unique<FanShape>(uint8_t(4), Config {kF, kF, kN, kS}, TileOffset {0.0f, 1.0f});
    m_processors[5] = std::make_unique<FanShape>(uint8_t(5), Config {kF, kS, kN, kF}, TileOffset {0.0f, 1.0f});
    m_processors[6] = std::make_unique<HalfShape>(uint8_t(6));
    m_processors[7] = std::make_unique<CornerShape>(uint8_t(7), true);
    m_processors[8] = std::make_unique<CornerShape>(uint8_t(8), false);
    // The centre lies at (0.25, 0.75) in tile fractions, near C1. The two first-layer triangles on
    // the sides meeting at C1 cover an eighth of the tile each, leaving three quarters to the
    // second layer; shape 10 is the reverse.
    m_processors[9] = std::make_unique<FanShape>(uint8_t(9), Config {kS, kS, kF, kF}, TileOffset {-0.5f, 0.5f});
    m_processors[10] = std::make_unique<FanShape>(uint8_t(10), Config {kF, kF, kS, kS}, TileOffset {-0.5f, 0.5f});
    m_processors[11] = std::make_unique<FanShape>(uint8_t(11), Config {kF, kS, kS, kS}, TileOffset {0.0f, 0.0f});
}

TileShapeTable& GetTileShapeTable()
{
    // Emit writes to the processors' own buffers without a lock, so threads sharing one table
    // would overwrite each other's triangles.
    thread_local TileShapeTable threadTable;
    return threadTable;
}

}
