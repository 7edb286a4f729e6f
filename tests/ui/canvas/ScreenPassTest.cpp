// The screen pass on a headless context: the black frame without a root interface, the root
// drawn straight to the window at render scale 1, the offscreen interface target at 640x480 with
// its flipped composite, the swap interval and the click marker's end.

#include "renderer/canvas/CanvasFixture.h"

#include "../ManagerTestSupport.h"
#include "gl/RenderTargetSet.h"
#include "support/ReferenceImage.h"
#include "ui/BasicComponents.h"

#include <gtest/gtest.h>

#include <string>

namespace hvn {
namespace {

// The pbuffer's size: the part of the window the tests can read back.
constexpr int32_t kSurface = 16;

// A filled rectangle that asks for the swap interval while it draws, when told to.
class SwapAsking : public RectangleComponent {
public:
    SwapAsking(InterfaceStore* store, InterfaceManager& manager) : RectangleComponent(store, 0), m_manager(manager) {}
    void Draw(const DrawPass& pass, int32_t x, int32_t y, float fraction) override
    {
        if (asks)
            m_manager.RequestSwapInterval();
        RectangleComponent::Draw(pass, x, y, fraction);
    }
    bool asks = false;

private:
    InterfaceManager& m_manager;
};

class ScreenPass : public test::CanvasFixture {
protected:
    void SetUp() override
    {
        test::CanvasFixture::SetUp();
        if (HasFatalFailure())
            return;
        targets = std::make_unique<RenderTargetSet>("ScreenPassTargets");
        f.manager.SetCanvas(canvas.get());
        f.manager.SetScreen(ScreenSurface {context, &scale, targets.get()});
    }
    void TearDown() override
    {
        targets.reset();
        test::CanvasFixture::TearDown();
    }

    // A root interface of filled rectangles (x, y, width, height, 0xRRGGBB).
    void Root(const std::vector<std::array<int32_t, 5>>& rects)
    {
        std::vector<kiln_test::Node> nodes;
        for (const auto& r : rects)
            nodes.push_back({3, -1, r[0], r[1], r[2], r[3]});
        kiln_test::BuildInterface(f.store, 1, nodes);
        for (size_t i = 0; i < rects.size(); ++i) {
            auto& rect = static_cast<RectangleComponent&>(*f.At(1, int(i)));
            rect.filled = true;
            rect.colour = uint32_t(rects[i][4]);
        }
        f.manager.SetRootInterface(1);
        f.manager.Tick(0);
    }

    void ClearWindow(float r, float g, float b)
    {
        context->ClearColour(nullptr, r, g, b, 1.0f);
    }

    // The window's pixels as 0xRRGGBBAA, rows top to bottom.
    test::RgbaImage ReadWindow()
    {
        context->BindFrameBuffer(nullptr);
        return test::ReadFramebufferImage(kSurface, kSurface);
    }
    static uint32_t Pixel(const test::RgbaImage& image, int32_t x, int32_t y)
    {
        const uint8_t* p = &image.pixels[(size_t(y) * size_t(image.width) + size_t(x)) * 4];
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }

