// The picture the minimap shows, without GL: the buffer quad, the icon projection, map elements
// (visibility, transforms, sprites, polygons), overlay markers and edge arrows, through a canvas
// that writes down its calls.
#include "renderer/map/MapView.h"

#include "renderer/map/MapViewTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace hvn {
namespace {

using test::LoggingCanvas;
using test::TableDefinitions;
using test::TableVariables;

constexpr double kComposePi = 3.14159265358979323846;

// The icon projection as a plain model: a camera 16,384 units above the ground, depth range
// 32,256, half extent trunc(composeSize x 64 / zoom). The depth term of a ground point is
// (16,384 - 512) / 32,256, so one pixel holds extent x depth / (composeSize / 2) world units
// (62.98 at zoom 1). The map turns clockwise by the yaw; east is +x and north -y.
void ComposeModelPixel(int32_t composeSize, double zoom, double yaw, double ex, double ez, double& px, double& py)
{
    // With composeSize 256 the middle of the picture is pixel 128 on both axes, and unitsPerPixel
    // spreads the visible half extent over those 128 pixels.
    const double half = composeSize / 2.0;
    // The truncation matters only for zooms that do not divide evenly: 16,384 / 3.5 = 4,681.14
    // becomes 4,681, which makes a pixel about 17.995 world units.
    const double extent = std::trunc(composeSize * 64.0 / zoom);
    const double depth = (16384.0 - 512.0) / 32256.0;
    const double unitsPerPixel = extent * depth / half;
    const double c = std::cos(yaw);
    const double s = std::sin(yaw);
    // Signs follow a clockwise turn on a picture whose y grows downwards. At yaw 90 degrees a
    // point 6,000 units east has c = 0 and s = 1, so px stays 128 and py becomes 128 + 95.26 =
    // 223.26: east now points to the bottom.
    px = half + (ex * c + ez * s) / unitsPerPixel;
    py = half + (ex * s - ez * c) / unitsPerPixel;
}

// Drives a MapView with no shared targets, so nothing reaches GL and the results are read back
// from the calls the canvas recorded. Tests change definitions, variables or zoom, draw, and then
// inspect canvas. Those that draw several cases clear the recorded lists between them.
class MapViewComposeTest : public ::testing::Test {
protected:
    // Both centre coordinates are whole numbers small enough for a float to hold exactly, so the
    // int32_t casts in the tests lose nothing.
    static constexpr float kCentreX = 10 * 32768;
    static constexpr float kCentreZ = 20 * 32768;

    void SetUp() override
    {
        (void)MapView::ConsumeRebuildRequest();
        // The window centre and the icon camera share one point, which therefore projects to pixel
        // (128, 128). The polygon and overlay icon tests draw through this camera without setting
        // up their own, and their expected 100 pixels for 6,298 units hold only at zoom 1.
        view.ApplyWindow(0, kCentreX, 0.0f, kCentreZ);
        view.SetUpIconCamera(At(), 0.0f);
        definitions.variables = &variables;
        // The sprites have no texture because only their sizes are checked. The two sizes differ,
        // so the recorded width and height tell which element was drawn.
        definitions.elementSprites[1] = MapSceneSprite {nullptr, 0.0f, 0.0f, 1.0f, 1.0f, 10, 10};
        definitions.elementSprites[2] = MapSceneSprite {nullptr, 0.0f, 0.0f, 1.0f, 1.0f, 20, 6};
    }
    static MapViewState At() { return MapViewState {0, kCentreX, 0.0f, kCentreZ}; }

