// The post-processing chain recorded for a deferred main context, as the running client records
// its frames: each frame's copy into the window must show that frame's source, whatever the
// render thread was doing while the frame was recorded.
#include "renderer/postprocess/PostProcessChain.h"

#include "core/HeapShared.h"
#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/MainContextFixture.h"
#include "gl/PredefinedStates.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/RenderContext.h"
#include "gl/RenderTargetSet.h"
#include "gl/TextureCopier.h"
#include "gl/TextureFormat.h"
#include "shaders/PostProcessEffect.h"
#include "shaders/PostProcessFrame.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

namespace hvn {
namespace {

// The main context's window (a pbuffer) is 16 x 16.
constexpr int32_t kRecordedChainWindow = 16;

// Mesa's draw path keeps small records that LeakSanitizer reports as lost at exit.
struct RecordedChainLeakCheckPause {
#if defined(__SANITIZE_ADDRESS__)
    RecordedChainLeakCheckPause() { __lsan_disable(); }
    ~RecordedChainLeakCheckPause() { __lsan_enable(); }
#endif
};

// An effect that copies its input into its target through the chain's texture copier: run on a
// destination whose own colour is the source, it shows what the chain's copy of the source held.
class RecordedChainCopyEffect final : public PostProcessEffect {
public:
    RecordedChainCopyEffect()
        : PostProcessEffect(100, 1)
    {
        m_enabled = true;
    }

    void Run(const PostProcessRunArgs& args) override
    {
        PredefinedStates* library = PredefinedStates::Instance();
        if (library == nullptr || args.frame == nullptr || args.frame->copier == nullptr || args.source == nullptr)
            return;
        DrawState base;
        base.MutablePipelineState().blend = &library->blendStates[0].state;
        base.MutablePipelineState().raster = &library->rasterStates[0].state;
        base.MutablePipelineState().depthStencil = &library->depthStencilStates[6].state;
        drawn = args.frame->copier->Draw(*args.context, base, args.target, *args.source, nullptr, &args.viewport);
        base.Release();
    }
    bool CreatePrograms() override { return true; }
    void ReleaseResources() override {}
    [[nodiscard]] uint32_t Requirements() const override { return 0; }

    // The copier's path of the last run (None: nothing was drawn).
    TextureCopier::Path drawn = TextureCopier::Path::None;
};

class PostProcessChainRecordedTest : public test::RecordedContextFixture {
protected:
    void SetUp() override
    {
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        RecordedContextFixture::SetUp();
        if (HasFatalFailure())
            return;
        FrameBuffer::Options options;
        options.flags = FrameBuffer::kPersistent;
        large = FrameBuffer::CreateShared();
        small = FrameBuffer::CreateShared();
        ASSERT_TRUE(large && large->Create2D(16, 16, TextureFormatId::kRgba8, 24, 0, options));
        ASSERT_TRUE(small && small->Create2D(8, 8, TextureFormatId::kRgba8, 0, 0, options));
        PredefinedStates::CreateInstance();
        // The texture copier draws with the built-in programs.
        ASSERT_NE(PrimitiveProgramSet::Create(), nullptr);
    }

    void TearDown() override
    {
        large = nullptr;
        small = nullptr;
        PrimitiveProgramSet::Destroy();
        PredefinedStates::DestroyInstance();
        RecordedContextFixture::TearDown();
    }

    // The target's pixels, read on the render thread once every recorded frame has run.
    std::vector<uint8_t> TargetPixels(FrameBuffer& target)
    {
        main->FlushFrames();
        const auto width = int32_t(target.Width());
        const auto height = int32_t(target.Height());
        std::vector<uint8_t> rgba(size_t(width * height * 4), 0);
        const bool ran = main->RunAndWait(
            [&](RenderContext& context) {
                glBindFramebuffer(GL_FRAMEBUFFER, target.Name());
                glPixelStorei(GL_PACK_ALIGNMENT, 1);
                glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
                glBindFramebuffer(GL_FRAMEBUFFER, context.Shadow().boundFrameBuffer);
            },
            false);
        EXPECT_TRUE(ran);
        return rgba;
    }

    // One recorded frame: the source cleared to `colour`, then the chain's run into the window.
    void RecordFrame(PostProcessChain& chain, FrameBuffer& source, const std::array<float, 3>& colour)
    {
        ASSERT_TRUE(main->BeginFrame());
        main->ClearColour(&source, colour[0], colour[1], colour[2], 1.0f);
        const ViewportRect viewport {0, 0, kRecordedChainWindow, kRecordedChainWindow, 0.0f, 1.0f};
        chain.Run(*main, nullptr, source.GetColourTextures()[0], source.GetDepthTexture(), viewport);
        main->EndFrame({});
    }

