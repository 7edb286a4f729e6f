// The world map state: the tile-shape masks, the loading stages over Pending answers with the
// tile data and images the independent builder wrote, the view animation, flashes, the pointer
// mapping and the GPU images' lifetime.

#include "WorldMapTestSupport.h"

#include "core/PacketBuffer.h"
#include "ui/WorldMapState.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>

using namespace hvn;
using kiln_test::FakeWorldMapServices;

namespace {

std::string Fixture(const char* name) { return std::string(KILN_WORLD_MAP_AREA) + "/" + name; }

// The builder's area with its files, ready to load.
struct BuiltArea {
    // Decodes area 5 from its two group files and gives the services the same shared object, so a
    // test that changes services.areas[0] changes this area too. The location and element ids set
    // here are the ones the tile data refers to, and the loading tests expect their exact walls,
    // scenes and elements.
    BuiltArea()
    {
        area = kiln_test::DecodeArea(5, kiln_test::ReadWorldMapFile(Fixture("area-group0.bin")),
                                     kiln_test::ReadWorldMapFile(Fixture("area-group1.bin")));
        services.areas.push_back(area);
        services.tiles = kiln_test::ReadWorldMapFile(Fixture("tiles.bin"));
        services.detailFile = kiln_test::ReadWorldMapFile(Fixture("detail.bin"));
        services.overviewFile = kiln_test::ReadWorldMapFile(Fixture("overview.png"));
        services.locations[10] = { 0, -1, -1, 0, 0, 0, 1, 1 };       // grey wall
        services.locations[11] = { 1, 20, -1, 0, 0, 0, 1, 1 };       // red diagonal with element 20
        services.locations[12] = { 0, -1, 55, 1, 1, 1, 1, 1 };       // map scene 55, rotating
        services.locations[13] = { 0, 21, -1, 0, 0, 0, 1, 1 };       // shape 3: no wall; element 21
        services.elementDefinitions[20] = {};
        services.elementDefinitions[20].category = 4;
        services.elementDefinitions[21] = {};
        services.elementDefinitions[21].category = 4;
        services.player = { 0, 0, 0 };
    }
    FakeWorldMapServices services;
    SharedPtr<WorldMapArea> area;
};

// Draws a row-major mask as text, one group per row, so that a failed comparison shows the shape.
// It reads side * side entries without checking the span, so an empty mask must not be passed in
// with a positive side.
std::string Rows(std::span<const uint8_t> mask, int32_t side)
{
    std::string out;
    for (int32_t r = 0; r < side; ++r) {
        if (r > 0)
            out += ' ';
        for (int32_t c = 0; c < side; ++c)
            out += mask[size_t(r * side + c)] != 0 ? 'X' : 'o';
    }
    return out;
}

} // namespace

