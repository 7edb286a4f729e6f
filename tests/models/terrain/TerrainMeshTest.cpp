/*
 * Checks single parts of the terrain mesh on a small grid with hand-worked numbers: cell lookup,
 * normals and heights, the choice of a grid point's attributes, and the upload to GL buffers. The
 * geometry tests change cells through GridMesh, whose mesh reads the same cell grid, and then ask
 * the mesh for one value or vertex. Kept corner offers are taken from the cells as they stand, so
 * that test fills its grid first. The upload tests need the fixture's GL context and work on
 * packed arrays filled directly, with no cells behind them. One of them swaps the context's
 * function table and puts it back before it checks the result.
 */
#include "TerrainGridFixtures.h"
#include "gl/MainContextFixture.h"
#include "gl/VertexAttributeSet.h"
#include "models/terrain/TerrainMesh.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace hvn::test {
namespace {

constexpr int32_t kGrid = 4;
// The tile side in mesh units: 64 / 4 = 16, shifted left by 9, gives 8192. A grid of 64 would give
// 512, so the 64-cell and 4-cell levels span the same length.
constexpr int32_t kTile = (64 / kGrid) << 9;

// A mesh of kGrid cells a side with a border cell around it, so both indices run from 0 to kGrid +
// 1. Each cell starts in use with shape 0, so a test has to spell out just the cells that differ.
struct GridMesh {
    GridMesh()
    {
        grids = EmptyLevelGrids(kGrid);
        mesh.gridSize = kGrid;
        mesh.tileSize = kTile;
        // The mesh shares the grid instead of copying it, so a cell changed through At after
        // construction is what the mesh reads next.
        mesh.cells = grids.cells;
        for (auto& row : *grids.cells) {
            for (TerrainCell& c : row) {
                c.inUse = 1;
                c.shapeProcessor = GetTileShapeTable().Get(0);
            }
        }
    }
    // Indexes without a range check, x first: a negative value turns into a huge size_t.
    // Out-of-range coordinates belong to mesh.GetCell, which answers null for them.
    TerrainCell& At(int32_t x, int32_t z) { return (*grids.cells)[size_t(x)][size_t(z)]; }

