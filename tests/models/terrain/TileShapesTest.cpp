#include "TerrainGridFixtures.h"
#include "models/terrain/TerrainMesh.h"
#include "models/terrain/TileShapes.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace hvn::test {
namespace {

constexpr int32_t kShapeGrid = 4;
constexpr int32_t kShapeTile = (64 / kShapeGrid) << 9;

TerrainAttributes Visible(int32_t textureId, int32_t priority = 0, uint8_t mayOverride = 1)
{
    TerrainAttributes a;
    a.textureId = textureId;
    a.colour = 0x80808000u | 0xFFu;
    a.plainColour = 0x40404000u | 0xFFu;
    a.priority = priority;
    a.mayOverride = mayOverride;
    return a;
}

// A mesh over a grid of plain cells in use at height 0, with one shaped tile at (2, 2).
struct ShapedTile {
    explicit ShapedTile(int32_t shape, int32_t rotation = 0)
    {
        grids = EmptyLevelGrids(kShapeGrid);
        mesh.gridSize = kShapeGrid;
        mesh.tileSize = kShapeTile;
        mesh.cells = grids.cells;
        for (auto& row : *grids.cells) {
            for (TerrainCell& c : row) {
                c.inUse = 1;
                c.shapeProcessor = GetTileShapeTable().Get(0);
            }
        }
        Cell().shapeProcessor = GetTileShapeTable().Get(shape);
        Cell().rotation = rotation;
    }
    TerrainCell& Cell() { return (*grids.cells)[2][2]; }
    void SetLayers(const TerrainAttributes* first, const TerrainAttributes* second)
    {
        Cell().firstLayer.inUse = first != nullptr;
        Cell().secondLayer.inUse = second != nullptr;
        if (first != nullptr)
            Cell().firstLayer.header = *first;
        if (second != nullptr)
            Cell().secondLayer.header = *second;
    }
    std::vector<TerrainVertex> Emit()
    {
        TerrainCell& c = Cell();
        return c.shapeProcessor->Emit(c, c.HasFirstLayer() ? &c.firstLayer : nullptr,
                                      c.HasSecondLayer() ? &c.secondLayer : nullptr, 2, 2, mesh);
    }
    const TerrainAttributes* Select(int32_t cornerType)
    {
        TerrainCell& c = Cell();
        return c.shapeProcessor->SelectCorner(c, c.HasFirstLayer() ? &c.firstLayer : nullptr,
                                              c.HasSecondLayer() ? &c.secondLayer : nullptr, cornerType, mesh);
    }

    TerrainLevelGrids grids;
    TerrainMesh mesh;
};

// The corner index (0..3 for C0..C3) a vertex of tile (2, 2) sits on, or -1 inside the tile.
int32_t CornerAt(const TerrainVertex& v)
{
    for (int32_t k = 0; k < 4; ++k) {
        if (v.x == float((2 + kTileCorners[size_t(k)].x) * kShapeTile) && v.z == float((2 + kTileCorners[size_t(k)].z) * kShapeTile))
            return k;
    }
    return -1;
}

TEST(TileShapesTest, TriangleCountsFollowShapeLayersAndVisibility)
{
    TerrainAttributes first = Visible(1);
    TerrainAttributes second = Visible(2);
    TerrainAttributes hidden = Visible(3);
    hidden.colour &= ~0xFFu;
    TerrainAttributes plainHidden = Visible(4);
    plainHidden.plainColour &= ~0xFFu;
    struct Case {
        const char* what;
        int32_t shape;
        bool headerVisible;
        const TerrainAttributes* first;
        const TerrainAttributes* second;
        size_t triangles;
    };
    const std::array<Case, 12> cases {{
        {"shape 0 visible header", 0, true, nullptr, nullptr, 2},
        {"shape 0 invisible header", 0, false, &first, &second, 0},
        {"shape 1 both layers", 1, true, &first, &second, 2},
        {"shape 1 second layer only", 1, true, nullptr, &second, 1},
        {"shape 1 invisible first", 1, true, &hidden, &second, 1},
        {"shape 6 both layers", 6, true, &first, &second, 4},
        {"shape 7 first layer only", 7, true, &first, nullptr, 1},
        {"shape 8 first layer only", 8, true, &first, nullptr, 3},
        {"shape 2 both layers", 2, true, &first, &second, 3},
        {"shape 11 both layers", 11, true, &first, &second, 4},
        // A fan slot naming a missing first layer is an absent slot.
        {"shape 11 second only", 11, true, nullptr, &second, 3},
        // Fan slots test the plain colour.
        {"shape 11 plain-invisible first", 11, true, &plainHidden, &second, 3},
    }};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        ShapedTile tile(test.shape);
        tile.Cell().header = Visible(9);
        if (!test.headerVisible)
            tile.Cell().header.colour &= ~0xFFu;
        tile.SetLayers(test.first, test.second);
        std::vector<TerrainVertex> out = tile.Emit();
        ASSERT_EQ(out.size() % 3, 0u);
        EXPECT_EQ(out.size() / 3, test.triangles);
    }
}

