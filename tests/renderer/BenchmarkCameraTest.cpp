/*
 * Checks the benchmark camera's combined matrix against one built with glm, then projects the
 * origin through it.
 */
#include "renderer/BenchmarkCamera.h"

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <gtest/gtest.h>

namespace hvn {
namespace {

TEST(BenchmarkCamera, ViewProjectionEqualsAnIndependentLeftHandedPerspectiveAndLookAt)
{
    glm::mat4 projection = glm::perspectiveLH_ZO(glm::radians(90.0f), 4.0f / 3.0f, 0.001f, 1000.0f);
    glm::mat4 view = glm::lookAtLH(glm::vec3(0.0f, 0.0f, -15.0f), glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    glm::mat4 expected = projection * view;
    const float* reference = glm::value_ptr(expected);
    Matrix44 ours = BenchmarkCameraViewProjection();
    // Compares in memory order, so a transposed matrix fails too.
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(ours.m[i], reference[i], 1e-5f) << "element " << i;

    // The origin lands in the middle of the screen at the depth of 15 units.
    Vector4f clip = Matrix44::Transform(Vector4f {0.0f, 0.0f, 0.0f, 1.0f}, ours);
    // The eye sits at z = -15 facing the origin, so w, the view depth, is 15. With the near plane
    // at 0.001 the depth lands just below 1.
    EXPECT_NEAR(clip.w, 15.0f, 1e-4f);
    EXPECT_NEAR(clip.x, 0.0f, 1e-6f);
    EXPECT_GT(clip.z / clip.w, 0.0f);
    EXPECT_LT(clip.z / clip.w, 1.0f);
}

}
}
