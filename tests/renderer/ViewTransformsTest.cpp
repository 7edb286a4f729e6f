/*
 * Checks the camera matrix block against glm, against values worked out by hand and at its edge
 * cases. Each test fills a CameraDescription, lets ViewTransforms::FromCamera write the block, and
 * compares the view, the projection and their product. The glm side is computed separately from
 * the same inputs, so a shared mistake in the conventions would have to occur twice. The last test
 * reads the depth range back out of the block and resets it.
 */
#include "core/CameraMatrices.h"
#include "renderer/items/ViewTransforms.h"

#include "core/MathTestSupport.h"

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cmath>
#include <limits>

namespace hvn {
namespace {

using test::ExpectMatrixNear;
using test::FromGlm;
using test::ToGlm;

// The view matrix glm builds independently: the transposed rotation of the orientation, then
// the translation that takes the camera position to the origin.
glm::mat4 GlmView(const glm::quat& q, const glm::vec3& position)
{
    // The transpose equals the inverse only for a pure rotation, so the quaternion must have unit
    // length; the caller normalises it first.
    const glm::mat3 rt = glm::transpose(glm::mat3_cast(q));
    glm::mat4 view(rt);
    view[3] = glm::vec4(-(rt * position), 1.0f);
    return view;
}

// Sets only the lens values. Position and orientation keep their defaults until a test assigns
// them.
CameraDescription Perspective(float fov, float aspect, float nearPlane, float farPlane)
{
    CameraDescription camera;
    camera.fieldOfView = fov;
    camera.aspect = aspect;
    camera.nearPlane = nearPlane;
    camera.farPlane = farPlane;
    return camera;
}

TEST(ViewTransformsTest, PerspectiveAndOrthographicProjectionsEqualGlm)
{
    struct Case {
        float fov, aspect, nearPlane, farPlane;
    };
    const Case perspectives[] = {
        { 1.5707964f, 2.0f, 1.0f, 3.0f }, { 0.9f, 1.7777778f, 50.0f, 20000.0f }, { 0.1f, 0.5f, 0.25f, 8.0f },
    };
    for (const Case& c : perspectives) {
        CameraMatrices block;
        ViewTransforms::FromCamera(block, Perspective(c.fov, c.aspect, c.nearPlane, c.farPlane));
        // The LH_NO variant is left-handed and maps depth to -1 to 1, which is the convention this
        // comparison pins down.
        ExpectMatrixNear(block.projection, FromGlm(glm::perspectiveLH_NO(c.fov, c.aspect, c.nearPlane, c.farPlane)),
                         1e-6f, "perspective");
    }

    struct Ortho {
        float left, right, bottom, top, nearPlane, farPlane;
    };
    // The second and third volumes are off centre, so their translation terms are not zero; the
    // symmetric first one would hide an error there. A negative near plane is valid here because
    // an orthographic projection does not divide by depth.
    const Ortho orthos[] = {
        { -1.0f, 1.0f, -1.0f, 1.0f, 0.0f, 1.0f }, { -400.0f, 300.0f, -20.0f, 250.0f, -1000.0f, 3000.0f },
        { 10.0f, 12.0f, 5.0f, 9.0f, 1.0f, 2.0f },
    };
    for (const Ortho& o : orthos) {
        CameraDescription camera;
        camera.orthographic = 1;
        camera.left = o.left;
        camera.right = o.right;
        camera.bottom = o.bottom;
        camera.top = o.top;
        camera.nearPlane = o.nearPlane;
        camera.farPlane = o.farPlane;
        CameraMatrices block;
        ViewTransforms::FromCamera(block, camera);
        ExpectMatrixNear(block.projection,
                         FromGlm(glm::orthoLH_NO(o.left, o.right, o.bottom, o.top, o.nearPlane, o.farPlane)), 1e-6f,
                         "orthographic");
    }
}

TEST(ViewTransformsTest, ViewMatrixIsTheInverseCameraTransformLikeGlm)
{
    // The fixed seed makes each run test the same cameras, so a failure can be repeated.
    test::Random random(31);
    for (int i = 0; i < 200; ++i) {
        glm::quat q(random.Uniform(-1.0f, 1.0f), random.Uniform(-1.0f, 1.0f), random.Uniform(-1.0f, 1.0f),
                    random.Uniform(-1.0f, 1.0f));
        // Very short quaternions are skipped, since dividing by a length near zero would magnify
        // rounding errors or give no direction at all.
        if (glm::length(q) < 0.2f)
            continue;
        q = glm::normalize(q);
        const glm::vec3 position(random.Uniform(-4.0f, 4.0f), random.Uniform(-4.0f, 4.0f), random.Uniform(-4.0f, 4.0f));
        CameraDescription camera = Perspective(1.2f, 1.5f, 2.0f, 500.0f);
        // The order here is x, y, z, w, with the scalar part last.
        camera.orientation = { q.x, q.y, q.z, q.w };
        camera.position = { position.x, position.y, position.z };
        CameraMatrices block;
        // A marker that FromCamera must leave alone, checked at the end of the loop body.
        block.eye.w = 42.0f;
        ViewTransforms::FromCamera(block, camera);

        ExpectMatrixNear(block.view, FromGlm(GlmView(q, position)), 1e-5f, "view");
        // The rotation part alone is the transposed mat3_cast, to 1e-6.
        const glm::mat3 rt = glm::transpose(glm::mat3_cast(q));
        // Both sides store columns one after another, so column c and row r are at 4 * c + r in
        // the block and at [c][r] in glm.
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                EXPECT_NEAR(block.view.m[4 * c + r], rt[c][r], 1e-6f);
        // glm multiplies column vectors from the left, so the view is applied first although it
        // stands on the right.
        const glm::mat4 expectedViewProjection = glm::perspectiveLH_NO(1.2f, 1.5f, 2.0f, 500.0f) * GlmView(q, position);
        ExpectMatrixNear(block.viewProjection, FromGlm(expectedViewProjection), 1e-4f, "view x projection");
        EXPECT_EQ(block.eye.x, position.x);
        EXPECT_EQ(block.eye.y, position.y);
        EXPECT_EQ(block.eye.z, position.z);
        EXPECT_EQ(block.eye.w, 42.0f);  // the padding float is not written
    }
}

TEST(ViewTransformsTest, WorkedValuesOfTheBlock)
{
    CameraMatrices block;
    CameraDescription camera = Perspective(1.5707964f, 2.0f, 1.0f, 3.0f);
    camera.position = { 1.0f, 2.0f, 3.0f };
    // The field of view is a right angle, so the vertical scale is 1 / tan(45 degrees) = 1, and
    // the horizontal one is 1 / 2 for the aspect. The depth terms are (3 + 1) / (3 - 1) = 2 and -2
    // * 3 * 1 / (3 - 1) = -3.
    ViewTransforms::FromCamera(block, camera);
    EXPECT_NEAR(block.projection.m[5], 1.0f, 1e-6f);   // row 1, column 1
    EXPECT_NEAR(block.projection.m[0], 0.5f, 1e-6f);   // row 0, column 0
    EXPECT_NEAR(block.projection.m[10], 2.0f, 1e-6f);  // row 2, column 2
    EXPECT_NEAR(block.projection.m[14], -3.0f, 1e-6f); // row 2, column 3
    // View-space depths 1 and 3 land on clip depth -1 and +1.
    for (const auto& [z, depth] : { std::pair { 1.0f, -1.0f }, std::pair { 3.0f, 1.0f } }) {
        // Depth 1 gives z = 2 * 1 - 3 = -1 with w = 1, hence -1. Depth 3 gives z = 2 * 3 - 3 = 3
        // with w = 3, hence +1.
        const glm::vec4 clip = ToGlm(block.projection) * glm::vec4(0.0f, 0.0f, z, 1.0f);
        EXPECT_NEAR(clip.z / clip.w, depth, 1e-6f);
    }
    // Within 4 units in the last place: the axes pass through libm, whose fused multiply-add
    // variants glibc picks by processor.
    EXPECT_FLOAT_EQ(block.view.m[12], -1.0f);
    EXPECT_FLOAT_EQ(block.view.m[13], -2.0f);
    EXPECT_FLOAT_EQ(block.view.m[14], -3.0f);
    EXPECT_FLOAT_EQ(block.view.m[15], 1.0f);
}

TEST(ViewTransformsTest, ZeroOrientationGivesZeroAxesInsteadOfNaN)
{
    CameraMatrices block;
    CameraDescription camera = Perspective(1.0f, 1.0f, 1.0f, 10.0f);
    // Normalising a quaternion of length zero would divide 0 by 0, and one NaN would spread
    // through every product built on the view.
    camera.orientation = { 0.0f, 0.0f, 0.0f, 0.0f };
    ViewTransforms::FromCamera(block, camera);
    for (float value : block.view.m)
        EXPECT_FALSE(std::isnan(value));
}

TEST(ViewTransformsTest, SetIdentityAndNearFar)
{
    CameraMatrices block;
    ViewTransforms::FromCamera(block, Perspective(1.0f, 1.3f, 4.0f, 900.0f));
    float nearDepth = 0.0f;
    float farDepth = 0.0f;
    ViewTransforms::GetNearFar(block, nearDepth, farDepth);
    EXPECT_NEAR(nearDepth, 4.0f, 1e-3f);
    // The tolerance is wider than for the near plane because the far distance follows from the
    // difference between a depth scale close to 1 (904 / 896 here) and 1, where rounding weighs
    // more.
    EXPECT_NEAR(farDepth, 900.0f, 0.5f);

    CameraDescription ortho;
    ortho.orthographic = 1;
    ortho.nearPlane = -50.0f;
    ortho.farPlane = 250.0f;
    ViewTransforms::FromCamera(block, ortho);
    ViewTransforms::GetNearFar(block, nearDepth, farDepth);
    EXPECT_NEAR(nearDepth, -50.0f, 1e-3f);
    EXPECT_NEAR(farDepth, 250.0f, 1e-3f);

    // The eye starts out non-zero, and the matrices still hold the orthographic camera, so the
    // checks below fail if the reset skips one of them. The fourth component of the eye is left
    // out of the comparison.
    block.eye = { 5.0f, 6.0f, 7.0f, 8.0f };
    ViewTransforms::SetIdentity(block);
    EXPECT_EQ(block.eye.Xyz(), (Vector3f { 0.0f, 0.0f, 0.0f }));
    EXPECT_EQ(block.view, Matrix44 {});
    EXPECT_EQ(block.projection, Matrix44 {});
    EXPECT_EQ(block.viewProjection, Matrix44 {});
    // An identity projection leaves depth unchanged, so the clip limits -1 and 1 come back as the
    // near and far distances.
    ViewTransforms::GetNearFar(block, nearDepth, farDepth);
    EXPECT_EQ(nearDepth, -1.0f);
    EXPECT_EQ(farDepth, 1.0f);
}

} // namespace
} // namespace hvn