TEST(WorldMapMasks, ShapesRotationsAndSizes)
{
    struct Case {
        int32_t shape, rotation, side;
        const char* rows;
    };
    // Rows run from top to bottom. Shape 1 unrotated fills one more column per row, giving a
    // triangle in the lower left; shape 2 with rotation 3 leaves the upper half clear and then
    // grows by two columns per row. At side 1 both shapes tried fill the single pixel.
    const Case cases[] = {
        { 1, 0, 8, "Xooooooo XXoooooo XXXooooo XXXXoooo XXXXXooo XXXXXXoo XXXXXXXo XXXXXXXX" },
        { 2, 3, 8, "oooooooo oooooooo oooooooo oooooooo XXoooooo XXXXoooo XXXXXXoo XXXXXXXX" },
        { 7, 2, 4, "ooXX oooX oooo oooo" },
        { 8, 3, 4, "XXXX XXXX XXXX XXXo" },
        { 3, 1, 2, "oo XX" },
        { 6, 0, 2, "XX XX" },
        { 5, 2, 1, "X" },
        { 7, 0, 1, "X" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(Rows(WorldMapShapeMasks::Mask(c.shape, c.rotation, c.side), c.side), c.rows)
            << c.shape << "/" << c.rotation << "/" << c.side;
    // Shapes 0 and 9 and a side of 3 have no mask. They answer with an empty span, which a caller
    // must test for before indexing.
    EXPECT_TRUE(WorldMapShapeMasks::Mask(0, 0, 8).empty());
    EXPECT_TRUE(WorldMapShapeMasks::Mask(9, 0, 8).empty());
    EXPECT_TRUE(WorldMapShapeMasks::Mask(1, 0, 3).empty());
}

TEST(WorldMapZoom, ScalesOfTheAreaZoom)
{
    // The scale is 0.08 per zoom unit, held between 2 and 16: 100 gives 8 and 199 gives 15.92,
    // while 0 is raised to 2 and 500 is cut to 16.
    EXPECT_EQ(WorldMapZoom::ScaleOf(0), 2.0f);
    EXPECT_EQ(WorldMapZoom::ScaleOf(25), 2.0f);
    EXPECT_EQ(WorldMapZoom::ScaleOf(100), 8.0f);
    EXPECT_FLOAT_EQ(WorldMapZoom::ScaleOf(199), 15.92f);
    EXPECT_EQ(WorldMapZoom::ScaleOf(200), 16.0f);
    EXPECT_EQ(WorldMapZoom::ScaleOf(500), 16.0f);
}

TEST(WorldMapZoom, ReadBackMatchesTheSinglePrecisionModel)
{
    std::ifstream in(Fixture("zoom.txt"));
    int32_t zoom = 0, readBack = 0;
    uint32_t bits = 0;
    int32_t lines = 0;
    while (in >> zoom >> bits >> readBack) {
        const float scale = WorldMapZoom::ScaleOf(zoom);
        uint32_t ours = 0;
        // The comparison is on the bit pattern, so a result that differs only in the last place of
        // the float still fails.
        std::memcpy(&ours, &scale, 4);
        EXPECT_EQ(ours, bits) << zoom;
        EXPECT_EQ(WorldMapZoom::ZoomOf(scale), readBack) << zoom;
        ++lines;
    }
    // Without this count a fixture that is absent or stops parsing early would run few or no
    // comparisons and still pass.
    EXPECT_EQ(lines, 521);
    // The round trip does not restore every zoom: 111 comes back as 110, while 112 survives. Code
    // that stores a zoom read back from the scale can therefore see it shift by one.
    EXPECT_EQ(WorldMapZoom::ZoomOf(WorldMapZoom::ScaleOf(111)), 110);
    EXPECT_EQ(WorldMapZoom::ZoomOf(WorldMapZoom::ScaleOf(112)), 112);
}

TEST(WorldMapState, GeometryOfTheBounds)
{
    struct Case {
        int32_t x, width;
        int32_t origin, size;
    };
    // Whole squares from the one holding the near edge to the one holding the far edge.
    const Case cases[] = { { 100, 50, 64, 128 }, { 64, 63, 64, 64 }, { 64, 64, 64, 128 }, { 0, 0, 0, 64 } };
    for (const Case& c : cases) {
        FakeWorldMapServices services;
        services.areas.push_back(kiln_test::MakeArea(1, c.x, c.x, c.width, c.width, 1000, 1000));
        WorldMapState state(services, nullptr);
        state.SelectArea(1);
        // The geometry is set by the time stage 2 is reached, so two steps are enough and no tile
        // data has to be present.
        state.LoadStep();
        state.LoadStep();
        ASSERT_EQ(state.loadStage, 2);
        // The far edge is x + width and counts as part of the area. From 100 with width 50 it is
        // 150, in the square starting at 128, so the span is 64 to 191 and the size 128. From 64,
        // width 63 ends at 127 and stays in one square, but width 64 touches 128 and takes in a
        // second.
        EXPECT_EQ(state.originX, c.origin) << c.x << "+" << c.width;
        EXPECT_EQ(state.areaWidth, c.size) << c.x << "+" << c.width;
        EXPECT_EQ(state.originZ, c.origin);
        EXPECT_EQ(state.cellsX, c.size / 8);
    }
}

TEST(WorldMapState, HugeBoundsAreLimitedToTheTileRange)
{
    FakeWorldMapServices services;
    auto area = kiln_test::MakeArea(1, 0, 0, 64, 64, 0, 0);
    area->secondMappingBounds = { -5000000, 16000, 2000000000, 2000000000 };
    services.areas.push_back(area);
    WorldMapState state(services, nullptr);
    state.SelectArea(1);
    // Bounds of two thousand million tiles must not turn into as many loading steps or cells; the
    // limit is applied before the grid is laid out.
    EXPECT_LT(kiln_test::LoadToReady(state), 100);
    EXPECT_EQ(state.originX, 0);
    EXPECT_EQ(state.areaWidth, 16384);
    EXPECT_EQ(state.originZ, 16000 & ~63);
    // The last tile is 16383, whose square starts at 16320. With the origin at 16000 that makes
    // 16320 - 16000 + 64 = 384 tiles.
    EXPECT_EQ(state.areaHeight, (16383 & ~63) - (16000 & ~63) + 64);
}

TEST(WorldMapState, ZoomAndCentreOfTheArea)
{
    struct Case {
        int32_t zoom;
        float scale;
    };
    for (const Case& c : { Case { 25, 2.0f }, Case { 100, 8.0f }, Case { 199, 15.92f }, Case { 200, 16.0f } }) {
        FakeWorldMapServices services;
        services.areas.push_back(kiln_test::MakeArea(1, 0, 0, 128, 128, 3200, 3200, c.zoom));
        services.hasPlayer = false;
        WorldMapState state(services, nullptr);
        state.SelectArea(1);
        state.LoadStep();
        state.LoadStep();
        EXPECT_FLOAT_EQ(state.scale, c.scale) << c.zoom;
        // Both values are set together, so a freshly loaded map does not begin with a zoom
        // animation.
        EXPECT_EQ(state.targetScale, state.scale);
        // Without the player on the area the default position (its middle) is the centre.
        EXPECT_EQ(state.centreX, 64);
        EXPECT_EQ(state.centreZ, 64);
    }
}

TEST(WorldMapState, CentreOnThePlayerOrAPendingJump)
{
    FakeWorldMapServices services;
    services.areas.push_back(kiln_test::MakeArea(1, 0, 0, 128, 128, 3200, 3200));
    services.player = { 0, 3210, 3220 };
    WorldMapState state(services, nullptr);
    state.SelectArea(1);
    state.LoadStep();
    state.LoadStep();
    // The area's section puts tile 0 at world 3200, so the player at world (3210, 3220) stands on
    // tile (10, 20).
    EXPECT_EQ(state.playerX, 10);
    EXPECT_EQ(state.centreX, 10);
    EXPECT_EQ(state.centreZ, 20);

    // A pending jump wins once, then is cleared.
    state.Reset(false);
    // Reset(false) keeps the selected area, so the steps below load it again without another
    // SelectArea. The jump is given in world coordinates: 3300 - 3200 = 100 and 3250 - 3200 = 50.
    state.pendingJump = true;
    state.pendingJumpX = 3300;
    state.pendingJumpZ = 3250;
    state.LoadStep();
    state.LoadStep();
    EXPECT_EQ(state.centreX, 100);
    EXPECT_EQ(state.centreZ, 50);
    EXPECT_EQ(state.targetCentreX, 100);
    EXPECT_FALSE(state.pendingJump);
    EXPECT_EQ(state.pendingJumpX, -1);
    state.Reset(false);
    state.LoadStep();
    state.LoadStep();
    // The jump was used up by the previous load, so this one centres on the player again.
    EXPECT_EQ(state.centreX, 10);
}

TEST(WorldMapState, TileRecords)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t consumed;
        std::vector<std::pair<int32_t, int32_t>> objects; // level, id
    };
    // The trailing 0xAA bytes belong to no record; together with the consumed count they catch a
    // decoder that reads too far. In the first case an id takes two bytes (0x00 0x0a is 10), or
    // four when the top bit is set, which is then dropped: 0x80 0x01 0x00 0x00 is 0x10000.
    const Case cases[] = {
        { "one level with entries", { 0x11, 5, 2, 0x00, 0x0a, 0x40, 0x80, 0x01, 0x00, 0x00, 0x03 }, 11, { { 0, 10 }, { 0, 0x10000 } } },
        { "two levels", { 0x13, 0x85, 0x01, 1, 0x00, 0x07, 0x00, 0x09, 1, 0x00, 0x08, 0x02 }, 12, { { 0, 7 }, { 1, 8 } } },
        { "extra values", { 0x19, 4, 0x41, 9, 1, 0x00, 0x0c, 0x00 }, 8, { { 0, 12 } } },
        { "empty with an end flag", { 0xF8, 0xAA }, 1, {} },
        { "a smart then a signed smart", { 0xFE, 0x05, 0x40, 0xAA }, 3, {} },
        { "a signed smart", { 0x02, 0x80, 0x01, 0xAA }, 3, {} },
        { "nothing", { 0x00, 0xAA }, 1, {} },
    };
    for (const Case& c : cases) {
        FakeWorldMapServices services;
        WorldMapState state(services, nullptr);
        // The size is set by hand because no loading step runs here, and DecodeTile keeps objects
        // only for tiles inside it.
        state.areaWidth = state.areaHeight = 64;
        PacketBuffer in = PacketBuffer::View(c.bytes.data(), c.bytes.size());
        EXPECT_TRUE(state.DecodeTile(in, 3, 4)) << c.name;
        EXPECT_EQ(c.bytes.size() - in.Remaining(), c.consumed) << c.name;
        std::vector<std::pair<int32_t, int32_t>> got;
        for (const WorldMapObject& o : state.objects) {
            got.emplace_back(o.level, o.locationId);
            EXPECT_EQ(o.x, 3);
            EXPECT_EQ(o.z, 4);
        }
        EXPECT_EQ(got, c.objects) << c.name;
    }
    // Outside the area the record is read and its objects dropped; a cut record fails.
    FakeWorldMapServices services;
    WorldMapState state(services, nullptr);
    state.areaWidth = state.areaHeight = 64;
    const uint8_t one[] = { 0x11, 5, 1, 0x00, 0x0a, 0x40 };
    PacketBuffer outside = PacketBuffer::View(one, sizeof one);
    // Column 64 is the first one past a 64-tile area. The record must still be read in full, since
    // the next record in a stream starts where this one ends.
    EXPECT_TRUE(state.DecodeTile(outside, 64, 0));
    EXPECT_TRUE(state.objects.empty());
    // Four bytes end halfway through the object's id. The decoder reports failure and adds no
    // partly read object.
    PacketBuffer cut = PacketBuffer::View(one, 4);
    EXPECT_FALSE(state.DecodeTile(cut, 1, 1));
    EXPECT_TRUE(state.objects.empty());
}