    TerrainLevelGrids grids;
    TerrainMesh mesh;
};

// With kGrid = 4 the grid has 6 rows and columns, so index 5 is the last one found and 6 is the
// first refused.
TEST(TerrainMeshTest, GetCellAnswersNullOutsideTheGrid)
{
    GridMesh g;
    struct Case {
        int32_t x;
        int32_t z;
        bool found;
    };
    const std::array<Case, 8> cases {{
        {-1, 0, false},
        {0, -1, false},
        {kGrid + 2, 0, false},
        {0, kGrid + 2, false},
        {0, 0, true},
        {kGrid + 1, kGrid + 1, true},
        {2, 3, true},
        {kGrid + 1, 0, true},
    }};
    for (const Case& test : cases) {
        TerrainCell* cell = g.mesh.GetCell(test.x, test.z);
        EXPECT_EQ(cell != nullptr, test.found) << test.x << ", " << test.z;
        if (cell != nullptr) {
            // Comparing addresses also fixes the index order: for (2, 3) a lookup with x and z
            // exchanged would find a cell, but the wrong one.
            EXPECT_EQ(cell, &g.At(test.x, test.z));
        }
    }
    // A mesh that was given no cell grid has to answer null as well, even for (0, 0).
    TerrainMesh empty;
    EXPECT_EQ(empty.GetCell(0, 0), nullptr);
}

// The expected normal is (height at x - 1 less height at x + 1, two tile sides, height at z - 1
// less height at z + 1), scaled to length 1. The point's own height plays no part.
TEST(TerrainMeshTest, CornerNormalsKeepTheSquaresEdgesFlat)
{
    GridMesh g;
    // A slope along x everywhere, and along z around (2, 2).
    for (int32_t x = 0; x <= kGrid + 1; ++x) {
        for (int32_t z = 0; z <= kGrid + 1; ++z)
            g.At(x, z).height = 100 * x;
    }
    // Raises (2, 1) from 200 to 500. At (2, 2) the z difference is then 500 - 200 = 300, while the
    // x difference stays 100 - 300 = -200.
    g.At(2, 1).height += 300;
    struct Case {
        int32_t x;
        int32_t z;
        double dx;
        double dz;
    };
    const std::array<Case, 6> cases {{
        {2, 2, -200.0, 300.0},
        {3, 3, -200.0, 0.0},
        // Grid lines 1 and N + 1 keep no slope across the border.
        {1, 3, 0.0, 0.0},
        {kGrid + 1, 3, 0.0, 0.0},
        {2, 1, -200.0, 0.0},
        // A neighbour that is not in use gives no slope.
        {3, 4, -200.0, 0.0},
    }};
    // Leaves the normal at (3, 3) itself unchanged, but gives (3, 4) a neighbour of height 800 on
    // one side. Without the rule for unused cells its z difference would be 800 - 300 = 500, so
    // the expected 0 really tests that rule.
    g.At(3, 3).height += 500;
    g.At(3, 5).inUse = 0;
    for (const Case& test : cases) {
        std::array<float, 3> n = g.mesh.CornerNormal(test.x, test.z);
        // The two neighbours lie two tiles apart, so the vertical part is 2 x 8192 = 16384
        // whatever the heights are.
        double dy = 2.0 * kTile;
        double length = std::sqrt(test.dx * test.dx + dy * dy + test.dz * test.dz);
        EXPECT_FLOAT_EQ(n[0], float(test.dx / length)) << test.x << ", " << test.z;
        EXPECT_FLOAT_EQ(n[1], float(dy / length)) << test.x << ", " << test.z;
        EXPECT_FLOAT_EQ(n[2], float(test.dz / length)) << test.x << ", " << test.z;
    }
}

// Offsets run from -1 to 1 across the tile, and each corner is weighted by its nearness. If a
// corner that has weight is not below its second height, every corner gives the higher of its two
// heights; otherwise the ground alone is interpolated. In the second case the third corner has 300
// for both, so the result is (900 + 900 + 300 + 900) / 4 = 750 instead of 250.
TEST(TerrainMeshTest, InnerVertexHeightsFollowTheWaterRule)
{
    struct Case {
        const char* what;
        std::array<int32_t, 4> heights;
        std::array<int32_t, 4> secondHeights;
        float ox;
        float oz;
        float y;
    };
    // Corners in the order (x, z), (x + 1, z), (x + 1, z + 1), (x, z + 1).
    const std::array<Case, 5> cases {{
        {"all below their water: ground interpolated", {100, 200, 300, 400}, {900, 900, 900, 900}, 0.0f, 0.0f, 250.0f},
        {"one at its water: all take the higher", {100, 200, 300, 400}, {900, 900, 300, 900}, 0.0f, 0.0f, 750.0f},
        {"the dry corner has no weight at the own corner", {100, 200, 300, 400}, {900, 900, 300, 900}, -1.0f, -1.0f,
         100.0f},
        {"no water: plain interpolation", {0, 400, 800, 400}, {0, 0, 0, 0}, 1.0f, 0.0f, 600.0f},
        {"edge midpoint", {0, 400, 800, 400}, {0, 0, 0, 0}, 0.0f, -1.0f, 200.0f},
    }};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        GridMesh g;
        // Goes round the tile in the same order as the heights of a case. Exchanging the last two
        // would put the weights of the edge cases on the wrong corners.
        const std::array<std::array<int32_t, 2>, 4> at {{{2, 2}, {3, 2}, {3, 3}, {2, 3}}};
        for (size_t i = 0; i < 4; ++i) {
            g.At(at[i][0], at[i][1]).height = test.heights[i];
            g.At(at[i][0], at[i][1]).secondHeight = test.secondHeights[i];
        }
        TerrainVertex v;
        g.mesh.MakeInnerVertex(v, g.At(2, 2), 2, 2, DefaultTerrainAttributes(), test.ox, test.oz);
        EXPECT_FLOAT_EQ(v.y, test.y);
        // Offset -1 is the tile's own grid line and 1 the next one: for tile 2, offset 0 gives 0.5
        // x 8192 + 16384 = 20480.
        EXPECT_FLOAT_EQ(v.x, (test.ox + 1.0f) / 2.0f * kTile + 2 * kTile);
        EXPECT_FLOAT_EQ(v.z, (test.oz + 1.0f) / 2.0f * kTile + 2 * kTile);
    }
}

