/*
 * Checks the 4x4 matrix operations and the camera block built from them, with GLM as the reference
 * for random input and hand-worked matrices for the edge cases. Vectors are rows, so translation
 * sits in elements 12 to 14 and products read from left to right, while GLM needs its factors
 * swapped. LookAt takes a target of unit length as a direction and other targets as points, which
 * the choice of inputs has to respect. CameraMatrices::Set takes a finished view and projection
 * and works back to the eye position.
 */
#include "core/CameraMatrices.h"
#include "core/Matrix44.h"
#include "core/Vector3f.h"

#include "MathTestSupport.h"

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>

#include <cmath>
#include <limits>

namespace hvn {
namespace {

using test::ExpectMatrixNear;
using test::FromGlm;
using test::Random;
using test::ToGlm;

TEST(Matrix44Test, MultiplyAppliesTheLeftMatrixFirstAndAgreesWithGlm)
{
    // A fixed seed repeats the same matrices on each run, so a failure can be reproduced.
    Random random(11);
    for (int i = 0; i < 200; ++i) {
        const Matrix44 a = random.Matrix(-10.0f, 10.0f);
        const Matrix44 b = random.Matrix(-10.0f, 10.0f);
        Matrix44 product;
        Matrix44::Multiply(product, a, b);
        // Column vectors compose the other way round: a first, then b, is B * A.
        ExpectMatrixNear(product, FromGlm(ToGlm(b) * ToGlm(a)), 1e-5f, "a x b");

        // Transforming by the product is transforming by a, then by b.
        const Vector3f p = random.Vector(-5.0f, 5.0f);
        const Vector4f direct = Matrix44::Transform({ p.x, p.y, p.z, 1.0f }, product);
        const Vector4f stepwise = Matrix44::Transform(Matrix44::Transform({ p.x, p.y, p.z, 1.0f }, a), b);
        // The two ways round differently. Components can reach 160 after a and 6400 after b, where
        // neighbouring floats are about 0.0005 apart, so the tolerance is absolute and wide.
        EXPECT_NEAR(direct.x, stepwise.x, 1e-2f);
        EXPECT_NEAR(direct.w, stepwise.w, 1e-2f);

        // The output may be one of the inputs.
        Matrix44 aliased = a;
        // Writing elements straight into the output would destroy input still to be read, on
        // either side. Exact equality holds because the same arithmetic must run whether or not
        // the storage is shared.
        Matrix44::Multiply(aliased, aliased, b);
        EXPECT_EQ(aliased, product);
        aliased = b;
        Matrix44::Multiply(aliased, a, aliased);
        EXPECT_EQ(aliased, product);
    }
}

TEST(Matrix44Test, TransformPointUsesRowVectorsWithTranslationInRowThree)
{
    Random random(12);
    for (int i = 0; i < 100; ++i) {
        const Matrix44 m = random.Matrix(-3.0f, 3.0f);
        const Vector3f p = random.Vector(-100.0f, 100.0f);
        // The random fourth column makes w differ from 1. The comparison uses x, y and z as they
        // are, so TransformPoint must not divide by w.
        const glm::vec4 expected = ToGlm(m) * glm::vec4(p.x, p.y, p.z, 1.0f);
        const Vector3f actual = Matrix44::TransformPoint(p, m);
        EXPECT_NEAR(actual.x, expected.x, 1e-3f);
        EXPECT_NEAR(actual.y, expected.y, 1e-3f);
        EXPECT_NEAR(actual.z, expected.z, 1e-3f);
    }
    // A default Matrix44 is the identity, so setting the last row is enough: (1 + 5, 2 - 6, 3 + 7)
    // is the point expected below.
    Matrix44 translation;
    translation.m[12] = 5.0f, translation.m[13] = -6.0f, translation.m[14] = 7.0f;
    EXPECT_EQ(Matrix44::TransformPoint({ 1.0f, 2.0f, 3.0f }, translation), (Vector3f { 6.0f, -4.0f, 10.0f }));
}

TEST(Matrix44Test, InverseAgreesWithGlmAndRecoversTheIdentity)
{
    Random random(13);
    int inverted = 0;
    for (int i = 0; i < 300; ++i) {
        const Matrix44 original = random.Matrix(-4.0f, 4.0f);
        Matrix44 m = original;
        float determinant = 0.0f;
        ASSERT_TRUE(Matrix44::Inverse(m, &determinant));
        const float expectedDeterminant = glm::determinant(ToGlm(original));
        EXPECT_NEAR(determinant, expectedDeterminant, 1e-3f * std::max(1.0f, std::fabs(expectedDeterminant)));
        // Badly conditioned random matrices lose precision in every implementation; compare
        // those only loosely and the well-conditioned ones tightly.
        if (std::fabs(determinant) < 1.0f)
            continue;
        ++inverted;
        ExpectMatrixNear(m, FromGlm(glm::inverse(ToGlm(original))), 1e-3f, "inverse");
        Matrix44 identity;
        Matrix44::Multiply(identity, original, m);
        ExpectMatrixNear(identity, Matrix44 {}, 1e-3f, "m x inverse");
    }
    // Guards the skip above: if too many matrices were passed over, the tight comparisons would
    // prove little.
    EXPECT_GT(inverted, 200);
}

TEST(Matrix44Test, InverseLeavesSingularAndNanMatricesUnchanged)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Matrix44 m;
        // A NaN determinant is not equal to zero, so Inverse has to reject it by more than a plain
        // comparison with zero.
        bool zeroDeterminant;
    };
    const Case cases[] = {
        { "all zero", Matrix44 { {} }, true },
        { "two equal rows", Matrix44 { { 1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3 } }, true },
        { "zero column", Matrix44 { { 1, 0, 3, 4, 5, 0, 7, 8, 9, 0, 2, 3, 4, 0, 6, 1 } }, true },
        { "NaN element", Matrix44 { { nan, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 } }, false },
    };
    for (const Case& c : cases) {
        Matrix44 m = c.m;
        // A start value that no case produces shows that the determinant is written even when the
        // inversion fails.
        float determinant = 99.0f;
        EXPECT_FALSE(Matrix44::Inverse(m, &determinant)) << c.name;
        // Bytes are compared because a NaN is unequal to itself, so comparing floats would report
        // a change in the untouched NaN matrix.
        EXPECT_EQ(std::memcmp(m.m, c.m.m, sizeof m.m), 0) << c.name;
        if (c.zeroDeterminant) {
            EXPECT_EQ(determinant, 0.0f) << c.name;
        } else {
            EXPECT_TRUE(std::isnan(determinant)) << c.name;
        }
    }
    // Without a determinant pointer the call is the same.
    Matrix44 singular { {} };
    EXPECT_FALSE(Matrix44::Inverse(singular));
}

