// The menu font holder's row metrics, which the list's drawing and its hit test share.

#include "ui/FontHolder.h"
#include "ui/MiniMenuTestSupport.h"

#include "text/FontFace.h"

#include <gtest/gtest.h>

using namespace hvn;

namespace {

SharedPtr<FontFace> FaceWith(int32_t lineHeight, uint8_t following)
{
    SharedPtr<FontFace> face = kiln_test::EvenFace();
    face->lineHeight = lineHeight;
    face->auxMetric1 = following;
    return face;
}

} // namespace

TEST(FontHolder, RowHeightIsTheLineHeightPlusTheMetricAfterIt)
{
    const SharedPtr<FontFace> face = FaceWith(12, 4);
    bool arrived = false;
    FontHolder holder([&](int32_t id) { return arrived && id == 7 ? face : SharedPtr<FontFace>(); }, 7);
    // Before the face: no rows, the start-up hover band, and the title height of a font id.
    EXPECT_FALSE(holder.GetFont());
    EXPECT_EQ(holder.RowHeight(), 0);
    EXPECT_EQ(holder.marginA, 3);
    EXPECT_EQ(holder.marginB, 13);
    arrived = true;
    ASSERT_TRUE(holder.GetFont());
    EXPECT_EQ(holder.RowHeight(), 16);
    EXPECT_EQ(holder.marginA, 13);
    EXPECT_EQ(holder.marginB, 5);
    EXPECT_EQ(holder.Header(37), 18);

    FontHolder without([](int32_t) { return SharedPtr<FontFace>(); }, -1);
    EXPECT_EQ(without.Header(37), 37);
}

TEST(FontHolder, TheHitTestFindsTheRowDrawnUnderThePointer)
{
    const SharedPtr<FontFace> face = FaceWith(12, 4);
    kiln_test::MenuHost host;
    MiniMenu menu(host, [&](int32_t) { return face; }, 7);
    ASSERT_TRUE(menu.MenuFont().GetFont());
    // Rows are 16 high below an 18-pixel title: y 49 lies in the second visual row of three,
    // entry 1. A row height of the line height alone would put it in the third.
    EXPECT_EQ(menu.RowAtPoint(3, 0, 49.0f), 1);
    EXPECT_EQ(menu.RowAtPoint(3, 0, 33.9f), 2);
    EXPECT_EQ(menu.RowAtPoint(3, 0, 66.0f), -1);
}