// A level build makes room for each tile by its processor's most triangles before the tile is
// cut: at every rotation, a tile with both layers and its own record visible must give exactly
// that many, and no choice of layers more.
TEST(TileShapesTest, MostTrianglesIsWhatAFullTileGivesAndBoundsEveryOther)
{
    TerrainAttributes first = Visible(1);
    TerrainAttributes second = Visible(2, 1);
    TerrainAttributes hidden = Visible(3);
    hidden.colour &= ~0xFFu;
    hidden.plainColour &= ~0xFFu;
    const std::array<std::array<const TerrainAttributes*, 2>, 5> layerChoices {{
        {&first, &second}, {&first, nullptr}, {nullptr, &second}, {&hidden, &second}, {nullptr, nullptr}}};
    for (int32_t shape = 0; shape < kTileShapeCount; ++shape) {
        for (int32_t rotation = 0; rotation < 4; ++rotation) {
            for (size_t choice = 0; choice < layerChoices.size(); ++choice) {
                SCOPED_TRACE(testing::Message() << "shape " << shape << " rotation " << rotation << " layers " << choice);
                ShapedTile tile(shape, rotation);
                tile.Cell().header = Visible(9);
                tile.SetLayers(layerChoices[choice][0], layerChoices[choice][1]);
                const size_t most = tile.Cell().shapeProcessor->MostTriangles();
                const std::vector<TerrainVertex> out = tile.Emit();
                ASSERT_EQ(out.size() % 3, 0u);
                if (choice == 0) {
                    EXPECT_EQ(out.size() / 3, most);
                } else {
                    EXPECT_LE(out.size() / 3, most);
                }
            }
        }
    }
}

// Shape 2's centre lies on the midpoint of a side, so the slot of that side draws nothing: slot
// 2 at rotation 0, slot 1 at rotation 1.
TEST(TileShapesTest, ShapeTwoLeavesOutTheFlatSlot)
{
    // Each slot's side by its two corners, unrotated.
    const std::array<std::set<int32_t>, 4> sides {{{0, 3}, {3, 2}, {2, 1}, {1, 0}}};
    struct Case {
        int32_t rotation;
        std::set<size_t> slots;
    };
    const std::array<Case, 4> cases {{{0, {0, 1, 3}}, {1, {0, 2, 3}}, {2, {1, 2, 3}}, {3, {0, 1, 2}}}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.rotation);
        ShapedTile tile(2, test.rotation);
        TerrainAttributes first = Visible(1);
        TerrainAttributes second = Visible(2);
        tile.SetLayers(&first, &second);
        std::vector<TerrainVertex> out = tile.Emit();
        std::set<size_t> drawn;
        for (size_t t = 0; t < out.size(); t += 3) {
            EXPECT_EQ(CornerAt(out[t]), -1) << "the fan's first vertex is its centre";
            std::set<int32_t> corners {CornerAt(out[t + 1]), CornerAt(out[t + 2])};
            for (size_t s = 0; s < 4; ++s) {
                if (corners == sides[s])
                    drawn.insert(s);
            }
        }
        EXPECT_EQ(drawn, test.slots);
    }
}