TEST(Matrix44Test, LookAtAgreesWithGlmLeftHandedView)
{
    Random random(14);
    for (int i = 0; i < 200; ++i) {
        const Vector3f eye = random.Vector(-50.0f, 50.0f);
        Vector3f target = random.Vector(-50.0f, 50.0f);
        // The test is on the squared length, between 0.9 and 1.1. There x is at least about -1.05,
        // so adding 3 brings it to 1.95 or more, well away from unit length.
        if (std::fabs(Vector3f::Dot(target, target) - 1.0f) < 0.1f)
            target.x += 3.0f; // Keep it a point, not a direction.
        Matrix44 view;
        // The targets are points here, so the odd distance of 123 must have no effect on the view.
        Matrix44::LookAt(view, eye, target, WorldUp, 123.0f);
        const glm::mat4 expected = glm::lookAtLH(ToGlm(eye), ToGlm(target), glm::vec3(0, 1, 0));
        ExpectMatrixNear(view, FromGlm(expected), 2e-4f, "look-at");

        // The target lies on the view's +z axis.
        const Vector3f seen = Matrix44::TransformPoint(target, view);
        const float distance = std::sqrt(Vector3f::Dot(target - eye, target - eye));
        EXPECT_NEAR(seen.x, 0.0f, 1e-3f * distance);
        EXPECT_NEAR(seen.y, 0.0f, 1e-3f * distance);
        EXPECT_NEAR(seen.z, distance, 1e-3f * distance);
    }
}

TEST(Matrix44Test, LookAtTreatsAUnitTargetAsADirection)
{
    struct Case {
        Vector3f eye;
        Vector3f target;
        float distance;
    };
    // With distance 10 the unit direction reaches (0, 0, 10), the point in the second case.
    // Looking along +z from the origin with y up is the identity view.
    const Case cases[] = {
        { { 0, 0, 0 }, { 0, 0, 1 }, 10.0f },  // A unit direction.
        { { 0, 0, 0 }, { 0, 0, 10 }, 10.0f }, // The point it reaches.
        { { 0, 0, 0 }, { 0, 0, 10 }, 0.5f },  // A point: the distance does not matter.
    };
    for (const Case& c : cases) {
        Matrix44 view;
        Matrix44::LookAt(view, c.eye, c.target, WorldUp, c.distance);
        ExpectMatrixNear(view, Matrix44 {}, 1e-6f, "looking down +z from the origin");
    }

    // From an offset eye, a direction and the point it reaches give the same view.
    const Vector3f eye { 3.0f, 4.0f, -5.0f };
    // The length is 3, so the direction is (1/3, -2/3, 2/3). Seven units on from the eye lies
    // about (5.33, -0.67, -0.33), whose length is not 1, so the second call reads it as a point.
    const Vector3f direction = Vector3f::Normalized({ 1.0f, -2.0f, 2.0f });
    Matrix44 byDirection;
    Matrix44 byPoint;
    Matrix44::LookAt(byDirection, eye, direction, WorldUp, 7.0f);
    Matrix44::LookAt(byPoint, eye, eye + direction * 7.0f, WorldUp, 1.0f);
    ExpectMatrixNear(byDirection, byPoint, 1e-5f, "direction against point");
}

