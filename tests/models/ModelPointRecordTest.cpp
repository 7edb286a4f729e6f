/*
 * Checks how a three-point record moves under quarter turns, translation, a matrix and a
 * quaternion, and that a model's attachments move with its vertices. The first three tests build a
 * fixed record, move a copy and compare it with hand-worked values, a fresh record or glm's
 * result. Comparison is by bit pattern except against glm, where rounding may differ and a
 * tolerance is used. The last test decodes a model from a file and needs one that has a mesh part
 * and a triangle attachment.
 */
#include "WorldModels.h"
#include "core/Matrix44.h"
#include "models/Model.h"
#include "models/ModelPointRecord.h"

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

namespace hvn::test {
namespace {

// Each point has its own bone, so a swap of points shows up as well as a wrong coordinate. B
// starts with x = -0.0, which makes a lost sign bit detectable.
ModelPointRecord Triangle(uint8_t threePoints)
{
    ModelPointRecord record;
    record.hasThreePoints = threePoints;
    record.attachmentId = 9;
    record.points[0] = { 1.5f, -2.0f, 0.0f, 4 };
    record.points[1] = { -0.0f, 3.0f, 7.25f, 5 };
    record.points[2] = { 2.0f, 0.5f, -6.0f, -1 };
    return record;
}

// Float equality treats 0.0 and -0.0 as the same value; their bit patterns differ, so comparing
// these catches a wrong sign on zero.
uint32_t Bits(float v)
{
    return std::bit_cast<uint32_t>(v);
}

void ExpectSameBits(const ModelPoint& actual, const ModelPoint& expected, const char* what)
{
    EXPECT_EQ(Bits(actual.x), Bits(expected.x)) << what;
    EXPECT_EQ(Bits(actual.y), Bits(expected.y)) << what;
    EXPECT_EQ(Bits(actual.z), Bits(expected.z)) << what;
    EXPECT_EQ(actual.bone, expected.bone) << what;
}

TEST(ModelPointRecord, QuarterTurnsFollowTheTableAndFlipOnlySignBits)
{
    // (x, z) = (1.5, 0.0): a turn negates zero into -0.0, which the bits must show.
    struct Case {
        uint8_t turns;
        float x, z;
    };
    // One turn maps (x, z) to (z, -x). Counts are not reduced modulo four: 255 would then act as 3
    // and give (-0.0, 1.5), but the record must stay as it was.
    const Case cases[] = {
        { 0, 1.5f, 0.0f },
        { 1, 0.0f, -1.5f },
        { 2, -1.5f, -0.0f },
        { 3, -0.0f, 1.5f },
        { 4, 1.5f, 0.0f },
        { 255, 1.5f, 0.0f },
    };
    for (const Case& c : cases) {
        ModelPointRecord record = Triangle(1);
        record.RotateQuarterTurns(c.turns);
        ExpectSameBits(record.points[0], { c.x, -2.0f, c.z, 4 }, "point A");
    }

    ModelPointRecord record = Triangle(1);
    // B's (x, z) runs (-0.0, 7.25), (7.25, 0.0), (0.0, -7.25), (-7.25, -0.0) and back to (-0.0,
    // 7.25), so even the sign of zero is restored.
    for (int i = 0; i < 4; ++i)
        record.RotateQuarterTurns(1, RotateNormals::Yes);
    const ModelPointRecord start = Triangle(1);
    for (int i = 0; i < 3; ++i)
        ExpectSameBits(record.points[i], start.points[i], "after four turns");
}

TEST(ModelPointRecord, WithoutTheThreePointFlagOnlyPointAMoves)
{
    const ModelPointRecord start = Triangle(0);
    Matrix44 m;
    // Translation sits in elements 12 to 14, so A (1.5, -2) becomes x = -1 * -2 + 10 = 12 and y =
    // 1 * 1.5 = 1.5.
    m.m[0] = 0.0f;
    m.m[1] = 1.0f;
    m.m[4] = -1.0f;
    m.m[5] = 0.0f;
    m.m[12] = 10.0f;

    ModelPointRecord translated = start;
    translated.Translate(1.0f, 2.0f, 3.0f);
    ExpectSameBits(translated.points[0], { 2.5f, 0.0f, 3.0f, 4 }, "translated A");
    ModelPointRecord transformed = start;
    transformed.TransformByMatrix(m);
    ExpectSameBits(transformed.points[0], { 12.0f, 1.5f, 0.0f, 4 }, "transformed A");
    ModelPointRecord turned = start;
    turned.RotateQuarterTurns(2);
    ModelPointRecord rotated = start;
    // The components are in x, y, z, w order, so this is a half turn about the y axis.
    rotated.RotateByQuaternion({ 0.0f, 1.0f, 0.0f, 0.0f });
    for (const ModelPointRecord* moved : { &translated, &transformed, &turned, &rotated }) {
        ExpectSameBits(moved->points[1], start.points[1], "B");
        ExpectSameBits(moved->points[2], start.points[2], "C");
        EXPECT_EQ(moved->attachmentId, 9u);
    }

    ModelPointRecord all = Triangle(1);
    all.Translate(1.0f, 2.0f, 3.0f);
    ExpectSameBits(all.points[2], { 3.0f, 2.5f, -3.0f, -1 }, "C with the flag");
}

TEST(ModelPointRecord, RotationByAQuaternionMatchesGlm)
{
    const float angles[] = { 0.3f, 1.7f, -2.9f };
    const glm::vec3 axes[] = { { 0.0f, 1.0f, 0.0f }, { 1.0f, 2.0f, -0.5f }, { -3.0f, 0.25f, 1.0f } };
    for (float angle : angles) {
        for (const glm::vec3& axis : axes) {
            const glm::quat g = glm::angleAxis(angle, glm::normalize(axis));
            ModelPointRecord record = Triangle(1);
            record.RotateByQuaternion({ g.x, g.y, g.z, g.w });
            const ModelPointRecord start = Triangle(1);
            for (int i = 0; i < 3; ++i) {
                const glm::vec3 wanted = g * glm::vec3(start.points[i].x, start.points[i].y, start.points[i].z);
                // Floats near 7.25 are about 4.8e-7 apart, so the tolerance allows only a couple
                // of rounding steps on the largest coordinate.
                EXPECT_NEAR(record.points[i].x, wanted.x, 1e-6f);
                EXPECT_NEAR(record.points[i].y, wanted.y, 1e-6f);
                EXPECT_NEAR(record.points[i].z, wanted.z, 1e-6f);
                EXPECT_EQ(record.points[i].bone, start.points[i].bone);
            }
        }
    }
}

// A placement matrix moves the attachments exactly as it moves the model's own vertices, so a
// point placed on a vertex stays on it.
TEST(ModelPointRecord, AModelTransformedByAMatrixCarriesItsAttachmentsAlong)
{
    Model model;
    std::vector<uint8_t> bytes = ReadModelFile("attachments.bin");
    PacketBuffer data = PacketBuffer::View(bytes.data(), bytes.size());
    ASSERT_EQ(model.Decode(data), ModelDecodeStatus::Decoded);
    ASSERT_FALSE(model.meshParts.IsEmpty());
    ASSERT_FALSE(model.triangleAttachments.IsEmpty());
    const VertexPosition& vertex = model.meshParts[0]->geometry->positions[0];
    ModelPointRecord& triangle = *model.triangleAttachments[0];
    // Without the flag only the first point would move, and the loop over all three points at the
    // end would fail.
    ASSERT_NE(triangle.hasThreePoints, 0);
    for (ModelPoint& p : triangle.points) {
        p.x = vertex.x;
        p.y = vertex.y;
        p.z = vertex.z;
    }

    Matrix44 placement;
    const float cosine = std::cos(0.6f);
    const float sine = std::sin(0.6f);
    // The doubled term and the halved y make this more than a rotation, so code that assumed a
    // rigid placement would not pass.
    placement.m[0] = cosine * 2.0f;
    placement.m[2] = -sine;
    placement.m[8] = sine;
    placement.m[10] = cosine;
    placement.m[5] = 0.5f;
    placement.m[12] = 100.0f;
    placement.m[13] = -3.0f;
    placement.m[14] = 42.5f;
    model.TransformByMatrix(placement);
    model.RotateQuarterTurns(3);

    const VertexPosition& moved = model.meshParts[0]->geometry->positions[0];
    for (const ModelPoint& p : triangle.points) {
        // Exact equality holds only if points and vertices go through the same arithmetic in the
        // same order; a regrouped sum could differ in the last bit.
        EXPECT_EQ(Bits(p.x), Bits(moved.x));
        EXPECT_EQ(Bits(p.y), Bits(moved.y));
        EXPECT_EQ(Bits(p.z), Bits(moved.z));
    }
}

} // namespace
} // namespace hvn::test
