// The map view's frame: the window-leaving rule, the zoom transition, re-checks of finished
// squares, the element collection (plain and copied-zone squares), the restart on a level change
// and the order of one frame.
#include "renderer/map/MapView.h"

#include "renderer/map/MapViewTestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace hvn {
namespace {

using test::LoggingCanvas;
using test::TableAreas;
using test::TableDefinitions;
using test::TableScene;

// A 200-pixel minimap: window of 4 x 4 squares, 8..11 by 18..21.
class MapViewUpdateTest : public ::testing::Test {
protected:
    // One square is 64 tiles of 512 units, 32768 in all; the start lies 100 units into tile 0 of
    // square (10, 20). The values are whole numbers below 2^24, so a float holds them exactly.
    static constexpr float kStartX = 10 * 32768 + 100;
    static constexpr float kStartZ = 20 * 32768 + 100;

    // The rebuild request is static and outlives a single view. One left over from another test
    // would reach this view's first frame, so it is consumed before the window is set.
    void SetUp() override
    {
        (void)MapView::ConsumeRebuildRequest();
        view.ApplyWindow(0, kStartX, 0.0f, kStartZ);
        // Repeats the level and coordinates of the window, so that the two agree before a frame
        // has run.
        view.position = MapViewState {0, kStartX, 0.0f, kStartZ};
    }
    MapView::FrameInputs Inputs(float x, float z) const
    {
        MapView::FrameInputs in;
        in.componentWidth = 200;
        in.componentHeight = 200;
        in.level = 0;
        in.x = x;
        in.z = z;
        // Below the 250 ticks that a re-check of finished squares needs.
        in.ticks = 10;
        in.frames = 1;
        in.timeMs = 1000;
        in.zoomValue = 2.0f;
        in.mapReady = true;
        return in;
    }

    TableDefinitions definitions;
    TableScene scene;
    TableAreas areas;
    LoggingCanvas canvas;
    // Declared last because it is built from `definitions` and `canvas`: members are built in
    // order of declaration and destroyed in reverse, so the view goes first.
    MapView view {nullptr, definitions, canvas, 200, 200, 4};
};

TEST_F(MapViewUpdateTest, TheWindowFollowsHalfASquareIntoItsOuterSquares)
{
    // The bounds are half-open, x before z: {8, 12, 18, 22} covers columns 8 to 11 and rows 18 to
    // 21, that is two squares below the centre (10, 20) and one above it.
    ASSERT_EQ(view.WindowBounds(), (MapView::SquareBounds {8, 12, 18, 22}));
    struct Case {
        const char* what;
        int32_t squareX, tileX, squareZ, tileZ;
        bool leaves;
    };
    // An outer square is checked on both sides of its middle: the last column or row holds the
    // player up to tile 32, the first one from tile 32 on. In an inner square the tile does not
    // matter, as row 19 with tile 63 shows, and outside the window it does not help, as row 17
    // with tile 40 shows.
    const Case cases[] = {
        {"inner squares",                 9,  0,  19, 63, false},
        {"last column, tile 32",          11, 32, 20, 5,  false},
        {"last column, tile 33",          11, 33, 20, 5,  true},
        {"first column, tile 31",         8,  31, 20, 5,  true},
        {"first column, tile 32",         8,  32, 20, 5,  false},
        {"last row, tile 32",             10, 0,  21, 32, false},
        {"last row, tile 33",             10, 0,  21, 33, true},
        {"first row, tile 31",            10, 0,  18, 31, true},
        {"first row, tile 32",            10, 0,  18, 32, false},
        {"east of the window",            12, 0,  20, 0,  true},
        {"south of the window",           10, 0,  17, 40, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The 7 units put the point inside the tile instead of on its edge. Column 11, tile 33
        // gives 360448 + 16896 + 7 = 377351, which is world tile 737 = 11 * 64 + 33.
        const int32_t x = c.squareX * 32768 + c.tileX * 512 + 7;
        const int32_t z = c.squareZ * 32768 + c.tileZ * 512 + 7;
        EXPECT_EQ(view.LeavesWindow(x, z), c.leaves);
    }
}

// Value 4 aims at 2.0. Starting from 1.0 at time 1000, a quarter of the 200 milliseconds gives
// 1.25 at 1050, half gives 1.5 at 1100, and from 1200 on the zoom rests at 2.0. Value 1 then aims
// at 0.5, and halfway from 2.0 it stands at 1.25.
TEST_F(MapViewUpdateTest, TheZoomMovesLinearlyToHalfTheOverlayValueOver200Milliseconds)
{
    struct Step {
        float value;
        uint64_t time;
        float current;
    };
    // The first value starts from 1.0; a later change starts from where the zoom stands.
    const Step steps[] = {
        {2.0f, 0,    1.0f},
        {2.0f, 200,  1.0f},
        {4.0f, 1000, 1.0f},
        {4.0f, 1050, 1.25f},
        {4.0f, 1100, 1.5f},
        {4.0f, 1200, 2.0f},
        {4.0f, 1300, 2.0f},
        {1.0f, 2000, 2.0f},
        {1.0f, 2100, 1.25f},
    };
    // The steps share one view and depend on their order, because a change of value starts from
    // the zoom the previous step left.
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "value " << step.value << " at " << step.time);
        view.UpdateZoom(step.value, step.time);
        EXPECT_FLOAT_EQ(view.zoomCurrent, step.current);
        // The target keeps the overlay value itself, not its half: it reads 4.0 while the current
        // zoom comes to rest at 2.0.
        EXPECT_EQ(view.zoomTarget, step.value);
    }
}