// The inner vertices of a tile take the centre selection: of two visible layers that may
// override, the higher priority, and on a tie the first; a layer that may not override keeps
// its own header and never becomes the centre.
TEST(TileShapesTest, InnerVerticesTakeTheCentreSelection)
{
    struct Case {
        const char* what;
        TerrainAttributes first;
        TerrainAttributes second;
        int32_t firstInner;
        int32_t secondInner;
    };
    const std::array<Case, 4> cases {{
        {"equal priorities keep the first", Visible(1, 2), Visible(2, 2), 1, 1},
        {"higher second wins", Visible(1, 1), Visible(2, 3), 2, 2},
        {"first may not override", Visible(1, 5, 0), Visible(2, 0), 1, 2},
        {"neither may override", Visible(1, 5, 0), Visible(2, 7, 0), 1, 2},
    }};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        ShapedTile tile(6);
        tile.SetLayers(&test.first, &test.second);
        std::vector<TerrainVertex> out = tile.Emit();
        ASSERT_EQ(out.size(), 12u);
        // The first two triangles are the first layer's, the last two the second's.
        for (size_t i = 0; i < out.size(); ++i) {
            if (CornerAt(out[i]) != -1)
                continue;
            EXPECT_EQ(out[i].header.textureId, i < 6 ? test.firstInner : test.secondInner) << i;
        }
    }
}

// For the shapes that give every corner to one layer, SelectCorner names the layer whose
// triangles meet that corner, at every rotation.
TEST(TileShapesTest, SelectCornerAgreesWithTheDrawnCorners)
{
    for (int32_t shape : {1, 6, 7, 8}) {
        for (int32_t rotation = 0; rotation < 4; ++rotation) {
            SCOPED_TRACE(testing::Message() << "shape " << shape << " rotation " << rotation);
            ShapedTile tile(shape, rotation);
            // Records that may not override keep their own colour at the corners.
            TerrainAttributes first = Visible(1, 0, 0);
            TerrainAttributes second = Visible(2, 0, 0);
            tile.SetLayers(&first, &second);
            std::vector<TerrainVertex> out = tile.Emit();
            std::array<std::set<int32_t>, 4> drawn;
            for (const TerrainVertex& v : out) {
                int32_t k = CornerAt(v);
                if (k >= 0)
                    drawn[size_t(k)].insert(v.header.textureId);
            }
            for (int32_t k = 0; k < 4; ++k) {
                const TerrainAttributes* selected = tile.Select(kCornerTypeFirst + k);
                ASSERT_NE(selected, nullptr);
                EXPECT_TRUE(drawn[size_t(k)].count(selected->textureId) == 1) << "corner " << k;
                if (shape != 1) {
                    EXPECT_EQ(drawn[size_t(k)].size(), 1u) << "corner " << k;
                }
            }
            if (shape == 7 || shape == 8) {
                // The corner triangle belongs to the first layer for shape 7, the second for 8.
                EXPECT_EQ(drawn[size_t(rotation)], std::set<int32_t>({shape == 7 ? 1 : 2}));
            }
        }
    }
}

// Layers missing, invisible, fixed or of equal, lower and higher priority.
struct LayerMix {
    const char* what;
    std::optional<TerrainAttributes> first;
    std::optional<TerrainAttributes> second;
};

std::array<LayerMix, 9> LayerMixes()
{
    TerrainAttributes hidden = Visible(3, 5);
    hidden.colour = 0x12345600u;
    return {{
        {"equal priorities", Visible(1, 1), Visible(2, 1)},
        {"second higher", Visible(1, 0), Visible(2, 2)},
        {"first higher", Visible(1, 2), Visible(2, 0)},
        {"second higher but fixed", Visible(1, 0), Visible(2, 2, 0)},
        {"second invisible", Visible(1, 0), hidden},
        {"first invisible", hidden, Visible(2, 0)},
        {"no first layer", std::nullopt, Visible(2, 0)},
        {"no second layer", Visible(1, 0), std::nullopt},
        {"no layers", std::nullopt, std::nullopt},
    }};
}

