// The water reflection plane: the choice of the nearest flat surface, the fade that hides a
// change of plane and the mirrored and caustics cameras, against the independent model in
// tools/water_reference.py.

#include "renderer/water/WaterReflection.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <string>

namespace hvn {
namespace {

const Json::Value& Reference()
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

Matrix44 MatrixOf(const Json::Value& values)
{
    Matrix44 m;
    for (Json::ArrayIndex i = 0; i < 16; ++i)
        m.m[i] = values[i].asFloat();
    return m;
}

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

TEST(WaterReflection, ThePlaneSwitchesAndFadesAsTheModelSays)
{
    const Json::Value& fades = Reference()["fades"];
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
            EXPECT_EQ(strength, state.currentFade) << what;
            EXPECT_TRUE(state.hasHeight) << what;
        }
    }
}

TEST(WaterReflection, TheMirroredAndCausticsCamerasMatchTheModel)
{
    const Json::Value& cameras = Reference()["cameras"];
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
        for (Json::ArrayIndex i = 0; i < 4; ++i)
            EXPECT_EQ(mirror.clipPlane[i], c["clipPlane"][i].asFloat()) << what << " clip plane " << i;
        const WaterCausticsCamera caustics = BuildCausticsCamera(height, view);
        ExpectPoint(caustics.eye, c["causticsEye"], 0.02f, what + " caustics eye");
        ExpectMatrix(caustics.view, c["causticsView"], 0.05f, what + " caustics view");
    }
}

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

TEST(WaterReflection, TheFirstSquareWithTheSmallestTruncatedDistanceKeepsThePlane)
{
    WaterPlaneChoice choice;
    choice.Offer(10.2f, 300.7f);
    choice.Offer(10.7f, 900.0f);
    EXPECT_EQ(choice.bestDistance, 10);
    EXPECT_EQ(choice.height, 300);
    choice.Offer(9.9f, -42.5f);
    EXPECT_EQ(choice.bestDistance, 9);
    EXPECT_EQ(choice.height, -42);
    // Distances beyond the integer range never win.
    WaterPlaneChoice far;
    far.Offer(5.0e9f, 1.0f);
    EXPECT_EQ(far.height, 0);
}

} // namespace
} // namespace hvn