    kiln_test::ManagerFixture f;
    std::unique_ptr<RenderTargetSet> targets;
};

TEST_F(ScreenPass, WithoutARootTheFrameIsBlackAndTheUpperLayersAreStillDrawn)
{
    scale.UpdateFactors(kSurface, kSurface);
    f.host.drawOverlays = [](Canvas2D& c) { c.FillRect(0, 0, 4, 4, 0x0000ffffu); };
    for (bool loadingStage : {false, true}) {
        if (loadingStage) {
            // A root that would cover the window, held back by the loading stage.
            Root({{0, 0, kSurface, kSurface, 0xff0000}});
            f.host.loadingHolds = true;
        }
        ClearWindow(1.0f, 1.0f, 1.0f);
        f.manager.DrawScreen(0.5f);
        canvas->EndFrame();
        const test::RgbaImage image = ReadWindow();
        EXPECT_EQ(Pixel(image, 1, 1), 0x0000ffffu) << loadingStage;
        EXPECT_EQ(Pixel(image, 10, 10), 0x000000ffu) << loadingStage;
        EXPECT_EQ(Pixel(image, 5, 1), 0x000000ffu) << loadingStage;
    }
    EXPECT_EQ(canvas->StateDepth(), 0u);
}

TEST_F(ScreenPass, AtRenderScaleOneTheRootIsDrawnStraightToTheWindowWithoutAClear)
{
    scale.UpdateFactors(kSurface, kSurface);
    Root({{0, 0, kSurface, 8, 0xff0000}});
    ClearWindow(1.0f, 1.0f, 1.0f);
    f.manager.DrawScreen(0.0f);
    canvas->EndFrame();
    const test::RgbaImage image = ReadWindow();
    EXPECT_EQ(Pixel(image, 3, 3), 0xff0000ffu);
    // What the world drew below the interfaces stays.
    EXPECT_EQ(Pixel(image, 3, 12), 0xffffffffu);
    EXPECT_TRUE(targets->Entries().empty());
}

TEST_F(ScreenPass, A640x480WindowAtScalingOneDrawsAn800x600TargetCompositedUpright)
{
    scale.SetInterfaceScaling(1.0f);
    scale.UpdateFactors(640, 480);
    ASSERT_EQ(scale.Unscale(640), 800);
    ASSERT_FLOAT_EQ(scale.InterfaceRenderScale(), 1.25f);
    // Red in the canvas's top-left corner, green in its bottom-left corner.
    Root({{0, 0, 20, 20, 0xff0000}, {0, 580, 20, 20, 0x00ff00}});
    ClearWindow(1.0f, 1.0f, 1.0f);
    f.manager.DrawScreen(0.0f);
    canvas->EndFrame();

    ASSERT_EQ(targets->Entries().size(), 1u);
    const RenderTargetSet::Entry& entry = targets->Entries()[0];
    EXPECT_STREQ(entry.name.CStr(), "Interface_800600");
    EXPECT_EQ(entry.colourDesc.width, 800u);
    EXPECT_EQ(entry.colourDesc.height, 600u);
    EXPECT_EQ(entry.colourDesc.format, TextureFormatId::kRgba8);
    // The pass gave the target back to the set.
    EXPECT_TRUE(entry.IsFree());

    // The readable 16x16 corner is the window's bottom-left: upright, that is the green corner.
    const test::RgbaImage image = ReadWindow();
    EXPECT_EQ(Pixel(image, 2, kSurface - 2), 0x00ff00ffu);
    EXPECT_EQ(Pixel(image, 12, 2), 0x00ff00ffu);

    // The next frame reuses the same target.
    f.manager.DrawScreen(0.0f);
    canvas->EndFrame();
    EXPECT_EQ(targets->Entries().size(), 1u);
}

TEST_F(ScreenPass, TheSwapIntervalChangesOnlyWhenTheRequestDoes)
{
    scale.UpdateFactors(kSurface, kSurface);
    kiln_test::BuildInterface(f.store, 1, {});
    auto asking = MakeHeapShared<SwapAsking>(&f.store, f.manager);
    ComponentPtr component(asking);
    component->interfaceId = 1;
    component->width = 4;
    component->height = 4;
    ArchiveStatus status = ArchiveStatus::NotFound;
    const SharedPtr<DecodedInterface> tree = f.store.GetInterface(status, 1, 0);
    ASSERT_EQ(status, ArchiveStatus::Ready);
    tree->components.PushBack(ChildEntry {0, component});
    tree->roots.PushBack(ChildEntry {0, component});
    f.manager.SetRootInterface(1);
    f.manager.Tick(0);

    f.host.vSync = 3;
    for (bool asks : {false, true, true, true, false, false, true})
    {
        asking->asks = asks;
        f.manager.DrawScreen(0.0f);
        canvas->EndFrame();
    }
    EXPECT_EQ(f.host.swapIntervals, (std::vector<int32_t> {3, 1, 3}));
}

TEST_F(ScreenPass, TheClickMarkerWaitsForItsSpriteAndEndsAfterItsImages)
{
    scale.UpdateFactors(kSurface, kSurface);
    f.manager.Marker().SetCustomSprite(44);
    f.manager.Marker().Start(2, 8.0f, 8.0f);
    for (int i = 0; i < 20; ++i)
        f.manager.Tick(0);
    // Without its images the marker is skipped for the frame but kept.
    f.manager.DrawScreen(0.0f);
    EXPECT_EQ(f.manager.Marker().Kind(), 2);
    EXPECT_EQ(f.host.markerSpritesAsked, std::vector<int32_t> {44});
    // With 8 images and 5 ticks each, 20 ticks have run through images 4 to 7.
    f.host.markerImages.assign(8, SharedPtr<SpriteRef>());
    f.manager.DrawScreen(0.0f);
    canvas->EndFrame();
    EXPECT_EQ(f.manager.Marker().Kind(), 0);
}

} // namespace
} // namespace hvn