    // The window's pixels, read on the render thread once every recorded frame has run.
    std::vector<uint8_t> WindowPixels()
    {
        main->FlushFrames();
        std::vector<uint8_t> rgba(size_t(kRecordedChainWindow * kRecordedChainWindow * 4), 0);
        const bool ran = main->RunAndWait(
            [&](RenderContext& context) {
                glBindFramebuffer(GL_FRAMEBUFFER, 0);
                glPixelStorei(GL_PACK_ALIGNMENT, 1);
                glReadPixels(0, 0, kRecordedChainWindow, kRecordedChainWindow, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
                glBindFramebuffer(GL_FRAMEBUFFER, context.Shadow().boundFrameBuffer);
            },
            false);
        EXPECT_TRUE(ran);
        return rgba;
    }

    SharedPtr<FrameBuffer> large;
    SharedPtr<FrameBuffer> small;
};

struct RecordedChainFrame {
    const char* name;
    bool smallSource;
    std::array<float, 3> colour;
};

// Several frames in a row, so that every frame after the first makes the chain's resolve frame
// buffer again over a source it was already made over, or over one of another size.
constexpr RecordedChainFrame kRecordedChainFrames[] = {
    {"first frame", false, {1.0f, 0.0f, 0.0f}},
    {"second frame, same source", false, {0.0f, 1.0f, 0.0f}},
    {"third frame, same source", false, {0.0f, 0.0f, 1.0f}},
    {"a smaller source", true, {1.0f, 1.0f, 0.0f}},
    {"back to the larger source", false, {0.0f, 1.0f, 1.0f}},
    {"the larger source once more", false, {1.0f, 0.0f, 1.0f}},
};

TEST_F(PostProcessChainRecordedTest, EveryFrameCopiesItsOwnSourceIntoTheWindow)
{
    [[maybe_unused]] RecordedChainLeakCheckPause pause;
    RenderTargetSet targets("GlobalRTManager");
    GpuBuffer quadVertices;
    PostProcessChain chain(targets, quadVertices);
    for (const RecordedChainFrame& frame : kRecordedChainFrames) {
        SCOPED_TRACE(frame.name);
        RecordFrame(chain, frame.smallSource ? *small : *large, frame.colour);
        const std::vector<uint8_t> pixels = WindowPixels();
        // The corners and the middle: a smaller source is stretched over the whole window.
        for (const int32_t at : {0, kRecordedChainWindow * 8 + 8, kRecordedChainWindow * kRecordedChainWindow - 1}) {
            for (size_t channel = 0; channel < 3; ++channel) {
                const int expected = int(std::lround(frame.colour[channel] * 255.0f));
                EXPECT_EQ(int(pixels[size_t(at) * 4 + channel]), expected) << "pixel " << at << " channel " << channel;
            }
        }
    }
}

TEST_F(PostProcessChainRecordedTest, EveryFrameCopiesASourceThatIsTheDestinationsOwnColourBeforeTheEffectReadsIt)
{
    [[maybe_unused]] RecordedChainLeakCheckPause pause;
    RenderTargetSet targets("GlobalRTManager");
    GpuBuffer quadVertices;
    TextureCopier copier;
    ASSERT_TRUE(copier.Create());
    PostProcessChain chain(targets, quadVertices, &copier);
    SharedPtr<RecordedChainCopyEffect> effect = MakeHeapShared<RecordedChainCopyEffect>();
    chain.AddEffect(effect);
    const ViewportRect viewport {0, 0, 16, 16, 0.0f, 1.0f};
    for (const RecordedChainFrame& frame : kRecordedChainFrames) {
        if (frame.smallSource)
            continue;
        SCOPED_TRACE(frame.name);
        // The destination is the source's own frame buffer: the chain must copy the source
        // before the effect draws into the texture it reads.
        ASSERT_TRUE(main->BeginFrame());
        main->ClearColour(large.Get(), frame.colour[0], frame.colour[1], frame.colour[2], 1.0f);
        chain.Run(*main, large.Get(), large->GetColourTextures()[0], nullptr, viewport);
        main->EndFrame({});
        EXPECT_EQ(effect->drawn, TextureCopier::Path::Colour);
        const std::vector<uint8_t> pixels = TargetPixels(*large);
        for (const int32_t at : {0, 16 * 8 + 8, 16 * 16 - 1}) {
            for (size_t channel = 0; channel < 3; ++channel) {
                const int expected = int(std::lround(frame.colour[channel] * 255.0f));
                EXPECT_EQ(int(pixels[size_t(at) * 4 + channel]), expected) << "pixel " << at << " channel " << channel;
            }
        }
    }
}

}
}
