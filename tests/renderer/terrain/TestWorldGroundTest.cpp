// The flat 3 x 3 test world the frame comparison draws: the builder's terrain files of every
// square, built by the client's own terrain job, give exactly the ground triangles that the
// independent rasteriser in tools/world_reference.py draws from the same tiles, each corner in the
// colour of its tile; and the view transforms of a camera looking from the reference's eye at its
// target put the ground where the reference's projection does.
#ifdef KILN_WORLD_GROUND

#include "TestWorldPictureSupport.h"

#include "archive/DataBlock.h"
#include "camera/CameraDescription.h"
#include "core/CameraMatrices.h"
#include "core/HeapShared.h"
#include "core/HslToRgbTable.h"
#include "core/Matrix33.h"
#include "core/Quaternion.h"
#include "definitions/SmallDefinitions.h"
#include "definitions/SurfaceDefinition.h"
#include "models/terrain/TerrainBuildInput.h"
#include "models/terrain/TerrainBuildJob.h"
#include "renderer/items/ViewTransforms.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace hvn {
namespace {

constexpr int32_t kSquareUnits = 64 * 512;
// Packed x and z are stored less this, so that a square fits 16 bits; the ground program adds
// it back.
constexpr int32_t kPackedOffset = 16383;

std::string GroundPath(const std::string& name)
{
    return std::string(KILN_WORLD_GROUND) + "/" + name;
}

using TestWorldGroundCorner = std::array<int32_t, 3>;
using TestWorldGroundRgb = std::array<uint8_t, 3>;

// A triangle by its corners in a fixed order, so that the winding and the first corner do not
// matter; each corner keeps its colour.
struct GroundTriangle {
    std::array<TestWorldGroundCorner, 3> corners {};
    std::array<TestWorldGroundRgb, 3> colours {};