TEST(WorldMapState, LoadsTheBuiltAreaOverPendingAnswers)
{
    BuiltArea b;
    ASSERT_TRUE(b.area);
    // Each kind of answer is held back for a few polls, so a stage that needs it has to be entered
    // again without losing or repeating its earlier work.
    b.services.indexPending = 2;
    b.services.definitionsPending = 2;
    b.services.tilesPending = 3;
    b.services.locationPending = 2;
    b.services.fontsPending = 3;
    b.services.imagesPending = 2;
    // This has to be set before the area is selected, because mainArea is already decided when
    // SelectArea returns.
    b.services.settings.mainAreaId = 5;
    WorldMapState state(b.services, nullptr);
    state.SelectArea(5);
    EXPECT_TRUE(state.mainArea);

    std::vector<int32_t> stages;
    // The limit of 60 turns a load that never finishes into a failed assertion instead of an
    // endless loop.
    for (int32_t i = 0; i < 60 && state.loadStage < 8; ++i) {
        const int32_t before = state.loadStage;
        state.LoadStep();
        EXPECT_LE(state.loadStage - before, 1) << "one stage per step";
        stages.push_back(state.loadStage);
    }
    ASSERT_EQ(state.loadStage, 8);
    EXPECT_EQ(state.Progress(), 100);
    // Eight stages at no more than one per step need at least eight steps; a longer list shows
    // that some steps left the stage where it was.
    EXPECT_GT(stages.size(), 8u) << "Pending answers hold stages back";
    EXPECT_EQ(b.services.tileFetches, 1);

    // The name hash of "kiln map", signed bytes, 32-bit wrap.
    int32_t h = 0;
    // The multiplication is done unsigned because signed overflow is undefined in C++; the cast
    // back gives the wrapped 32-bit value.
    for (char c : std::string("kiln map"))
        h = int32_t(uint32_t(h) * 31 + uint32_t(int32_t(int8_t(c))));
    EXPECT_EQ(b.services.askedHash, h);

    EXPECT_EQ(state.originX, 64);
    EXPECT_EQ(state.originZ, 64);
    EXPECT_EQ(state.areaWidth, 192);
    EXPECT_EQ(state.areaHeight, 128);

    // Chunks: the whole square (1, 1) is area square (0, 0); columns 0..3 full, 4..7 rows 0..3.
    auto chunk = [&](int32_t cx, int32_t cz) { return state.chunkGrid[size_t(cz * state.cellsX + cx)]; };
    // The grid is row-major with 192 / 8 = 24 cells per row, so chunk (9, 2) is entry 2 * 24 + 9 =
    // 57. The pair (4, 3) and (4, 4) checks both sides of the edge of the partly filled columns.
    EXPECT_EQ(chunk(0, 7), 1);
    EXPECT_EQ(chunk(0, 0), 1);
    EXPECT_EQ(chunk(5, 0), 1);
    EXPECT_EQ(chunk(4, 3), 1);
    EXPECT_EQ(chunk(4, 4), 0);
    // The chunk record (square (2, 1), chunk (1, 2)) is area chunk (9, 2).
    EXPECT_EQ(chunk(9, 2), 1);
    EXPECT_EQ(chunk(9, 3), 0);
    // Empty squares: no chunk in the square or the ring of cells around it. Chunk (9, 2) keeps
    // square (1, 0); row 7 of columns 0..3 keeps square (0, 1) through its ring.
    ASSERT_EQ(state.emptySquaresAcross, 3);
    // Entries go along x first, three per row, and 1 means empty. Square (1, 1) is empty although
    // chunk (9, 2) lies in the same column of squares, because row 2 is far outside its ring,
    // which starts at row 7.
    EXPECT_EQ(state.emptySquares, (std::vector<uint8_t> { 0, 0, 1, 0, 1, 1 }));

    // Walls: location 10 at tile (3, 5) shape 0 rotation 1 is the north side, grey; location 11
    // shape 9 rotation 1 runs from the south-east to the north-west corner, red.
    const auto& lines = state.LineCell(0);
    ASSERT_EQ(lines.size(), 2u);
    // Ends are fractions of the 8-tile cell: the north side of tile (3, 5) runs from x 3 to 4 at z
    // 6. Eighths are exact in a float, so plain equality works.
    EXPECT_EQ(lines[0], (WorldMapWallLine { 3 / 8.0f, 6 / 8.0f, 4 / 8.0f, 6 / 8.0f, WorldMapState::kGreyWall }));
    EXPECT_EQ(lines[1], (WorldMapWallLine { 4 / 8.0f, 5 / 8.0f, 3 / 8.0f, 6 / 8.0f, WorldMapState::kRedWall }));
    // Location 13 (shape 3, in the same cell) and the map scene make no lines.
    const int32_t sceneCell = (30 / 8) * state.cellsX + 20 / 8;
    EXPECT_TRUE(state.LineCell(sceneCell).empty());
    // The scene is at tile (20, 30), so its cell is column 2, row 3, entry 3 * 24 + 2 = 74. Its
    // stored position is relative to that cell: 20 - 16 = 4 and 30 - 24 = 6.
    ASSERT_EQ(state.spriteCells[size_t(sceneCell)].size(), 1u);
    const WorldMapSceneRecord& scene = state.spriteCells[size_t(sceneCell)][0];
    EXPECT_EQ(scene.mapSceneId, 55);
    EXPECT_EQ(scene.level, 1);
    EXPECT_EQ(scene.x, 4);
    EXPECT_EQ(scene.z, 6);
    EXPECT_EQ(scene.rotation, 1); // (shape byte 2 >> 6) + offset 1
    EXPECT_EQ(b.services.requestedScenes, std::vector<int32_t> { 55 });

    // Elements: 20 from location 11 at (3, 5), 21 from location 13 at (7, 7).
    ASSERT_EQ(state.elements.size(), 2u);
    EXPECT_EQ(state.elements[0].elementId, 20);
    EXPECT_EQ(state.elements[0].tileX, 3);
    EXPECT_EQ(state.elements[0].tileZ, 5);
    EXPECT_EQ(state.elements[1].elementId, 21);
    // Decoded objects are only a work list; once loading has turned them into lines, scenes and
    // elements, none may be left over.
    EXPECT_TRUE(state.objects.empty());

    // Images: the overview became a texture; the detail image is the area's size with its
    // in-area overlays in their squares.
    EXPECT_TRUE(state.overview);
    EXPECT_EQ(state.imageWidth, 192);
    EXPECT_EQ(state.imageHeight, 128);
    // One list per square in the same order as emptySquares, 3 x 2 of them, so entry 4 belongs to
    // square (1, 1).
    ASSERT_EQ(state.overlays.size(), 6u);
    EXPECT_EQ(state.overlays[0].size(), 1u);
    EXPECT_EQ(state.overlays[1].size(), 2u);
    EXPECT_EQ(state.overlays[4].size(), 1u);
    EXPECT_EQ(state.overlays[0][0].x, 10);
    EXPECT_EQ(state.overlays[0][0].z, 20);
}