TEST_F(MapViewUpdateTest, ARecheckMovesAboutHalfTheFinishedSquaresBackEvery250Ticks)
{
    struct Case {
        size_t finished;
        uint32_t ticks;
        size_t moved;
    };
    // The half is rounded up, so 5 finished squares give 3 and a single one still moves. The limit
    // is strict: at tick 250 nothing moves, at 251 it does.
    const Case cases[] = {{5, 300, 3}, {4, 300, 2}, {1, 300, 1}, {0, 300, 0}, {5, 250, 0}, {6, 251, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.finished << " finished at tick " << c.ticks);
        // A new view for each case, so that the re-check of one case has no effect on when the
        // next is due.
        MapView fresh(nullptr, definitions, canvas, 200, 200, 4);
        fresh.ApplyWindow(0, kStartX, 0.0f, kStartZ);
        fresh.ResetSquares(fresh.Centre(), 10, 20);
        std::vector<std::pair<int32_t, int32_t>> order;
        while (fresh.Finished().Size() < c.finished) {
            MapSquareRecord record = fresh.Pending().TakeHead();
            // The coordinates are noted before the record is moved away on the next line; they are
            // the expected order for the check at the end.
            order.push_back({record.squareX, record.squareZ});
            fresh.Finished().Append(std::move(record));
        }
        const size_t pendingBefore = fresh.Pending().Size();
        // Cleared after the setup, so that only the re-check can set it.
        fresh.contentChanged = false;
        fresh.RecheckFinished(c.ticks);
        EXPECT_EQ(fresh.Pending().Size(), pendingBefore + c.moved);
        EXPECT_EQ(fresh.Finished().Size(), c.finished - c.moved);
        // The flag follows the time limit and not the number moved: the case with no finished
        // squares at tick 300 expects it set as well.
        EXPECT_EQ(fresh.contentChanged, c.ticks > 250);
        // The moved records come from the head of `finished`, in order, to the tail of `pending`.
        auto tail = fresh.Pending().Items().end();
        // Steps back from the end to the first moved record. The cast comes before the minus sign
        // because negating a size_t would wrap to a huge value.
        std::advance(tail, -ptrdiff_t(c.moved));
        for (size_t i = 0; i < c.moved; ++i, ++tail)
            EXPECT_EQ((std::pair {tail->squareX, tail->squareZ}), order[i]);
    }
}

