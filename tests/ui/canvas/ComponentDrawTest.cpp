// Rectangles, lines and the colour pickers on the renderer's canvas: the quads they submit, and a
// headless frame of a small scene read back.

#include "renderer/canvas/CanvasFixture.h"

#include "renderer/canvas/ClipRect.h"
#include "support/ReferenceImage.h"
#include "ui/BasicComponents.h"
#include "ui/ColourPickers.h"
#include "ui/ComponentDraw.h"
#include "ui/ComponentFactory.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace hvn {
namespace {

class NoChildren : public ChildDrawer {
public:
    void DrawChildren(const Vector<ChildEntry>&, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, float) override {}
    void DrawOpenInterface(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, float) override {}
};

class ComponentDrawTest : public test::CanvasFixture {
protected:
    void SetUp() override
    {
        test::CanvasFixture::SetUp();
        if (HasFatalFailure())
            return;
        canvas->SetTargetSize(kTargetSize, kTargetSize);
        canvas->PushState(targetState);
        canvas->SetClipRect(-1, -1, 0, 0);
    }

    ComponentPtr Make(uint8_t type, uint16_t kind, int32_t width, int32_t height)
    {
        ComponentPtr c = ComponentFactory::Create(nullptr, type, kind);
        c->computedWidth = width;
        c->computedHeight = height;
        return c;
    }

    [[nodiscard]] uint32_t QuadRgb(uint32_t quad) const
    {
        const CanvasVertex& v = canvas->QuadVertices()[quad * 4];
        // The vertex holds the RGBA word little-endian: alpha first.
        return uint32_t(v.colour[3]) << 16 | uint32_t(v.colour[2]) << 8 | v.colour[1];
    }

