#include "camera/CameraTransform.h"
#include "core/Matrix44.h"

#define GLM_FORCE_SILENT_WARNINGS
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace hvn {
namespace {

void ExpectVectorNear(const Vector3f& actual, const glm::vec3& expected, float tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Within 4 units in the last place per component: the rotation passes through libm's sine and
// cosine, whose fused multiply-add variants glibc picks by processor, so the last bit may differ.
void ExpectVectorUlps(const Vector3f& actual, const Vector3f& expected)
{
    EXPECT_FLOAT_EQ(actual.x, expected.x);
    EXPECT_FLOAT_EQ(actual.y, expected.y);
    EXPECT_FLOAT_EQ(actual.z, expected.z);
}

TEST(CameraTransformTest, IdentityOrientationMovesAlongTheWorldAxes)
{
    CameraTransform t;
    t.position = { 1.0f, 2.0f, 3.0f };
    CameraTransform::MoveLocal(t, { 10.0f, -20.0f, 30.5f });
    ExpectVectorUlps(t.position, Vector3f { 11.0f, -18.0f, 33.5f });
}

// The offset is (right, up, forward) in the orientation's own axes: the columns of the rotation
// matrix, which glm builds independently. A quaternion that is not unit length moves the same.
TEST(CameraTransformTest, MovesAlongTheRotatedAxesLikeGlm)
{
    std::mt19937 engine(5);
    std::uniform_real_distribution<float> component(-2.0f, 2.0f);
    for (int i = 0; i < 200; ++i) {
        const glm::quat q(component(engine), component(engine), component(engine), component(engine));
        if (glm::length(q) < 0.1f)
            continue;
        const glm::vec3 offset(component(engine) * 100.0f, component(engine) * 100.0f, component(engine) * 100.0f);
        CameraTransform t;
        t.orientation = { q.x, q.y, q.z, q.w };
        t.position = { 5.0f, 6.0f, 7.0f };
        CameraTransform::MoveLocal(t, { offset.x, offset.y, offset.z });
        const glm::vec3 expected = glm::vec3(5.0f, 6.0f, 7.0f) + glm::mat3_cast(glm::normalize(q)) * offset;
        ExpectVectorNear(t.position, expected, 2e-3f);
    }
}

TEST(CameraTransformTest, ZeroQuaternionLeavesThePositionAlone)
{
    CameraTransform t;
    t.orientation = { 0.0f, 0.0f, 0.0f, 0.0f };
    t.position = { 1.0f, 2.0f, 3.0f };
    CameraTransform::MoveLocal(t, { 4.0f, 5.0f, 6.0f });
    EXPECT_EQ(t.position, (Vector3f { 1.0f, 2.0f, 3.0f }));
}

// A pose whose world transform has no inverse (a NaN orientation) has no view: false, and the
// identity in place of whatever the matrix held.
TEST(CameraTransformTest, PoseWithoutAnInverseGivesNoView)
{
    CameraTransform t;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    t.orientation = { nan, 0.0f, 0.0f, 1.0f };
    t.position = { 1.0f, 2.0f, 3.0f };
    Matrix44 view;
    for (float& element : view.m)
        element = 7.0f;
    EXPECT_FALSE(CameraTransform::ToViewMatrix(t, view));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(view.m[i], Matrix44 {}.m[i]) << "element " << i;
}

// glm's quaternion from Euler angles (x, y, z) has the same formulas with x and y exchanged.
TEST(CameraTransformTest, EulerToQuaternionAgreesWithGlm)
{
    const float cases[][3] = {
        { 0.0f, 0.0f, 0.0f }, { 1.0f, 0.0f, 0.0f }, { 0.0f, 1.0f, 0.0f }, { 0.0f, 0.0f, 1.0f },
        { 0.3f, -1.2f, 2.5f }, { -3.0f, 0.7f, -0.1f }, { 6.0f, 6.0f, 6.0f },
    };
    for (const auto& c : cases) {
        const Quaternion q = EulerToQuaternion(c[0], c[1], c[2]);
        const glm::quat g(glm::vec3(c[0], c[1], c[2]));
        EXPECT_NEAR(q.x, g.y, 1e-6f);
        EXPECT_NEAR(q.y, g.x, 1e-6f);
        EXPECT_NEAR(q.z, g.z, 1e-6f);
        EXPECT_NEAR(q.w, g.w, 1e-6f);
    }
    CameraTransform t;
    t.angles[0] = 0.3f;
    t.angles[1] = -1.2f;
    t.angles[2] = 2.5f;
    CameraTransform::RebuildOrientation(t);
    EXPECT_EQ(t.orientation, EulerToQuaternion(0.3f, -1.2f, 2.5f));
}

// The debug-camera command: reset, then move by the camera position, lands on that position.
TEST(CameraTransformTest, ResetThenMovePlacesTheTransformAtTheOffset)
{
    CameraTransform t;
    t.orientation = EulerToQuaternion(0.5f, 0.5f, 0.5f);
    t.angles[0] = 0.5f;
    t.position = { 9.0f, 9.0f, 9.0f };
    CameraTransform::Reset(t);
    EXPECT_EQ(t.angles[0], 0.0f);
    CameraTransform::MoveLocal(t, { 3200.0f, 512.0f, -6400.0f });
    ExpectVectorUlps(t.position, Vector3f { 3200.0f, 512.0f, -6400.0f });
}

// The view of a pose sees the pose's own axes as its x, y and z: a point the pose would reach by
// moving (right, up, forward) lies at exactly that offset in view space, and the pose's position
// at the origin. A transposed rotation or a wrong translation row shows at once.
TEST(CameraTransformTest, ViewMatrixSeesLocalMovesAsViewOffsets)
{
    std::mt19937 engine(11);
    std::uniform_real_distribution<float> component(-1.0f, 1.0f);
    for (int i = 0; i < 200; ++i) {
        const glm::quat q(component(engine), component(engine), component(engine), component(engine));
        if (glm::length(q) < 0.1f)
            continue;
        const glm::quat unit = glm::normalize(q);
        CameraTransform pose;
        pose.orientation = { unit.x, unit.y, unit.z, unit.w };
        pose.position = { component(engine) * 20000.0f, component(engine) * 2000.0f, component(engine) * 20000.0f };
        Matrix44 view;
        ASSERT_TRUE(CameraTransform::ToViewMatrix(pose, view));
        ExpectVectorNear(Matrix44::TransformPoint(pose.position, view), glm::vec3(0.0f), 1e-2f);
        const glm::vec3 offset(component(engine) * 500.0f, component(engine) * 500.0f, component(engine) * 500.0f);
        CameraTransform moved = pose;
        CameraTransform::MoveLocal(moved, { offset.x, offset.y, offset.z });
        ExpectVectorNear(Matrix44::TransformPoint(moved.position, view), offset, 1e-2f);
    }
}

} // namespace
} // namespace hvn
