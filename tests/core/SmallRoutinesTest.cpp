/*
 * Checks String growth one appended character at a time, and the product of a row vector with a
 * 3x3 matrix stored row by row.
 */
#include "core/Matrix33.h"
#include "core/String.h"
#include "core/Vector3f.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

TEST(StringPushBack, GrowsToEightThenByTheGrowthRule)
{
    String text;
    text.PushBack('a');
    EXPECT_EQ(text.Capacity(), 8u);
    EXPECT_STREQ(text.CStr(), "a");

    // Capacities after each append, starting from the one above.
    const size_t expected[] = {8, 8, 8, 8, 8, 8, 8, 9, 18, 18};
    // Capacity leaves out the terminator: eight characters fit in 8, the ninth grows it to 9 and
    // the tenth to 18.
    for (size_t capacity : expected) {
        text.PushBack('b');
        EXPECT_EQ(text.Capacity(), capacity) << text.Length();
        EXPECT_EQ(text.CStr()[text.Length()], '\0');
    }
    EXPECT_STREQ(text.CStr(), "abbbbbbbbbb");
}

TEST(Vector3fMulMatrix3, MultipliesTheRowVector)
{
    Matrix33 identity;
    EXPECT_EQ(Vector3f::MulMatrix3({1.5f, -2.0f, 3.0f}, identity), (Vector3f {1.5f, -2.0f, 3.0f}));

    Matrix33 firstRowUp {{0, 1, 0, 0, 0, 1, 1, 0, 0}};
    EXPECT_EQ(Vector3f::MulMatrix3({1, 0, 0}, firstRowUp), (Vector3f {0, 1, 0}));
    EXPECT_EQ(Vector3f::MulMatrix3({0, 1, 0}, firstRowUp), (Vector3f {0, 0, 1}));

    Matrix33 full {{1, 2, 3, 4, 5, 6, 7, 8, 9}};
    // The first component runs down the first column: 1*1 + 10*4 + 100*7 = 741. Multiplying by
    // rows instead would give 1 + 20 + 300 = 321.
    EXPECT_EQ(Vector3f::MulMatrix3({1, 10, 100}, full), (Vector3f {741, 852, 963}));
}

} // namespace
} // namespace hvn
