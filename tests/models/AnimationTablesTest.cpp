/*
 * Checks the fixed animation tables: the mapping from transform kind to transform, the matrix that
 * mirrors Z, and the shared default float arrays, whose sizes and elements are compared with
 * values worked out here.
 */
#include "models/AnimationTables.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

TEST(AnimationTablesTest, TransformKindsMapFourToNinetyNine)
{
    for (int32_t kind = 0; kind < kTransformKindCount; ++kind)
        EXPECT_EQ(TransformKindOf(kind), kind == 4 ? 99 : kind) << kind;
    // Kinds outside the table answer -1 on both sides; together with the loop above this bounds
    // kTransformKindCount at 11.
    EXPECT_EQ(TransformKindOf(-1), -1);
    EXPECT_EQ(TransformKindOf(11), -1);
}

TEST(AnimationTablesTest, AxisMirrorFlipsOnlyZ)
{
    const Vector3f p = Matrix44::TransformPoint({ 1.0f, 2.0f, 3.0f }, AxisMirror());
    EXPECT_EQ(p, (Vector3f { 1.0f, 2.0f, -3.0f }));
}

TEST(AnimationTablesTest, DefaultArraysHaveTheirSizesAndContents)
{
    const DefaultFloatArrays& a = DefaultAnimationArrays();
    struct Case {
        const FloatArray* array;
        size_t count;
        const char* what;
    };
    const Case cases[] = {
        { &a.zeros4, 4, "zeros4" }, { &a.zeros1600, 1600, "zeros1600" }, { &a.rectangle, 8, "rectangle" },
        { &a.rectangles400, 3200, "rectangles400" }, { &a.unitX800, 9600, "unitX800" },
        { &a.zeros128, 128, "zeros128" }, { &a.rectangles10, 80, "rectangles10" },
    };
    const float rectangle[8] = { 0, 0, 1, 1, 0, 0, 0, 0 };
    for (const Case& c : cases) {
        // An assertion, because the loop below indexes up to c.count and must not run on a shorter
        // array.
        ASSERT_EQ(c.array->Count(), c.count) << c.what;
        const std::string name = c.what;
        for (size_t i = 0; i < c.count; ++i) {
            float expected = 0.0f;
            // A prefix test, so it takes in all three rectangle arrays; the longer ones repeat the
            // same eight floats.
            if (name.rfind("rectangle", 0) == 0)
                expected = rectangle[i % 8];
            else if (name == "unitX800")
                expected = i % 4 == 0 ? 1.0f : 0.0f;
            ASSERT_EQ((*c.array)[i], expected) << c.what << " at " << i;
        }
    }
}

} // namespace
} // namespace hvn
