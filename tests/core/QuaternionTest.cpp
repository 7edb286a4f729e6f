/*
 * Checks the float and double quaternions, and the vector operations that go with them, against
 * independent answers: GLM, double-precision arithmetic, and cases worked by hand. Random
 * rotations pass through several routes (direct rotation, inverse, product, 3x3 matrix and back)
 * that must agree within a tolerance. Hand-picked cases cover what random input is unlikely to
 * reach, such as zero, NaN, infinite and very small values, and half turns where w is zero.
 */
#include "core/Quaternion.h"
#include "core/Quaterniond.h"
#include "core/Vector3d.h"
#include "core/Vector3f.h"

#include "MathTestSupport.h"

#include <glm/gtc/quaternion.hpp>

#include <cmath>
#include <limits>
#include <numbers>

namespace hvn {
namespace {

using test::Random;

glm::quat ToGlm(const Quaternion& q)
{
    return glm::quat(q.w, q.x, q.y, q.z); // GLM takes w first.
}

// Dividing by the length gives a unit quaternion, which the tests need: the comparisons with GLM
// and the matrix round trip assume a pure rotation without scale.
Quaternion RandomRotation(Random& random)
{
    Quaternion q { random.Uniform(-1, 1), random.Uniform(-1, 1), random.Uniform(-1, 1), random.Uniform(-1, 1) };
    const float length = std::sqrt(Quaternion::Dot(q, q));
    return { q.x / length, q.y / length, q.z / length, q.w / length };
}

// A zero tolerance asks for exactly 0, so the zero, NaN and infinite vectors must not let an
// infinity or a NaN through. For {3, 4, 0} the length is 5 and the answer 0.2.
TEST(Vector3fTest, InverseLengthIsAccurateAndZeroForDegenerateVectors)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    struct Case {
        Vector3f v;
        float expected;
        float tolerance;
    };
    const Case cases[] = {
        { { 3, 4, 0 }, 0.2f, 1e-6f },
        { { 0, 0, -2 }, 0.5f, 1e-6f },
        { { 1e-3f, 0, 0 }, 1000.0f, 1e-3f },
        { { 0, 0, 0 }, 0.0f, 0.0f },
        { { nan, 1, 1 }, 0.0f, 0.0f },
        { { infinity, 0, 0 }, 0.0f, 0.0f },
        // The squared length underflows below the smallest normal float, where the hardware
        // estimate is infinite; the answer must still be the right magnitude.
        { { 1e-20f, 0, 0 }, 1e20f, 1e16f },
    };
    for (const Case& c : cases) {
        const float actual = Vector3f::InverseLength(c.v);
        EXPECT_NEAR(actual, c.expected, c.tolerance) << c.v.x << ", " << c.v.y << ", " << c.v.z;
    }
    Random random(21);
    for (int i = 0; i < 1000; ++i) {
        const Vector3f v = random.Vector(-1e4f, 1e4f);
        // The reference length is taken in double so that its own rounding is negligible.
        // Multiplying by it turns the check into a relative one, so a single tolerance suits short
        // and long vectors alike.
        const double length = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
        EXPECT_NEAR(Vector3f::InverseLength(v) * length, 1.0, 1e-5);
    }
}

// Each round carries one rotation q and one vector v through all the forms. Later steps reuse
// earlier results: the inverse starts from the rotated vector, and the matrix result is compared
// with it too, so a failure in the first rotation can show up again further down.
TEST(QuaternionTest, RotationsAgreeWithGlm)
{
    Random random(22);
    for (int i = 0; i < 200; ++i) {
        const Quaternion q = RandomRotation(random);
        const Vector3f v = random.Vector(-10, 10);

        Vector3f rotated = v;
        Vector3f::RotateByQuaternion(rotated, q);
        const glm::vec3 expected = ToGlm(q) * test::ToGlm(v);
        EXPECT_NEAR(rotated.x, expected.x, 1e-4f);
        EXPECT_NEAR(rotated.y, expected.y, 1e-4f);
        EXPECT_NEAR(rotated.z, expected.z, 1e-4f);

        const Vector3f back = Quaternion::InverseRotate(q, rotated);
        EXPECT_NEAR(back.x, v.x, 1e-4f);
        EXPECT_NEAR(back.y, v.y, 1e-4f);
        EXPECT_NEAR(back.z, v.z, 1e-4f);

        // The product rotates by the right-hand factor first.
        const Quaternion p = RandomRotation(random);
        Quaternion product;
        Quaternion::Multiply(product, p, q);
        const glm::quat expectedProduct = ToGlm(p) * ToGlm(q);
        EXPECT_NEAR(product.x, expectedProduct.x, 1e-5f);
        EXPECT_NEAR(product.y, expectedProduct.y, 1e-5f);
        EXPECT_NEAR(product.z, expectedProduct.z, 1e-5f);
        EXPECT_NEAR(product.w, expectedProduct.w, 1e-5f);

        // The 3x3 form rotates row vectors the same way: v' = v x R.
        const Matrix33 r = QuaternionToMatrix3(q);
        // Row i of the matrix is weighted by component i of v, so each result component sums down
        // a column. Summing along the rows instead would apply the transpose, which is the inverse
        // rotation.
        const Vector3f byMatrix { v.x * r.At(0, 0) + v.y * r.At(1, 0) + v.z * r.At(2, 0),
                                  v.x * r.At(0, 1) + v.y * r.At(1, 1) + v.z * r.At(2, 1),
                                  v.x * r.At(0, 2) + v.y * r.At(1, 2) + v.z * r.At(2, 2) };
        EXPECT_NEAR(byMatrix.x, rotated.x, 1e-4f);
        EXPECT_NEAR(byMatrix.y, rotated.y, 1e-4f);
        EXPECT_NEAR(byMatrix.z, rotated.z, 1e-4f);

        // And back to the same rotation (q or -q).
        Quaternion recovered;
        Matrix33ToQuaternion(recovered, r);
        // For unit quaternions the dot product is 1 when they are equal and -1 when they are
        // opposite; the absolute value accepts both.
        EXPECT_NEAR(std::fabs(Quaternion::Dot(recovered, q)), 1.0f, 1e-4f);
    }
}

// For a rotation matrix, w squared is (1 + trace) / 4. The identity has trace 3, which gives w =
// 1, but each half turn has trace -1 and so w = 0, and its axis cannot be found by dividing by w;
// the three half turns put the whole weight on x, y and z in turn. The comparison is by component,
// so the sign counts too: {-1, 0, 0, 0} would fail although it is the same half turn about x.
TEST(QuaternionTest, Matrix33ToQuaternionTakesEachBranch)
{
    struct Case {
        const char* name;
        Matrix33 m;
        Quaternion expected;
    };
    const float h = std::numbers::sqrt2_v<float> / 2.0f;
    const Case cases[] = {
        { "identity", Matrix33 {}, { 0, 0, 0, 1 } },
        { "half turn about x", Matrix33 { { 1, 0, 0, 0, -1, 0, 0, 0, -1 } }, { 1, 0, 0, 0 } },
        { "half turn about y", Matrix33 { { -1, 0, 0, 0, 1, 0, 0, 0, -1 } }, { 0, 1, 0, 0 } },
        { "half turn about z", Matrix33 { { -1, 0, 0, 0, -1, 0, 0, 0, 1 } }, { 0, 0, 1, 0 } },
        { "quarter turn about y", QuaternionToMatrix3({ 0, h, 0, h }), { 0, h, 0, h } },
    };
    for (const Case& c : cases) {
        Quaternion q;
        Matrix33ToQuaternion(q, c.m);
        EXPECT_NEAR(q.x, c.expected.x, 1e-6f) << c.name;
        EXPECT_NEAR(q.y, c.expected.y, 1e-6f) << c.name;
        EXPECT_NEAR(q.z, c.expected.z, 1e-6f) << c.name;
        EXPECT_NEAR(q.w, c.expected.w, 1e-6f) << c.name;
    }
}

TEST(QuaternionTest, NormalizeGivesUnitLength)
{
    Random random(23);
    for (int i = 0; i < 100; ++i) {
        Quaternion q { random.Uniform(-5, 5), random.Uniform(-5, 5), random.Uniform(-5, 5), random.Uniform(-5, 5) };
        const Quaternion original = q;
        Quaternion::Normalize(q);
        EXPECT_NEAR(Quaternion::Dot(q, q), 1.0f, 1e-5f);
        // Same direction: the scale is positive.
        EXPECT_GT(Quaternion::Dot(q, original), 0.0f);
    }
}

// None of these has a usable length: it is zero, NaN or infinite, and dividing by it would spread
// NaN or infinity into the components. The answer must equal the identity exactly, with no
// tolerance.
TEST(QuaternionTest, NormalizeOfADegenerateQuaternionGivesTheIdentity)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Quaternion cases[] = {
        {0.0f, 0.0f, 0.0f, 0.0f},
        {-0.0f, 0.0f, -0.0f, 0.0f},
        {nan, 0.0f, 0.0f, 1.0f},
        {0.0f, inf, 0.0f, 0.0f},
    };
    for (Quaternion q : cases) {
        Quaternion::Normalize(q);
        EXPECT_EQ(q, Quaternion {});
    }
    // A tiny but non-zero quaternion still keeps its direction.
    Quaternion small {0.0f, 0.0f, 1e-10f, 0.0f};
    // The squared length is about 1e-20, small but well within the range of a normal float, so a
    // cutoff for degenerate input has to lie below that.
    Quaternion::Normalize(small);
    EXPECT_NEAR(small.z, 1.0f, 1e-5f);
    EXPECT_EQ(small.w, 0.0f);
}