TEST(MapViewZoneTurn, EveryQuarterTurnKeepsTheZoneAndTurnsItOnce)
{
    struct Case {
        int32_t rotation, lx, lz, x, z;
    };
    // The results fit (lz, 7 - lx) for rotation 1, (7 - lx, 7 - lz) for 2 and (7 - lz, lx) for 3.
    // The corner (7, 0) thus goes to (0, 0), (0, 7) and (7, 7).
    const Case cases[] = {
        {0, 2, 5, 2, 5}, {1, 2, 5, 5, 5}, {2, 2, 5, 5, 2}, {3, 2, 5, 2, 2},
        {0, 7, 0, 7, 0}, {1, 7, 0, 0, 0}, {2, 7, 0, 0, 7}, {3, 7, 0, 7, 7},
    };
    for (const Case& c : cases) {
        // Starts outside the zone, so an output that is not written fails the comparison.
        int32_t x = -1;
        int32_t z = -1;
        MapView::RotateZoneTile(c.rotation, c.lx, c.lz, x, z);
        EXPECT_EQ(x, c.x) << "rotation " << c.rotation << " of " << c.lx << ", " << c.lz;
        EXPECT_EQ(z, c.z) << "rotation " << c.rotation << " of " << c.lx << ", " << c.lz;
    }
    // Each turn maps the zone's 64 tiles onto themselves, and four of them come back to the start.
    for (int32_t rotation = 0; rotation < 4; ++rotation) {
        std::set<std::pair<int32_t, int32_t>> seen;
        for (int32_t lx = 0; lx < 8; ++lx) {
            for (int32_t lz = 0; lz < 8; ++lz) {
                int32_t x = 0;
                int32_t z = 0;
                MapView::RotateZoneTile(rotation, lx, lz, x, z);
                EXPECT_TRUE(x >= 0 && x < 8 && z >= 0 && z < 8) << rotation;
                seen.insert({x, z});
                int32_t backX = lx;
                int32_t backZ = lz;
                // The same variables are input and output here, so RotateZoneTile must have both
                // inputs before it writes a result, by taking them by value or reading them first.
                for (int turn = 0; turn < 4; ++turn)
                    MapView::RotateZoneTile(rotation, backX, backZ, backX, backZ);
                EXPECT_EQ((std::pair {backX, backZ}), (std::pair {lx, lz})) << rotation;
            }
        }
        // 64 different results from 64 tiles within the zone mean that no two tiles land on the
        // same place and none is left out.
        EXPECT_EQ(seen.size(), 64u) << rotation;
    }
}

TEST_F(MapViewUpdateTest, PlainSquaresGiveTheirOwnElementsOfTheCentreLevel)
{
    definitions.AddElement(1);
    MapElementDefinition& wide = definitions.AddElement(2);
    // The element's point alone, tile 649, is inside the window. Its box starts 290 tiles further
    // east at 939, while the window ends at tile 768, so it is the box that keeps this element
    // out.
    wide.polygon = MapElementPolygon::Create();
    // A polygon whose box (in tiles) reaches 300 tiles east of its point.
    wide.polygon->minX = 290;
    wide.polygon->maxX = 300;
    wide.polygon->minY = 0;
    wide.polygon->maxY = 1;
    // An empty entry is a plain square. The window's other 14 squares stay unlisted and answer
    // None.
    areas.squares[{10, 20}] = {};
    areas.squares[{11, 21}] = {};
    const int32_t base = 10 * 64;
    areas.elements = {
        {0, base + 5, 20 * 64 + 6, 1},      // square (10, 20): added
        {1, base + 5, 20 * 64 + 7, 1},      // another level
        {0, 11 * 64 + 1, 21 * 64 + 2, 1},   // square (11, 21): added
        {0, 9 * 64 + 1, 20 * 64 + 2, 1},    // square (9, 20) has no map square
        {0, base + 9, 20 * 64 + 9, 2},      // its polygon box lies east of the window
    };
    ASSERT_TRUE(view.CollectElements(areas));
    EXPECT_EQ(view.CollectedWindow(), view.WindowBounds());
    ASSERT_EQ(view.Elements().size(), 2u);
    // The list holds world units, the area tiles: the shift by 9 multiplies by 512, so tile 645
    // becomes 330240.
    EXPECT_EQ(view.Elements()[0].worldX, (base + 5) << 9);
    EXPECT_EQ(view.Elements()[0].worldZ, (20 * 64 + 6) << 9);
    EXPECT_EQ(view.Elements()[1].worldX, (11 * 64 + 1) << 9);
    EXPECT_EQ(view.Elements()[1].id, 1);
    EXPECT_TRUE(view.NewElements().empty());
}