// Both ways of making a vertex must meet at a shared grid point, or cracks would show between
// tiles that use different ones. Positions therefore have to be identical, while normals may
// differ by a few units in the last place.
TEST(TerrainMeshTest, InnerVertexAtTheOwnCornerEqualsTheGridPoint)
{
    GridMesh g;
    for (int32_t x = 0; x <= kGrid + 1; ++x) {
        for (int32_t z = 0; z <= kGrid + 1; ++z)
            g.At(x, z).height = 37 * x * x - 11 * z;
    }
    TerrainAttributes record;
    // Keeps the record passed in, so no neighbouring tile's attributes take its place.
    record.mayOverride = 0;
    TerrainVertex inner;
    TerrainVertex corner;
    g.mesh.MakeInnerVertex(inner, g.At(2, 3), 2, 3, record, -1.0f, -1.0f);
    g.mesh.MakeCornerVertex(corner, 2, 3, record);
    EXPECT_EQ(inner.x, corner.x);
    EXPECT_EQ(inner.y, corner.y);
    EXPECT_EQ(inner.z, corner.z);
    EXPECT_FLOAT_EQ(inner.nx, corner.nx);
    EXPECT_FLOAT_EQ(inner.ny, corner.ny);
    EXPECT_FLOAT_EQ(inner.nz, corner.nz);
}

// The neighbours of a tile on the grid's last row or column, or unused ones, count as height 0
// instead of being read past the grid.
TEST(TerrainMeshTest, MissingOrUnusedNeighboursCountAsHeightZero)
{
    GridMesh g;
    for (auto& row : *g.grids.cells) {
        for (TerrainCell& c : row)
            c.height = 800;
    }
    // Cell (3, 2) is a corner of tile (2, 2), so its 800 must drop out of the sum while the
    // divisor stays 4.
    g.At(3, 2).inUse = 0;
    TerrainVertex v;
    // Weights at the tile centre are 1 each: (800 + 0 + 800 + 800) / 4.
    g.mesh.MakeInnerVertex(v, g.At(2, 2), 2, 2, DefaultTerrainAttributes(), 0.0f, 0.0f);
    EXPECT_FLOAT_EQ(v.y, 600.0f);
    // Tile N + 1 has no cells beyond it: only its own corner counts.
    g.mesh.MakeInnerVertex(v, g.At(kGrid + 1, kGrid + 1), kGrid + 1, kGrid + 1, DefaultTerrainAttributes(), 0.0f, 0.0f);
    EXPECT_FLOAT_EQ(v.y, 200.0f);
}

// Selection starts from the record passed in and goes through the own tile, then the neighbours. A
// higher priority wins; a tie goes to the newcomer in the first comparison only. The steps below
// change the cells one after another, so each check depends on the changes before it.
TEST(TerrainMeshTest, CornerVertexTakesTheHighestPriorityOfTheFourTiles)
{
    GridMesh g;
    TerrainAttributes low;
    low.textureId = 1;
    low.colour = 0xFF;
    low.priority = 1;
    TerrainAttributes high = low;
    high.textureId = 2;
    high.priority = 5;
    TerrainAttributes equal = low;
    equal.textureId = 3;
    // Grid point (2, 2) is shared by tiles (2, 2), (1, 1), (2, 1) and (1, 2).
    g.At(2, 2).header = low;
    g.At(1, 2).header = high;
    g.At(2, 1).header = equal;
    TerrainVertex v;
    g.mesh.MakeCornerVertex(v, 2, 2, low);
    EXPECT_EQ(v.header.textureId, 2);
    // Without override the piece's own record stays.
    TerrainAttributes fixed = low;
    fixed.mayOverride = 0;
    g.mesh.MakeCornerVertex(v, 2, 2, fixed);
    EXPECT_EQ(v.header.textureId, 1);
    // Equal priorities: only the first comparison of the call prefers the later record.
    g.At(1, 2).header = TerrainAttributes();
    g.mesh.MakeCornerVertex(v, 2, 2, low);
    EXPECT_EQ(v.header.textureId, 1) << "the own tile's copy, not the equal neighbour";
    g.At(2, 2).header = TerrainAttributes();
    g.mesh.MakeCornerVertex(v, 2, 2, low);
    EXPECT_EQ(v.header.textureId, 1) << "an invisible own tile still takes the first comparison";
    // An unused own tile is skipped without using up the first comparison, unlike the invisible
    // one above. Tile (1, 1) then comes first and wins its tie at priority 1, giving texture 3.
    g.At(2, 2).inUse = 0;
    g.At(2, 1).header = TerrainAttributes();
    g.At(1, 1).header = equal;
    g.mesh.MakeCornerVertex(v, 2, 2, low);
    EXPECT_EQ(v.header.textureId, 3) << "without the own tile the first neighbour takes it";
}