    TableVariables variables;
    TableDefinitions definitions;
    LoggingCanvas canvas;
    // Declared last because it is built from definitions and canvas: members are constructed in
    // declaration order and destroyed in reverse, so both exist for as long as the view does.
    // Tests edit definitions after this point and expect the view to see the change.
    MapView view {nullptr, definitions, canvas, 200, 200, 4};
};

// The expected corners follow (±B - offset) x zoom + h, truncated towards zero. For dx = 0.25 at
// zoom 1.5 the left side is -1,024.25 x 1.5 + 128 = -1,408.375, giving -1408 where rounding down
// would give -1409, and the right side is 1,663.625, giving 1663.
TEST(MapViewComposeQuad, TheBufferIsMovedAgainstThePlayerAndScaledAboutTheCentre)
{
    struct Case {
        const char* what;
        // Offsets are in buffer pixels of 64 world units. A positive dx is east and a positive dz
        // is south, so a player to the north has a negative dz and the quad moves down.
        float dx, dz, zoom;
        MapView::ComposeQuad quad;
    };
    // composeSize 256 (h = 128), bufferSize 2048 (B = 1024).
    const Case cases[] = {
        {"centred, 1:1",                 0.0f,   0.0f,  1.0f, {-896, -896, 1152, 1152}},
        {"640 east: 10 pixels west",     10.0f,  0.0f,  1.0f, {-906, -896, 1142, 1152}},
        {"640 north: 10 pixels down",    0.0f,  -10.0f, 1.0f, {-896, -886, 1152, 1162}},
        {"zoom 2 doubles about h",       0.0f,   0.0f,  2.0f, {-1920, -1920, 2176, 2176}},
        {"zoom 0.5 and an offset",       10.0f,  4.0f,  0.5f, {-389, -386, 635, 638}},
        {"fractions truncate",           0.25f,  0.0f,  1.5f, {-1408, -1408, 1663, 1664}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MapView::BufferQuad(256, 2048, c.dx, c.dz, c.zoom), c.quad);
    }
}

TEST_F(MapViewComposeTest, IconsLandWhereTheTurnedAndZoomedProjectionModelPutsThem)
{
    struct Case {
        double yawDegrees, zoom, ex, ez;
    };
    const Case cases[] = {
        {0, 1, 0, 0},       {0, 1, 6000, 0},     {0, 1, 0, 6000},     {0, 1, -3000, -5000},
        {30, 1, 6000, 0},   {30, 1, 0, 6000},    {30, 1, 2500, -4000}, {90, 1, 6000, 0},
        {-45, 2, 3000, 1000}, {0, 0.5, 6000, 6000}, {0, 3.5, 1000, -700}, {180, 1.5, 2000, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "yaw " << c.yawDegrees << " zoom " << c.zoom << " at " << c.ex << ", "
                                        << c.ez);
        const double yaw = c.yawDegrees * kComposePi / 180.0;
        // SetUpIconCamera takes no zoom argument, so the zoom is put on the view first and the
        // camera is set up again for each case.
        view.zoomCurrent = float(c.zoom);
        // The camera gets the negated yaw: turning it one way turns the picture the other way,
        // which gives the clockwise turn that the model expects for a positive yaw.
        view.SetUpIconCamera(At(), -float(yaw));
        double modelX = 0.0;
        double modelY = 0.0;
        ComposeModelPixel(view.ComposeSize(), c.zoom, yaw, c.ex, c.ez, modelX, modelY);
        float px = 0.0f;
        float py = 0.0f;
        view.ProjectToMapF(kCentreX + float(c.ex), kCentreZ + float(c.ez), px, py);
        // The slack of 0.02 pixel covers float arithmetic in the view against doubles in the
        // model.
        EXPECT_NEAR(px, modelX, 0.02);
        EXPECT_NEAR(py, modelY, 0.02);
        const MapView::ComposePixel pixel =
            view.ProjectToMap(int32_t(kCentreX + c.ex), int32_t(kCentreZ + c.ez));
        // A limit just over half a pixel demands rounding to the nearest pixel. A point 6,000
        // units north at zoom 1 has y = 32.74: 33 is off by 0.26 and passes, while a truncated 32
        // would be off by 0.74 and fail.
        EXPECT_LE(std::fabs(pixel.x - modelX), 0.51);
        EXPECT_LE(std::fabs(pixel.y - modelY), 0.51);
    }
}

TEST_F(MapViewComposeTest, AtZoomOneAPixelHoldsAbout63WorldUnits)
{
    // 6,298 units east lie 100 pixels right of the centre, not the buffer's 98.4.
    view.zoomCurrent = 1.0f;
    view.SetUpIconCamera(At(), 0.0f);
    // 6,298 / 62.98 is a hair under 100, so this also needs rounding: truncating 227.99 would give
    // 227. In the next check the same distance north lowers y from 128 to 28.
    EXPECT_EQ(view.ProjectToMap(int32_t(kCentreX) + 6298, int32_t(kCentreZ)), (MapView::ComposePixel {228, 128}));
    EXPECT_EQ(view.ProjectToMap(int32_t(kCentreX), int32_t(kCentreZ) + 6298), (MapView::ComposePixel {128, 28}));
}

// Alignment 0 starts at the point, 1 centres on it and 2 ends at it; other values give an empty
// span. The centred rows match scaling the two halves apart and truncating each: size 10 at 1.5 is
// 7 + 7 = 14 rather than 15, and size 11 splits into 5 and 6, giving 7 + 9 = 16.
TEST(MapViewComposeAlign, SpriteSpansPerAlignment)
{
    struct Case {
        int32_t alignment, size;
        float scale;
        MapView::SpriteSpan span;
    };
    const Case cases[] = {
        // align size scale    offset size
        {0,     10,  1.5f,    {0,  15}},
        {1,     10,  1.5f,    {7,  14}},
        {1,     11,  1.5f,    {7,  16}},
        {2,     10,  1.5f,    {15, 15}},
        {3,     10,  1.5f,    {0,  0}},
        {-1,    10,  1.5f,    {0,  0}},
        {1,     9,   1.0f,    {4,  9}},
        {0,     7,   0.5f,    {0,  3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "alignment " << c.alignment << " size " << c.size);
        EXPECT_EQ(MapView::AlignSprite(c.alignment, c.size, c.scale), c.span);
    }
}

TEST_F(MapViewComposeTest, ElementsFollowVisibilityTransformsScaleAndAlignment)
{
    struct Case {
        const char* what;
        // Element 1's condition on variable 3 (range), its transform table and its scale.
        int32_t minimum, maximum;
        // The value of variable 3 is the index into this table and the entry there is the id of
        // the element to draw instead. With {1, 2, 1} and the variable at 1, element 2 is drawn;
        // an entry of -1 draws nothing.
        std::vector<int32_t> transforms;
        int32_t scalePercent, horizontal, vertical;
        uint8_t onMinimap;
        int32_t variable;
        float zoom;
        // -1: nothing drawn.
        int32_t width, height;
    };
    // The point projects to (128, 128). Element 1: a 10 x 10 sprite; element 2: 20 x 6.
    const Case cases[] = {
        {"no condition, default scale 1.5",  -1, -1, {},        0,   1, 1, 1, 0, 1.0f, 14, 14},
        {"visible inside the range",         2,  5,  {},        0,   1, 1, 1, 4, 1.0f, 14, 14},
        {"hidden below the range",           2,  5,  {},        0,   1, 1, 1, 1, 1.0f, -1, -1},
        {"not on the minimap",               -1, -1, {},        0,   1, 1, 0, 0, 1.0f, -1, -1},
        {"scale 200 at zoom 2",              -1, -1, {},        200, 0, 0, 1, 0, 2.0f, 50, 50},
        {"alignment 3 draws nothing",        -1, -1, {},        0,   3, 1, 1, 0, 1.0f, -1, -1},
        {"transform picks element 2",        -1, -1, {2, 1},    0,   1, 1, 1, 0, 1.0f, 30, 8},
        {"transform by the variable",        -1, -1, {1, 2, 1}, 0,   1, 1, 1, 1, 1.0f, 30, 8},
        {"transform to no element",          -1, -1, {-1, -1},  0,   1, 1, 1, 0, 1.0f, -1, -1},
    };
    MapElementDefinition& other = definitions.AddElement(2);
    other.scalePercent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case relies on a fresh definition, since the transform entries are appended below.
        // If {2, 1} from one case stayed in front of the next case's {1, 2, 1}, variable value 1
        // would pick element 1 and not element 2.
        MapElementDefinition& element = definitions.AddElement(1);
        // The last field names the variable, which serves both the range check and the transform
        // table. It is therefore 3 when a case has transforms, even if its range is left at -1,
        // and -1 only when it has neither.
        element.firstCondition = MapElementDefinition::Condition {c.minimum, c.maximum, -1,
                                                                  c.minimum == -1 && c.transforms.empty() ? -1 : 3};
        for (int32_t entry : c.transforms)
            element.transformTable.PushBack(entry);
        // The sprite scale is the percentage times (0.5 + zoom), with 0 meaning the default. At
        // zoom 1 the default gives 1.5; 200 percent at zoom 2 gives 2 x 2.5 = 5, which makes the
        // 10-pixel sprite 50 wide.
        element.scalePercent = c.scalePercent;
        element.horizontalAnchor = c.horizontal;
        element.verticalAnchor = c.vertical;
        element.onMinimap = c.onMinimap;
        variables.values[3] = c.variable;
        view.zoomCurrent = c.zoom;
        view.SetUpIconCamera(At(), 0.0f);
        canvas.sprites.clear();
        // The record is new for each case because drawing stores the definition and transform in
        // it; a shared one would carry an earlier case's element along.
        MapIconRecord record;
        record.worldX = int32_t(kCentreX);
        record.worldZ = int32_t(kCentreZ);
        record.id = 1;
        view.DrawElementRecord(record);
        if (c.width < 0) {
            EXPECT_TRUE(canvas.sprites.empty());
            continue;
        }
        ASSERT_EQ(canvas.sprites.size(), 1u);
        const LoggingCanvas::Sprite& sprite = canvas.sprites[0];
        EXPECT_EQ(sprite.width, c.width);
        EXPECT_EQ(sprite.height, c.height);
        // Halving the drawn size matches the centred offset only because the sprites have even
        // sides: 14 / 2 = 7 and 30 / 2 = 15. An 11-pixel side at 1.5 is drawn 16 wide with offset
        // 7, so an odd sprite would need AlignSprite's own offset here.
        const int32_t offsetX = c.horizontal == 1 ? c.width / 2 : 0;
        const int32_t offsetY = c.vertical == 1 ? c.height / 2 : 0;
        EXPECT_EQ(sprite.x, 128 - offsetX);
        EXPECT_EQ(sprite.y, 128 - offsetY);
        EXPECT_EQ(sprite.colour, 0xffffffffu);
        // The record keeps element 1 itself even when a transform draws element 2. The picked
        // element is cached separately, so a change of the variable can still choose another.
        EXPECT_EQ(record.definition.Get(), definitions.elements[1].Get()) << "cached in the record";
        if (!c.transforms.empty()) {
            EXPECT_TRUE(record.transform) << "the transform is cached too";
        }
    }
}

TEST_F(MapViewComposeTest, RecordsWithoutALoadedDefinitionDrawNothingAndAskAgain)
{
    MapIconRecord record;
    record.worldX = int32_t(kCentreX);
    record.worldZ = int32_t(kCentreZ);
    record.id = 7;
    view.DrawElementRecord(record);
    EXPECT_TRUE(canvas.sprites.empty());
    // A failed lookup must not be remembered, or an element whose definition loads later would
    // stay invisible. The count goes 1 for the miss, 2 for the draw that finds it, and stays 2 for
    // the third draw.
    EXPECT_EQ(definitions.elementLookups, 1);
    definitions.AddElement(7).firstSpriteId = 1;
    view.DrawElementRecord(record);
    EXPECT_EQ(canvas.sprites.size(), 1u);
    view.DrawElementRecord(record);
    EXPECT_EQ(definitions.elementLookups, 2) << "the found definition stays cached in the record";
}

TEST_F(MapViewComposeTest, PolygonsAreFilledThenOutlinedEdgeByEdgeAndBadIndicesSkipTheElement)
{
    struct Case {
        const char* what;
        std::vector<int32_t> triangles;
        // One entry per edge, each an index into edgeColours. Edge i runs from point i to the next
        // point and the last edge closes back to point 0, so three points need three entries.
        std::vector<int32_t> colourIndexes;
        bool drawn;
    };
    const Case cases[] = {
        {"well formed",                    {0, 1, 2},    {0, 1, 1}, true},
        {"triangle index past the points", {0, 1, 3},    {0, 1, 1}, false},
        {"negative triangle index",        {0, -1, 2},   {0, 1, 1}, false},
        {"colour index past the colours",  {0, 1, 2},    {0, 2, 1}, false},
        {"negative colour index",          {0, 1, 2},    {-1, 1, 1}, false},
        {"fewer colour indices than edges", {0, 1, 2},   {0},       false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MapElementDefinition& element = definitions.AddElement(5);
        element.polygon = MapElementPolygon::Create();
        MapElementPolygon& polygon = *element.polygon;
        // Six pixels east and six north of the point at zoom 1 (6,298 units = 100 pixels).
        polygon.points.PushBack({0, 0});
        polygon.points.PushBack({6298, 0});
        polygon.points.PushBack({0, 6298});
        polygon.fillColour = 0x112233ffu;
        polygon.edgeColours.PushBack(0xff0000ffu);
        polygon.edgeColours.PushBack(0x00ff00ffu);
        for (int32_t index : c.triangles)
            polygon.triangles.PushBack(index);
        for (int32_t index : c.colourIndexes)
            polygon.edgeColourIndexes.PushBack(index);
        canvas.polygons.clear();
        canvas.lines.clear();
        // The element is drawn directly at a world position, through the camera that SetUp left in
        // place. The polygon's points are offsets from that position in world units.
        view.DrawElement(definitions.elements[5], int32_t(kCentreX), int32_t(kCentreZ), nullptr);
        // Both index lists have to be checked before the first draw call: a bad edge colour must
        // suppress the fill as well, so that no half-drawn element appears.
        if (!c.drawn) {
            EXPECT_TRUE(canvas.polygons.empty());
            EXPECT_TRUE(canvas.lines.empty());
            continue;
        }
        ASSERT_EQ(canvas.polygons.size(), 1u);
        const LoggingCanvas::Polygon& fill = canvas.polygons[0];
        EXPECT_EQ(fill.colour, 0x112233ffu);
        EXPECT_EQ(fill.indices, c.triangles);
        ASSERT_EQ(fill.points.size(), 3u);
        EXPECT_EQ(fill.points[0].x, 128);
        EXPECT_EQ(fill.points[0].y, 128);
        EXPECT_EQ(fill.points[1].x, 228);
        EXPECT_EQ(fill.points[1].y, 128);
        EXPECT_EQ(fill.points[2].x, 128);
        EXPECT_EQ(fill.points[2].y, 28);
        ASSERT_EQ(canvas.lines.size(), 3u);
        const uint32_t colours[] = {0xff0000ffu, 0x00ff00ffu, 0x00ff00ffu};
        // North is up, so the corner 6,298 units north has the smaller y of 28. The third line
        // returns to the first point and takes the third colour index.
        const float ends[3][4] = {{128, 128, 228, 128}, {228, 128, 128, 28}, {128, 28, 128, 128}};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(canvas.lines[i].colour, colours[i]) << "edge " << i;
            EXPECT_EQ(canvas.lines[i].x1, ends[i][0]);
            EXPECT_EQ(canvas.lines[i].y1, ends[i][1]);
            EXPECT_EQ(canvas.lines[i].x2, ends[i][2]);
            EXPECT_EQ(canvas.lines[i].y2, ends[i][3]);
            EXPECT_EQ(canvas.lines[i].thickness, 1.0f);
        }
    }
}

TEST_F(MapViewComposeTest, OverlayIconsScaleWithTheTargetZoomAndAnchorsAreNotScaled)
{
    const MapSceneSprite sprite {nullptr, 0.0f, 0.0f, 1.0f, 1.0f, 12, 9};
    struct Case {
        float zoomTarget;
        int32_t width, height;
    };
    // s = (zoomTarget - 1) / 3 + 1.
    const Case cases[] = {{1.0f, 12, 9}, {4.0f, 24, 18}, {2.5f, 18, 13}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "zoom target " << c.zoomTarget);
        // Only the target zoom changes here. It sets the icon size, while the positions still come
        // from the camera set up in SetUp, so the icons stay around x = 228 and y = 28 in all
        // three cases.
        view.zoomTarget = c.zoomTarget;
        canvas.sprites.clear();
        view.DrawIcon(sprite, kCentreX + 6298.0f, kCentreZ);
        view.DrawAnchoredIcon(sprite, int32_t(kCentreX), int32_t(kCentreZ) + 6298, 3, 20);
        ASSERT_EQ(canvas.sprites.size(), 2u);
        // Sizes truncate: at zoom target 2.5 the scale is 1.5, so 12 x 9 becomes 18 x 13 and not
        // 13.5 high. The centred icon then starts at y = 128 - 13 / 2 = 122.
        EXPECT_EQ(canvas.sprites[0].width, c.width);
        EXPECT_EQ(canvas.sprites[0].height, c.height);
        EXPECT_EQ(canvas.sprites[0].x, 228 - c.width / 2);
        EXPECT_EQ(canvas.sprites[0].y, 128 - c.height / 2);
        EXPECT_EQ(canvas.sprites[1].width, c.width);
        // The anchor is subtracted in plain pixels whatever the scale, so this icon's corner is at
        // (125, 8) for each zoom target while its size grows.
        EXPECT_EQ(canvas.sprites[1].x, 128 - 3);
        EXPECT_EQ(canvas.sprites[1].y, 28 - 20);
    }
}

