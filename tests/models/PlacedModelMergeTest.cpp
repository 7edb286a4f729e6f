#include "core/PlacementAngle.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "models/QuadBatchPart.h"
#include "models/build/ModelBuildInput.h"
#include "models/placed/NormalWeld.h"
#include "models/placed/PlacedModelBuildJob.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace hvn::test {
namespace {

using Normal = std::array<int8_t, 3>;
using Point = std::array<float, 3>;

struct AngleCase {
    std::string name;
    uint8_t shape;
    uint8_t rotation;
    int32_t decorOffset;
    bool decorOffsetFlag;
    float scaleX;
    float scaleZ;
    float angle;
    int32_t offsetX;
    int32_t offsetZ;
};

TEST(PlacementAngleTest, AnglesAndOffsetsFollowTheShape)
{
    constexpr float q = 1.5707964f;
    constexpr float e = 0.7853982f;
    const std::vector<AngleCase> cases = {
        {"plain object keeps its quarter turns", 10, 2, 0, false, 1, 1, 2 * q, 0, 0},
        {"diagonal wall adds an eighth", 11, 1, 0, false, 1, 1, q + e, 0, 0},
        {"straight decoration stands 65 off", 5, 1, 0, false, 1, 2, q, 0, -130},
        {"straight decoration at its own distance", 5, 0, 9, false, 3, 1, 0, 30, 0},
        // 0.707 x 256 = 180.992: corner (33, -33) plus the diagonal step (180, -180).
        {"corner decoration", 6, 0, 0, false, 1, 1, e, 213, -213},
        // Half a turn first: cos = -1, so the diagonal step is (-180, 180).
        {"far corner decoration", 7, 0, 0, false, 1, 1, 3.1415927f + e, -180, 180},
        {"forced offset, halved", 4, 1, 10, true, 1, 1, q, -6, -6},
        {"forced offset not taken without the flag", 4, 1, 10, false, 1, 1, q, 0, 0},
        {"a turn byte past 3 uses its low bits", 5, 7, 0, false, 1, 1, 3 * q, 0, 65},
    };
    for (const AngleCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PlacementAngle a =
            ComputePlacementAngle(c.shape, c.rotation, c.decorOffset, c.decorOffsetFlag, c.scaleX, c.scaleZ);
        EXPECT_NEAR(a.angle, c.angle, 1e-6f);
        EXPECT_EQ(a.offsetX, c.offsetX);
        EXPECT_EQ(a.offsetZ, c.offsetZ);
    }
}

// A mesh part of the given triangles (three corners each) with the given normals, in a part
// that may be welded.
MeshPartRef WeldPart(Model& model, const std::vector<Point>& corners, const std::vector<Normal>& normals,
                     uint8_t batchGroup = 1, uint8_t noRenderData = 0)
{
    MeshPartRef part = MeshPartPool::Create(&model, 1);
    MeshGeometry& g = *part->geometry;
    g.batchGroup = batchGroup;
    g.noRenderData = noRenderData;
    for (size_t i = 0; i < corners.size(); ++i) {
        g.positions.PushBack(VertexPosition {corners[i][0], corners[i][1], corners[i][2], 0, 0, {0, 0}});
        VertexAttributes& a = g.attributes.EmplaceBack();
        a = VertexAttributes {};
        a.normal[0] = normals[i][0];
        a.normal[1] = normals[i][1];
        a.normal[2] = normals[i][2];
        g.indexLists[0].PushBack(uint16_t(i));
    }
    return part;
}

Normal NormalOf(const Model& model, size_t part, size_t vertex)
{
    const int8_t* n = model.meshParts[part]->geometry->attributes[vertex].normal;
    return {n[0], n[1], n[2]};
}

// Two triangles in two parts sharing the corner (0, 0, 0) and, in some cases, a second corner.
// The unit average of (1, 0, 0) and (0, 1, 0) is 0.70710677 each, 89 as a truncated byte; of
// (1, 0, 0), (0, 1, 0) and (0, 0, 1) it is 0.57735026, 73.
TEST(NormalWeldTest, CoincidingVerticesShareTheirAverageNormal)
{
    const Point o {0, 0, 0};
    struct Case {
        std::string name;
        std::vector<Normal> first;
        std::vector<Normal> second;
        uint8_t secondBatchGroup;
        uint8_t secondNoRenderData;
        Normal firstCorner;
        Normal secondCorner;
    };
    const std::vector<Case> cases = {
        {"two parts", {{127, 0, 0}, {0, 0, 127}, {0, 127, 0}}, {{0, 127, 0}, {127, 0, 0}, {0, 0, 127}}, 1, 0,
         {89, 89, 0}, {89, 89, 0}},
        {"a flat triangle keeps its normals but counts",
         {{0, 127, 0}, {0, 127, 0}, {0, 127, 0}}, {{127, 0, 0}, {0, 0, 127}, {0, 0, 127}}, 1, 0,
         {0, 127, 0}, {89, 89, 0}},
        {"cancelling normals stay", {{127, 0, 0}, {0, 0, 127}, {0, 127, 0}}, {{-127, 0, 0}, {0, 127, 0}, {0, 0, 127}},
         1, 0, {127, 0, 0}, {-127, 0, 0}},
        {"a part outside the batch groups is left out", {{127, 0, 0}, {0, 0, 127}, {0, 127, 0}},
         {{0, 127, 0}, {127, 0, 0}, {0, 0, 127}}, 0, 0, {127, 0, 0}, {0, 127, 0}},
        {"a part without render data is left out", {{127, 0, 0}, {0, 0, 127}, {0, 127, 0}},
         {{0, 127, 0}, {127, 0, 0}, {0, 0, 127}}, 1, 1, {127, 0, 0}, {0, 127, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model model;
        model.meshParts.PushBack(WeldPart(model, {o, {512, 0, 0}, {0, 0, 512}}, c.first));
        model.meshParts.PushBack(
            WeldPart(model, {o, {-512, 0, 0}, {0, 0, -512}}, c.second, c.secondBatchGroup, c.secondNoRenderData));
        WeldBatchNormals(model);
        EXPECT_EQ(NormalOf(model, 0, 0), c.firstCorner);
        EXPECT_EQ(NormalOf(model, 1, 0), c.secondCorner);
        // Lone corners keep their normals.
        EXPECT_EQ(NormalOf(model, 0, 1), c.first[1]);
        EXPECT_EQ(NormalOf(model, 1, 2), c.second[2]);
    }

    // Three normals at one point, two of them in one part, and positions that must match
    // exactly: a corner 0.001 away is not welded.
    Model model;
    model.meshParts.PushBack(
        WeldPart(model, {o, {512, 0, 0}, {0, 0, 512}, {0.001f, 0, 0}, {0, 64, 0}, o},
                 {{127, 0, 0}, {0, 0, 127}, {0, 127, 0}, {0, 0, -127}, {0, 127, 0}, {0, 127, 0}}));
    model.meshParts.PushBack(WeldPart(model, {o, {-512, 0, 0}, {0, 0, -512}}, {{0, 0, 127}, {127, 0, 0}, {0, 127, 0}}));
    WeldBatchNormals(model);
    EXPECT_EQ(NormalOf(model, 0, 0), (Normal {73, 73, 73}));
    EXPECT_EQ(NormalOf(model, 0, 5), (Normal {73, 73, 73}));
    EXPECT_EQ(NormalOf(model, 1, 0), (Normal {73, 73, 73}));
    EXPECT_EQ(NormalOf(model, 0, 3), (Normal {0, 0, -127}));
}

// Each coordinate times its multiplier, rounded to a float (3 x 83492792 becomes 250478368),
// truncated, exclusive-ored.
TEST(NormalWeldTest, PositionHash)
{
    EXPECT_EQ(WeldPositionHash(0, 0, 0), 0u);
    EXPECT_EQ(WeldPositionHash(1, 0, 0), 73856096u);
    EXPECT_EQ(WeldPositionHash(1, 2, 3), uint64_t(73856096 ^ 38699304 ^ 250478368));
    // -1 x 19349652 truncates to -19349652, whose 64-bit pattern is kept.
    EXPECT_EQ(WeldPositionHash(0, -1, 0), uint64_t(int64_t(-19349652)));
    EXPECT_EQ(WeldPositionHash(0.5f, 0, 0), 36928048u);
    EXPECT_EQ(WeldPositionHash(NAN, 0, 1), 83492792u);
}

} // namespace
} // namespace hvn::test
