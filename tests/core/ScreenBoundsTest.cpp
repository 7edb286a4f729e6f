// An entity box's screen bounds against glm's projection of the box's centre line.
#include "core/BoundingBox.h"
#include "core/Matrix44.h"
#include "core/ScreenProjection.h"

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <gtest/gtest.h>

#include <cstring>

namespace hvn {
namespace {

// glm's column-major memory of M is the row-major memory of M transposed: the row-vector form.
Matrix44 FromGlm(const glm::mat4& m)
{
    Matrix44 out;
    std::memcpy(out.m, glm::value_ptr(m), sizeof out.m);
    return out;
}

BoundingBox Box(glm::vec3 lo, glm::vec3 hi)
{
    BoundingBox box;
    box.min = {lo.x, lo.y, lo.z, 0.0f};
    box.max = {hi.x, hi.y, hi.z, -1.0f};
    return box;
}

struct Camera {
    glm::mat4 projection = glm::perspective(glm::radians(60.0f), 1.5f, 0.5f, 200.0f);
    glm::mat4 view = glm::lookAt(glm::vec3(0, 2, 10), glm::vec3(0, 1, 0), glm::vec3(0, 1, 0));
    glm::mat4 viewProjection = projection * view;
};

TEST(ScreenBoundsTest, EndsAreGlmsProjectionOfTheCentreLineAndTheWidthIsTakenAtTheFartherEnd)
{
    const Camera camera;
    constexpr int32_t kWidth = 1200;
    constexpr int32_t kHeight = 800;
    const BoundingBox boxes[] = {
        Box({-1, 0, -1}, {1, 3, 1}),
        Box({2, -1, -6}, {5, 1, -2}),
        Box({-3, 0.5f, 1}, {-2, 6, 1.5f}),
    };
    for (const BoundingBox& box : boxes) {
        ScreenBounds bounds;
        ASSERT_TRUE(ScreenBounds::Project(bounds, FromGlm(camera.projection), FromGlm(camera.viewProjection), kWidth,
                                          kHeight, box));
        EXPECT_EQ(bounds.valid, 1);
        const float cx = (box.min.x + box.max.x) / 2;
        const float cz = (box.min.z + box.max.z) / 2;
        const glm::vec4 c1 = camera.viewProjection * glm::vec4(cx, box.min.y, cz, 1);
        const glm::vec4 c2 = camera.viewProjection * glm::vec4(cx, box.max.y, cz, 1);
        auto sx = [](float ndc) { return (ndc + 1.0f) * kWidth * 0.5f; };
        auto sy = [](float ndc) { return (ndc + 1.0f) * kHeight * 0.5f; };
        EXPECT_EQ(bounds.x1, int32_t(sx(c1.x / c1.w)));
        EXPECT_EQ(bounds.y1, int32_t(sy(c1.y / c1.w)));
        EXPECT_EQ(bounds.x2, int32_t(sx(c2.x / c2.w)));
        EXPECT_EQ(bounds.y2, int32_t(sy(c2.y / c2.w)));
        EXPECT_LT(bounds.y1, bounds.y2); // no flip: the top of the box is higher on the screen

        // The half width at the farther end: the radius offset in clip space there.
        const glm::vec4& far = c1.z / c1.w > c2.z / c2.w ? c1 : c2;
        const float radius = std::max((box.max.z - box.min.z) / 2, (box.max.x - box.min.x) / 2);
        const float x = radius * camera.projection[0][0] + camera.projection[3][0] + far.x;
        const float w = radius * camera.projection[0][3] + camera.projection[3][3] + far.w;
        EXPECT_EQ(bounds.halfWidth, int32_t(sx(x / w) - sx(far.x / far.w)));
        EXPECT_GT(bounds.halfWidth, 0);
    }
}

TEST(ScreenBoundsTest, NoBoundsBehindTheViewerOrWithOneEndBehind)
{
    const Camera camera;
    struct Row {
        BoundingBox box;
        const char* what;
    };
    const Row rows[] = {
        { Box({-1, 0, 20}, {1, 3, 22}), "wholly behind" },
        // The camera looks down from y 2 towards y 1: a tall box through the eye's plane has its
        // top end behind the viewer.
        { Box({-0.5f, 1, 9.5f}, {0.5f, 40, 10.5f}), "one end behind" },
    };
    for (const Row& row : rows) {
        ScreenBounds bounds;
        bounds.valid = 1;
        EXPECT_FALSE(ScreenBounds::Project(bounds, FromGlm(camera.projection), FromGlm(camera.viewProjection), 100,
                                           100, row.box))
            << row.what;
        EXPECT_EQ(bounds.valid, 0) << row.what;
    }
}

} // namespace
} // namespace hvn