// The four corners asked at once name the same records as SelectCorner asked corner by corner,
// for every shape and rotation with layers missing, invisible, fixed or of equal, lower and
// higher priority.
TEST(TileShapesTest, SelectCornersAgreesWithSelectCornerAtEveryCorner)
{
    int32_t secondsPicked = 0;
    for (int32_t shape = 0; shape < kTileShapeCount; ++shape) {
        for (int32_t rotation = 0; rotation < 4; ++rotation) {
            for (const LayerMix& mix : LayerMixes()) {
                SCOPED_TRACE(testing::Message() << "shape " << shape << " rotation " << rotation << ", " << mix.what);
                ShapedTile tile(shape, rotation);
                tile.SetLayers(mix.first ? &*mix.first : nullptr, mix.second ? &*mix.second : nullptr);
                TerrainCell& c = tile.Cell();
                const TerrainCellLayer* first = c.HasFirstLayer() ? &c.firstLayer : nullptr;
                const TerrainCellLayer* second = c.HasSecondLayer() ? &c.secondLayer : nullptr;
                std::array<const TerrainAttributes*, 4> corners {};
                c.shapeProcessor->SelectCorners(c, first, second, tile.mesh, corners);
                for (int32_t k = 0; k < 4; ++k) {
                    EXPECT_EQ(corners[size_t(k)], tile.Select(kCornerTypeFirst + k)) << "corner " << k;
                    secondsPicked += corners[size_t(k)] == &c.secondLayer.header ? 1 : 0;
                }
            }
        }
    }
    // The mixes reach both layers' records.
    EXPECT_GT(secondsPicked, 100);
}

// The record a corner source names in the tile's cell.
const TerrainAttributes* ResolveCornerSource(CornerSource source, TerrainCell& c)
{
    const TerrainAttributes* first = c.HasFirstLayer() ? &c.firstLayer.header : nullptr;
    const TerrainAttributes* second = c.HasSecondLayer() ? &c.secondLayer.header : nullptr;
    switch (source) {
    case CornerSource::Cell:
        return &c.header;
    case CornerSource::First:
        return first;
    case CornerSource::Second:
        return second;
    case CornerSource::FirstOrSecond:
        return SelectAttributes(false, {first, second});
    case CornerSource::SecondOrFirst:
        return SelectAttributes(false, {second, first});
    }
    return nullptr;
}

// The corner sources of a shape and rotation, resolved in a cell, name the records SelectCorner
// gives there for every shape, every layer mix and rotations beyond 0..3 either way (only their
// two low bits count).
TEST(TileShapesTest, CornerSourcesNameTheRecordsSelectCornerGives)
{
    std::set<CornerSource> seen;
    for (int32_t shape = 0; shape < kTileShapeCount; ++shape) {
        for (int32_t rotation : {0, 1, 2, 3, 4, 7, -1, -6}) {
            const std::array<CornerSource, 4> sources = GetTileShapeTable().Get(shape)->CornerSources(rotation);
            seen.insert(sources.begin(), sources.end());
            for (const LayerMix& mix : LayerMixes()) {
                SCOPED_TRACE(testing::Message() << "shape " << shape << " rotation " << rotation << ", " << mix.what);
                ShapedTile tile(shape, rotation);
                tile.SetLayers(mix.first ? &*mix.first : nullptr, mix.second ? &*mix.second : nullptr);
                for (int32_t k = 0; k < 4; ++k) {
                    EXPECT_EQ(ResolveCornerSource(sources[size_t(k)], tile.Cell()), tile.Select(kCornerTypeFirst + k))
                        << "corner " << k;
                }
            }
        }
    }
    // Every kind of source is reached.
    EXPECT_EQ(seen.size(), 5u);
}

TEST(TileShapesTest, EachThreadHasItsOwnTable)
{
    TileShapeTable* mine = &GetTileShapeTable();
    TileShapeTable* other = nullptr;
    std::thread worker([&] { other = &GetTileShapeTable(); });
    worker.join();
    EXPECT_NE(mine, other);
    EXPECT_EQ(mine, &GetTileShapeTable());
    for (int32_t shape = 0; shape < kTileShapeCount; ++shape)
        EXPECT_EQ(mine->Get(shape)->Shape(), shape);
    EXPECT_EQ(mine->Get(12), nullptr);
    EXPECT_EQ(mine->Get(-1), nullptr);
}

}
}