TEST_F(MapViewUpdateTest, AMissingDefinitionOrAreaKeepsTheOldListAndIsRetried)
{
    definitions.AddElement(1);
    areas.squares[{10, 20}] = {};
    areas.elements = {{0, 10 * 64 + 5, 20 * 64 + 6, 1}};
    // A first successful collection provides the old list that the cases below must leave alone.
    ASSERT_TRUE(view.CollectElements(areas));
    ASSERT_EQ(view.Elements().size(), 1u);

    struct Case {
        const char* what;
        int32_t elementId;
        bool areaReady;
        MapElementAreas::SquareKind kind;
    };
    // Element 4 is never added to the definitions, so its lookup gives an empty reference. The
    // other two cases use a known element and fail on the area or on the square.
    const Case cases[] = {
        {"definition not loaded", 4, true,  MapElementAreas::SquareKind::Plain},
        {"area not ready",        1, false, MapElementAreas::SquareKind::Plain},
        {"square still loading",  1, true,  MapElementAreas::SquareKind::Loading},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first marker has the old one's position, so it is the second that tells the lists
        // apart: had the new list been taken over, there would be two elements.
        areas.elements = {{0, 10 * 64 + 5, 20 * 64 + 6, c.elementId}, {0, 10 * 64 + 8, 20 * 64 + 8, 1}};
        // Both switches are set anew for each case, so a failure has only the cause its case
        // names.
        areas.notReady = !c.areaReady;
        areas.squares[{10, 20}].kind = c.kind;
        EXPECT_FALSE(view.CollectElements(areas));
        ASSERT_EQ(view.Elements().size(), 1u) << "the old list stays";
        EXPECT_EQ(view.Elements()[0].worldX, (10 * 64 + 5) << 9);
    }
}

