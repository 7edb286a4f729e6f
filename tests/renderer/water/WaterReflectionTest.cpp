// The water reflection plane: the choice of the nearest flat surface, the fade that hides a
// change of plane and the mirrored and caustics cameras, against the independent model in
// tools/water_reference.py.

#include "renderer/water/WaterReflection.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <array>
#include <fstream>
#include <string>

namespace hvn {
namespace {

// Parsed on the first call and kept for the life of the program, so later tests share one tree and
// must not expect a fresh one. The lambda returns a value, which rules out ASSERT, so a missing or
// broken file is reported by EXPECT and the load carries on. Indexing the null value that is then
// left gives size 0, and the ASSERT_GE on the size at the head of each test that reads it stops
// that test.
const Json::Value& WaterReflectionReference()
{
    static const Json::Value root = [] {
        Json::Value value;
        std::ifstream in(std::string(KILN_WATER_REFERENCE) + "/water.json");
        Json::CharReaderBuilder builder;
        std::string errors;
        EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors;
        return value;
    }();
    return root;
}

// Copies by flat index with no transpose, so the reference has to list its numbers in the same
// order as Matrix44::m. Exactly sixteen are read.
Matrix44 MatrixOf(const Json::Value& values)
{
    Matrix44 m;
    for (Json::ArrayIndex i = 0; i < 16; ++i)
        m.m[i] = values[i].asFloat();
    return m;
}

// The tolerance is absolute and the same for all sixteen elements, so one matrix with large
// translations needs a looser value than one holding only small numbers. A failure names the
// element by its flat index.
void ExpectMatrix(const Matrix44& actual, const Json::Value& expected, float tolerance, const std::string& what)
{
    for (Json::ArrayIndex i = 0; i < 16; ++i)
        EXPECT_NEAR(actual.m[i], expected[i].asFloat(), tolerance) << what << " element " << i;
}

void ExpectPoint(const Vector3f& actual, const Json::Value& expected, float tolerance, const std::string& what)
{
    EXPECT_NEAR(actual.x, expected[0].asFloat(), tolerance) << what;
    EXPECT_NEAR(actual.y, expected[1].asFloat(), tolerance) << what;
    EXPECT_NEAR(actual.z, expected[2].asFloat(), tolerance) << what;
}

// Each sequence starts from a fresh state and then feeds its frames through it in order, because
// every Step builds on the fade and height left by the one before. The height offered and the
// height expected are separate fields: while an old plane fades out, the two differ.
TEST(WaterReflection, ThePlaneSwitchesAndFadesAsTheModelSays)
{
    const Json::Value& fades = WaterReflectionReference()["fades"];
    ASSERT_GE(fades.size(), 5u);
    for (const Json::Value& sequence : fades) {
        WaterPlaneState state;
        state.fadeDuration = sequence["duration"].asFloat();
        int frame = 0;
        for (const Json::Value& step : sequence["frames"]) {
            const float strength = state.Step(step["newHeight"].asInt(), step["seconds"].asFloat());
            const std::string what = sequence["name"].asString() + ", frame " + std::to_string(frame++);
            EXPECT_EQ(state.waterHeight, step["height"].asInt()) << what;
            EXPECT_NEAR(state.targetFade, step["target"].asFloat(), 1e-5f) << what;
            EXPECT_NEAR(state.currentFade, step["current"].asFloat(), 1e-5f) << what;
            // Compared exactly: the strength handed back has to be the stored fade itself, not a
            // value worked out a second time.
            EXPECT_EQ(strength, state.currentFade) << what;
            EXPECT_TRUE(state.hasHeight) << what;
        }
    }
}

// Tolerances follow the size of the numbers: 1e-5 for the up direction, 0.02 for positions in
// world units, 0.05 for view matrices, whose translation is built from such positions.
TEST(WaterReflection, TheMirroredAndCausticsCamerasMatchTheModel)
{
    const Json::Value& cameras = WaterReflectionReference()["cameras"];
    ASSERT_GE(cameras.size(), 3u);
    int index = 0;
    for (const Json::Value& c : cameras) {
        const std::string what = "camera " + std::to_string(index++);
        const Matrix44 view = MatrixOf(c["view"]);
        const int32_t height = c["height"].asInt();
        const WaterReflectionCamera mirror = BuildWaterReflection(height, view);
        ExpectMatrix(mirror.reflection, c["reflection"], 1e-6f, what + " reflection");
        ExpectPoint(mirror.reflectedEye, c["reflectedEye"], 0.02f, what + " eye");
        ExpectPoint(mirror.reflectedTarget, c["reflectedTarget"], 0.02f, what + " target");
        ExpectPoint(mirror.reflectedUp, c["reflectedUp"], 1e-5f, what + " up");
        ExpectMatrix(mirror.mirrorView, c["mirrorView"], 0.05f, what + " mirror view");
        // No tolerance here: the plane is made from a whole-number height, which a float holds
        // exactly at these sizes.
        for (Json::ArrayIndex i = 0; i < 4; ++i)
            EXPECT_EQ(mirror.clipPlane[i], c["clipPlane"][i].asFloat()) << what << " clip plane " << i;
        const WaterCausticsCamera caustics = BuildCausticsCamera(height, view);
        ExpectPoint(caustics.eye, c["causticsEye"], 0.02f, what + " caustics eye");
        ExpectMatrix(caustics.view, c["causticsView"], 0.05f, what + " caustics view");
    }
}

// The screen box grows from empty over every surface of the squares in view, each projected by
// the reflected camera; a surface reaching behind the camera covers the whole screen.
TEST(WaterReflection, TheWaterScreenBoxBoundsTheSurfacesAsTheModelProjectsThem)
{
    const Json::Value& cases = WaterReflectionReference()["screenBoxes"];
    ASSERT_GE(cases.size(), 3u);
    for (const Json::Value& c : cases) {
        const std::string what = c["name"].asString();
        Matrix44 viewProjection;
        // View goes in before projection; the product depends on that order, and every surface box
        // of the case is projected with it.
        Matrix44::Multiply(viewProjection, MatrixOf(c["view"]), MatrixOf(c["projection"]));
        BoundingBox screen = BoundingBox::Empty();
        for (const Json::Value& box : c["boxes"]) {
            BoundingBox world;
            // Each reference box is a pair of corners, lowest first, with x, y and z in each.
            world.min = {box[0][0].asFloat(), box[0][1].asFloat(), box[0][2].asFloat(), 0.0f};
            world.max = {box[1][0].asFloat(), box[1][1].asFloat(), box[1][2].asFloat(), 0.0f};
            AddWaterScreenBox(screen, WaterSurfaceScreenBox(world, viewProjection));
        }
        ASSERT_FALSE(screen.IsEmpty()) << what;
        ExpectPoint({screen.min.x, screen.min.y, screen.min.z}, c["min"], 1e-4f, what + " min");
        ExpectPoint({screen.max.x, screen.max.y, screen.max.z}, c["max"], 1e-4f, what + " max");
    }
}

// Growing from a box reset to the origin would keep the screen's corner in every box; a running
// box that starts empty is decided by the surfaces alone, and an empty surface box adds nothing.
TEST(WaterReflection, TheScreenBoxOfOneSurfaceKeepsNothingOfTheReset)
{
    // These fractions are exact in binary, so the comparisons below can ask for equality. Every
    // minimum is above zero, so a running box that had started at the origin would show up as a
    // minimum of 0.
    BoundingBox surface;
    surface.min = {0.25f, 0.5f, 0.75f, 0.0f};
    surface.max = {0.5f, 0.625f, 0.875f, 0.0f};
    BoundingBox screen = BoundingBox::Empty();
    AddWaterScreenBox(screen, BoundingBox::Empty());
    EXPECT_TRUE(screen.IsEmpty());
    AddWaterScreenBox(screen, surface);
    EXPECT_EQ((std::array<float, 3> {screen.min.x, screen.min.y, screen.min.z}),
              (std::array<float, 3> {0.25f, 0.5f, 0.75f}));
    EXPECT_EQ((std::array<float, 3> {screen.max.x, screen.max.y, screen.max.z}),
              (std::array<float, 3> {0.5f, 0.625f, 0.875f}));
    // An empty world box has no place on the screen.
    EXPECT_TRUE(WaterSurfaceScreenBox(BoundingBox::Empty(), Matrix44 {}).IsEmpty());
}

// The limit is strict and ignores the sign: 0.951 reflects, 0.95 does not, and a surface facing
// straight down counts as flat too.
TEST(WaterReflection, OnlyFlatSurfacesReflect)
{
    struct Case {
        float upY;
        bool reflects;
    };
    const Case cases[] = {{1.0f, true}, {-1.0f, true}, {0.951f, true}, {0.95f, false}, {-0.95f, false}, {0.0f, false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsReflectingSurface(c.upY), c.reflects) << c.upY;
}

TEST(WaterReflection, TheHorizontalDistanceIsZeroInsideTheBox)
{
    const Vector3f boxMin {0.0f, 0.0f, 0.0f};
    const Vector3f boxMax {100.0f, 10.0f, 100.0f};
    struct Case {
        Vector3f eye;
        float distance;
    };
    // The results are squared. At x = -3 the eye is 3 outside, giving 9; at x = 103, z = -4 it is
    // 3 and 4 outside, giving 9 + 16 = 25, with its height of 500 ignored.
    const Case cases[] = {
        {{50.0f, 5.0f, 50.0f}, 0.0f},
        // Above the box: only x and z count, and both lie inside.
        {{50.0f, 500.0f, 50.0f}, 0.0f},
        {{-3.0f, 5.0f, 50.0f}, 9.0f},
        {{103.0f, 500.0f, -4.0f}, 25.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(WaterBoxDistanceSquared(c.eye, boxMin, boxMax), c.distance) << c.eye.x << " " << c.eye.z;
}

// Distances are cut to whole numbers before they are compared, so 10.2 and 10.7 tie at 10 and the
// earlier offer stays.
TEST(WaterReflection, TheFirstSquareWithTheSmallestTruncatedDistanceKeepsThePlane)
{
    WaterPlaneChoice choice;
    choice.Offer(10.2f, 300.7f);
    choice.Offer(10.7f, 900.0f);
    EXPECT_EQ(choice.bestDistance, 10);
    EXPECT_EQ(choice.height, 300);
    // 9.9 becomes 9 and beats 10. The height is cut towards zero, so -42.5 gives -42, not -43.
    choice.Offer(9.9f, -42.5f);
    EXPECT_EQ(choice.bestDistance, 9);
    EXPECT_EQ(choice.height, -42);
    // Distances beyond the integer range never win.
    WaterPlaneChoice far;
    // 5.0e9 is above the largest 32-bit integer, 2147483647, so the offer is passed over and the
    // height keeps its starting 0.
    far.Offer(5.0e9f, 1.0f);
    EXPECT_EQ(far.height, 0);
}

} // namespace
} // namespace hvn

namespace hvn {
namespace {

// A camera at (0, 500, 0) looking along +z.
Matrix44 CameraAt500()
{
    Matrix44 view;
    Matrix44::LookAt(view, {0.0f, 500.0f, 0.0f}, {0.0f, 500.0f, 1000.0f}, {0.0f, 1.0f, 0.0f}, 0.1f);
    return view;
}

// A box 100 wide and 10 high, with the water height at its middle. Its near edge is at z = 900, so
// from the camera at the origin a surface at x = 0 has a squared distance of 810000, whatever its
// height.
WaterSurfaceCandidate Surface(float x, float height, bool inView = true, float upY = 1.0f)
{
    return {{x - 50.0f, height - 5.0f, 900.0f}, {x + 50.0f, height + 5.0f, 1100.0f}, upY, height, inView};
}

TEST(WaterReflectionSetUp, TheNearestFlatSurfaceInViewChoosesThePlane)
{
    const WaterSurfaceCandidate near[] {Surface(0.0f, 300.0f), Surface(0.0f, 320.0f, false), Surface(0.0f, 340.0f, true, 0.5f)};
    const WaterSurfaceCandidate far[] {Surface(4000.0f, 200.0f)};
    // The distant square is listed first, so order alone would pick 200. Of the near ones, 320 is
    // out of view and 340 is too steep, which leaves 300.
    const WaterSquareSurfaces squares[] {{far}, {near}};
    WaterPlaneState state;
    WaterReflectionCamera camera;
    ASSERT_TRUE(SetUpWaterReflection(squares, CameraAt500(), false, 0.1f, state, camera));
    EXPECT_EQ(state.waterHeight, 300);
    // The plane gives y - 300, zero at the water and positive above it. The mirror lies 25 higher
    // than this clip height: 2 * 325 - 500 = 150 for the eye.
    EXPECT_EQ(camera.clipPlane, (std::array<float, 4> {0.0f, 1.0f, 0.0f, -300.0f}));
    // The eye at 500 mirrored at 325.
    EXPECT_NEAR(camera.reflectedEye.y, 150.0f, 1e-3f);
    // With every surface counted as visible, the hidden one at 320 is as near and comes later:
    // the first keeps the plane.
    WaterPlaneState always;
    ASSERT_TRUE(SetUpWaterReflection(squares, CameraAt500(), true, 0.1f, always, camera));
    EXPECT_EQ(always.waterHeight, 300);
}

TEST(WaterReflectionSetUp, SquaresWithoutWaterLeaveTheStateAlone)
{
    const WaterSurfaceCandidate some[] {Surface(0.0f, 300.0f)};
    // One square has no surfaces, the other has one but is flagged false; neither may offer a
    // plane.
    const WaterSquareSurfaces squares[] {{{}}, {some, false}};
    WaterPlaneState state;
    state.targetFade = 0.0f;
    // A fade caught halfway, with its target at 0: had the state been stepped by the 0.1 s passed
    // in, this value would have moved. The nines in the clip plane show in the same way that the
    // camera is not written.
    state.currentFade = 0.4f;
    WaterReflectionCamera camera;
    camera.clipPlane = {9.0f, 9.0f, 9.0f, 9.0f};
    EXPECT_FALSE(SetUpWaterReflection(squares, CameraAt500(), false, 0.1f, state, camera));
    EXPECT_EQ(state.currentFade, 0.4f);
    EXPECT_FALSE(state.hasHeight);
    EXPECT_EQ(camera.clipPlane, (std::array<float, 4> {9.0f, 9.0f, 9.0f, 9.0f}));
}

// One state runs through all the calls, so their order matters. Going from 300 to 400 swaps the
// plane within a single call at full strength, while 400 to 600 has to fade out first.
TEST(WaterReflectionSetUp, ANearPlaneSwitchesAtOnceAndAFarOneFadesFirst)
{
    WaterPlaneState state;
    WaterReflectionCamera camera;
    const WaterSurfaceCandidate first[] {Surface(0.0f, 300.0f)};
    const WaterSurfaceCandidate near[] {Surface(0.0f, 400.0f)};
    const WaterSurfaceCandidate far[] {Surface(0.0f, 600.0f)};
    ASSERT_TRUE(SetUpWaterReflection({{WaterSquareSurfaces {first}}}, CameraAt500(), false, 0.1f, state, camera));
    ASSERT_TRUE(SetUpWaterReflection({{WaterSquareSurfaces {near}}}, CameraAt500(), false, 0.1f, state, camera));
    EXPECT_EQ(state.waterHeight, 400);
    EXPECT_EQ(state.currentFade, 1.0f);
    EXPECT_EQ(camera.clipPlane[3], -400.0f);
    // 200 away: a second of fading out at 0.25 s a frame, the old plane kept meanwhile.
    for (int frame = 1; frame <= 3; ++frame) {
        ASSERT_TRUE(SetUpWaterReflection({{WaterSquareSurfaces {far}}}, CameraAt500(), false, 0.25f, state, camera));
        EXPECT_EQ(state.waterHeight, 400) << frame;
        EXPECT_FLOAT_EQ(state.currentFade, 1.0f - 0.25f * float(frame)) << frame;
    }
    // The fourth quarter second brings the fade to 0, and the same call swaps the plane and turns
    // the target back to 1. The new height therefore arrives at strength 0, and the jump is not
    // seen.
    ASSERT_TRUE(SetUpWaterReflection({{WaterSquareSurfaces {far}}}, CameraAt500(), false, 0.25f, state, camera));
    EXPECT_EQ(state.waterHeight, 600);
    EXPECT_EQ(state.currentFade, 0.0f);
    EXPECT_EQ(state.targetFade, 1.0f);
    EXPECT_EQ(camera.clipPlane[3], -600.0f);
}

} // namespace
} // namespace hvn