    NoChildren children;
};

TEST_F(ComponentDrawTest, RectanglesFillOrOutlineAndAreSubmittedEvenTransparent)
{
    ComponentPtr rect = Make(3, 0, 20, 10);
    auto& r = static_cast<RectangleComponent&>(*rect);
    r.colour = 0x336699;
    r.filled = true;
    rect->Draw(DrawPass { *canvas, children }, 4, 6, 1.0f);
    ASSERT_EQ(canvas->PendingCount(), 1u);
    EXPECT_EQ(QuadRgb(0), 0x336699u);
    canvas->EndFrame();

    r.filled = false;
    r.alpha = 0;
    rect->Draw(DrawPass { *canvas, children }, 4, 6, 1.0f);
    EXPECT_EQ(canvas->PendingCount(), 4u);
    canvas->EndFrame();
}

TEST_F(ComponentDrawTest, LinesAreOnePixelWiderAndTallerToTheWalk)
{
    // A vertical line has width 0 and would be culled by a walk that saw its box.
    ComponentPtr line = Make(9, 0, 0, 40);
    EXPECT_EQ(line->GetWidth(), 1);
    EXPECT_EQ(line->GetHeight(), 41);
    EXPECT_EQ(ComponentFactory::Create(nullptr, 3, 0)->GetWidth(), 0);
}

TEST_F(ComponentDrawTest, PickersDrawTheirBandsClippedToTheCanvasClip)
{
    const PickerColourTable& table = PickerColourTable::Instance();
    // Height 32: 64 bands of height 1 each, hue 63 on top.
    ComponentPtr hue = Make(0, 1408, 16, 32);
    hue->Draw(DrawPass { *canvas, children }, 0, 0, 1.0f);
    ASSERT_EQ(canvas->PendingCount(), 64u);
    EXPECT_EQ(QuadRgb(0), table.Entry(63, 7, 127) & 0xffffff);
    canvas->EndFrame();

    // Clipped to the top 8 rows: bands wholly below are skipped, the others cut.
    canvas->SetClipRect(0, 0, 64, 8);
    hue->computedHeight = 64;
    hue->Draw(DrawPass { *canvas, children }, 0, 0, 1.0f);
    EXPECT_EQ(canvas->PendingCount(), 8u);
    canvas->EndFrame();
    canvas->SetClipRect(-1, -1, 0, 0);

    // The grid shows band colour & 63: 70 is band 6, saturation 7 and value 127 first.
    ComponentPtr grid = Make(0, 1409, 128, 16);
    grid->colour = 70;
    grid->Draw(DrawPass { *canvas, children }, 0, 0, 1.0f);
    ASSERT_GE(canvas->PendingCount(), 1u);
    EXPECT_EQ(canvas->PendingCount(), 8u * 128u);
    EXPECT_EQ(QuadRgb(0), table.Entry(6, 7, 127) & 0xffffff);
    EXPECT_EQ(QuadRgb(8 * 128 - 1), table.Entry(6, 0, 0) & 0xffffff);
    canvas->EndFrame();
}

// A frame drawn on llvmpipe: a filled rectangle, an outline, a vertical and an upward line, and a
// hue picker, read back.
TEST_F(ComponentDrawTest, AFrameOfRectanglesAndALine)
{
    canvas->PopState();
    context->ClearColour(target.Get(), 0.0f, 0.0f, 0.0f, 0.0f);
    canvas->SetTargetSize(kTargetSize, kTargetSize);
    canvas->PushState(targetState);
    ComponentPtr fill = Make(3, 0, 16, 8);
    static_cast<RectangleComponent&>(*fill).filled = true;
    fill->colour = 0xff0000;
    ComponentPtr outline = Make(3, 0, 20, 20);
    outline->colour = 0x00ff00;
    ComponentPtr line = Make(9, 0, 0, 20);
    line->colour = 0x0000ff;
    static_cast<LineComponent&>(*line).lineWidth = 2;
    ComponentPtr upward = Make(9, 0, 10, 10);
    upward->colour = 0xffffff;
    static_cast<LineComponent&>(*upward).mirrored = true;
    static_cast<LineComponent&>(*upward).lineWidth = 2;
    ComponentPtr hue = Make(0, 1408, 4, 64);
    fill->Draw(DrawPass { *canvas, children }, 4, 4, 1.0f);
    upward->Draw(DrawPass { *canvas, children }, 40, 2, 1.0f);
    hue->Draw(DrawPass { *canvas, children }, 60, 0, 1.0f);
    outline->Draw(DrawPass { *canvas, children }, 30, 30, 1.0f);
    line->Draw(DrawPass { *canvas, children }, 10, 40, 1.0f);
    canvas->PopState();
    canvas->EndFrame();
    context->BindFrameBuffer(target.Get());
    const test::RgbaImage image = test::ReadFramebufferImage(kTargetSize, kTargetSize);
    auto pixel = [&](int32_t x, int32_t y) {
        const uint8_t* p = &image.pixels[(size_t(y) * size_t(image.width) + size_t(x)) * 4];
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    EXPECT_EQ(pixel(4, 4), 0xff0000ffu);
    EXPECT_EQ(pixel(19, 11), 0xff0000ffu);
    EXPECT_EQ(pixel(20, 11), 0u);
    EXPECT_EQ(pixel(4, 12), 0u);
    EXPECT_EQ(pixel(30, 30), 0x00ff00ffu);
    EXPECT_EQ(pixel(49, 40), 0x00ff00ffu);
    EXPECT_EQ(pixel(40, 40), 0u);  // inside the outline
    EXPECT_EQ(pixel(10, 50) & 0xffff00ffu, 0x0000ffffu & 0xffff00ffu);
    EXPECT_EQ(pixel(14, 50), 0u);
    // The upward line crosses the lower-left and upper-right of its box, not the other corners.
    auto whiteIn = [&](int32_t x0, int32_t y0, int32_t size) {
        int32_t count = 0;
        for (int32_t y = y0; y < y0 + size; ++y)
            for (int32_t x = x0; x < x0 + size; ++x)
                count += pixel(x, y) == 0xffffffffu ? 1 : 0;
        return count;
    };
    EXPECT_GT(whiteIn(40, 8, 4), 0);
    EXPECT_GT(whiteIn(46, 2, 4), 0);
    EXPECT_EQ(whiteIn(40, 2, 2), 0);
    EXPECT_EQ(whiteIn(48, 10, 2), 0);
    // Hue band 63 on top, band 0 at the bottom, one pixel row each.
    const PickerColourTable& table = PickerColourTable::Instance();
    EXPECT_EQ(pixel(61, 0), (table.Entry(63, 7, 127) & 0xffffff) << 8 | 0xff);
    EXPECT_EQ(pixel(61, 63), (table.Entry(0, 7, 127) & 0xffffff) << 8 | 0xff);
    canvas->PushState(targetState);
}

} // namespace
} // namespace hvn