TEST(Matrix44Test, LookAtWithDegenerateVectorsStaysFinite)
{
    struct Case {
        const char* name;
        Vector3f eye;
        Vector3f target;
        Vector3f up;
    };
    // Each case leaves an axis with zero length: no forward vector, or a zero cross product with
    // up. Normalizing that by plain division would fill the view with NaN. No target has unit
    // length, so each is taken as a point.
    const Case cases[] = {
        { "target at the eye", { 1, 2, 3 }, { 1, 2, 3 }, { 0, 1, 0 } },
        { "looking along up", { 0, 0, 0 }, { 0, 5, 0 }, { 0, 1, 0 } },
        { "zero up", { 0, 0, 0 }, { 4, 0, 3 }, { 0, 0, 0 } },
    };
    for (const Case& c : cases) {
        Matrix44 view;
        Matrix44::LookAt(view, c.eye, c.target, c.up, 1.0f);
        for (float value : view.m)
            EXPECT_TRUE(std::isfinite(value)) << c.name;
        EXPECT_EQ(view.m[15], 1.0f) << c.name;
    }
}

TEST(Matrix44Test, FromRotationTranslationPutsAxesInRowsAndTranslationInRowThree)
{
    Matrix44 m;
    Matrix44::FromRotationTranslation(m, { 1, 2, 3 }, { 4, 5, 6 }, { 7, 8, 9 }, { 10, 11, 12 });
    EXPECT_EQ(m, (Matrix44 { { 1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 1 } }));
}

TEST(CameraMatricesTest, SetRecoversTheEyeAndStoresTheProduct)
{
    Random random(15);
    for (int i = 0; i < 100; ++i) {
        const Vector3f eye = random.Vector(-1000.0f, 1000.0f);
        // The fixed 20 outweighs the random 10, so the target stays at least about 10 away in x
        // and the view direction is never zero or parallel to up.
        const Vector3f target = eye + random.Vector(-10.0f, 10.0f) + Vector3f { 20.0f, 0.0f, 0.0f };
        Matrix44 view;
        Matrix44::LookAt(view, eye, target, WorldUp, 1.0f);
        const Matrix44 projection = FromGlm(glm::perspectiveLH_ZO(1.0f, 1.5f, 0.5f, 5000.0f));
        CameraMatrices camera;
        // A marker that must still be there after Set.
        camera.eye.w = 42.0f;
        CameraMatrices::Set(camera, view, projection);
        EXPECT_NEAR(camera.eye.x, eye.x, 1e-2f);
        EXPECT_NEAR(camera.eye.y, eye.y, 1e-2f);
        EXPECT_NEAR(camera.eye.z, eye.z, 1e-2f);
        EXPECT_EQ(camera.eye.w, 42.0f) << "the padding is not written";
        EXPECT_EQ(camera.view, view);
        EXPECT_EQ(camera.projection, projection);
        Matrix44 product;
        Matrix44::Multiply(product, view, projection);
        EXPECT_EQ(camera.viewProjection, product);
    }

    // A scaled view: the inverse of the 3x3 part takes the scale out again.
    Matrix44 scaled { { 2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, -2, -4, -8, 1 } };
    CameraMatrices camera;
    CameraMatrices::Set(camera, scaled, Matrix44 {});
    EXPECT_EQ(camera.eye.Xyz(), (Vector3f { 1.0f, 1.0f, 1.0f }));

    // A singular 3x3 part is used as it is: eye = -(t x R).
    Matrix44 flat { { 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 3, 5, 7, 1 } };
    CameraMatrices::Set(camera, flat, Matrix44 {});
    EXPECT_EQ(camera.eye.Xyz(), (Vector3f { -3.0f, 0.0f, -14.0f }));
}

} // namespace
} // namespace hvn

namespace hvn {
namespace {

TEST(Matrix44Translation, TheTranslationMatrixMovesPointsAndKeepsTheRotationIdentity)
{
    Matrix44 m;
    // Spoils the identity first, so the test fails if only the translation row is written.
    m.m[1] = 9.0f;
    Matrix44::MakeTranslationMatrix(m, {2.0f, -3.0f, 0.5f});
    const float expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2.0f, -3.0f, 0.5f, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m.m[i], expected[i]) << i;
    const Vector3f moved = Matrix44::TransformPoint({1.0f, 1.0f, 1.0f}, m);
    EXPECT_EQ(moved.x, 3.0f);
    EXPECT_EQ(moved.y, -2.0f);
    EXPECT_EQ(moved.z, 1.5f);
}

}
}