// Corner vertices made from the offers kept for a build equal those the four tiles are asked for
// on every call: over a grid of every shape, rotation and layer set, with visible and invisible
// layers of mixed priorities, for every grid point and starting records of every priority.
TEST(TerrainMeshTest, KeptCornerOffersSelectAsTheTilesDo)
{
    GridMesh asked;
    GridMesh kept;
    uint32_t seed = 77;
    // A small generator with a fixed seed, so each run builds the same grid. The low 8 bits are
    // dropped because they repeat with short periods in a generator of this kind.
    auto next = [&seed](uint32_t range) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    auto layer = [&](int32_t id) {
        TerrainAttributes a;
        a.textureId = id;
        a.colour = next(4) == 0 ? 0x11223300u : 0x112233FFu;
        a.priority = int32_t(next(4));
        a.mayOverride = uint8_t(next(3) != 0);
        return a;
    };
    for (int32_t x = 0; x < kGrid + 2; ++x) {
        for (int32_t z = 0; z < kGrid + 2; ++z) {
            TerrainCell made;
            made.inUse = uint8_t(next(8) != 0);
            made.rotation = int32_t(next(4));
            made.shapeProcessor = next(10) == 0 ? nullptr : GetTileShapeTable().Get(int32_t(next(kTileShapeCount)));
            // Each id names its layer and cell, such as 223 for the first layer of (2, 3), so
            // equal texture ids mean that the same record was chosen.
            made.header = layer(100 + x * 10 + z);
            made.firstLayer.inUse = uint8_t(next(4) != 0);
            made.firstLayer.header = layer(200 + x * 10 + z);
            made.secondLayer.inUse = uint8_t(next(4) != 0);
            made.secondLayer.header = layer(300 + x * 10 + z);
            asked.At(x, z) = made;
            kept.At(x, z) = made;
        }
    }
    // Has to follow the filling of the grid, since the offers are made from the cells. The other
    // mesh gets no such call and keeps asking its tiles.
    kept.mesh.CacheCornerOffers();
    // Layers have priorities 0 to 3, so the starting record ranges from below them all to above
    // them all and meets a tie at each value between.
    for (int32_t priority = -1; priority <= 4; ++priority) {
        TerrainAttributes start;
        start.textureId = 1;
        start.colour = 0xFF;
        start.priority = priority;
        // Points on the outermost lines are included, where some of the four tiles lie outside the
        // grid.
        for (int32_t x = 0; x <= kGrid + 1; ++x) {
            for (int32_t z = 0; z <= kGrid + 1; ++z) {
                TerrainVertex fromTiles;
                TerrainVertex fromKept;
                asked.mesh.MakeCornerVertex(fromTiles, x, z, start);
                kept.mesh.MakeCornerVertex(fromKept, x, z, start);
                EXPECT_EQ(fromKept.header.textureId, fromTiles.header.textureId)
                    << "point " << x << ", " << z << ", priority " << priority;
                EXPECT_EQ(fromKept.header.colour, fromTiles.header.colour);
            }
        }
    }
}

class TerrainUploadTest : public MainContextFixture {
protected:
    // A mesh with a few packed vertices of distinct bytes.
    static void Fill(TerrainMesh& mesh, size_t count)
    {
        mesh.packedVertices.resize(count);
        mesh.vertexExtras.resize(count);
        for (size_t i = 0; i < count; ++i) {
            auto* bytes = reinterpret_cast<uint8_t*>(&mesh.packedVertices[i]);
            // Neighbouring vertices start 37 apart in value, so a wrong stride or a shifted upload
            // shows up in the bytes read back.
            for (size_t b = 0; b < sizeof(PackedTerrainVertex); ++b)
                bytes[b] = uint8_t(i * 37 + b);
            auto* extras = reinterpret_cast<uint8_t*>(&mesh.vertexExtras[i]);
            for (size_t b = 0; b < sizeof(PackedTerrainPosition); ++b)
                extras[b] = uint8_t(i * 11 + b * 3);
        }
    }
};

