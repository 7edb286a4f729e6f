/*
 * Checks the 3x3 axis rotations against GLM over random angles, and the product of an affine 4x4
 * transform with a 3x3 matrix against numbers worked by hand.
 */
#include "core/AffineTransform.h"
#include "core/Matrix33.h"

#include "MathTestSupport.h"

#include <glm/ext/matrix_transform.hpp>

namespace hvn {
namespace {

using test::Random;

TEST(Matrix33Test, AxisRotationsAgreeWithGlm)
{
    struct Case {
        const char* name;
        Matrix33 (*make)(float);
        glm::vec3 axis;
    };
    const Case cases[] = {
        { "x", &Matrix33::RotationX, { 1, 0, 0 } },
        { "y", &Matrix33::RotationY, { 0, 1, 0 } },
        { "z", &Matrix33::RotationZ, { 0, 0, 1 } },
    };
    Random random(25);
    for (const Case& c : cases) {
        for (int i = 0; i < 20; ++i) {
            const float angle = random.Uniform(-4, 4);
            const Matrix33 r = c.make(angle);
            // GLM's column-vector rotation; its column k is our row k.
            const glm::mat4 g = glm::rotate(glm::mat4(1.0f), angle, c.axis);
            for (int row = 0; row < 3; ++row)
                for (int column = 0; column < 3; ++column)
                    EXPECT_NEAR(r.At(row, column), g[row][column], 1e-6f) << c.name << " " << row << column;
        }
    }
}

TEST(AffineTransformTest, MultiplyTransformsEveryRowAndKeepsTheFourthColumn)
{
    Matrix44 transform { { 1, 2, 3, 91, 4, 5, 6, 92, 7, 8, 9, 93, 10, 11, 12, 94 } };
    // Rows multiply from the left: (1, 2, 3) gives x = 2 * -1 = -2, y = 1 * 1 = 1 and z = 3 * 2 =
    // 6. The translation row is turned too, while 91 to 94 must survive, which a full 4x4 product
    // would not show as clearly.
    const Matrix33 m { { 0, 1, 0, -1, 0, 0, 0, 0, 2 } }; // x -> y, y -> -x, z doubled.
    AffineTransform::Multiply(transform, m);
    EXPECT_EQ(transform, (Matrix44 { { -2, 1, 6, 91, -5, 4, 12, 92, -8, 7, 18, 93, -11, 10, 24, 94 } }));
}

} // namespace
} // namespace hvn