TEST(WorldMapState, SquareTexturesEqualTheReference)
{
    BuiltArea b;
    WorldMapState state(b.services, nullptr);
    state.SelectArea(5);
    kiln_test::LoadToReady(state);
    ASSERT_EQ(state.loadStage, 8);
    struct Case {
        float scale;
        int32_t resolution;
    };
    // The scales are picked so that each of the five texture resolutions is built once for every
    // square compared.
    for (const Case& c : { Case { 2.9f, 32 }, Case { 3.0f, 64 }, Case { 4.5f, 128 }, Case { 8.0f, 256 }, Case { 9.0f, 512 } }) {
        ASSERT_EQ(WorldMapState::ResolutionFor(c.scale), c.resolution) << c.scale;
        for (auto [sx, sz] : { std::pair { 0, 0 }, std::pair { 1, 0 }, std::pair { 1, 1 } }) {
            std::ostringstream name;
            name << "square-" << c.resolution << "-" << sx << "-" << sz << ".rgba";
            const std::vector<uint8_t> expected = kiln_test::ReadWorldMapFile(Fixture(name.str().c_str()));
            // This and the next size check must stop the test, because the loop below indexes both
            // buffers on the strength of them.
            ASSERT_EQ(expected.size(), size_t(c.resolution * c.resolution * 4)) << name.str();
            const std::vector<uint32_t> pixels = state.BuildSquarePixels(sx, sz, c.resolution);
            ASSERT_EQ(pixels.size() * 4, expected.size());
            size_t mismatches = 0;
            for (size_t i = 0; i < pixels.size(); ++i) {
                // A pixel is packed with red in the top byte and alpha in the lowest, so file
                // bytes 11 22 33 44 compare as 0x11223344. Building the value by shifts keeps the
                // check independent of the machine's byte order.
                const uint32_t want = uint32_t(expected[i * 4]) << 24 | uint32_t(expected[i * 4 + 1]) << 16
                                      | uint32_t(expected[i * 4 + 2]) << 8 | expected[i * 4 + 3];
                // The count goes up only when a pixel differs, since the left side is tested
                // first. The first three are printed in full and the rest only counted, which
                // keeps a wholly wrong texture from flooding the output.
                if (pixels[i] != want && mismatches++ < 3)
                    ADD_FAILURE() << name.str() << " pixel " << i << ": " << std::hex << pixels[i] << " != " << want;
            }
            EXPECT_EQ(mismatches, 0u) << name.str();
        }
    }
    // Squares outside the detail image build nothing.
    EXPECT_TRUE(state.BuildSquarePixels(3, 0, 64).empty());
    // The image is 192 x 128, so valid squares are 0 to 2 across and 0 to 1 up; row 2 is the first
    // one outside.
    EXPECT_TRUE(state.BuildSquarePixels(0, 2, 64).empty());
    EXPECT_TRUE(state.BuildSquarePixels(-1, 0, 64).empty());
}