TEST_F(TerrainUploadTest, BuffersHoldTheArraysAndTheArraysAreFreed)
{
    TerrainMesh mesh;
    Fill(mesh, 7);
    mesh.renderPart.passMask = 0x23d;
    mesh.renderPart.passes[3].allowed.Set(7);
    // Copied before the upload, which empties the arrays.
    std::vector<uint8_t> vertices = BytesOf(mesh.packedVertices);
    std::vector<uint8_t> extras = BytesOf(mesh.vertexExtras);
    mesh.UploadBuffers();
    ASSERT_NE(mesh.vertexBuffer.Name(), 0u);
    ASSERT_NE(mesh.extrasBuffer.Name(), 0u);
    EXPECT_EQ(ReadBack(mesh.vertexBuffer.Name(), uint32_t(vertices.size())), vertices);
    EXPECT_EQ(ReadBack(mesh.extrasBuffer.Name(), uint32_t(extras.size())), extras);
    EXPECT_TRUE(mesh.packedVertices.empty());
    // A capacity of 0 means the memory itself was given back; clearing a vector would leave its
    // capacity as it was.
    EXPECT_EQ(mesh.packedVertices.capacity(), 0u);
    EXPECT_EQ(mesh.vertexExtras.capacity(), 0u);
    EXPECT_EQ(mesh.vertexArray.format, &TerrainVertexFormat());
    EXPECT_EQ(mesh.vertexArray.vertexBuffers[0], &mesh.vertexBuffer);
    EXPECT_EQ(mesh.extrasArray.format, &TerrainExtrasFormat());
    EXPECT_EQ(TerrainVertexFormat().Stride(0), 36u);
    EXPECT_EQ(TerrainExtrasFormat().Stride(0), 8u);
    // A successful upload leaves the render part alone, in contrast to a failed one.
    EXPECT_EQ(mesh.renderPart.passMask, 0x23du);
    EXPECT_TRUE(mesh.renderPart.passes[3].allowed.Has(7));
}

// Having nothing to draw is not treated as a failure: the layouts still get their formats, where a
// failed buffer leaves them null.
TEST_F(TerrainUploadTest, EmptyArraysMakeNoBuffersButBindTheFormats)
{
    TerrainMesh mesh;
    mesh.UploadBuffers();
    EXPECT_EQ(mesh.vertexBuffer.Name(), 0u);
    EXPECT_EQ(mesh.extrasBuffer.Name(), 0u);
    EXPECT_EQ(mesh.vertexArray.format, &TerrainVertexFormat());
    EXPECT_EQ(mesh.extrasArray.format, &TerrainExtrasFormat());
}

// The first buffer of a mesh gets a name from the driver, the second none.
void (*g_realGenBuffers)(int32_t, uint32_t*) = nullptr;
// Global because the GL table holds plain function pointers, which cannot carry state. The test
// sets it to 0 before use.
int32_t g_genCalls = 0;
void GenFirstNameOnly(int32_t count, uint32_t* names)
{
    if (g_genCalls++ == 0) {
        g_realGenBuffers(count, names);
        return;
    }
    // 0 is the name GL reserves for no buffer, so this is how a failed creation looks to the
    // caller.
    for (int32_t i = 0; i < count; ++i)
        names[i] = 0;
}

TEST_F(TerrainUploadTest, AFailedBufferLeavesNoBuffersAndEmptyLayouts)
{
    GlFunctions original = context->Gl();
    GlFunctions failing = original;
    g_realGenBuffers = original.GenBuffers;
    g_genCalls = 0;
    failing.GenBuffers = &GenFirstNameOnly;
    context->ReplaceGlFunctions(failing);
    TerrainMesh mesh;
    Fill(mesh, 3);
    mesh.renderPart.passMask = 0x23d;
    mesh.renderPart.passes[3].allowed.Set(7);
    // 70 does not fit in a single 64-bit word, so the emptiness check below covers more than the
    // low indices.
    mesh.renderPart.passes[9].allowed.Set(70);
    mesh.UploadBuffers();
    // Put back before the checks, so the mesh and the fixture are torn down with the real
    // functions.
    context->ReplaceGlFunctions(original);
    EXPECT_EQ(g_genCalls, 2);
    // The render part goes with the buffers: the mesh takes part in no pass.
    EXPECT_EQ(mesh.renderPart.passMask, 0u);
    for (const PassProgramSlot& slot : mesh.renderPart.passes)
        EXPECT_TRUE(slot.allowed.IsEmpty());
    // The first buffer did get a name, yet it ends at 0 too: a mesh keeps both buffers or neither.
    EXPECT_EQ(mesh.vertexBuffer.Name(), 0u);
    EXPECT_EQ(mesh.extrasBuffer.Name(), 0u);
    EXPECT_EQ(mesh.vertexArray.format, nullptr);
    EXPECT_EQ(mesh.vertexArray.vertexBuffers[0], nullptr);
    EXPECT_EQ(mesh.extrasArray.format, nullptr);
    EXPECT_EQ(mesh.extrasArray.tag, -1);
}

}
}
