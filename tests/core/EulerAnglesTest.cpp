#include "core/Matrix33.h"
#include "core/Matrix44.h"
#include "core/Quaternion.h"

#include "MathTestSupport.h"

#include <glm/gtc/quaternion.hpp>

#include <cmath>

namespace hvn {
namespace {

using test::Random;

Matrix44 RotationOf(const Quaternion& q)
{
    const Matrix33 r = QuaternionToMatrix3(q);
    Matrix44 m;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column)
            m.m[4 * row + column] = r.m[3 * row + column];
    }
    return m;
}

// Heading about y, then pitch about x, then roll about z, as one Hamilton product.
TEST(EulerAnglesTest, EulerToQuaternionIsTheProductOfAxisTurns)
{
    Random random(103);
    for (int i = 0; i < 200; ++i) {
        const float a = random.Uniform(-3.0f, 3.0f);
        const float b = random.Uniform(-3.0f, 3.0f);
        const float c = random.Uniform(-3.0f, 3.0f);
        const glm::quat expected = glm::angleAxis(a, glm::vec3(0, 1, 0)) * glm::angleAxis(b, glm::vec3(1, 0, 0))
                                   * glm::angleAxis(c, glm::vec3(0, 0, 1));
        const Quaternion q = EulerToQuaternion(a, b, c);
        EXPECT_NEAR(q.x, expected.x, 1e-5f);
        EXPECT_NEAR(q.y, expected.y, 1e-5f);
        EXPECT_NEAR(q.z, expected.z, 1e-5f);
        EXPECT_NEAR(q.w, expected.w, 1e-5f);
    }
}

// The sine-cosine form builds the same rotation from the pitch, heading and roll angles.
TEST(EulerAnglesTest, FromEulerSinCosMatchesTheQuaternionRotation)
{
    Random random(7);
    for (int i = 0; i < 200; ++i) {
        const Vector3f angles = random.Vector(-3.0f, 3.0f);
        const Matrix33 m = Matrix33::FromEulerSinCos({ std::sin(angles.x), std::sin(angles.y), std::sin(angles.z) },
                                                     { std::cos(angles.x), std::cos(angles.y), std::cos(angles.z) });
        const Matrix33 expected = QuaternionToMatrix3(EulerToQuaternion(angles.y, angles.x, angles.z));
        for (int e = 0; e < 9; ++e)
            EXPECT_NEAR(m.m[e], expected.m[e], 2e-6f) << e;
    }
}

// ToEuler reads (pitch, heading, roll) back from the inverse rotation while the pitch keeps
// |cos| above 0.005, and puts the whole heading into ey beyond that.
TEST(EulerAnglesTest, ToEulerRecoversAnglesAndFoldsNearVertical)
{
    Random random(11);
    for (int i = 0; i < 200; ++i) {
        const float pitch = random.Uniform(-1.5f, 1.5f);
        const float heading = random.Uniform(-3.1f, 3.1f);
        const float roll = random.Uniform(-3.1f, 3.1f);
        Matrix44 inverse = RotationOf(EulerToQuaternion(heading, pitch, roll));
        ASSERT_TRUE(Matrix44::Inverse(inverse));
        const Vector3f angles = Matrix44::ToEuler(inverse);
        EXPECT_NEAR(angles.x, pitch, 2e-3f);
        EXPECT_NEAR(angles.y, heading, 2e-3f);
        EXPECT_NEAR(angles.z, roll, 2e-3f);
    }

    struct Case {
        float m6;
        bool folded;
    } const cases[] = {
        { 0.0f, false },
        { std::sin(1.5707963f - 0.006f), false }, // cos 0.006: still apart
        { std::sin(1.5707963f - 0.004f), true },  // cos 0.004: folded
        { 1.0f, true },
        { -1.0f, true },
        { 1.0000001f, true }, // rounding above 1 is clamped, not NaN
    };
    for (const Case& c : cases) {
        Matrix44 m { { 0.6f, 0.8f, 0.3f, 0.0f, 0.2f, 0.4f, c.m6, 0.0f, 0.0f, 0.0f, 0.9f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f } };
        const Vector3f angles = Matrix44::ToEuler(m);
        EXPECT_FALSE(std::isnan(angles.x)) << c.m6;
        EXPECT_FLOAT_EQ(angles.x, -std::asin(std::fmin(1.0f, std::fmax(-1.0f, c.m6)))) << c.m6;
        if (c.folded) {
            EXPECT_FLOAT_EQ(angles.y, std::atan2(0.8f, 0.6f)) << c.m6;
            EXPECT_EQ(angles.z, 0.0f) << c.m6;
        } else {
            EXPECT_FLOAT_EQ(angles.y, std::atan2(0.3f, 0.9f)) << c.m6;
            EXPECT_FLOAT_EQ(angles.z, std::atan2(0.2f, 0.4f)) << c.m6;
        }
    }
}

TEST(EulerAnglesTest, BlendShorterTakesTheShorterArc)
{
    const Quaternion from = EulerToQuaternion(0.2f, 0.0f, 0.0f);
    const Quaternion to = EulerToQuaternion(0.6f, 0.0f, 0.0f);
    const Quaternion negated { -to.x, -to.y, -to.z, -to.w };
    const Quaternion half = EulerToQuaternion(0.4f, 0.0f, 0.0f);
    for (const Quaternion& target : { to, negated }) {
        const Quaternion q = Quaternion::BlendShorter(from, target, 0.5f);
        // The blend of the same rotation written either way is the midpoint rotation, not a turn
        // the long way round.
        EXPECT_NEAR(std::fabs(Quaternion::Dot(q, half)), 1.0f, 1e-5f);
        EXPECT_NEAR(Quaternion::Dot(q, q), 1.0f, 1e-5f);
    }
    const Quaternion start = Quaternion::BlendShorter(from, negated, 0.0f);
    EXPECT_NEAR(start.y, from.y, 1e-6f);
    const Quaternion end = Quaternion::BlendShorter(from, negated, 1.0f);
    EXPECT_NEAR(end.y, to.y, 1e-6f);
    EXPECT_NEAR(end.w, to.w, 1e-6f);
}

} // namespace
} // namespace hvn