// The view stands on level 0 while the markers wanted are on level 1: for a copied zone the level
// to match is that of the source zone, not that of the window's centre.
TEST_F(MapViewUpdateTest, CopiedZonesPlaceTheirElementsInsideTheDestinationZone)
{
    definitions.AddElement(1);
    // Source zone (3, 4) on level 1: tiles 24..31 by 32..39; the marker at local (2, 5).
    areas.elements = {
        {1, 24 + 2, 32 + 5, 1},
        {0, 24 + 2, 32 + 5, 1},   // the other level
        {1, 40 + 2, 32 + 5, 1},   // another zone
    };
    struct Case {
        int32_t rotation, localX, localZ;
    };
    // The expected places are local (2, 5) turned by RotateZoneTile, the same results as in the
    // table of the zone turn test.
    const Case cases[] = {{0, 2, 5}, {1, 5, 5}, {2, 5, 2}, {3, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rotation " << c.rotation);
        TableAreas::SquareEntry entry;
        entry.kind = MapElementAreas::SquareKind::Copied;
        // Destination: zone column 6, row 1 of square (10, 20).
        entry.zones[6 * 8 + 1] = MapCopiedZone {1, 3, 4, c.rotation};
        areas.squares.clear();
        areas.squares[{10, 20}] = entry;
        ASSERT_TRUE(view.CollectElements(areas));
        // Exactly one: the marker on level 0 and the one at tile column 42, which is zone column
        // 5, must stay out.
        ASSERT_EQ(view.Elements().size(), 1u);
        const int32_t tileX = view.Elements()[0].worldX >> 9;
        const int32_t tileZ = view.Elements()[0].worldZ >> 9;
        // With rotation 1 the marker lands on tile 640 + 48 + 5 = 693 by 1280 + 8 + 5 = 1293.
        EXPECT_EQ(tileX, 10 * 64 + 6 * 8 + c.localX);
        EXPECT_EQ(tileZ, 20 * 64 + 1 * 8 + c.localZ);
        // Dividing by 8 gives the world zone: 693 / 8 is 86 = 10 * 8 + 6. A turn about the wrong
        // point could carry the marker into a neighbouring zone.
        EXPECT_EQ(tileX / 8, 10 * 8 + 6) << "inside the destination zone";
        EXPECT_EQ(tileZ / 8, 20 * 8 + 1) << "inside the destination zone";
    }
}

// What one frame did, in order.
class UpdateOrderOverlay final : public MapView::Overlay {
public:
    void DrawMarkers(MapView&, const MapViewState&) override { ++calls; }
    int calls = 0;
};

TEST_F(MapViewUpdateTest, AFrameRebuildsCollectsDrawsAndComposesInOrder)
{
    definitions.AddElement(1);
    // Listed under 1 because AddElement gives the element its own id as sprite id.
    definitions.elementSprites[1] = MapSceneSprite {nullptr, 0.0f, 0.0f, 1.0f, 1.0f, 8, 8};
    areas.squares[{10, 20}] = {};
    areas.elements = {{0, 10 * 64 + 5, 20 * 64 + 6, 1}};
    // Called only to create the square; the rest of the window stays Cell::Empty.
    scene.Square(10, 20);
    UpdateOrderOverlay overlay;
    // The view holds a plain pointer, so the overlay has to live through the Update calls below.
    view.overlay = &overlay;

    // Display state 2 and the first square draw nothing.
    MapView::FrameInputs in = Inputs(kStartX, kStartZ);
    in.displayState = 2;
    EXPECT_EQ(view.Update(in, scene, areas), MapView::FrameResult::Blank);
    in = Inputs(32767.0f, 32767.0f);
    // 32767 is the last whole unit of square 0 on both axes, one short of square 1.
    EXPECT_EQ(view.Update(in, scene, areas), MapView::FrameResult::Unchanged);
    in = Inputs(kStartX, kStartZ);
    in.mapReady = false;
    EXPECT_EQ(view.Update(in, scene, areas), MapView::FrameResult::Unchanged);
    // Not one of the three calls composed an image or asked for the elements of an area.
    EXPECT_TRUE(canvas.quads.empty());
    EXPECT_EQ(areas.areaTiles.size(), 0u);

    // The first real frame: a new level rebuilds the window around the player; the drawing
    // step waits for the next frame, the composition does not.
    in = Inputs(kStartX + 3 * 32768, kStartZ);
    in.level = 2;
    ASSERT_EQ(view.Update(in, scene, areas), MapView::FrameResult::Composed);
    EXPECT_FALSE(view.rebuild);
    EXPECT_FALSE(view.levelChanged);
    EXPECT_EQ(view.Centre().level, 2);
    // Three squares east of the start is column 13, so the window spans 13 - 2 to 13 + 2, the end
    // not included.
    EXPECT_EQ(view.WindowBounds(), (MapView::SquareBounds {11, 15, 18, 22}));
    EXPECT_EQ(view.Pending().Size(), 16u);
    EXPECT_EQ(scene.terrainRenders.size(), 0u);
    EXPECT_EQ(canvas.quads.size(), 1u);
    EXPECT_EQ(overlay.calls, 1);

    // The second frame draws squares and collects the new window's elements (level 2: none).
    in.frames = 2;
    ASSERT_EQ(view.Update(in, scene, areas), MapView::FrameResult::Composed);
    EXPECT_EQ(view.CollectedWindow(), view.WindowBounds());
    // The marker fails twice over here: it is on level 0, and its column 10 lies west of the
    // window's first column 11.
    EXPECT_TRUE(view.Elements().empty());
    EXPECT_EQ(canvas.quads.size(), 2u);
    EXPECT_EQ(overlay.calls, 2);

    // Back at the start on level 0: rebuilt again, then the element of square (10, 20) is
    // collected and drawn before the overlay.
    in = Inputs(kStartX, kStartZ);
    in.frames = 3;
    ASSERT_EQ(view.Update(in, scene, areas), MapView::FrameResult::Composed);
    in.frames = 4;
    // Cleared between the two frames, so that the count below covers the second one alone.
    canvas.sprites.clear();
    ASSERT_EQ(view.Update(in, scene, areas), MapView::FrameResult::Composed);
    EXPECT_EQ(view.WindowBounds(), (MapView::SquareBounds {8, 12, 18, 22}));
    ASSERT_EQ(view.Elements().size(), 1u);
    EXPECT_EQ(canvas.sprites.size(), 1u);
    // One call for each of the four composed frames; the three calls at the top that composed
    // nothing did not reach the overlay.
    EXPECT_EQ(overlay.calls, 4);
    EXPECT_FLOAT_EQ(view.angle, -in.yaw);
}

// A level change starts the window over: every square's record is back at state 5, none stays
// finished, and the centre square heads the list, so that it is drawn first.
TEST_F(MapViewUpdateTest, ALevelChangeStartsEverySquareOverWithTheCentreFirst)
{
    // Fills the whole window, since a square missing from the table counts as Cell::Empty.
    for (int32_t x = 8; x < 12; ++x) {
        for (int32_t z = 18; z < 22; ++z)
            scene.Square(x, z);
    }
    MapView::FrameInputs in = Inputs(kStartX, kStartZ);
    ASSERT_EQ(view.Update(in, scene, areas), MapView::FrameResult::Composed);
    ASSERT_EQ(view.WindowBounds(), (MapView::SquareBounds {8, 12, 18, 22}));
    // The first frame only sets the window up; it takes a second one to draw squares.
    in.frames = 2;
    ASSERT_EQ(view.Update(in, scene, areas), MapView::FrameResult::Composed);
    size_t drawn = 0;
    // Both lists are searched, because a square that has been drawn may still be pending or may
    // already be finished.
    for (MapSquareList* list : {&view.Pending(), &view.Finished()}) {
        for (const MapSquareRecord& record : list->Items())
            drawn += record.terrainState != MapSquareRecord::kNotDrawn ? 1 : 0;
    }
    // Without a drawn square the checks after the level change would prove nothing, as the records
    // would be at kNotDrawn anyway.
    ASSERT_GT(drawn, 0u) << "the second frame draws squares";

    in.level = 1;
    in.frames = 3;
    ASSERT_EQ(view.Update(in, scene, areas), MapView::FrameResult::Composed);
    EXPECT_EQ(view.Centre().level, 1);
    // The frame that changes the level draws no squares yet, so the 16 records are all still
    // pending and untouched.
    EXPECT_TRUE(view.Finished().IsEmpty());
    ASSERT_EQ(view.Pending().Size(), 16u);
    for (const MapSquareRecord& record : view.Pending().Items()) {
        SCOPED_TRACE(testing::Message() << "square " << record.squareX << ", " << record.squareZ);
        EXPECT_EQ(record.level, 1);
        EXPECT_EQ(record.terrainState, MapSquareRecord::kNotDrawn);
        EXPECT_EQ(record.wallState, MapSquareRecord::kNotDrawn);
        for (uint8_t state : record.bucketState)
            ASSERT_EQ(state, MapSquareRecord::kNotDrawn);
    }
    EXPECT_EQ(view.Pending().Items().front().squareX, 10);
    EXPECT_EQ(view.Pending().Items().front().squareZ, 20);

    // Drops the renders made on level 0, so that the first entry below belongs to the new level.
    scene.terrainRenders.clear();
    in.frames = 4;
    ASSERT_EQ(view.Update(in, scene, areas), MapView::FrameResult::Composed);
    ASSERT_FALSE(scene.terrainRenders.empty());
    EXPECT_EQ(scene.terrainRenders[0], (TableScene::Key {10, 20})) << "the centre square is drawn first";
}

TEST_F(MapViewUpdateTest, TheGlobalRebuildRequestIsTakenByTheNextFrame)
{
    MapView::FrameInputs in = Inputs(kStartX, kStartZ);
    ASSERT_EQ(view.Update(in, scene, areas), MapView::FrameResult::Composed);
    // Cleared by hand, so that the static request is the only thing left that can cause a rebuild;
    // position and level stay the same.
    view.rebuild = false;
    MapView::RequestRebuild();
    ASSERT_EQ(view.Update(in, scene, areas), MapView::FrameResult::Composed);
    // The frame has consumed the request, so a later frame does not rebuild again because of it.
    EXPECT_FALSE(MapView::RebuildRequested());
    EXPECT_TRUE(view.clearColour) << "the rebuild starts the buffer over";
}

TEST(MapViewComponentSide, WheelZoomStepsByAFifthWithinOneToSeven)
{
    struct Case {
        float value;
        int32_t wheel;
        float result;
    };
    // The result is value - wheel * 0.2, held between 1 and 7: 3.0 by 5 gives 2.0, 6.9 by -3 would
    // be 7.5 and stops at 7.0, and 1.0 by 1 would be 0.8 and stays at 1.0.
    const Case cases[] = {{1.0f, -1, 1.2f}, {1.0f, 1, 1.0f}, {3.0f, 5, 2.0f}, {6.9f, -3, 7.0f}, {4.0f, 0, 4.0f}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(MapView::WheelZoom(c.value, c.wheel), c.result) << c.value << " by " << c.wheel;
}

TEST(MapViewComponentSide, TheComponentShowsTheCentreOfMc)
{
    struct Case {
        int32_t composeSize, width, height;
        float u1, v1, u2, v2;
    };
    // The margin is half the difference in size, here (256 - 200) / 2 = 28 texels, and v runs
    // downwards from the larger value. An odd difference is rounded down: 512 - 301 = 211 gives
    // 105 on both sides, so 302 texels are shown across 301 pixels.
    const Case cases[] = {
        {256, 200, 200, 28.0f / 256, 1.0f - 28.0f / 256, 1.0f - 28.0f / 256, 28.0f / 256},
        {256, 256, 100, 0.0f,        1.0f - 78.0f / 256, 1.0f,               78.0f / 256},
        {512, 301, 300, 105.0f / 512, 1.0f - 106.0f / 512, 1.0f - 105.0f / 512, 106.0f / 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const MapView::ShowTexCoords coords = MapView::ShowRect(c.composeSize, c.width, c.height);
        EXPECT_FLOAT_EQ(coords.u1, c.u1);
        EXPECT_FLOAT_EQ(coords.v1, c.v1);
        EXPECT_FLOAT_EQ(coords.u2, c.u2);
        EXPECT_FLOAT_EQ(coords.v2, c.v2);
    }
}

TEST(MapViewComponentSide, ThePointerTileTurnsBackWithTheMap)
{
    struct Case {
        const char* what;
        int32_t dx, dy;
        double yawDegrees;
        float zoom;
        int32_t size;
        int32_t tileX, tileZ;
    };
    // A 200 x 200 component; the player stands at tile (640, 1280) plus 100 units.
    const Case cases[] = {
        {"the middle is the player's tile",   100, 100, 0,   1.0f, 1, 640, 1280},
        {"the right edge still counts",       200, 100, 0,   1.0f, 1, 652, 1280},
        {"16 pixels right: 2 tiles east",     116, 100, 0,   1.0f, 1, 642, 1280},
        {"16 pixels up: 2 tiles north",       100, 84,  0,   1.0f, 1, 640, 1282},
        {"zoom 2: 16 pixels are 1 tile",      116, 100, 0,   2.0f, 1, 641, 1280},
        {"turned 90: right is north",         116, 100, 90,  1.0f, 1, 640, 1282},
        {"turned 90: up is west",             100, 84,  90,  1.0f, 1, 638, 1280},
        {"a 3-tile character's corner",       100, 100, 0,   1.0f, 3, 639, 1279},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t tileX = 0;
        int32_t tileZ = 0;
        // The yaw is passed in radians. The 100 units keep the player's point off a tile edge,
        // where a tiny rounding error in the sine or cosine of 90 degrees could change the tile.
        MapView::PointerTile(c.dx, c.dy, 200, 200, float(c.yawDegrees * 3.14159265358979323846 / 180.0), c.zoom,
                             640 * 512 + 100, 1280 * 512 + 100, c.size, tileX, tileZ);
        EXPECT_EQ(tileX, c.tileX);
        EXPECT_EQ(tileZ, c.tileZ);
    }
}

}
}