TEST(QuaterniondTest, AxisAngleRotationInDoublePrecision)
{
    Quaterniond q;
    // The quaternion holds half the angle: sin and cos of pi / 4 are both sqrt(0.5), which gives y
    // and w.
    Quaterniond::FromAxisAngle(q, { 0.0, 1.0, 0.0 }, std::numbers::pi / 2.0);
    EXPECT_NEAR(q.y, std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(q.w, std::sqrt(0.5), 1e-15);
    // A quarter turn about up takes x to -z.
    Vector3d v { 1.0, 0.0, 0.0 };
    // Input and output are the same vector here and in the loop below, so the rotation must not
    // overwrite a component that it still has to read.
    Vector3d::RotateByQuaternion(v, v, q);
    EXPECT_NEAR(v.x, 0.0, 1e-15);
    EXPECT_NEAR(v.y, 0.0, 1e-15);
    EXPECT_NEAR(v.z, -1.0, 1e-15);

    // Agrees with the single-precision rotation.
    Random random(24);
    for (int i = 0; i < 50; ++i) {
        const Quaternion qf = RandomRotation(random);
        // Widening float to double is exact, so both rotations start from the same numbers and
        // differ only by the rounding of their arithmetic; the tolerance is that of the float
        // side.
        const Quaterniond qd { qf.x, qf.y, qf.z, qf.w };
        Vector3f vf = random.Vector(-10, 10);
        Vector3d vd { vf.x, vf.y, vf.z };
        Vector3f::RotateByQuaternion(vf, qf);
        Vector3d::RotateByQuaternion(vd, vd, qd);
        EXPECT_NEAR(vd.x, vf.x, 1e-4);
        EXPECT_NEAR(vd.y, vf.y, 1e-4);
        EXPECT_NEAR(vd.z, vf.z, 1e-4);
    }
}

} // namespace
} // namespace hvn