    void Sort()
    {
        for (size_t i = 0; i < 3; ++i)
            for (size_t j = i + 1; j < 3; ++j)
                if (corners[j] < corners[i]) {
                    std::swap(corners[i], corners[j]);
                    std::swap(colours[i], colours[j]);
                }
    }
};

SharedPtr<TerrainBuildInput> SquareInput(const Json::Value& ground, const Json::Value& square)
{
    return TestWorldSquareInput(ground, square, TestWorldReadBytes(GroundPath(square["file"].asString())));
}

// The level-0 triangles of a built square in world units: the packed position plus the offset,
// moved to the square's corner (the map square's node position).
std::vector<GroundTriangle> WorldTriangles(const TerrainLevelMeshData& mesh, int32_t squareX, int32_t squareZ)
{
    std::vector<GroundTriangle> out;
    const std::vector<PackedTerrainVertex>& vertices = mesh.packedVertices;
    for (size_t first = 0; first + 2 < vertices.size(); first += 3) {
        GroundTriangle t;
        for (size_t k = 0; k < 3; ++k) {
            const PackedTerrainVertex& v = vertices[first + k];
            t.corners[k] = {squareX * kSquareUnits + v.position[0] + kPackedOffset, v.position[1],
                            squareZ * kSquareUnits + v.position[2] + kPackedOffset};
            t.colours[k] = {v.colour[0], v.colour[1], v.colour[2]};
        }
        t.Sort();
        out.push_back(t);
    }
    return out;
}

// ground.bin: nine float32 corners and three colour bytes per triangle.
std::vector<GroundTriangle> ReferenceTriangles(const std::vector<uint8_t>& bytes)
{
    constexpr size_t kRecord = 9 * sizeof(float) + 3;
    std::vector<GroundTriangle> out;
    for (size_t at = 0; at + kRecord <= bytes.size(); at += kRecord) {
        float p[9];
        std::memcpy(p, bytes.data() + at, sizeof p);
        GroundTriangle t;
        const TestWorldGroundRgb colour {bytes[at + 36], bytes[at + 37], bytes[at + 38]};
        for (size_t k = 0; k < 3; ++k) {
            t.corners[k] = {int32_t(p[3 * k]), int32_t(p[3 * k + 1]), int32_t(p[3 * k + 2])};
            t.colours[k] = colour;
        }
        t.Sort();
        out.push_back(t);
    }
    EXPECT_EQ(bytes.size() % kRecord, 0u);
    return out;
}

TEST(TestWorldGround, TheBuiltSquaresAreTheReferenceTrianglesInTheirTileColours)
{
    // The client draws the colour table's brightness power at random within 0.7 +- 0.015; the
    // builder's colours are those of 0.7.
    ASSERT_NE(BuildHslToRgbTable(0.7f), nullptr);
    const Json::Value ground = TestWorldReadJson(GroundPath("ground.json"));
    ASSERT_EQ(ground["squares"].size(), 9u);
    const std::vector<GroundTriangle> reference =
        ReferenceTriangles(TestWorldReadBytes(GroundPath("reference/ground.bin")));
    ASSERT_EQ(reference.size(), 9u * 64 * 64 * 2);
    std::map<std::array<TestWorldGroundCorner, 3>, const GroundTriangle*> byCorners;
    for (const GroundTriangle& t : reference)
        byCorners.emplace(t.corners, &t);
    ASSERT_EQ(byCorners.size(), reference.size()) << "the reference draws no triangle twice";

    size_t built = 0;
    for (const Json::Value& square : ground["squares"]) {
        SCOPED_TRACE("square " + square["x"].asString() + "," + square["z"].asString());
        TerrainBuildJob job(SquareInput(ground, square));
        ASSERT_EQ(job.Execute(nullptr), ArchiveStatus::Ready);
        auto* result = static_cast<TerrainBuildResult*>(job.Output().Get());
        ASSERT_NE(result, nullptr);
        ASSERT_TRUE(result->levels[0]);
        for (size_t level = 1; level < result->levels.size(); ++level)
            EXPECT_FALSE(result->levels[level]) << "level " << level << " has no tiles";
        ASSERT_TRUE(result->water) << "level 0 always has its water record";
        EXPECT_TRUE(result->water->vertices.empty()) << "the flat world has no water";

        int missing = 0;
        int wrongColour = 0;
        std::string first;
        for (const GroundTriangle& t : WorldTriangles(*result->levels[0], square["x"].asInt(), square["z"].asInt())) {
            ++built;
            auto found = byCorners.find(t.corners);
            if (found == byCorners.end()) {
                if (++missing <= 3)
                    first += "no reference triangle at (" + std::to_string(t.corners[0][0]) + ", "
                             + std::to_string(t.corners[0][1]) + ", " + std::to_string(t.corners[0][2]) + ")\n";
                continue;
            }
            if (found->second->colours != t.colours && ++wrongColour <= 3)
                first += "colour at (" + std::to_string(t.corners[0][0]) + ", " + std::to_string(t.corners[0][2])
                         + "): " + std::to_string(t.colours[0][0]) + "," + std::to_string(t.colours[0][1]) + ","
                         + std::to_string(t.colours[0][2]) + " vs " + std::to_string(found->second->colours[0][0])
                         + "," + std::to_string(found->second->colours[0][1]) + ","
                         + std::to_string(found->second->colours[0][2]) + "\n";
        }
        EXPECT_EQ(missing, 0) << first;
        EXPECT_EQ(wrongColour, 0) << first;
    }
    EXPECT_EQ(built, reference.size()) << "every reference triangle is built once";
}

TEST(TestWorldGround, TheViewTransformsProjectTheGroundWhereTheReferenceDoes)
{
    const Json::Value reference = TestWorldReadJson(GroundPath("reference/reference.json"));
    const Json::Value& c = reference["camera"];
    ASSERT_TRUE(c.isObject());
    const float width = c["width"].asFloat();
    const float height = c["height"].asFloat();
    const CameraDescription camera = TestWorldCamera(c, width / height);
    CameraMatrices block;
    ViewTransforms::FromCamera(block, camera);

    const Json::Value& probes = reference["probes"];
    ASSERT_GE(probes.size(), 20u) << "the frame shows a good part of the ground around the target";
    for (const Json::Value& probe : probes) {
        const Json::Value& w = probe["world"];
        const Vector4f clip = Matrix44::Transform({w[0].asFloat(), w[1].asFloat(), w[2].asFloat(), 1.0f},
                                                  block.viewProjection);
        ASSERT_GT(clip.w, 0.0f);
        // Window rows count from the top, as the read-back image is turned.
        const float column = (clip.x / clip.w + 1.0f) * 0.5f * width;
        const float row = (1.0f - clip.y / clip.w) * 0.5f * height;
        const float depth = clip.z / clip.w;
        const std::string at = "(" + w[0].asString() + ", " + w[2].asString() + ")";
        EXPECT_NEAR(column, probe["window"][0].asFloat(), 0.01f) << at;
        EXPECT_NEAR(row, probe["window"][1].asFloat(), 0.01f) << at;
        EXPECT_NEAR(depth, probe["window"][2].asFloat(), 1e-4f) << at;
    }
}

} // namespace
} // namespace hvn

#endif
