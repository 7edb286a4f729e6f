// The world frame's last step on llvmpipe: the main view's frame colour target goes through the
// renderer's post-processing chain into the window, converted to sRGB under a look that asks for
// it and copied as it is under a look whose renderer flag is clear; only the output rectangle
// is written, a cleared main target reaches the window as black, and without a frame colour
// target nothing is drawn.

#include "world/WorldSceneViews.h"

#include "gl/FrameBuffer.h"
#include "gl/PrimitiveProgramSet.h"
#include "renderer/Renderer.h"
#include "renderer/passes/RendererGlFixture.h"
#include "renderer/postprocess/PostProcessSetUp.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace hvn {
namespace {

// Exactly representable in the frame target's float formats; their sRGB bytes lie far from a
// rounding boundary.
constexpr std::array<float, 3> kWorldPostSceneColour {0.25f, 0.125f, 0.75f};
constexpr std::array<int, 3> kWorldPostSrgbBytes {137, 99, 225};
constexpr std::array<int, 3> kWorldPostRawBytes {64, 32, 191};
constexpr std::array<int, 3> kWorldPostWindowBytes {0, 255, 0};
constexpr int32_t kWorldPostSize = 16;

class WorldFramePostProcessGlTest : public test::RendererGlFixture {
protected:
    void SetUp() override
    {
        RendererGlFixture::SetUp();
        if (HasFatalFailure())
            return;
        ownsPrimitives = PrimitiveProgramSet::Instance() == nullptr;
        if (ownsPrimitives) {
            ASSERT_NE(PrimitiveProgramSet::Create(), nullptr);
        }
        ASSERT_TRUE(renderer->Start(""));
        ASSERT_TRUE(renderer->CreatePostProcessing());
        views = std::make_unique<WorldSceneViews>(*renderer);
        ASSERT_NE(views->MainTarget(), nullptr);
        ASSERT_EQ(views->MainTarget()->Width(), uint32_t(kWorldPostSize));
    }

    void TearDown() override
    {
        views.reset();
        renderer.reset();
        if (ownsPrimitives)
            PrimitiveProgramSet::Destroy();
        RendererGlFixture::TearDown();
    }

    // A look that converts to sRGB and does nothing else to the colour.
    PostProcessSettings SrgbOnlyLook(uint8_t rendererFlag) const
    {
        PostProcessSettings look = renderer->PostProcessing()->Settings().Top();
        look.rendererFlag = rendererFlag;
        look.toneMappingEnabled = false;
        look.bloomEnabled = false;
        look.toneMap.colourCorrection = false;
        look.toneMap.srgbOutput = true;
        return look;
    }

    void FillMainTarget(const std::array<float, 3>& colour)
    {
        context->SetFrameBuffer(views->MainTarget());
        context->Clear(colour[0], colour[1], colour[2], 1.0f);
        context->SetFrameBuffer(nullptr);
    }

    void FillWindow()
    {
        context->SetFrameBuffer(nullptr);
        context->Clear(float(kWorldPostWindowBytes[0]) / 255.0f, float(kWorldPostWindowBytes[1]) / 255.0f,
                       float(kWorldPostWindowBytes[2]) / 255.0f, 1.0f);
    }

    // The window's pixel at (x, y), bottom-left origin.
    std::array<int, 3> WindowPixel(int32_t x, int32_t y)
    {
        context->SetFrameBuffer(nullptr);
        std::array<uint8_t, 4> rgba {};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        return {rgba[0], rgba[1], rgba[2]};
    }

    static std::string Near(const std::array<int, 3>& got, const std::array<int, 3>& want)
    {
        for (size_t k = 0; k < 3; ++k) {
            if (got[k] < want[k] - 1 || got[k] > want[k] + 1)
                return "got " + std::to_string(got[0]) + "," + std::to_string(got[1]) + "," + std::to_string(got[2])
                       + " want " + std::to_string(want[0]) + "," + std::to_string(want[1]) + ","
                       + std::to_string(want[2]);
        }
        return "";
    }

    const WorldRenderRect fullWindow {0, 0, kWorldPostSize, kWorldPostSize};
    CameraMatrices transforms {};
    bool ownsPrimitives = false;
    std::unique_ptr<WorldSceneViews> views;
};

TEST_F(WorldFramePostProcessGlTest, TheLookDecidesWhetherTheMainTargetReachesTheWindowInSrgbOrAsItIs)
{
    struct Case {
        uint8_t rendererFlag;
        std::array<int, 3> want;
    };
    const Case cases[] = {
        {1, kWorldPostSrgbBytes},
        {0, kWorldPostRawBytes},
    };
    PostProcessSettingsStack& looks = renderer->PostProcessing()->Settings();
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.rendererFlag));
        looks.Push(SrgbOnlyLook(c.rendererFlag));
        const size_t depth = looks.Size();
        FillMainTarget(kWorldPostSceneColour);
        FillWindow();
        views->PostProcess(fullWindow, 0.016f, transforms);
        EXPECT_EQ(Near(WindowPixel(3, 3), c.want), "");
        EXPECT_EQ(Near(WindowPixel(15, 15), c.want), "");
        // The switched-off copy is taken off again: the view's own look is on top, as it was.
        EXPECT_EQ(looks.Size(), depth);
        EXPECT_EQ(looks.Top().rendererFlag, c.rendererFlag);
        EXPECT_TRUE(looks.Top().toneMap.srgbOutput);
        looks.Pop();
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(WorldFramePostProcessGlTest, OnlyTheOutputRectangleIsWrittenWithItsBottomLeftOrigin)
{
    renderer->PostProcessing()->Settings().Push(SrgbOnlyLook(1));
    FillMainTarget(kWorldPostSceneColour);
    FillWindow();
    views->PostProcess({4, 2, 8, 6}, 0.016f, transforms);
    struct Case {
        int32_t x;
        int32_t y;
        std::array<int, 3> want;
    };
    const Case cases[] = {
        {4, 2, kWorldPostSrgbBytes},  {11, 7, kWorldPostSrgbBytes},  {3, 2, kWorldPostWindowBytes},
        {12, 7, kWorldPostWindowBytes}, {4, 1, kWorldPostWindowBytes}, {11, 8, kWorldPostWindowBytes},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Near(WindowPixel(c.x, c.y), c.want), "") << c.x << "," << c.y;
}

TEST_F(WorldFramePostProcessGlTest, AClearedMainTargetReachesTheWindowAsBlack)
{
    renderer->PostProcessing()->Settings().Push(SrgbOnlyLook(1));
    FillMainTarget(kWorldPostSceneColour);
    FillWindow();
    views->ClearMainTarget();
    // The clear went to the main target, not to the window.
    EXPECT_EQ(Near(WindowPixel(8, 8), kWorldPostWindowBytes), "");
    views->PostProcess(fullWindow, 0.016f, transforms);
    EXPECT_EQ(Near(WindowPixel(8, 8), {0, 0, 0}), "");
}

TEST_F(WorldFramePostProcessGlTest, WithoutAFrameColourTargetTheWindowIsLeftAlone)
{
    renderer->ReleaseFrameTargets();
    EXPECT_EQ(views->MainTarget(), nullptr);
    FillWindow();
    views->PostProcess(fullWindow, 0.016f, transforms);
    EXPECT_EQ(Near(WindowPixel(8, 8), kWorldPostWindowBytes), "");
    // The clear then goes to the window, where the main view draws.
    views->ClearMainTarget();
    EXPECT_EQ(Near(WindowPixel(8, 8), {0, 0, 0}), "");
}

} // namespace
} // namespace hvn