TEST(WorldMapState, BadImagesAndCutTileDataStillComplete)
{
    struct Case {
        const char* name;
        std::function<void(FakeWorldMapServices&)> spoil;
        int32_t width;
        size_t elements;
    };
    // A detail image that cannot be used leaves the width at 0 but does not touch the elements,
    // which come from the tile data. Cut tile data does the reverse: the image stays, and the
    // elements decoded before the cut are kept. In both directions loading must still reach the
    // last stage.
    const Case cases[] = {
        { "corrupt PNG", [](FakeWorldMapServices& s) { s.detailFile[20] ^= 0xff; s.overviewFile[30] ^= 0xff; }, 0, 2 },
        { "length past the end", [](FakeWorldMapServices& s) { s.detailFile[0] = 0x7f; }, 0, 2 },
        { "no files", [](FakeWorldMapServices& s) { s.detailFile.clear(); s.overviewFile.clear(); s.tilesPresent = false; }, 0, 0 },
        { "tile data cut in the first square", [](FakeWorldMapServices& s) { s.tiles.resize(400); }, 192, 1 },
        { "tile data cut inside the lists", [](FakeWorldMapServices& s) { s.tiles.resize(2); }, 192, 0 },
        { "detail larger than the area", [](FakeWorldMapServices& s) { s.areas[0]->secondMappingBounds.width = 20; }, 0, 2 },
    };
    for (const Case& c : cases) {
        BuiltArea b;
        // The damage is done before the area is selected, so the state never sees the good data.
        // Every case starts from a new BuiltArea and cannot affect the next.
        c.spoil(b.services);
        WorldMapState state(b.services, nullptr);
        state.SelectArea(5);
        EXPECT_LT(kiln_test::LoadToReady(state), 100) << c.name;
        EXPECT_EQ(state.loadStage, 8) << c.name;
        EXPECT_EQ(state.imageWidth, c.width) << c.name;
        // There is one overlay list per square of the image, so 192 x 128 gives 6 and a rejected
        // image gives none.
        EXPECT_EQ(state.overlays.size(), size_t(c.width / 64) * size_t(state.imageHeight / 64)) << c.name;
        EXPECT_EQ(state.elements.size(), c.elements) << c.name;
    }
}

