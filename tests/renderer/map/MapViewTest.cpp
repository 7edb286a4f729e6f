/*
 * Tests a minimap view that keeps one record per map square in a window around the player and
 * draws them into a buffer over several frames. The drawing tests use a scene, a definitions table
 * and a canvas that log what the view asks for, so they count logged renders, lines and sprites
 * instead of reading pixels. Records start in a pending list sorted by priority, frames draw from
 * it, and complete squares move to a finished list until a reset sends them back. Logs build up
 * within a test, so later counts include earlier frames unless a loop clears them. The rebuild
 * request is shared by the whole class, which is why the fixture consumes it first.
 */
#include "renderer/map/MapView.h"

#include "renderer/map/MapViewTestSupport.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace hvn {
namespace {

using test::LoggingCanvas;
using test::TableDefinitions;
using test::TableScene;

// Turns hex digits into the float with that bit pattern, so 3f800000 gives 1.0. Keeping bits
// instead of decimals in the reference data allows exact comparison, as nothing is rounded on
// reading. Text that is not hex makes std::stoul throw, which fails the test.
float FloatFromBits(const std::string& hex)
{
    const uint32_t bits = uint32_t(std::stoul(hex, nullptr, 16));
    float value = 0.0f;
    // Copying the bytes keeps the bits as they are; a cast from the integer would convert its
    // numeric value instead.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A 200-pixel minimap: a 4 x 4 window, a 2,048-pixel buffer. The player stands just past the
// corner of squares (10, 20), so the window is squares 8..11 by 18..21.
class MapViewTest : public ::testing::Test {
protected:
    // A square is 32,768 units wide: 64 tiles of 512. The extra 100 units put the player inside
    // the square instead of on its corner, and the results, 327,780 and 655,460, fit a float
    // exactly.
    static constexpr float kPlayerX = 10 * 32768 + 100;
    static constexpr float kPlayerZ = 20 * 32768 + 100;

    // The rebuild request is static and outlives any one view, so a request left by an earlier
    // test is consumed before this one starts. The window and the position are set before
    // ResetSquares, which is handed the resulting centre.
    void SetUp() override
    {
        (void)MapView::ConsumeRebuildRequest();
        view.ApplyWindow(0, kPlayerX, 0.0f, kPlayerZ);
        view.position = MapViewState {0, kPlayerX, 0.0f, kPlayerZ};
        view.ResetSquares(view.Centre(), 10, 20);
    }

    // A square of the window with ready terrain at state 0 and the given placements.
    test::SquareContent& ReadySquare(int32_t x, int32_t z, std::vector<MapPlacement> placements = {})
    {
        // Tests keep the returned reference to change the square between frames, so it must not be
        // used once scene.squares has been cleared.
        test::SquareContent& square = scene.Square(x, z);
        square.placements = std::move(placements);
        return square;
    }
    // The player moves to a square and the window's records start over around it.
    void StartAt(int32_t x, int32_t z)
    {
        view.position.x = float(x * 32768 + 10);
        view.position.z = float(z * 32768 + 10);
        // The centre is passed on unchanged, so the window stays at squares 8..11 by 18..21 and
        // only the origin of the distance sort moves. That puts the square under test at the head
        // of the pending list, where the first frame reaches it.
        view.ResetSquares(view.Centre(), x, z);
    }
    // One call is one frame. A frame has a limit on items and on full passes, so tests that need
    // the whole window finished call this twice.
    void Frame(int32_t stamp = 1) { view.DrawSquares(stamp, scene, view.Centre()); }

    // The view is constructed from the definitions and the canvas, so both have to be declared
    // before it. Members are destroyed in reverse order, which lets them outlive the view as well.
    TableDefinitions definitions;
    TableScene scene;
    LoggingCanvas canvas;
    MapView view {nullptr, definitions, canvas, 200, 200, 4};
};

// The larger side of the component decides the sizes. The compose size is that side rounded up to
// a power of two, so 512 stays 512 while 513 becomes 1,024. The square count is rounded the same
// way, from 3 to 4, and the buffer has 512 pixels per square, giving 4 x 512 = 2,048. An empty
// component still gets one square and a compose size of 1.
TEST(MapViewSizing, WindowBufferAndComposeSizesFollowTheComponent)
{
    struct Case {
        int32_t width, height, glMajor;
        int32_t squaresBeforeRounding, squares, bufferSize, composeSize;
        uint32_t format;
    };
    const Case cases[] = {
        // width  height  gl   N0  N  buffer  mc     format
        {200,     200,    4,   3,  4, 2048,   256,   18},
        {1000,    1000,   4,   4,  4, 2048,   1024,  18},
        {512,     100,    3,   3,  4, 2048,   512,   16},
        {513,     10,     2,   4,  4, 2048,   1024,  16},
        {0,       0,      4,   1,  1, 512,    1,     18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        TableDefinitions definitions;
        LoggingCanvas canvas;
        EXPECT_EQ(MapView::WindowSquaresFor(c.width, c.height), c.squaresBeforeRounding);
        MapView view(nullptr, definitions, canvas, c.width, c.height, c.glMajor);
        EXPECT_EQ(view.WindowSquares(), c.squares);
        EXPECT_EQ(view.BufferSize(), c.bufferSize);
        EXPECT_EQ(view.ComposeSize(), c.composeSize);
        EXPECT_EQ(view.ColourFormat(), c.format);
        EXPECT_TRUE(view.rebuild);
    }
}

// The cases run in order on one view, so each is compared with the size left by the one before.
// From 1000 x 300 to 40 x 600 the compose size stays 1,024, yet the content still counts as
// changed, because the component's own size differs.
TEST_F(MapViewTest, ResizeRemakesMcButKeepsTheWindow)
{
    struct Case {
        int32_t width, height;
        int32_t composeSize;
        bool changed;
    };
    const Case cases[] = {
        // width  height  mc     changed
        {200,     200,    256,   false},
        {1000,    300,    1024,  true},
        {40,      600,    1024,  true},
        {0,       0,      1,     true},
    };
    // One record is moved to the finished list so that a reset of the window would show: the list
    // would no longer hold exactly one.
    view.Finished().Append(view.Pending().TakeHead());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        // The reset in SetUp leaves this flag raised, so it is lowered before each resize to show
        // what that resize alone does.
        view.contentChanged = false;
        const int flushes = canvas.flushes;
        view.Resize(c.width, c.height);
        EXPECT_EQ(view.ComposeSize(), c.composeSize);
        EXPECT_EQ(view.ComponentWidth(), c.width);
        EXPECT_EQ(view.ComponentHeight(), c.height);
        EXPECT_EQ(view.contentChanged, c.changed);
        EXPECT_EQ(canvas.flushes > flushes, c.changed) << "a batch that may read the old mc is drawn first";
        // N stays as it was made: the buffer and the records drawn so far are kept.
        EXPECT_EQ(view.WindowSquares(), 4);
        EXPECT_EQ(view.BufferSize(), 2048);
        EXPECT_EQ(view.Finished().Size(), 1u);
    }
}

// A reference line holds the world size in squares, the position as two hex floats, a separator
// word, eight window bounds and the centre as two hex floats. Floats are compared with exact
// equality, so a change in the order of the arithmetic in ComputeWindow can fail here even when
// the result differs only in the last bit.
TEST(MapViewWindow, MatchesTheReferenceModelOverRandomPositions)
{
    std::ifstream in(std::string(KILN_MAP_WINDOW_REFERENCE) + "/windows.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int32_t n = 0;
        std::string x, z, arrow, cx, cz;
        int32_t expected[8] {};
        fields >> n >> x >> z >> arrow;
        for (int32_t& value : expected)
            fields >> value;
        fields >> cx >> cz;
        // A line with too few fields or a malformed number sets the fail state. Reaching the end
        // of the line just after the last field does not, so complete lines pass.
        ASSERT_FALSE(fields.fail()) << line;
        const MapWindow window = MapView::ComputeWindow(n, FloatFromBits(x), FloatFromBits(z));
        // The order has to match the columns of the reference file: tile bounds before square
        // bounds, X before Z, minimum before maximum. The field number in a failure message is an
        // index into this array.
        const int32_t actual[8] {window.minTileX,   window.maxTileX,   window.minTileZ,   window.maxTileZ,
                                 window.minSquareX, window.maxSquareX, window.minSquareZ, window.maxSquareZ};
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(actual[i], expected[i]) << line << " field " << i;
        EXPECT_EQ(window.centreX, FloatFromBits(cx)) << line;
        EXPECT_EQ(window.centreZ, FloatFromBits(cz)) << line;
        EXPECT_EQ(window.worldSize, n * 32768);
        ++count;
    }
    // Without a lower bound on the count, an empty or cut-off reference file would pass with few
    // or no comparisons made.
    EXPECT_GE(count, 100);
}

TEST_F(MapViewTest, ResetFillsTheWindowNearestSquaresFirstInGenerationOrder)
{
    // The maximum bounds are exclusive: 8 to 12 covers squares 8, 9, 10 and 11. The centre is the
    // corner shared by the four middle squares, not the player's position, which lies 100 units
    // further along both axes.
    const MapWindow& window = view.Window();
    EXPECT_EQ(window.minSquareX, 8);
    EXPECT_EQ(window.maxSquareX, 12);
    EXPECT_EQ(window.minSquareZ, 18);
    EXPECT_EQ(window.maxSquareZ, 22);
    EXPECT_EQ(view.Centre().x, 10.0f * 32768.0f);
    EXPECT_EQ(view.Centre().z, 20.0f * 32768.0f);

    std::vector<std::pair<int32_t, int32_t>> order;
    std::set<std::pair<int32_t, int32_t>> seen;
    // Starting at -1 lets the first record, at distance 0, pass the check that distances do not
    // decrease.
    int32_t lastDistance = -1;
    for (const MapSquareRecord& record : view.Pending().Items()) {
        order.push_back({record.squareX, record.squareZ});
        seen.insert({record.squareX, record.squareZ});
        // Distance is counted in squares along the two axes and added, so (9, 19) is 2 away from
        // (10, 20) and the corner square (8, 18) is 4 away.
        const int32_t distance = std::abs(record.squareX - 10) + std::abs(record.squareZ - 20);
        EXPECT_GE(distance, lastDistance);
        lastDistance = distance;
        EXPECT_EQ(record.terrainState, 5);
        EXPECT_EQ(record.wallState, 5);
    }
    // Sixteen distinct squares for a 4 x 4 window means that none is missing. The set alone would
    // hide duplicates, which is why other tests check the length of the pending list.
    EXPECT_EQ(seen.size(), 16u);
    // The comparison below reads five elements from the start, so a shorter list has to stop the
    // test first.
    ASSERT_GE(order.size(), 5u);
    // Squares 8..11 x 18..21 were made x outer, z inner; equal distances keep that order.
    const std::vector<std::pair<int32_t, int32_t>> head {{10, 20}, {9, 20}, {10, 19}, {10, 21}, {11, 20}};
    EXPECT_EQ(std::vector(order.begin(), order.begin() + 5), head);
    EXPECT_TRUE(view.Finished().IsEmpty());
    EXPECT_TRUE(view.contentChanged);
}

// State outweighs distance: one step of state is worth 28, while the furthest entry here is only 4
// away. So (3, 0) at state 5 has key 3 - 140 = -137 and goes ahead of (0, 0) at state 0. The two
// entries with key 1 must come out in the order they were appended, so the sort has to be stable.
TEST(MapSquareListSort, WorseTerrainFirstThenNearerAndEqualKeysKeepTheirOrder)
{
    struct Entry {
        int32_t x, z;
        uint8_t state;
    };
    // Centre (0, 0), N 4: key = distance - 28 x state.
    const Entry entries[] = {
        {0, 0, 0},  // key 0
        {3, 0, 5},  // key -137
        {1, 0, 0},  // key 1
        {0, 1, 0},  // key 1, after (1, 0)
        {1, 1, 1},  // key -26
        {2, 2, 5},  // key -136
    };
    MapSquareList list;
    for (const Entry& entry : entries) {
        MapSquareRecord record(entry.x, entry.z, 0);
        record.terrainState = entry.state;
        list.Append(std::move(record));
    }
    list.SortByPriority(0, 0, 4);
    std::vector<std::pair<int32_t, int32_t>> order;
    for (const MapSquareRecord& record : list.Items())
        order.push_back({record.squareX, record.squareZ});
    EXPECT_EQ(order, (std::vector<std::pair<int32_t, int32_t>> {{3, 0}, {2, 2}, {1, 1}, {0, 0}, {1, 0}, {0, 1}}));
}

// Both indices drop the square and use the tile's place within it, 0 to 63 on each axis. A bucket
// covers 8 x 8 tiles, with x as the major axis: tile (10, 20) is in column 1 and row 2, giving 1 x
// 8 + 2 = 10. The tile index is x * 64 + z, so (63, 63) gives 4,095.
TEST(MapSquareRecordIndex, BucketAndTileIndicesUseTheLocalTileOnly)
{
    struct Case {
        int32_t tileX, tileZ;
        size_t bucket, tile;
    };
    const Case cases[] = {
        // tile x         tile z          bucket  tile
        {10,              20,             10,     10 * 64 + 20},
        {64 * 9 + 10,     64 * 20 + 20,   10,     10 * 64 + 20},
        {63,              63,             63,     4095},
        {7,               0,              0,      7 * 64},
        {8,               64 * 300 + 63,  15,     8 * 64 + 63},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tileX << ", " << c.tileZ);
        EXPECT_EQ(MapSquareRecord::BucketIndex(c.tileX, c.tileZ), c.bucket);
        EXPECT_EQ(MapSquareRecord::TileIndex(c.tileX, c.tileZ), c.tile);
    }
}

// A change is turned into a buffer rectangle at 8 pixels per tile: tile (512 + 5, 1152 + 7) starts
// at (40, 56), and 2 x 3 tiles cover 16 x 24 pixels. Odd rotations exchange the two sizes. At the
// far edge a 4 x 4 footprint would be 32 pixels wide, but only 2,048 - 2,040 = 8 are left. An
// empty footprint adds no rectangle, yet the window is still drawn again.
TEST_F(MapViewTest, ObjectChangesQueueClampedFootprintsAndRedrawTheWindow)
{
    struct Case {
        const char* what;
        int32_t tileX, tileZ, rotation, sizeX, sizeZ;
        bool queued;
        MapDirtyRect rect;
    };
    // Square 8 starts at tile 512, square 18 at tile 1152; the buffer is 2,048 pixels.
    const Case cases[] = {
        // what                       tile x      tile z       rot  sx  sz  queued  rect
        {"even rotation",             512 + 5,    1152 + 7,    0,   2,  3,  true,   {40, 56, 16, 24}},
        {"rotation 2 keeps the size", 512 + 5,    1152 + 7,    2,   2,  3,  true,   {40, 56, 16, 24}},
        {"odd rotation exchanges",    512 + 5,    1152 + 7,    1,   2,  3,  true,   {40, 56, 24, 16}},
        {"rotation 3 exchanges",      512 + 5,    1152 + 7,    3,   2,  3,  true,   {40, 56, 24, 16}},
        {"clamped at the far edge",   768 - 1,    1408 - 2,    0,   4,  4,  true,   {2040, 2032, 8, 16}},
        {"an empty footprint",        512 + 5,    1152 + 7,    0,   0,  3,  false,  {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        definitions.objects[77] = MapObjectTraits {c.sizeX, c.sizeZ, -1, -1, 0};
        // Rectangles gather until ClearDirtyRects is called, so the cases compare with the count
        // before the change instead of expecting one.
        const size_t before = view.DirtyRects().size();
        // With one record finished, the checks after the change can tell a real reset from a list
        // that was already empty.
        view.Finished().Append(view.Pending().TakeHead());
        view.OnObjectChanged(MapPlacementChange {0, c.tileX, c.tileZ, c.rotation, 77});
        ASSERT_EQ(view.DirtyRects().size(), before + (c.queued ? 1 : 0));
        if (c.queued) {
            const MapDirtyRect& rect = view.DirtyRects().back();
            EXPECT_EQ(rect.x, c.rect.x);
            EXPECT_EQ(rect.y, c.rect.y);
            EXPECT_EQ(rect.width, c.rect.width);
            EXPECT_EQ(rect.height, c.rect.height);
        }
        // The whole window is drawn again.
        EXPECT_TRUE(view.Finished().IsEmpty());
        EXPECT_EQ(view.Pending().Size(), 16u);
    }
}

// A change is checked against the window before its object is looked up, so one in square 30 costs
// no lookup and resets nothing. Inside the window, a missing definition leaves the footprint
// unknown; the change then waits in a queue that each frame tries again, and neither rectangles
// nor records are touched until it resolves.
TEST_F(MapViewTest, ChangesOutsideTheWindowAreIgnoredAndMissingDefinitionsRetried)
{
    view.Finished().Append(view.Pending().TakeHead());
    view.OnObjectChanged(MapPlacementChange {0, 64 * 30, 64 * 20, 0, 5});
    EXPECT_EQ(definitions.objectLookups, 0);
    EXPECT_EQ(view.Finished().Size(), 1u) << "nothing was reset";
    EXPECT_TRUE(view.PendingChanges().empty());

    view.OnObjectChanged(MapPlacementChange {0, 64 * 9, 64 * 19, 0, 5});
    ASSERT_EQ(view.PendingChanges().size(), 1u);
    EXPECT_TRUE(view.DirtyRects().empty());
    EXPECT_EQ(view.Finished().Size(), 1u);

    Frame();
    EXPECT_EQ(view.PendingChanges().size(), 1u) << "still missing: queued again";
    definitions.objects[5] = MapObjectTraits {1, 1, -1, -1, 0};
    // The definition exists now, so this frame takes the change off the queue. Its tile is 64
    // tiles into the window on both axes, because square 9 follows square 8 and square 19 follows
    // square 18, which places the rectangle at 64 * 8 = 512 pixels.
    Frame(2);
    EXPECT_TRUE(view.PendingChanges().empty());
    ASSERT_EQ(view.DirtyRects().size(), 1u);
    EXPECT_EQ(view.DirtyRects()[0].x, 64 * 8);
    EXPECT_EQ(view.DirtyRects()[0].y, 64 * 8);
    view.ClearDirtyRects();
    EXPECT_TRUE(view.DirtyRects().empty());
}

// An object id of -1 marks a removal. There is no footprint to work out, so no rectangle can be
// queued; a removal inside the window asks for the depth to be cleared and puts the records back
// to pending. No definition is looked up either, which keeps a removal from waiting for one that
// can never arrive.
TEST_F(MapViewTest, ARemovalNamesNoObjectSoTheWholeDepthGoesInsteadOfWaitingForADefinition)
{
    struct Case {
        const char* what;
        int32_t tileX, tileZ;
        bool redrawn;
    };
    const Case cases[] = {
        {"inside the window", 64 * 9 + 3, 64 * 19 + 4, true},
        {"outside the window", 64 * 30 + 3, 64 * 19 + 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view.ResetSquares(view.Centre(), 10, 20);
        view.Finished().Append(view.Pending().TakeHead());
        // Lowered before the change, so that the value checked afterwards comes from this case
        // alone.
        view.clearDepth = false;
        view.OnObjectChanged(MapPlacementChange {0, c.tileX, c.tileZ, 1, -1});
        EXPECT_TRUE(view.PendingChanges().empty()) << "nothing to wait for";
        EXPECT_TRUE(view.DirtyRects().empty());
        EXPECT_EQ(view.clearDepth, c.redrawn);
        EXPECT_EQ(view.Finished().IsEmpty(), c.redrawn);
        EXPECT_EQ(definitions.objectLookups, 0);
    }
    Frame();
    EXPECT_TRUE(view.PendingChanges().empty());
    EXPECT_FALSE(view.clearDepth) << "the drawing step cleared the depth";
}

// Straight walls lie on one edge of the tile: rotation 0 is the low x edge, 1 the high z edge, 2
// the high x edge and 3 the low z edge. Shape 9 is a diagonal, where only odd or even rotation
// matters. The function returns false for shapes without a wall line, and the segment is then not
// looked at.
TEST(MapViewWallSegment, ShapesAndRotationsGiveTheirEdges)
{
    struct Case {
        int32_t shape, rotation;
        bool drawn;
        MapView::Segment segment;
    };
    // Tile (1, 2): corner (512, 1024).
    const Case cases[] = {
        // shape rot drawn  x1    z1    x2    z2
        {0,     0,  true,  {512,  1024, 512,  1536}},
        {0,     1,  true,  {512,  1536, 1024, 1536}},
        {2,     2,  true,  {1024, 1024, 1024, 1536}},
        {23,    3,  true,  {512,  1024, 1024, 1024}},
        {9,     0,  true,  {512,  1024, 1024, 1536}},
        {9,     1,  true,  {512,  1536, 1024, 1024}},
        {9,     2,  true,  {512,  1024, 1024, 1536}},
        {9,     3,  true,  {512,  1536, 1024, 1024}},
        {3,     0,  false, {}},
        {10,    1,  false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "shape " << c.shape << " rotation " << c.rotation);
        MapView::Segment segment;
        ASSERT_EQ(MapView::WallSegment(c.shape, c.rotation, 1, 2, segment), c.drawn);
        if (!c.drawn)
            continue;
        EXPECT_EQ(segment.x1, c.segment.x1);
        EXPECT_EQ(segment.z1, c.segment.z1);
        EXPECT_EQ(segment.x2, c.segment.x2);
        EXPECT_EQ(segment.z2, c.segment.z2);
    }
}

TEST_F(MapViewTest, WallsLieOnTheirTileEdgesInBufferPixels)
{
    struct Case {
        int32_t shape, rotation;
        float x1, y1, x2, y2;
    };
    // Tile (5, 7) of square (8, 18): its corner is buffer pixel (40, 56), 8 pixels per tile; each
    // line reaches half a pixel past both ends.
    const float d = 0.5f / std::sqrt(2.0f);
    // A diagonal reaches half a pixel past its ends along its own direction, so each axis gets 0.5
    // / sqrt(2), about 0.354. A straight wall gets the whole half pixel on one axis: 56 to 64
    // becomes 55.5 to 64.5.
    const Case cases[] = {
        // shape rot  x1          y1         x2          y2
        {0,     0,   40.0f,      55.5f,     40.0f,      64.5f},
        {0,     1,   39.5f,      64.0f,     48.5f,      64.0f},
        {0,     2,   48.0f,      55.5f,     48.0f,      64.5f},
        {0,     3,   39.5f,      56.0f,     48.5f,      56.0f},
        {2,     1,   39.5f,      64.0f,     48.5f,      64.0f},
        {9,     0,   40.0f - d,  56.0f - d, 48.0f + d,  64.0f + d},
        {9,     1,   40.0f - d,  64.0f + d, 48.0f + d,  56.0f - d},
        {9,     3,   40.0f - d,  64.0f + d, 48.0f + d,  56.0f - d},
    };
    definitions.objects[1] = MapObjectTraits {};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "shape " << c.shape << " rotation " << c.rotation);
        // The lines and the squares are cleared for each case, so the single line expected below
        // can only belong to the current placement.
        canvas.lines.clear();
        scene.squares.clear();
        ReadySquare(8, 18, {MapPlacement {5, 7, 0, c.shape, c.rotation, 1}});
        StartAt(8, 18);
        Frame();
        ASSERT_EQ(canvas.lines.size(), 1u);
        const LoggingCanvas::Line& line = canvas.lines[0];
        EXPECT_NEAR(line.x1, c.x1, 1e-3f);
        EXPECT_NEAR(line.y1, c.y1, 1e-3f);
        EXPECT_NEAR(line.x2, c.x2, 1e-3f);
        EXPECT_NEAR(line.y2, c.y2, 1e-3f);
        EXPECT_EQ(line.thickness, 1.5f);
        EXPECT_EQ(line.colour, MapView::kWallWhite);
        EXPECT_NE(view.Finished().Find(8, 18), nullptr) << "the square is complete";
    }
}

// Tile flags matter only above level 0. The first row shows this: -1 has each bit set, including
// 0x4 and 0x100, and the wall is still drawn. An object with a map scene gets no wall line even
// when, like object 3, its scene has -1 as the sprite id.
TEST_F(MapViewTest, WallColourAndSkippedPlacements)
{
    struct Case {
        const char* what;
        int32_t level, shape, objectId, tileFlags;
        size_t lines;
        uint32_t colour;
    };
    definitions.objects[1] = MapObjectTraits {};
    definitions.objects[2] = MapObjectTraits {1, 1, -1, -1, 1};
    definitions.objects[3] = MapObjectTraits {1, 1, -1, 40, 0};
    definitions.mapScenes[40] = MapSceneTraits {-1, 0, false};
    const Case cases[] = {
        // what                          level shape object flags  lines colour
        {"white wall",                   0,    0,    1,     -1,    1,    MapView::kWallWhite},
        {"red wall",                     0,    0,    2,     -1,    1,    MapView::kWallRed},
        {"shape 3 draws nothing",        0,    3,    1,     -1,    0,    0},
        {"a map-scene object no wall",   0,    0,    3,     -1,    0,    0},
        {"ground-only tile above 0",     1,    0,    1,     0x100, 0,    0},
        {"hidden tile above 0",          1,    0,    1,     0x4,   0,    0},
        {"other flags keep the wall",    1,    0,    1,     0x2,   1,    MapView::kWallWhite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        canvas.lines.clear();
        scene.squares.clear();
        scene.tileFlags.clear();
        // The flags are keyed by world tile, while the placement below gives the same tile within
        // its square: 8 * 64 + 5 and 18 * 64 + 7.
        scene.tileFlags[{512 + 5, 1152 + 7}] = c.tileFlags;
        ReadySquare(8, 18, {MapPlacement {5, 7, c.level, c.shape, 0, c.objectId}});
        // The view has to be on the placement's level. The position is unchanged, so the window
        // stays where it was.
        view.ApplyWindow(c.level, kPlayerX, 0.0f, kPlayerZ);
        StartAt(8, 18);
        Frame();
        ASSERT_EQ(canvas.lines.size(), c.lines);
        if (c.lines != 0) {
            EXPECT_EQ(canvas.lines[0].colour, c.colour);
        }
    }
}

// The size is multiplied by 3 / 2 in whole pixels, so 7 x 5 becomes 10 x 7 with the halves
// dropped. A colour of 0 means no tint and is drawn as opaque white; any other colour is shifted
// up by eight bits and given full alpha, so 0x336699 becomes 0x336699ff.
TEST_F(MapViewTest, MapSceneSpritesAreOneAndAHalfTimesTheirSizeAnchoredBottomLeft)
{
    struct Case {
        uint32_t mapSceneColour;
        int32_t width, height;
        uint32_t colour;
        int32_t drawnWidth, drawnHeight;
    };
    const Case cases[] = {
        // colour     w   h   drawn colour  w   h
        {0x336699,    10, 6,  0x336699ffu,  15, 9},
        {0,           7,  5,  0xffffffffu,  10, 7},
    };
    for (const Case& c : cases) {
        canvas.sprites.clear();
        scene.squares.clear();
        definitions.objects[4] = MapObjectTraits {1, 1, -1, 50, 0};
        definitions.mapScenes[50] = MapSceneTraits {900, c.mapSceneColour, false};
        // The sprite is stored under the map scene's id, 50, not under the 900 in its traits.
        definitions.sprites[50] = MapSceneSprite {nullptr, 0.0f, 0.0f, 1.0f, 1.0f, c.width, c.height};
        ReadySquare(8, 18, {MapPlacement {5, 7, 0, 10, 0, 4}});
        StartAt(8, 18);
        Frame();
        ASSERT_EQ(canvas.sprites.size(), 1u);
        const LoggingCanvas::Sprite& sprite = canvas.sprites[0];
        EXPECT_EQ(sprite.x, 40);
        // The sprite grows upwards from the tile corner: at 9 pixels high its top is at 56 - 9 =
        // 47.
        EXPECT_EQ(sprite.y + sprite.height, 56) << "the bottom edge sits on the tile corner";
        EXPECT_EQ(sprite.width, c.drawnWidth);
        EXPECT_EQ(sprite.height, c.drawnHeight);
        EXPECT_EQ(sprite.colour, c.colour);
        EXPECT_TRUE(scene.bucketRenders.empty()) << "no models for a map scene without its model flag";
    }
}

// Object 4 leads to map scene 50, but no sprite is stored for it at first, so the first frame has
// nothing to draw and must not fail.
TEST_F(MapViewTest, ASpriteNotLoadedYetLeavesTheTileForALaterFrame)
{
    definitions.objects[4] = MapObjectTraits {1, 1, -1, 50, 0};
    definitions.mapScenes[50] = MapSceneTraits {900, 0, false};
    ReadySquare(8, 18, {MapPlacement {5, 7, 0, 10, 0, 4}});
    StartAt(8, 18);
    Frame();
    EXPECT_TRUE(canvas.sprites.empty());
    definitions.sprites[50] = MapSceneSprite {nullptr, 0.0f, 0.0f, 1.0f, 1.0f, 4, 4};
    StartAt(8, 18);
    Frame(2);
    EXPECT_EQ(canvas.sprites.size(), 1u);
}

TEST_F(MapViewTest, TwelveHundredItemsDrawAboutOneThousandInTheFirstFrameThenTheRest)
{
    definitions.objects[4] = MapObjectTraits {1, 1, -1, 50, 0};
    definitions.mapScenes[50] = MapSceneTraits {900, 0, false};
    definitions.sprites[50] = MapSceneSprite {nullptr, 0.0f, 0.0f, 1.0f, 1.0f, 4, 4};
    std::vector<MapPlacement> placements;
    // Each item gets a tile of its own, filling z before x: item 1,199 lands on tile (18, 47).
    // Distinct tiles matter because drawn tiles are remembered per square.
    for (int32_t i = 0; i < 1200; ++i)
        placements.push_back(MapPlacement {i / 64, i % 64, 0, 10, 0, 4});
    ReadySquare(10, 20, placements);
    view.ResetSquares(view.Centre(), 10, 20);

    Frame(1);
    // The frame stops on the item budget in the middle of a square. That square stays pending with
    // its drawn tiles recorded, so the next frame carries on from there, and a total of exactly
    // 1,200 shows that nothing was repeated.
    EXPECT_EQ(canvas.sprites.size(), size_t(MapView::kItemBudget));
    EXPECT_FALSE(view.Pending().IsEmpty());
    EXPECT_TRUE(view.contentChanged);
    Frame(2);
    EXPECT_EQ(canvas.sprites.size(), 1200u) << "no tile drawn twice";
    EXPECT_TRUE(view.Pending().IsEmpty());
    EXPECT_FALSE(view.contentChanged);
}

// The reset puts (10, 20) at the head, and only then does the player move, so the frame finds a
// head that is not the player's square. The exchange needs both coordinates to differ: (11, 21) is
// drawn first, while (10, 21) shares x with the head and waits its turn.
TEST_F(MapViewTest, ThePlayersSquareIsDrawnFirstWhenTheHeadDiffersInBothAxes)
{
    struct Case {
        int32_t playerSquareX, playerSquareZ;
        std::pair<int32_t, int32_t> first;
    };
    const Case cases[] = {
        {11, 21, {11, 21}},
        {10, 21, {10, 20}},  // same x as the head: no exchange
        {8, 18, {8, 18}},
    };
    for (const Case& c : cases) {
        scene.squares.clear();
        scene.terrainRenders.clear();
        for (int32_t x = 8; x < 12; ++x) {
            for (int32_t z = 18; z < 22; ++z)
                ReadySquare(x, z).terrain.current = 1;
        }
        view.ResetSquares(view.Centre(), 10, 20);
        view.position.x = float(c.playerSquareX * 32768 + 10);
        view.position.z = float(c.playerSquareZ * 32768 + 10);
        Frame();
        ASSERT_FALSE(scene.terrainRenders.empty());
        EXPECT_EQ(scene.terrainRenders[0], c.first);
        EXPECT_EQ(scene.terrainRenders.size(), 16u);
        // The depth is back at 0 only if each change of the scene's lighting was matched by a
        // restore.
        EXPECT_EQ(scene.lightingDepth, 0) << "the scene's sun and effects are put back";
    }
}

// Lower states are better. The terrain can be drawn at state 2 but its target is 0, so the first
// frame draws terrain alone. When it reaches 0, the second frame draws it again, followed by the
// bucket and the wall, since new terrain would cover anything drawn earlier.
TEST_F(MapViewTest, ATerrainRedrawResetsTheSquaresSceneryAndWalls)
{
    definitions.objects[1] = MapObjectTraits {};
    test::SquareContent& square = ReadySquare(10, 20, {MapPlacement {5, 7, 0, 0, 0, 1}});
    square.terrain = MapDrawableStatus {true, true, false, true, 2, 0, 0};
    view.ResetSquares(view.Centre(), 10, 20);
    Frame(1);
    EXPECT_EQ(scene.terrainRenders.size(), 1u);
    EXPECT_TRUE(scene.bucketRenders.empty()) << "scenery waits for terrain at its target state";

    square.terrain.current = 0;
    Frame(2);
    EXPECT_EQ(scene.terrainRenders.size(), 2u);
    EXPECT_EQ(scene.bucketRenders.size(), 1u);
    EXPECT_EQ(canvas.lines.size(), 1u);
    EXPECT_TRUE(view.Pending().IsEmpty());

    // Every record back to state 5: the terrain is drawn again, and the bucket and the wall on it.
    view.ResetSquares(view.Centre(), 10, 20);
    Frame(3);
    EXPECT_EQ(scene.terrainRenders.size(), 3u);
    EXPECT_EQ(scene.bucketRenders.size(), 2u);
    EXPECT_EQ(canvas.lines.size(), 2u);
}

// Counts add up over the steps. A square that returns with the state it was drawn at is left
// alone. State 1 is better than 2, so terrain, models, sprite and wall each go up by one. The last
// step switches off models and sprite, so only terrain and wall go up, to 3.
TEST_F(MapViewTest, BetterTerrainOnADrawnSquareDrawsItsModelsSpritesAndWallsAgainOverIt)
{
    definitions.objects[1] = MapObjectTraits {};
    definitions.objects[4] = MapObjectTraits {1, 1, -1, 50, 0};
    definitions.mapScenes[50] = MapSceneTraits {900, 0, false};
    definitions.sprites[50] = MapSceneSprite {nullptr, 0.0f, 0.0f, 1.0f, 1.0f, 4, 4};
    // A wall whose object is drawn as a model, and a map-scene sprite in another bucket.
    const MapPlacement wall {5, 7, 0, 0, 0, 1};
    const MapPlacement sprite {30, 30, 0, 10, 0, 4};
    test::SquareContent& square = ReadySquare(10, 20, {wall, sprite});
    square.terrain = MapDrawableStatus {true, true, false, true, 2, 2, 0};
    view.ResetSquares(view.Centre(), 10, 20);
    // Two frames are needed because one frame gives a full pass to nine squares and the window has
    // sixteen.
    Frame(1);
    Frame(2);
    ASSERT_TRUE(view.Pending().IsEmpty());
    ASSERT_EQ(scene.terrainRenders.size(), 1u);
    ASSERT_EQ(scene.bucketRenders.size(), 1u);
    ASSERT_EQ(canvas.sprites.size(), 1u);
    ASSERT_EQ(canvas.lines.size(), 1u);

    // The square goes back to `pending` as the periodic re-check sends it.
    const auto backToPending = [this] {
        MapSquareList::Records& finished = view.Finished().Items();
        const auto at = std::find_if(finished.begin(), finished.end(), [](const MapSquareRecord& record) {
            return record.squareX == 10 && record.squareZ == 20;
        });
        // Splicing from the end iterator would be undefined, so a missing record stops here. The
        // assertion only leaves the lambda, and ASSERT_NO_FATAL_FAILURE at the call is what ends
        // the test.
        ASSERT_NE(at, finished.end());
        // Splicing moves the record itself and keeps its drawn states. ResetSquares would put them
        // back to 5 and force a full redraw, hiding the comparison under test.
        view.Pending().Items().splice(view.Pending().Items().end(), finished, at);
    };
    struct Step {
        const char* what;
        uint8_t terrainState;
        // Without models or sprites nothing on top asks for the walls: only the terrain does.
        bool models, withSprite;
        size_t terrainRenders, bucketRenders, sprites, lines;
    };
    const Step steps[] = {
        // what                                       state models sprite  terrain bucket sprites lines
        {"nothing better: nothing is drawn again",    2,    true,  true,   1,      1,     1,      1},
        {"better terrain: everything on it again",    1,    true,  true,   2,      2,     2,      2},
        {"better terrain under walls alone",          0,    false, false,  3,      2,     2,      3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        square.terrain.current = step.terrainState;
        square.terrain.target = step.terrainState;
        square.placements = step.withSprite ? std::vector<MapPlacement> {wall, sprite} : std::vector<MapPlacement> {wall};
        view.renderModels = step.models;
        ASSERT_NO_FATAL_FAILURE(backToPending());
        Frame(3);
        const MapSquareRecord* record = view.Finished().Find(10, 20);
        ASSERT_NE(record, nullptr) << "complete again";
        EXPECT_EQ(record->terrainState, step.terrainState);
        EXPECT_EQ(scene.terrainRenders.size(), step.terrainRenders);
        EXPECT_EQ(scene.bucketRenders.size(), step.bucketRenders);
        EXPECT_EQ(canvas.sprites.size(), step.sprites);
        EXPECT_EQ(canvas.lines.size(), step.lines);
    }
}

// A square with nothing on it has to finish too, or it would hold up the pending list for good.
// The first frame completes nine squares and the second the other seven, after which the content
// no longer counts as changed.
TEST_F(MapViewTest, ASquareWithoutPlacementsCompletes)
{
    ReadySquare(10, 20);
    Frame();
    EXPECT_EQ(view.Finished().Size(), 9u) << "nine squares get a full pass per frame";
    EXPECT_NE(view.Finished().Find(10, 20), nullptr);
    Frame(2);
    EXPECT_TRUE(view.Pending().IsEmpty());
    EXPECT_EQ(view.Finished().Size(), 16u);
    EXPECT_FALSE(view.contentChanged);
}

// A square whose diagonal neighbour has nothing drawn draws its own terrain and takes over the new
// state, but is reported as incomplete. Only state 5 on a diagonal has this effect: state 4 is
// enough, and a neighbour sharing an edge may be at 5.
TEST_F(MapViewTest, TerrainIsNotCompleteWhileADiagonalNeighbourHasNothingDrawn)
{
    struct Case {
        const char* what;
        int32_t neighbourX, neighbourZ;
        uint8_t neighbourState;
        bool complete;
    };
    // Square (10, 20) and one neighbour's drawn state; every other record of the window is at 0.
    const Case cases[] = {
        // what                              x   z   state complete
        {"all neighbours drawn",             11, 21, 0,    true},
        {"north-west diagonal not drawn",    9,  19, 5,    false},
        {"south-east diagonal not drawn",    11, 21, 5,    false},
        {"a diagonal at state 4 is enough",  9,  21, 4,    true},
        {"edge neighbours are not examined", 10, 21, 5,    true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view.ResetSquares(view.Centre(), 10, 20);
        for (MapSquareRecord& record : view.Pending().Items())
            record.terrainState = 0;
        view.Pending().Find(c.neighbourX, c.neighbourZ)->terrainState = c.neighbourState;
        MapSquareRecord* square = view.Pending().Find(10, 20);
        ASSERT_NE(square, nullptr);
        // The square is put back to not drawn after the loop set it to 0; otherwise there would be
        // no better terrain to draw and the render count would not rise.
        square->terrainState = MapSquareRecord::kNotDrawn;
        ReadySquare(10, 20);
        const size_t renders = scene.terrainRenders.size();
        // DrawSquare is called directly, without the pending list, so exactly one square is drawn
        // and its return value can be read.
        EXPECT_EQ(view.DrawSquare(1, scene, *square, view.Centre(), true, false), c.complete);
        EXPECT_EQ(scene.terrainRenders.size(), renders + 1) << "the terrain is drawn either way";
        EXPECT_EQ(square->terrainState, 0);
    }
}

// Tile (5, 7) falls in bucket 0, which is given a status that is not ready, so its model is held
// back. Clearing the entry returns the bucket to the scene's default. Shape 10 has no wall line,
// so the one item counted at the end is the bucket's.
TEST_F(MapViewTest, BucketsNotReadyAreNotDrawnUntilTheyAre)
{
    definitions.objects[1] = MapObjectTraits {};
    test::SquareContent& square = ReadySquare(10, 20, {MapPlacement {5, 7, 0, 10, 0, 1}});
    square.buckets[MapSquareRecord::BucketIndex(5, 7)] = MapDrawableStatus {true, true, false, false, 0, 0, 3};
    view.ResetSquares(view.Centre(), 10, 20);
    Frame();
    EXPECT_TRUE(scene.bucketRenders.empty());
    square.buckets.clear();
    view.ResetSquares(view.Centre(), 10, 20);
    Frame(2);
    EXPECT_EQ(scene.bucketRenders.size(), 1u);
    EXPECT_EQ(view.ItemsDrawn(), 1);
}

// An icon with id -1 is dropped. The others are stored in world units at the corner of their tile:
// tile 643 gives 643 << 9 = 329,216.
TEST_F(MapViewTest, EntityIconsInTheWindowAreGathered)
{
    test::SquareContent& square = ReadySquare(10, 20);
    square.icons = {{640 + 3, 1280 + 4, 12}, {640 + 5, 1280 + 5, -1}};
    Frame();
    ASSERT_EQ(view.EntityIcons().size(), 1u);
    EXPECT_EQ(view.EntityIcons()[0].worldX, (640 + 3) << 9);
    EXPECT_EQ(view.EntityIcons()[0].worldZ, (1280 + 4) << 9);
    EXPECT_EQ(view.EntityIcons()[0].id, 12);
}

// Resetting with 0 raises no request, while 1 does. Consuming returns the request and lowers it in
// one step, so a second look finds nothing. The first check relies on SetUp having consumed any
// earlier request.
TEST_F(MapViewTest, DeviceReleaseAndResetRaiseTheRebuildRequest)
{
    view.OnDeviceReset(0);
    EXPECT_FALSE(MapView::RebuildRequested());
    view.OnDeviceReset(1);
    EXPECT_TRUE(MapView::ConsumeRebuildRequest());
    EXPECT_FALSE(MapView::RebuildRequested());
    view.ReleaseGLObjects();
    EXPECT_TRUE(MapView::ConsumeRebuildRequest());

    // One record is finished and the clear flags are lowered first, so the checks below show that
    // RebuildForZoom itself puts the window back to pending and asks for both clears.
    view.Finished().Append(view.Pending().TakeHead());
    view.clearDepth = false;
    view.clearColour = false;
    view.RebuildForZoom();
    EXPECT_EQ(view.Pending().Size(), 16u);
    EXPECT_TRUE(view.Finished().IsEmpty());
    EXPECT_TRUE(view.rebuild);
    EXPECT_TRUE(view.clearDepth);
    EXPECT_TRUE(view.clearColour);
}

}
}
