// The Begin set-ups of the renderer's passes on llvmpipe, with the context's GL table replaced by
// one that writes its calls down: which viewports and frame buffer each pass hands its Draw,
// which fixed states it picks, and which clears and scissor changes reach GL; and when a pass
// declines (nothing reaches GL then).

#include "renderer/passes/RendererPasses.h"

#include "RendererGlFixture.h"
#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GlFunctions.h"
#include "gl/GpuTexture.h"
#include "gl/RecordingGl.h"
#include "gl/RenderTargetSet.h"
#include "gl/TextureFormat.h"
#include "renderer/passes/StockStates.h"
#include "renderer/sceneview/RenderView.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace hvn {
namespace {

constexpr int32_t kPassBeginSize = 32;

// The calls that clear, bind a frame buffer or touch the scissor, blending or depth writes: what
// a Begin set-up is about.
std::vector<std::string> PassBeginCalls(const std::vector<std::string>& calls)
{
    static const char* const kPrefixes[] = {"Clear",          "BindFramebuffer", "Scissor",   "Enable(0x0C11)",
                                            "Disable(0x0C11)", "Enable(0x0BE2)",  "Disable(0x0BE2)", "ColorMask",
                                            "DepthMask",      "DepthFunc",       "BlitFramebuffer"};
    std::vector<std::string> kept;
    for (const std::string& call : calls) {
        for (const char* prefix : kPrefixes) {
            if (call.rfind(prefix, 0) == 0) {
                kept.push_back(call);
                break;
            }
        }
    }
    return kept;
}

class PassBeginGlTest : public test::RendererGlFixture {
protected:
    void SetUp() override
    {
        RendererGlFixture::SetUp();
        if (HasFatalFailure())
            return;
        viewTarget = MakeTarget("PassBeginView", TextureFormatId::kDepth24Stencil8);
        ASSERT_TRUE(viewTarget);
        view.target = viewTarget;
        view.AddViewport({4, 6, 16, 20, 0.0f, 1.0f});
        view.AddViewport({0, 0, kPassBeginSize, kPassBeginSize, 0.25f, 0.75f});
        view.clearColour = {0.25f, 0.5f, 0.75f, 1.0f};
        view.clearFlags = RenderView::kClearColour | RenderView::kClearDepth;
        view.depthClearValue = 0.5f;
    }
    void TearDown() override
    {
        lists.ReleaseAll();
        RendererGlFixture::TearDown();
    }

    // A frame buffer with an RGBA colour texture and a depth texture of `depthFormat`, bound once
    // so that its attachments are complete before anything is recorded.
    SharedPtr<FrameBuffer> MakeTarget(const char* name, uint32_t depthFormat)
    {
        TextureDesc colour;
        colour.width = kPassBeginSize;
        colour.height = kPassBeginSize;
        colour.format = TextureFormatId::kRgba8;
        TextureDesc depth = colour;
        depth.format = depthFormat;
        SharedPtr<FrameBuffer> made = FrameBuffer::CreateShared(name, GL_TEXTURE_2D, &colour, 1, depth, 0);
        if (made)
            context->ClearColour(made.Get(), 0.0f, 0.0f, 0.0f, 0.0f);
        return made;
    }

    // A state unlike any a Begin sets: the scissor over one pixel (on or off), blending on with
    // only red written, depth writes off, the default frame buffer bound. Begin's own changes
    // then all reach GL, and a clear made under this state would miss most of its target.
    void Scramble(bool scissorOn)
    {
        context->SetFrameBuffer(nullptr);
        // The rectangle reaches GL only while the scissor is on.
        context->SetScissor(true, 1, 1, 1, 1);
        context->SetScissor(scissorOn, 1, 1, 1, 1);
        BlendState blend;
        blend.target.blendEnable = true;
        blend.target.writeMask = 0x01;
        context->SetBlendState(blend);
        DepthStencilState depth;
        depth.depthTest = false;
        depth.depthWrite = false;
        context->SetDepthStencilState(depth);
    }

