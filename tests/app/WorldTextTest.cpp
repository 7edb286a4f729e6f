#include "app/WorldText.h"

#include "core/Matrix44.h"

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace hvn {
namespace {

// glm keeps column vectors in column-major storage; the same 16 floats read row by row are the
// row-vector matrix (the transpose), so p x V x P here is P * V * p there.
Matrix44 FromGlm(const glm::mat4& matrix)
{
    Matrix44 out;
    std::memcpy(out.m, glm::value_ptr(matrix), sizeof out.m);
    return out;
}

struct Placed {
    std::string text;
    int32_t x;
    int32_t y;
    bool operator==(const Placed&) const = default;
};

TEST(WorldText, LabelsLandWhereTheViewAndProjectionPutThem)
{
    const glm::mat4 view = glm::lookAt(glm::vec3(300.0f, 900.0f, 1200.0f), glm::vec3(0.0f, 0.0f, 0.0f),
                                       glm::vec3(0.0f, 1.0f, 0.0f));
    const glm::mat4 projection = glm::perspective(glm::radians(60.0f), 800.0f / 600.0f, 10.0f, 20000.0f);
    const int32_t width = 800;
    const int32_t height = 600;

    WorldTextList labels;
    auto add = [&](const char* text, float x, float y, float z) {
        WorldTextLabel label;
        label.text = String(text);
        label.x = x;
        label.y = y;
        label.z = z;
        label.colour = 0x11223344;
        labels.push_back(label);
    };
    add("origin", 0.0f, 0.0f, 0.0f);
    add("left", -250.0f, 40.0f, 100.0f);
    add("", 10.0f, 0.0f, 0.0f);                  // empty: never drawn
    add("behind", 600.0f, 1800.0f, 2400.0f);     // behind the eye: w below 0
    add("far right", 900.0f, -30.0f, -700.0f);

    std::vector<Placed> expected;
    for (const WorldTextLabel& label : labels) {
        const glm::vec4 clip = projection * view * glm::vec4(label.x, label.y, label.z, 1.0f);
        if (clip.w > 0.0f && !label.text.IsEmpty())
            expected.push_back({label.text.CStr(), int32_t((clip.x / clip.w + 1.0f) * 0.5f * float(width)),
                                int32_t((clip.y / clip.w + 1.0f) * 0.5f * float(height))});
    }
    ASSERT_EQ(expected.size(), 3u) << "the fixture has one label behind the camera and one empty";

    std::vector<Placed> drawn;
    ForEachVisibleLabel(labels, FromGlm(view), FromGlm(projection), width, height,
                        [&](const WorldTextLabel& label, int32_t x, int32_t y) {
                            drawn.push_back({label.text.CStr(), x, y});
                            EXPECT_EQ(label.colour, 0x11223344u);
                        });
    EXPECT_EQ(drawn, expected);
    EXPECT_EQ(labels.size(), 5u) << "drawing removes no label";
}

// A point exactly on the eye plane has w = 0 and is not drawn.
TEST(WorldText, PointOnTheEyePlaneIsNotDrawn)
{
    Matrix44 projection; // w' = z: the identity's last column is (0, 0, 0, 1); make w follow z.
    projection.m[15] = 0.0f;
    projection.m[11] = 1.0f;
    int32_t x = -7;
    int32_t y = -7;
    EXPECT_FALSE(ProjectToScreen(projection, 1.0f, 1.0f, 0.0f, 100, 100, x, y));
    EXPECT_FALSE(ProjectToScreen(projection, 1.0f, 1.0f, -2.0f, 100, 100, x, y));
    EXPECT_EQ(x, -7);
    ASSERT_TRUE(ProjectToScreen(projection, 1.0f, -1.0f, 2.0f, 100, 100, x, y));
    EXPECT_EQ(x, 75);
    EXPECT_EQ(y, 25);
}

} // namespace
} // namespace hvn