// Every draw asks for the overview while there is no texture; a picture that cannot become one
// is fetched and decoded once per area, while one that only lacked a device is tried again.
TEST(WorldMapState, AnUnusableOverviewIsNotFetchedAgainOnEachDraw)
{
    struct Case {
        const char* name;
        std::function<void(FakeWorldMapServices&)> spoil;
        int32_t fetchesAfterFiveDraws;
    };
    // The load itself fetches once. A bad or absent picture is remembered, so five draws add
    // nothing; with no device the failure is not remembered, and 1 + 5 draws make 6.
    const Case cases[] = {
        { "corrupt PNG", [](FakeWorldMapServices& s) { s.overviewFile[30] ^= 0xff; }, 1 },
        { "no file", [](FakeWorldMapServices& s) { s.overviewFile.clear(); }, 1 },
        { "no device", [](FakeWorldMapServices& s) { s.noDevice = true; }, 6 },
    };
    for (const Case& c : cases) {
        BuiltArea b;
        c.spoil(b.services);
        WorldMapState state(b.services, nullptr);
        state.SelectArea(5);
        kiln_test::LoadToReady(state);
        ASSERT_EQ(state.loadStage, 8) << c.name;
        EXPECT_FALSE(state.overview) << c.name;
        for (int32_t draw = 0; draw < 5; ++draw)
            EXPECT_EQ(state.LoadOverviewTexture(), ArchiveStatus::NotFound) << c.name;
        EXPECT_EQ(b.services.overviewFetches, c.fetchesAfterFiveDraws) << c.name;
    }

    // A reset forgets the failure: the mended picture of the next load makes its texture.
    BuiltArea b;
    // The copy has to be taken before the byte is flipped, as it serves as the mended picture
    // later.
    const std::vector<uint8_t> good = b.services.overviewFile;
    b.services.overviewFile[30] ^= 0xff;
    WorldMapState state(b.services, nullptr);
    state.SelectArea(5);
    kiln_test::LoadToReady(state);
    EXPECT_EQ(state.LoadOverviewTexture(), ArchiveStatus::NotFound);
    b.services.overviewFile = good;
    state.Reset(false);
    state.SelectArea(5);
    kiln_test::LoadToReady(state);
    EXPECT_TRUE(state.overview);
}

TEST(WorldMapState, ElementsAreAddedOnceAndOnlyWithADefinition)
{
    FakeWorldMapServices services;
    services.elementCount = 30;
    WorldMapState state(services, nullptr);
    state.elementDisabled.assign(30, 0);
    // An element is identified by level, tile and id together: the second call repeats the first
    // and is dropped, while the same id and tile on level 1 is a new entry. Ids 30 and -1 fall
    // just outside the 30 definitions and are refused.
    state.AddElement(0, 5, 6, 20);
    state.AddElement(0, 5, 6, 20);
    state.AddElement(1, 5, 6, 20);
    state.AddElement(0, 5, 6, 30);
    state.AddElement(0, 5, 6, -1);
    ASSERT_EQ(state.elements.size(), 2u);
    EXPECT_EQ(state.elements[1].level, 1);
}

TEST(WorldMapState, StaticElementsRespectTheRestrictedGate)
{
    for (bool gate : { false, true }) {
        FakeWorldMapServices services;
        services.areas.push_back(kiln_test::MakeArea(1, 0, 0, 128, 128, 3200, 3200));
        services.elementDefinitions[3] = {};
        services.elementDefinitions[4] = {};
        services.elementDefinitions[5] = {};
        services.elementDefinitions[5].enabled = false;
        // Entry 3 at world 3210 lands on tile 10 and is accepted either way. Entry 4 is restricted
        // and appears only with the gate open. Entry 5 has a disabled definition, and the last one
        // lies where the area's section maps nothing, so neither is ever added.
        services.staticElements = { { { 0, 3210, 3210 }, 3, false }, { { 0, 3220, 3230 }, 4, true },
                                    { { 0, 3230, 3230 }, 5, false }, { { 0, 9000, 9000 }, 3, false } };
        services.gateOpen = gate;
        WorldMapState state(services, nullptr);
        state.SelectArea(1);
        kiln_test::LoadToReady(state);
        ASSERT_EQ(state.loadStage, 8);
        ASSERT_EQ(state.elements.size(), gate ? 2u : 1u);
        EXPECT_EQ(state.elements[0].tileX, 10);
        if (gate) {
            EXPECT_EQ(state.elements[1].tileZ, 30);
        }
    }
}

TEST(WorldMapFlashes, CountdownRepeatAndOrder)
{
    WorldMapFlashList list;
    // Three flashes of ten ticks each last 30 ticks, after which the entry is removed and the list
    // is empty.
    WorldMapFlashes::Entry(list, 9) = { 9, 3, 10 };
    int32_t steps = 0;
    while (!list.empty() && steps < 100) {
        WorldMapFlashes::Tick(list, 10, false);
        ++steps;
    }
    EXPECT_EQ(steps, 30);

    // With the last argument true a flash does not run out: even the shortest one is still listed
    // after 200 ticks.
    WorldMapFlashes::Entry(list, 9) = { 9, 1, 1 };
    for (int32_t i = 0; i < 200; ++i)
        WorldMapFlashes::Tick(list, 10, true);
    EXPECT_EQ(list.size(), 1u);

    WorldMapFlashes::Entry(list, 3);
    WorldMapFlashes::Entry(list, 20);
    // Entry returns the existing flash for an id or inserts a blank one at its sorted place, so
    // ids asked for as 9, 3, 20, 12 end up in ascending order. A blank one has no flashes left
    // until the caller fills it in.
    WorldMapFlash& between = WorldMapFlashes::Entry(list, 12);
    EXPECT_EQ(between.flashesLeft, 0);
    std::vector<int32_t> ids;
    for (const WorldMapFlash& f : list)
        ids.push_back(f.id);
    EXPECT_EQ(ids, (std::vector<int32_t> { 3, 9, 12, 20 }));

    EXPECT_EQ(WorldMapFlashes::Alpha(5, 0), 0) << "a period below 1 never divides";
    // Both values fit 255 * (period - count) / period in whole numbers: 255 * 25 / 50 = 127 and
    // 255 * 10 / 50 = 51.
    EXPECT_EQ(WorldMapFlashes::Alpha(25, 50), 127);
    EXPECT_EQ(WorldMapFlashes::Alpha(40, 50), 51);
}