TEST(MapViewComposeArrow, EdgeArrowsSitOnTheEdgeTowardsTheTarget)
{
    struct Case {
        const char* what;
        int32_t width, height;
        // The offset (ex, ez) chooses the edge and the heading gives the arrow's direction. They
        // are separate arguments and agree throughout this table; the next test makes them
        // disagree.
        double mapAngleDegrees, ex, ez, headingDegrees;
        MapView::EdgeArrowQuad quad;
    };
    // composeSize 256 (t = 128), a 10 x 10 arrow: x from 123 to 133, y from trunc(t - d) to
    // trunc(t - d + 10), d the distance from the centre to the edge along the arrow.
    const double r10 = 10.0 * kComposePi / 180.0;
    const double r30 = 30.0 * kComposePi / 180.0;
    const double r80 = 80.0 * kComposePi / 180.0;
    const double r190 = 190.0 * kComposePi / 180.0;
    const Case cases[] = {
        // 100 / sin 100 degrees = 101.54
        {"10 degrees: the top edge",      200, 200, 0,  std::sin(r10), std::cos(r10), 10,  {123, 26, 133, 36, float(r10)}},
        {"80 degrees: a side edge",       200, 200, 0,  std::sin(r80), std::cos(r80), 80,  {123, 26, 133, 36, float(r80)}},
        // 50 / sin 120 degrees = 57.74 on a component half as high as wide
        {"30 degrees, wide component",    200, 100, 0,  std::sin(r30), std::cos(r30), 30,  {123, 70, 133, 80, float(r30)}},
        // turned by 20 degrees the target is 10 degrees off the top: 50 / sin 100 degrees = 50.77
        {"the map turned",                200, 100, 20, std::sin(r30), std::cos(r30), 30,  {123, 77, 133, 87, float(r30 - 20.0 * kComposePi / 180.0)}},
        {"190 degrees: the bottom edge",  200, 200, 0,  std::sin(r190), std::cos(r190), 190, {123, 26, 133, 36, float(r190)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const float mapAngle = float(c.mapAngleDegrees * kComposePi / 180.0);
        const float heading = float(c.headingDegrees * kComposePi / 180.0);
        // The arrow is laid out straight above the centre, hence the constant x range, and the
        // returned angle, heading minus map angle, is what turns it towards the target. On the 200
        // x 100 component a heading of 30 degrees meets the top edge, since the corner lies at
        // about 63 degrees.
        const MapView::EdgeArrowQuad quad = MapView::PlaceEdgeArrow(256, c.width, c.height, mapAngle, float(c.ex),
                                                                    float(c.ez), heading, 10, 10);
        EXPECT_EQ(quad.x1, c.quad.x1);
        EXPECT_EQ(quad.x2, c.quad.x2);
        EXPECT_EQ(quad.y1, c.quad.y1);
        EXPECT_EQ(quad.y2, c.quad.y2);
        EXPECT_NEAR(quad.angle, c.quad.angle, 1e-5);
    }
}

TEST(MapViewComposeArrow, AHeadingAlongTheEdgeStopsAtTheBorderInsteadOfOverflowing)
{
    // The offset says north (the top edge) but the caller's heading is due west: the sine of the
    // edge angle is 0 and the distance infinite.
    const MapView::EdgeArrowQuad quad =
        MapView::PlaceEdgeArrow(256, 200, 200, 0.0f, 0.0f, 100.0f, -float(kComposePi / 2), 10, 10);
    // The distance is limited to composeSize, 256, which puts the arrow at y from -128 to -118.
    // Without a limit the quotient would not fit an int32_t, and converting such a value is
    // undefined behaviour in C++.
    EXPECT_EQ(quad.y1, 128 - 256);
    EXPECT_EQ(quad.y2, 128 - 256 + 10);
}

// Records the order of what Compose draws.
class ComposeOrderOverlay final : public MapView::Overlay {
public:
    // The canvas must be the one the view draws into, since the overlay measures progress by the
    // number of calls recorded there.
    explicit ComposeOrderOverlay(LoggingCanvas& canvas)
        : m_canvas(canvas)
    {
    }
    void DrawMarkers(MapView& view, const MapViewState& at) override
    {
        // The counts are taken before the overlay draws its own marker, which goes to the same
        // canvas and would otherwise be counted as something Compose drew earlier.
        spritesBefore = m_canvas.sprites.size();
        quadsBefore = m_canvas.quads.size();
        calledAt = at;
        ++calls;
        view.DrawIcon(MapSceneSprite {nullptr, 0.0f, 0.0f, 1.0f, 1.0f, 4, 4}, at.x, at.z);
    }
    size_t spritesBefore = 0;
    size_t quadsBefore = 0;
    MapViewState calledAt;
    int calls = 0;

private:
    LoggingCanvas& m_canvas;
};

TEST_F(MapViewComposeTest, ComposeDrawsTheTurnedBufferThenNearbyElementsThenIconsThenTheOverlay)
{
    definitions.AddElement(1);
    // Element records around the composed point: one near, one at the 256 x 4,096-unit reach
    // east (outside), one at the reach west (inside).
    const int32_t reach = 256 * 4096;
    MapIconRecord nearRecord;
    nearRecord.worldX = int32_t(kCentreX) + 640;
    nearRecord.worldZ = int32_t(kCentreZ);
    nearRecord.id = 1;
    MapIconRecord farRecord = nearRecord;
    farRecord.worldX = int32_t(kCentreX) + 640 + reach;
    MapIconRecord edgeRecord = nearRecord;
    edgeRecord.worldX = int32_t(kCentreX) + 640 - reach;
    view.Elements() = {nearRecord, farRecord, edgeRecord};
    MapIconRecord icon = nearRecord;
    icon.worldZ += 640;
    view.EntityIconList() = {icon};
    ComposeOrderOverlay overlay(canvas);
    // The overlay is a local of this test while the view belongs to the fixture, so it has to stay
    // alive through the Compose call below.
    view.overlay = &overlay;
    view.zoomCurrent = 1.0f;
    // At target zoom 1 overlay icons keep their own size, so the 4 x 4 marker is drawn 4 pixels
    // wide.
    view.zoomTarget = 1.0f;

    const float yaw = 0.5f;
    MapViewState at = At();
    at.x += 640.0f;
    at.z += 1280.0f;
    view.Compose(at, yaw);

    EXPECT_EQ(canvas.targetDepth, 0) << "the target is given back";
    EXPECT_EQ(canvas.targetSize, 256);
    ASSERT_EQ(canvas.quads.size(), 1u);
    const LoggingCanvas::Quad& quad = canvas.quads[0];
    // The composed point is 640 units east and 1,280 north of the window centre, which is 10 and
    // 20 buffer pixels at 64 units each. The quad moves the opposite way: left by 10 and down by
    // 20.
    EXPECT_EQ(quad.x1, 128 - 10 - 1024);
    EXPECT_EQ(quad.y1, 128 + 20 - 1024);
    EXPECT_EQ(quad.x2, 128 - 10 + 1024);
    EXPECT_EQ(quad.y2, 128 + 20 + 1024);
    // The corners are those of the unturned quad. The turn travels separately, as the unchanged
    // yaw and a pivot at the middle of the picture.
    EXPECT_EQ(quad.angle, yaw);
    EXPECT_EQ(quad.pivotX, 128.0f);
    EXPECT_EQ(quad.pivotY, 128.0f);
    EXPECT_EQ(quad.t1, 0.0f) << "the buffer's north edge is drawn at the top";
    EXPECT_EQ(quad.t2, 1.0f);
    // Two elements within reach and the one icon, all before the overlay.
    EXPECT_EQ(overlay.calls, 1);
    // The record at the western reach counts although it lies thousands of pixels outside the
    // picture: the reach test alone decides what is handed to the canvas.
    EXPECT_EQ(overlay.spritesBefore, 3u);
    EXPECT_EQ(overlay.calledAt.x, at.x);
    EXPECT_EQ(canvas.sprites.size(), 4u);
    // The icon camera turned with the map: the overlay's own marker at `at` is centred.
    EXPECT_EQ(canvas.sprites[3].x, 126);
    // 128 - 4 / 2 = 126 on both axes. The marker stands at the composed point, which is away from
    // the window centre, so this holds only if Compose aimed the icon camera at that point.
    EXPECT_EQ(canvas.sprites[3].y, 126);
}

}
}