    // Runs the pass's Begin through the recording table; `calls` receives what reached GL.
    bool RecordBegin(RenderPass& pass, DrawState& state, bool scissorOn = true)
    {
        Scramble(scissorOn);
        recording.Clear();
        context->ReplaceGlFunctions(recording.Table());
        const bool begun = pass.Begin(state, *context, renderer->Effects().Active(), view, lists);
        context->ReplaceGlFunctions(LoadGlFunctions());
        calls = PassBeginCalls(recording.Calls());
        return begun;
    }

    static std::string Bind(const FrameBuffer* frameBuffer)
    {
        return "BindFramebuffer(0x8D40," + std::to_string(frameBuffer ? frameBuffer->Name() : 0) + ")";
    }

    static void ExpectViewports(const DrawState& state, const std::vector<ViewportRect>& expected)
    {
        ASSERT_NE(state.target, nullptr);
        ASSERT_EQ(state.target->viewports.Size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            const ViewportRect& got = state.target->viewports[i];
            EXPECT_EQ(got.x, expected[i].x) << i;
            EXPECT_EQ(got.y, expected[i].y) << i;
            EXPECT_EQ(got.width, expected[i].width) << i;
            EXPECT_EQ(got.height, expected[i].height) << i;
            EXPECT_EQ(got.minDepth, expected[i].minDepth) << i;
            EXPECT_EQ(got.maxDepth, expected[i].maxDepth) << i;
        }
    }