TEST(WorldMapState, ZoomAndPanAnimation)
{
    FakeWorldMapServices services;
    WorldMapState state(services, nullptr);
    state.areaWidth = state.areaHeight = 512;
    state.scale = 7.9f;
    state.targetScale = 8.0f;
    state.centreX = state.targetCentreX = 0;
    state.centreZ = state.targetCentreZ = 0;
    state.AnimateView();
    // Zooming in multiplies by 1.1 per update; 8.69 would overshoot, so the scale lands on the
    // target exactly and the animation can end.
    EXPECT_EQ(state.scale, 8.0f) << "7.9 x 1.1 passes 8";
    state.targetScale = 2.0f;
    state.AnimateView();
    // Zooming out multiplies by 0.9: 8.0 becomes 7.2.
    EXPECT_FLOAT_EQ(state.scale, 7.2f);

    state.targetCentreX = 80;
    std::vector<int32_t> xs;
    for (int32_t i = 0; i < 3; ++i) {
        state.AnimateView();
        xs.push_back(state.centreX);
    }
    // Each update covers an eighth of the remaining distance, rounded down: 80 / 8 = 10, then 70 /
    // 8 = 8, then 62 / 8 = 7.
    EXPECT_EQ(xs, (std::vector<int32_t> { 10, 18, 25 }));
    state.centreZ = 0;
    state.targetCentreZ = 5;
    int32_t updates = 0;
    while (state.centreZ != 5 && updates < 10) {
        state.AnimateView();
        ++updates;
    }
    // An eighth of 5 rounds down to 0, so a step of at least one tile is needed or the view would
    // stop short of its target.
    EXPECT_EQ(updates, 5);
    // A pan beyond the area stops at its edge.
    state.targetCentreX = 600;
    for (int32_t i = 0; i < 100; ++i)
        state.AnimateView();
    EXPECT_EQ(state.centreX, 512);
    // The target is pulled back along with the centre; left at 600 it would keep the animation
    // running against the edge.
    EXPECT_EQ(state.targetCentreX, 512);
}

TEST(WorldMapState, MouseToPositionEdges)
{
    FakeWorldMapServices services;
    services.areas.push_back(kiln_test::MakeArea(1, 0, 0, 128, 128, 3200, 3200));
    WorldMapState state(services, nullptr);
    state.SelectArea(1);
    kiln_test::LoadToReady(state);
    state.scale = 2.0f; // cell 8 pixels: one pixel per tile
    state.centreX = 64;
    state.centreZ = 64;
    // Rectangle (100, 50) 200 x 200: left = 100 + 100 - 64 = 136; bottom = 50 + 64 + 100 = 214.
    WorldMapPosition world;
    ASSERT_TRUE(state.MouseToPosition(100, 50, 200, 200, 136, 214, world));
    EXPECT_EQ(world, (WorldMapPosition { 0, 3200, 3200 }));
    // One pixel left of tile 0, and in the next check one pixel below it, is already off the map.
    EXPECT_FALSE(state.MouseToPosition(100, 50, 200, 200, 135, 214, world));
    EXPECT_FALSE(state.MouseToPosition(100, 50, 200, 200, 136, 215, world));
    ASSERT_TRUE(state.MouseToPosition(100, 50, 200, 200, 146, 194, world));
    // Screen y grows downwards but map z grows upwards: 214 - 194 = 20 tiles north of the bottom
    // row, and 146 - 136 = 10 tiles east.
    EXPECT_EQ(world, (WorldMapPosition { 0, 3210, 3220 }));
    // A scale that gives no cell maps nothing.
    state.scale = 0.0f;
    EXPECT_FALSE(state.MouseToPosition(100, 50, 200, 200, 136, 214, world));
    state.scale = 2.0f;
    // Inside the squares but beyond the section: no world position.
    EXPECT_FALSE(state.MouseToPosition(100, 50, 200, 200, 136 + 129, 214, world));
}

TEST(WorldMapState, DeviceLossReleasesImagesWithoutReloading)
{
    BuiltArea b;
    WorldMapState state(b.services, nullptr);
    state.SelectArea(5);
    kiln_test::LoadToReady(state);
    ASSERT_TRUE(state.overview);
    state.scale = 3.0f;
    const std::pair<int32_t, int32_t> squares[] = { { 0, 0 }, { 1, 0 } };
    state.UpdateSquareCache(squares, 5000);
    // One texture is the overview made while loading, the other two are the squares.
    EXPECT_EQ(b.services.texturesMade, 3);
    EXPECT_EQ(b.services.lastTexture.size(), 64u * 64u * 4u);

    state.OnDeviceReset(1);
    EXPECT_EQ(b.services.imageReleases, 0) << "only the loss phase releases";
    // Phase 0 is the loss: the overview and both squares are released, but the decoded image and
    // the load stage stay, so the squares can be rebuilt without fetching anything.
    state.OnDeviceReset(0);
    EXPECT_EQ(b.services.imageReleases, 3);
    EXPECT_FALSE(state.overview);
    EXPECT_TRUE(state.squareCache.empty());
    state.ReleaseGLObjects();
    EXPECT_EQ(b.services.imageReleases, 3) << "a second release finds nothing";
    EXPECT_EQ(state.loadStage, 8);
    EXPECT_EQ(state.imageWidth, 192);
    const int32_t fetches = b.services.tileFetches;
    state.LoadStep();
    EXPECT_EQ(b.services.tileFetches, fetches);

    // The next draw rebuilds the visible squares.
    state.UpdateSquareCache(squares, 5010);
    // Only the two squares are made again, 3 + 2 = 5; updating the square cache does not bring
    // back the overview.
    EXPECT_EQ(b.services.texturesMade, 5);
}