    SharedPtr<FrameBuffer> viewTarget;
    RenderView view;
    RenderItemLists lists;
    test::RecordingGl recording;
    std::vector<std::string> calls;
};

TEST_F(PassBeginGlTest, ViewTargetPassesTakeTheViewsViewportsAndTargetAndClearInsideTheFirstViewport)
{
    OcclusionImagePass image;
    ReflectionPass reflection(&renderer->SharedTargets(), &image);
    ForwardPass forward(&renderer->SharedTargets(), nullptr);
    OverlayBucketPass overlay(&renderer->SharedTargets());
    const std::vector<std::string> expected {
        "Enable(0x0C11)",          "Scissor(4,6,16,20)", "Disable(0x0BE2)", "ColorMask(1111)",
        Bind(viewTarget.Get()),    "ClearColor(0.25,0.5,0.75,1)",      "Clear(0x4000)",
        "DepthMask(1)",            "DepthFunc(0x0201)", "ClearDepthf(0.5)", "Clear(0x0100)",
        "Disable(0x0C11)",
    };
    for (RenderPass* pass : std::initializer_list<RenderPass*> {&reflection, &forward, &overlay}) {
        SCOPED_TRACE(pass->Id());
        DrawState state;
        EXPECT_TRUE(RecordBegin(*pass, state, false));
        ExpectViewports(state, {view.Viewports()[0], view.Viewports()[1]});
        EXPECT_EQ(state.target->frameBuffer, viewTarget.Get());
        EXPECT_EQ(calls, expected);
        state.Release();
    }

    // A first viewport over the whole target clears without the scissor; no flags, no clears.
    RenderView whole;
    whole.target = viewTarget;
    whole.AddViewport({0, 0, kPassBeginSize, kPassBeginSize, 0.0f, 1.0f});
    whole.clearFlags = RenderView::kClearColour | RenderView::kClearStencil;
    whole.stencilClearValue = 3;
    view = whole;
    DrawState state;
    EXPECT_TRUE(RecordBegin(forward, state));
    EXPECT_EQ(calls, (std::vector<std::string> {"Disable(0x0C11)", "Disable(0x0BE2)", "ColorMask(1111)",
                                                Bind(viewTarget.Get()), "ClearColor(0,0,0,1)", "Clear(0x4000)",
                                                "DepthMask(1)", "DepthFunc(0x0201)", "ClearStencil(3)",
                                                "Clear(0x0400)"}));
    state.Release();
    view.clearFlags = 0;
    DrawState quiet;
    EXPECT_TRUE(RecordBegin(overlay, quiet));
    EXPECT_EQ(calls, (std::vector<std::string> {"Disable(0x0C11)"}));
    quiet.Release();
}

TEST_F(PassBeginGlTest, GeometryPassClearsItsOwnTargetAndStencilOnlyForADepthStencilTexture)
{
    OcclusionImagePass image;
    GeometryPass pass(&renderer->SharedTargets(), &image);
    DrawState declined;
    EXPECT_FALSE(RecordBegin(pass, declined)) << "no frame buffer of its own yet";
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(declined.target, nullptr);
    declined.Release();

    struct Case {
        uint32_t depthFormat;
        const char* clear;
        bool stencil;
    };
    const Case cases[] = {
        {TextureFormatId::kDepth24Stencil8, "Clear(0x0500)", true},
        {TextureFormatId::kDepth24, "Clear(0x0100)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depthFormat);
        SharedPtr<FrameBuffer> own = MakeTarget("PassBeginGeometry", c.depthFormat);
        ASSERT_TRUE(own);
        pass.SetTargetFrameBuffer(own.Get());
        DrawState state;
        EXPECT_TRUE(RecordBegin(pass, state));
        ExpectViewports(state, {view.Viewports()[0]});
        EXPECT_EQ(state.target->frameBuffer, own.Get()) << "its own frame buffer, not the view's";
        ASSERT_NE(state.pipeline, nullptr);
        EXPECT_EQ(state.pipeline->program, nullptr);
        // The scissor goes off and every channel and depth are written before anything is
        // cleared.
        std::vector<std::string> expected {"Disable(0x0C11)", "Disable(0x0BE2)", "ColorMask(1111)", "DepthMask(1)",
                                           "DepthFunc(0x0201)", Bind(own.Get()), "ClearColor(0,0,-1,0)",
                                           "Clear(0x4000)", "ClearDepthf(1)"};
        if (c.stencil)
            expected.push_back("ClearStencil(0)");
        expected.push_back(c.clear);
        EXPECT_EQ(calls, expected);
        state.Release();
    }
}

TEST_F(PassBeginGlTest, QueryPassDeclinesInModeZeroAndClearsItsOwnDepthInModeOne)
{
    QueryOcclusionPass pass(&renderer->SharedTargets());
    DrawState declined;
    EXPECT_FALSE(RecordBegin(pass, declined));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(declined.target, nullptr);
    declined.Release();

    pass.SetDepthMode(1);
    pass.Prepare(nullptr, renderer->Effects().Active(), view, lists);
    FrameBuffer* own = pass.OwnDepthTarget();
    ASSERT_NE(own, nullptr);
    DrawState state;
    EXPECT_TRUE(RecordBegin(pass, state));
    ExpectViewports(state, {ViewportRect {0, 0, 320, 240, 0.0f, 1.0f}});
    EXPECT_EQ(state.target->frameBuffer, own);
    EXPECT_EQ(state.pipeline->blend, StockStates::OpaqueBlend());
    EXPECT_EQ(state.pipeline->depthStencil, StockStates::DepthLess());
    EXPECT_EQ(state.pipeline->raster, StockStates::CullBack());
    // A depth-only target: no colour clear; depth (and stencil by its format) cleared to 1.
    const bool stencil = own->GetDepthTexture()->Desc().format == TextureFormatId::kDepth24Stencil8;
    std::vector<std::string> expected {"Disable(0x0C11)", "Disable(0x0BE2)", "ColorMask(1111)", "DepthMask(1)",
                                       "DepthFunc(0x0201)", Bind(own), "ClearDepthf(1)"};
    if (stencil)
        expected.push_back("ClearStencil(0)");
    expected.push_back(stencil ? "Clear(0x0500)" : "Clear(0x0100)");
    EXPECT_EQ(calls, expected);
    state.Release();

    // Without a viewport the pass declines too.
    view = RenderView {};
    DrawState noViewport;
    EXPECT_FALSE(RecordBegin(pass, noViewport));
    EXPECT_TRUE(calls.empty());
    noViewport.Release();
}

TEST_F(PassBeginGlTest, HighlightPassTargetsItsOutlineAndCopiesAMultisampledSceneDepthIntoIt)
{
    TextureDesc colour;
    colour.width = kPassBeginSize;
    colour.height = kPassBeginSize;
    colour.format = TextureFormatId::kRgba8;
    colour.samples = 4;
    TextureDesc depth = colour;
    depth.format = TextureFormatId::kDepth24;
    SharedPtr<FrameBuffer> scene = FrameBuffer::CreateShared("PassBeginScene", GL_TEXTURE_2D, &colour, 1, depth, 0);
    ASSERT_TRUE(scene);
    ObjectHighlightPass pass(&renderer->SharedTargets());
    ASSERT_TRUE(pass.EnsureTargets(scene->GetDepthTexture()));
    ASSERT_TRUE(pass.TargetsReady());
    ASSERT_NE(pass.Unresolved(), pass.Outline());
    context->ClearColour(pass.Outline(), 0.0f, 0.0f, 0.0f, 0.0f);
    context->ClearColour(pass.Unresolved(), 0.0f, 0.0f, 0.0f, 0.0f);

    DrawState state;
    EXPECT_TRUE(RecordBegin(pass, state));
    ExpectViewports(state, {ViewportRect {0, 0, kPassBeginSize, kPassBeginSize, 0.0f, 1.0f}});
    EXPECT_EQ(state.target->frameBuffer, pass.Outline());
    EXPECT_EQ(state.pipeline->blend, StockStates::OpaqueBlend());
    EXPECT_EQ(state.pipeline->raster, &pass.DepthBiasCullBack());
    // The unresolved scene's depth is copied into the outline target: the depth bit, nearest.
    const std::string unresolved = std::to_string(pass.Unresolved()->Name());
    EXPECT_EQ(calls, (std::vector<std::string> {Bind(pass.Unresolved()), "BindFramebuffer(0x8CA9," + std::to_string(pass.Outline()->Name()) + ")",
                                                "BlitFramebuffer(0,0,32,32,0,0,32,32,0x0100,0x2600)",
                                                "BindFramebuffer(0x8CA9," + unresolved + ")"}));
    state.Release();

    pass.SetState(0);
    DrawState off;
    EXPECT_FALSE(RecordBegin(pass, off));
    EXPECT_TRUE(calls.empty());
    off.Release();
}

TEST_F(PassBeginGlTest, FullScreenPassesTargetTheirFrameBufferOrDecline)
{
    SharedPtr<FrameBuffer> normalDepth = MakeTarget("PassBeginNormalDepth", TextureFormatId::kDepth24);
    SharedPtr<FrameBuffer> output = MakeTarget("PassBeginOutput", TextureFormatId::kDepth24);
    ASSERT_TRUE(normalDepth && output);
    SsaoBlurPass ssao;
    CascadeDebugPass cascade;
    DeferredShadowsPass shadows;
    OcclusionImagePass image;
    struct Case {
        const char* name;
        RenderPass* pass;
        std::function<void()> giveTarget;
        // The viewport handed on once the pass has its target.
        ViewportRect viewport;
    };
    const Case cases[] = {
        {"ssao", &ssao, [&] { ssao.SetFrameBuffers(normalDepth.Get(), output); }, view.Viewports()[1]},
        {"cascade", &cascade, [&] { cascade.SetTarget(output.Get()); }, {0, 0, kPassBeginSize, kPassBeginSize, 0.0f, 1.0f}},
        {"shadows", &shadows, [&] { shadows.SetTarget(output.Get()); }, {0, 0, kPassBeginSize, kPassBeginSize, 0.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrawState declined;
        EXPECT_FALSE(RecordBegin(*c.pass, declined));
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(declined.target, nullptr);
        declined.Release();
        c.giveTarget();
        DrawState state;
        EXPECT_TRUE(RecordBegin(*c.pass, state));
        ExpectViewports(state, {c.viewport});
        EXPECT_EQ(state.target->frameBuffer, output.Get());
        EXPECT_TRUE(calls.empty()) << "nothing is cleared";
        state.Release();
    }
    // The occlusion image pass keeps the default: it begins and sets nothing up.
    DrawState state;
    EXPECT_TRUE(RecordBegin(image, state));
    EXPECT_EQ(state.target, nullptr);
    EXPECT_EQ(state.pipeline, nullptr);
    EXPECT_TRUE(calls.empty());
    state.Release();
}

}
}