TEST(WorldMapState, SquaresAreEvictedAfterMoreThan200Milliseconds)
{
    BuiltArea b;
    WorldMapState state(b.services, nullptr);
    state.SelectArea(5);
    kiln_test::LoadToReady(state);
    state.scale = 3.0f;
    const std::pair<int32_t, int32_t> both[] = { { 0, 0 }, { 1, 0 } };
    const std::pair<int32_t, int32_t> first[] = { { 0, 0 } };
    state.UpdateSquareCache(both, 1000);
    const int32_t made = b.services.texturesMade;
    state.UpdateSquareCache(first, 1200);
    EXPECT_EQ(state.squareCache.size(), 2u) << "200 ms unused: kept";
    // This call also renews the last use of square (1, 0) to 1200, which is the time the next
    // eviction check counts from.
    state.UpdateSquareCache(both, 1200);
    EXPECT_EQ(b.services.texturesMade, made) << "kept squares are not rebuilt";
    state.UpdateSquareCache(first, 1401);
    EXPECT_EQ(state.squareCache.size(), 1u) << "201 ms unused: gone";
    state.UpdateSquareCache(both, 1402);
    EXPECT_EQ(b.services.texturesMade, made + 1);
    // A zoom change rebuilds the squares in use at the new resolution, handing the texture
    // RGBA bytes.
    state.scale = 9.0f;
    state.UpdateSquareCache(both, 1403);
    // Squares are built in the order given, so the last texture handed over is square (1, 0), at
    // the 512 pixels that scale 9 calls for.
    const std::vector<uint32_t> pixels = state.BuildSquarePixels(1, 0, 512);
    ASSERT_EQ(b.services.lastTexture.size(), pixels.size() * 4);
    for (size_t i : { size_t(0), size_t(4097), pixels.size() - 1 }) {
        const uint8_t* p = &b.services.lastTexture[i * 4];
        EXPECT_EQ(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3], pixels[i]) << i;
    }
}

TEST(WorldMapState, RefreshKeepsOnlyShownElements)
{
    FakeWorldMapServices services;
    WorldMapState state(services, nullptr);
    state.elementDisabled.assign(10, 0);
    state.elementCache.resize(10);
    for (int32_t id = 1; id <= 6; ++id) {
        // The category equals the id, so each of elements 2 to 6 can be hidden for a different
        // single reason, leaving 1 as the only one shown.
        state.AddElement(0, id, id, id);
        services.elementDefinitions[id] = {};
        services.elementDefinitions[id].category = id;
    }
    services.elementDefinitions[2].visible = false;
    services.elementDefinitions[3].enabled = false;
    state.elementDisabled[4] = 1;
    state.categoryHidden[5] = true;
    services.elementDefinitions[6].labelText.AssignCString("Mine");
    services.elementDefinitions[6].labelSizeClass = 1;
    // The key is the label's size class, not an element id; only element 6 has a label of class 1.
    state.hideLabelled[1] = true;
    state.RefreshElements(50000);
    std::vector<int32_t> kept;
    for (int32_t id = 0; id < 10; ++id)
        if (state.elementCache[size_t(id)])
            kept.push_back(id);
    EXPECT_EQ(kept, std::vector<int32_t> { 1 });
    EXPECT_EQ(state.categoryHidden.count(1), 1u) << "an unseen category is entered, shown";

    state.hideLabelled[1] = false;
    state.RefreshElements(55000);
    EXPECT_FALSE(state.elementCache[6]) << "within ten seconds nothing changes";
    // Exactly ten seconds after the refresh at 50000 the next one is due, and the change to the
    // label setting takes effect.
    state.RefreshElements(60000);
    EXPECT_TRUE(state.elementCache[6]);
    // The next call comes only one millisecond after the last refresh, so without this reset it
    // would do nothing.
    state.lastRefresh = 0;
    services.elementDefinitions[1].enabled = false;
    state.RefreshElements(60001);
    EXPECT_FALSE(state.elementCache[1]) << "a last refresh of 0 forces one";
}

TEST(WorldMapState, LoadingWaitsForTheElementDefinitionsManager)
{
    // A count of -1 means the definitions are not available yet and holds the load at stage 0; 0
    // means they are there but empty, which must not block it. The limit of 20 steps ends the
    // first case.
    for (int32_t count : { -1, 0 }) {
        FakeWorldMapServices services;
        services.areas.push_back(kiln_test::MakeArea(1, 0, 0, 64, 64, 0, 0));
        services.elementCount = count;
        WorldMapState state(services, nullptr);
        state.SelectArea(1);
        kiln_test::LoadToReady(state, 20);
        EXPECT_EQ(state.loadStage, count < 0 ? 0 : 8) << count;
    }
}

TEST(WorldMapState, ResolutionBoundsAndAnEarlyForcedRefresh)
{
    // A scale of 4.0 still uses 64 pixels, while 3.0 is the lowest that does: 2.99 drops to 32.
    const std::pair<float, int32_t> cases[] = { { 9.0f, 512 }, { 8.0f, 256 }, { 6.0f, 128 }, { 4.0f, 64 },
                                                { 3.0f, 64 }, { 2.99f, 32 } };
    for (const auto& [scale, resolution] : cases)
        EXPECT_EQ(WorldMapState::ResolutionFor(scale), resolution) << scale;

    // A last refresh of 0 refreshes even in the first ten seconds of the clock.
    FakeWorldMapServices services;
    WorldMapState state(services, nullptr);
    state.elementDisabled.assign(5, 0);
    state.elementCache.resize(5);
    state.AddElement(0, 1, 1, 2);
    services.elementDefinitions[2] = {};
    // By elapsed time alone, 5000 - 0 is under ten seconds and would be skipped, leaving the map
    // without elements at first.
    state.RefreshElements(5000);
    EXPECT_TRUE(state.elementCache[2]);
}
