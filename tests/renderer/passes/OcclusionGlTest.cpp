// Occlusion on llvmpipe: the passes' read-back targets with their names, sizes and formats, a
// device that cannot read back, the view-target clear, and the whole path from a depth texture
// through the occlusion image and its read-back to the depths the box test compares against.

#include "renderer/passes/RendererPasses.h"

#include "PassTestSupport.h"
#include "RendererGlFixture.h"
#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/MainContextFixture.h"
#include "gl/PredefinedStates.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/RenderTargetSet.h"
#include "gl/TextureFormat.h"
#include "gl/TextureReadback.h"
#include "gl/UniformKey.h"
#include "gl/VertexAttributeSet.h"
#include "gl/VertexLayout.h"
#include "renderer/Renderer.h"
#include "renderer/passes/OcclusionDepth.h"
#include "renderer/passes/StockStates.h"
#include "renderer/sceneview/RenderView.h"
#include "shaders/BlockEffects.h"
#include "shaders/CachedProgram.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/ShaderProgramCache.h"
#include "support/TreePaths.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace hvn {
namespace {

class OcclusionGlTest : public test::RendererGlFixture {
protected:
    // A framebuffer of `width` x `height` with an RGBA colour texture and a depth texture.
    SharedPtr<FrameBuffer> MakeScene(uint32_t width, uint32_t height)
    {
        TextureDesc colour;
        colour.width = width;
        colour.height = height;
        colour.format = TextureFormatId::kRgba8;
        TextureDesc depth = colour;
        depth.format = TextureFormatId::kDepth24;
        return FrameBuffer::CreateShared("OcclusionScene", GL_TEXTURE_2D, &colour, 1, depth, 0);
    }

    // Fills the depth of `scene` with `far` everywhere and `near` inside the rectangle.
    void FillDepth(FrameBuffer& scene, float far, float near, int32_t x, int32_t y, int32_t w, int32_t h)
    {
        context->SetScissor(false, 0, 0, 0, 0);
        context->SetDepthStencilState(*StockStates::DepthLess());
        context->ClearDepthStencil(&scene, 0, kClearDepth, far);
        context->SetScissor(true, x, y, w, h);
        context->ClearDepthStencil(&scene, 0, kClearDepth, near);
        context->SetScissor(false, 0, 0, 0, 0);
    }

    // Frames of: read back, draw the image and start its read-back, end of frame; until the pass
    // installs a depth image or `limit` frames went by.
    void RunFrames(OcclusionPass& pass, OcclusionImagePass& image, GpuTexture* depth, RenderView& view,
                   uint32_t firstFrame, uint32_t limit)
    {
        RenderItemLists lists;
        for (uint32_t frame = firstFrame; frame < firstFrame + limit; ++frame) {
            pass.SetFrameNumber(frame);
            pass.ReadBackOcclusion(view, lists);
            if (pass.LastUpdateFrame() != 0)
                return;
            DrawOcclusionImage(pass, image, renderer.get(), renderer->Effects().Active(), view, lists, depth);
            glFinish();
            device->NotifyListeners();
        }
    }
};

TEST_F(OcclusionGlTest, TargetsAreNamedSizedAndMadeOnce)
{
    ASSERT_TRUE(OcclusionDepth::DeviceSupportsReadback(device->Caps())) << "llvmpipe reads back";
    RenderTargetSet& set = renderer->SharedTargets();
    OcclusionImagePass image;
    GeometryPass geometry(&set, &image);
    EXPECT_EQ(geometry.Readback(), nullptr) << "off until switched on";
    geometry.SetOcclusionEnabled(true);
    ASSERT_NE(geometry.Readback(), nullptr);
    EXPECT_EQ(geometry.OcclusionWidth(), 192u);
    EXPECT_EQ(geometry.OcclusionHeight(), 108u);
    ASSERT_EQ(set.Entries().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const RenderTargetSet::Entry& entry = set.Entries()[i];
        EXPECT_STREQ(entry.name.CStr(), ("GeometryOcclusion" + std::to_string(i)).c_str());
        EXPECT_EQ(entry.colourDesc.width, 96u);
        EXPECT_EQ(entry.colourDesc.height, 108u);
        EXPECT_EQ(entry.colourDesc.format, 30u);
        EXPECT_EQ(geometry.OcclusionTargets()[i].Get(), entry.frameBuffer.Get());
    }
    TextureReadback* readback = geometry.Readback();
    geometry.SetOcclusionEnabled(true);
    EXPECT_EQ(geometry.Readback(), readback) << "enabling twice makes the targets once";
    EXPECT_EQ(set.Entries().size(), 3u);
    geometry.SetOcclusionEnabled(false);
    EXPECT_EQ(geometry.Readback(), nullptr);
    EXPECT_EQ(geometry.OcclusionWidth(), 0u);
    for (const RenderTargetSet::Entry& entry : set.Entries())
        EXPECT_TRUE(entry.IsFree());
    geometry.SetOcclusionEnabled(false);

    // The passes that start with occlusion on have their targets at once.
    ForwardPass forward(&set, &geometry);
    ReflectionPass reflection(&set, &image);
    EXPECT_NE(forward.Readback(), nullptr);
    EXPECT_NE(reflection.Readback(), nullptr);
    EXPECT_EQ(forward.OcclusionTargets()[2]->DebugName(), std::string("ForwardOcclusion2"));
    OverlayBucketPass overlay(&set);
    overlay.SetOcclusionEnabled(true);
    EXPECT_EQ(overlay.OcclusionTargets()[1]->DebugName(), std::string("1"));
}

TEST_F(OcclusionGlTest, AnIntelDeviceGetsFormatSeven)
{
    SetVendor(GpuVendor::Intel);
    ForwardPass forward(&renderer->SharedTargets(), nullptr);
    ASSERT_NE(forward.Readback(), nullptr);
    for (const SharedPtr<FrameBuffer>& target : forward.OcclusionTargets())
        EXPECT_EQ(target->GetColourTextures()[0]->Desc().format, 7u);
}

TEST_F(OcclusionGlTest, ADeviceThatCannotReadBackMakesNoTargetsAndCullsNothing)
{
    DeviceCapabilities caps = device->Caps();
    caps.pixelBufferObjects = false;
    device->SetCaps(caps);
    OcclusionImagePass image;
    ReflectionPass reflection(&renderer->SharedTargets(), &image);
    EXPECT_TRUE(reflection.OcclusionEnabled());
    EXPECT_EQ(reflection.Readback(), nullptr);
    EXPECT_FALSE(reflection.IsOcclusionActive());
    EXPECT_TRUE(renderer->SharedTargets().Entries().empty());
    EXPECT_FALSE(OcclusionDepth::ReadbackSwitch());
}

TEST_F(OcclusionGlTest, TheViewTargetClearStaysInsideASmallerViewport)
{
    SharedPtr<FrameBuffer> scene = MakeScene(16, 16);
    ASSERT_TRUE(scene);
    context->ClearColour(scene.Get(), 0.0f, 0.0f, 1.0f, 1.0f);
    ViewClearRequest request;
    request.frameBuffer = scene.Get();
    request.colour = {1.0f, 0.0f, 0.0f, 1.0f};
    request.flags = RenderView::kClearColour;
    const ViewportRect viewport {4, 4, 8, 8, 0.0f, 1.0f};
    ClearViewTarget(*context, request, std::span<const ViewportRect>(&viewport, 1));
    glFinish();
    std::vector<uint8_t> pixels(16 * 16 * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, scene->Name());
    glReadPixels(0, 0, 16, 16, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const bool inside = x >= 4 && x < 12 && y >= 4 && y < 12;
            const uint8_t* pixel = &pixels[size_t(y * 16 + x) * 4];
            EXPECT_EQ(pixel[0], inside ? 255 : 0) << x << ", " << y;
            EXPECT_EQ(pixel[2], inside ? 0 : 255) << x << ", " << y;
        }
    }
    EXPECT_FALSE(context->Requested().scissor.enable) << "the scissor is left off";

    // A colour-only request leaves depth alone; a depth request clears depth inside the
    // viewport only.
    FillDepth(*scene, 0.5f, 0.5f, 0, 0, 1, 1);
    ClearViewTarget(*context, request, std::span<const ViewportRect>(&viewport, 1));
    request.flags = RenderView::kClearDepth;
    request.depth = 0.25f;
    const auto readDepth = [&] {
        glFinish();
        std::vector<float> depth(16 * 16, -1.0f);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, scene->Name());
        glReadPixels(0, 0, 16, 16, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return depth;
    };
    EXPECT_NEAR(readDepth()[8 * 16 + 8], 0.5f, 1e-4f);
    ClearViewTarget(*context, request, std::span<const ViewportRect>(&viewport, 1));
    const std::vector<float> depth = readDepth();
    EXPECT_NEAR(depth[8 * 16 + 8], 0.25f, 1e-4f);
    EXPECT_NEAR(depth[1 * 16 + 1], 0.5f, 1e-4f);
}

TEST_F(OcclusionGlTest, ADepthTextureComesBackAsOneMinusItsDepths)
{
    SharedPtr<FrameBuffer> scene = MakeScene(192, 108);
    ASSERT_TRUE(scene);
    // Far depth 0.75 with a near block of 0.25 over pixels [64, 128) x [27, 81) in GL's rows
    // (bottom up).
    FillDepth(*scene, 0.75f, 0.25f, 64, 27, 64, 54);
    OcclusionImagePass image;
    OverlayBucketPass pass(&renderer->SharedTargets());
    pass.SetOcclusionEnabled(true);
    ASSERT_NE(pass.Readback(), nullptr);
    RenderView view;
    view.occlusionAllowed = 1;
    RunFrames(pass, image, scene->GetDepthTexture(), view, 1, 12);
    ASSERT_NE(pass.LastUpdateFrame(), 0u) << "no read-back was installed";
    EXPECT_GT(image.DrawCounter(), 0u);
    const std::vector<float>& depth = pass.CurrentDepth();
    ASSERT_EQ(depth.size(), 192u * 108u);
    int wrong = 0;
    for (uint32_t y = 0; y < 108; ++y) {
        // Rows of the occlusion depth run top down.
        const uint32_t glRow = 107 - y;
        for (uint32_t x = 0; x < 192; ++x) {
            const bool block = x >= 64 && x < 128 && glRow >= 27 && glRow < 81;
            const float expected = 1.0f - (block ? 0.25f : 0.75f);
            const float value = depth[y * 192 + x];
            // Both samples of a texel fall on source pixel edges (the second half a texel to the
            // right), so a column next to the block's side may read either neighbour.
            const bool edge = glRow >= 27 && glRow < 81 && (x == 63 || x == 64 || x == 127 || x == 128);
            const bool near = std::fabs(value - expected) <= 1.0f / 64770.0f + 1e-6f;
            const bool other = std::fabs(value - (1.0f - (block ? 0.75f : 0.25f))) <= 1.0f / 64770.0f + 1e-6f;
            if (!(near || (edge && other)) && ++wrong < 5)
                ADD_FAILURE() << x << ", " << y << ": " << value << " not " << expected;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_NEAR(pass.NearestValue(), 0.25f, 1.0f / 64770.0f + 1e-6f);
}

}
}

namespace hvn {
namespace {

// Files one box per drawable into row 3 bucket 0 and, in step, row 4 bucket 0; plus row 4
// buckets 3 and 2 for the forward pass's filtering.
struct OcclusionGlScene {
    test::ItemLog log;
    test::NullDrawable hidden;
    test::NullDrawable beside;
    test::NullDrawable late;
    bool withLate = false;

    static RenderItemPtr Box(test::ItemLog& log, int id, Drawable* source, float x)
    {
        RenderItemPtr item = test::MakeItem(log, id, 0.0f, source);
        item->occlusionBounds.centre = Vector4f {x, 0.0f, 0.0f, 1.0f};
        item->occlusionBounds.halfExtents = Vector4f {0.1f, 0.1f, 0.01f, 0.0f};
        return item;
    }
    void File(RenderItemLists& lists)
    {
        lists.ReleaseAll();
        struct Entry {
            Drawable* source;
            float x;
        };
        std::vector<Entry> entries {{&hidden, 0.0f}, {&beside, 0.7f}};
        if (withLate)
            entries.push_back({&late, 0.05f});
        int id = 0;
        for (const Entry& e : entries) {
            lists.Add(0, Box(log, id, e.source, e.x), e.source, 0, 3);
            lists.Add(0, Box(log, 100 + id, e.source, e.x), e.source, 0, 4);
            lists.Add(0, Box(log, 200 + id, e.source, e.x), e.source, 3, 4);
            lists.Add(0, Box(log, 300 + id, e.source, e.x), e.source, 2, 4);
            ++id;
        }
        for (Drawable* source : {static_cast<Drawable*>(&hidden), static_cast<Drawable*>(&beside),
                                 static_cast<Drawable*>(&late)})
            source->flags &= ~Drawable::kDrawn;
    }
};

TEST_F(OcclusionGlTest, AHiddenBoxIsCulledOnceItsGraceEndsAndAFlatImageLetsResultsGoStale)
{
    SharedPtr<FrameBuffer> depthScene = MakeScene(192, 108);
    ASSERT_TRUE(depthScene);
    // A near wall (depth 0.25, nearness 0.75) over the middle third of the image; nothing else.
    FillDepth(*depthScene, 1.0f, 0.25f, 64, 27, 64, 54);
    OcclusionImagePass image;
    GeometryPass geometry(&renderer->SharedTargets(), &image);
    geometry.SetParticipationThreshold(0);
    geometry.SetSceneDepth(depthScene->GetDepthTexture());
    geometry.SetOcclusionEnabled(true);
    geometry.SetAlwaysVisibleCentre(Vector3f {1e6f, 0.0f, 0.0f});
    ASSERT_TRUE(geometry.IsOcclusionActive());
    RenderView view;
    view.occlusionAllowed = 1;
    view.camera.viewProjection = Matrix44 {};
    RenderItemLists lists;
    OcclusionGlScene scene;
    DrawState base;

    const auto frame = [&](uint32_t number) {
        scene.File(lists);
        geometry.SetFrameNumber(number);
        geometry.Prepare(nullptr, ShaderEffectSet {}, view, lists);
        geometry.Draw(renderer.get(), base, renderer->Effects().Active(), view, lists);
        glFinish();
        device->NotifyListeners();
    };
    const uint32_t first = 100;
    for (uint32_t f = first; f < first + 30; ++f) {
        frame(f);
        EXPECT_NE(scene.hidden.flags & Drawable::kDrawn, 0u) << "grace frame " << f;
        EXPECT_NE(scene.beside.flags & Drawable::kDrawn, 0u) << f;
    }
    EXPECT_EQ(scene.hidden.visibilityFrames[3], first + 30);
    ASSERT_TRUE(geometry.HasRecentOcclusion()) << "read-backs arrived during the grace frames";
    // The wall as read back: nearness 0.75 in the middle of the image, 0 beside it.
    EXPECT_NEAR(geometry.CurrentDepth()[54 * 192 + 96], 0.75f, 1e-4f);
    EXPECT_NEAR(geometry.CurrentDepth()[54 * 192 + 170], 0.0f, 1e-4f);
    for (uint32_t f = first + 30; f < first + 35; ++f) {
        frame(f);
        EXPECT_EQ(scene.hidden.flags & Drawable::kDrawn, 0u) << "tested and hidden at " << f;
        EXPECT_NE(scene.beside.flags & Drawable::kDrawn, 0u) << f;
        EXPECT_EQ(scene.hidden.visibilityFrames[3], f) << "a source seen every frame is tested every frame";
        // The forward pass's buckets 3 and 2 lost the hidden entry, kept the other.
        ASSERT_EQ(lists.Bucket(4, 3).entries.size(), 1u);
        EXPECT_EQ(test::ItemId(lists.Bucket(4, 3).entries[0]), 201);
        EXPECT_EQ(test::BucketIds(lists, 4, 2), (std::vector<int> {301}));
        EXPECT_EQ(test::BucketIds(lists, 4, 0), (std::vector<int> {101}));
    }

    // A drawable first submitted at frame L is drawn untested through L + 29.
    scene.withLate = true;
    const uint32_t late = first + 35;
    for (uint32_t f = late; f < late + 31; ++f) {
        frame(f);
        EXPECT_EQ((scene.late.flags & Drawable::kDrawn) != 0, f < late + 30) << f;
        EXPECT_EQ(scene.hidden.flags & Drawable::kDrawn, 0u) << f;
    }

    // An empty scene: flat read-backs are not installed, the last image goes stale and nothing
    // is culled any more.
    FillDepth(*depthScene, 1.0f, 1.0f, 0, 0, 1, 1);
    const uint32_t flat = late + 31;
    uint32_t lastUpdate = 0;
    for (uint32_t f = flat; f < flat + 15; ++f) {
        frame(f);
        lastUpdate = geometry.LastUpdateFrame();
    }
    EXPECT_LT(lastUpdate, flat + 6) << "only images in flight at the change were installed";
    EXPECT_FALSE(geometry.HasRecentOcclusion());
    EXPECT_NE(scene.hidden.flags & Drawable::kDrawn, 0u) << "stale results cull nothing";
    lists.ReleaseAll();
}

}
}

namespace hvn {
namespace {

// The target's packed texels as GL holds them.
std::vector<uint8_t> ReadTarget(FrameBuffer& target)
{
    std::vector<uint8_t> pixels(96 * 108 * 4, 0xCD);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target.Name());
    glReadPixels(0, 0, 96, 108, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return pixels;
}

TEST_F(OcclusionGlTest, TwoImagesMergedWithTheMinimumBlendKeepThePerChannelMinimum)
{
    SharedPtr<FrameBuffer> first = MakeScene(192, 108);
    SharedPtr<FrameBuffer> second = MakeScene(192, 108);
    ASSERT_TRUE(first && second);
    FillDepth(*first, 0.6f, 0.2f, 0, 0, 96, 108);
    FillDepth(*second, 0.3f, 0.9f, 40, 20, 100, 60);
    OcclusionImagePass image;
    OverlayBucketPass pass(&renderer->SharedTargets());
    pass.SetOcclusionEnabled(true);
    ASSERT_NE(pass.OcclusionTarget(), nullptr);
    FrameBuffer& target = *pass.OcclusionTarget();
    RenderView view;
    RenderItemLists lists;
    const auto draw = [&](FrameBuffer& scene) {
        image.SetDepthTexture(scene.GetDepthTexture());
        DrawState drawState;
        TargetWholeFrameBuffer(drawState, *context, &target);
        image.Draw(renderer.get(), drawState, renderer->Effects().Active(), view, lists);
        glFinish();
    };
    draw(*first);
    const std::vector<uint8_t> alone1 = ReadTarget(target);
    draw(*second);
    const std::vector<uint8_t> alone2 = ReadTarget(target);
    ASSERT_NE(alone1, alone2);
    // Without the switch each image replaced the last; with it the second merges into the first.
    draw(*first);
    image.SetOwnBlend(true);
    draw(*second);
    const std::vector<uint8_t> merged = ReadTarget(target);
    int wrong = 0;
    for (size_t i = 0; i < merged.size(); ++i) {
        if (merged[i] != std::min(alone1[i], alone2[i]) && ++wrong < 5)
            ADD_FAILURE() << "byte " << i << ": " << int(merged[i]) << " not min(" << int(alone1[i]) << ", "
                          << int(alone2[i]) << ")";
    }
    EXPECT_EQ(wrong, 0);
}

}
}

#if defined(KILN_OCCLUSION_DEPTHS)
namespace hvn {
namespace {

// The builder's depth image, rows from the top.
std::vector<float> ReadOcclusionBuilderDepths(uint32_t& width, uint32_t& height)
{
    std::ifstream in(std::string(KILN_OCCLUSION_DEPTHS) + "/depths.txt");
    in >> width >> height;
    std::vector<float> depths(size_t(width) * height, -1.0f);
    for (float& depth : depths)
        in >> depth;
    if (in.fail())
        depths.clear();
    return depths;
}

TEST_F(OcclusionGlTest, AnImageOfTheBuilderDepthsDecodesToOneMinusEachDepthInBothFormats)
{
    uint32_t width = 0;
    uint32_t height = 0;
    const std::vector<float> depths = ReadOcclusionBuilderDepths(width, height);
    ASSERT_EQ(width, OcclusionPass::kOcclusionWidth);
    ASSERT_EQ(height, OcclusionPass::kOcclusionHeight);
    ASSERT_EQ(depths.size(), size_t(width) * height);
    // GL's rows run bottom up.
    std::vector<float> glRows(depths.size());
    for (uint32_t y = 0; y < height; ++y)
        std::copy_n(depths.begin() + std::ptrdiff_t(y * width), width,
                    glRows.begin() + std::ptrdiff_t((height - 1 - y) * width));

    struct Case {
        GpuVendor vendor;
        uint32_t format;
    };
    const Case cases[] = {{GpuVendor::Unknown, 30}, {GpuVendor::Intel, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        SetVendor(c.vendor);
        TextureDesc depthDesc;
        depthDesc.width = width;
        depthDesc.height = height;
        depthDesc.format = TextureFormatId::kDepth32F;
        SharedPtr<FrameBuffer> scene =
            FrameBuffer::CreateShared("OcclusionBuilderDepths", GL_TEXTURE_2D, nullptr, 0, depthDesc, 0);
        ASSERT_TRUE(scene && scene->GetDepthTexture());
        scene->GetDepthTexture()->UploadRegion(0, 0, 0, width, height, TextureFormatId::kDepth32F, glRows.data());

        OcclusionImagePass image;
        OverlayBucketPass pass(&renderer->SharedTargets());
        pass.SetOcclusionEnabled(true);
        ASSERT_NE(pass.Readback(), nullptr);
        ASSERT_EQ(pass.OcclusionTargets()[0]->GetColourTextures()[0]->Desc().format, c.format);
        RenderView view;
        view.occlusionAllowed = 1;
        RunFrames(pass, image, scene->GetDepthTexture(), view, 1, 12);
        ASSERT_NE(pass.LastUpdateFrame(), 0u) << "no read-back was installed";

        // Both samples of a packed texel land on the edge between two source pixels, so output
        // pixel 2x shows source 2x or 2x + 1 and output pixel 2x + 1 source 2x + 1 or 2x + 2.
        const float tolerance = 1.0f / 64770.0f + 1e-6f;
        const std::vector<float>& decoded = pass.CurrentDepth();
        ASSERT_EQ(decoded.size(), depths.size());
        int wrong = 0;
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                const float value = decoded[y * width + x];
                const float first = 1.0f - depths[y * width + x];
                const float second = 1.0f - depths[y * width + std::min(x + 1, width - 1)];
                if (std::fabs(value - first) > tolerance && std::fabs(value - second) > tolerance && ++wrong <= 5)
                    ADD_FAILURE() << x << ", " << y << ": " << value << " is neither " << first << " nor " << second;
            }
        }
        EXPECT_EQ(wrong, 0);
        // The second sample lies half a packed texel (one source pixel) right of the first: the
        // two halves of a texel never show the same source pixel where the three candidates
        // differ.
        int same = 0;
        int distinct = 0;
        const auto near = [&](float a, float b) { return std::fabs(a - b) <= tolerance; };
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x + 2 < width; x += 2) {
                const float* source = depths.data() + y * width + x;
                const float left = 1.0f - source[0];
                const float middle = 1.0f - source[1];
                const float right = 1.0f - source[2];
                if (near(left, middle) || near(middle, right) || near(left, right))
                    continue;
                ++distinct;
                if (near(decoded[y * width + x], middle) && near(decoded[y * width + x + 1], middle))
                    ++same;
            }
        }
        EXPECT_GT(distinct, 5000);
        EXPECT_EQ(same, 0);
        pass.SetOcclusionEnabled(false);
    }
}

}
}
#endif

namespace hvn {
namespace {

// A 4-sample depth texture needs the program variant that fetches samples (a plain sampler
// cannot read it), and that variant addresses texels through the viewport lookup scale, which
// the draw sets to the depth texture's size and then puts back.
TEST_F(OcclusionGlTest, AFourSampleDepthTextureDrawsThroughTheMsaaVariantAndTheLookupScaleIsPutBack)
{
    renderer->Effects().Enable(kEffectViewportlookupscale);
    ShaderEffectSet effects = renderer->Effects().Active();
    effects.Set(kEffectMsaa);
    auto& lookupScale = renderer->Effects().EffectAs<ViewportLookupScaleEffect>(kEffectViewportlookupscale);
    lookupScale.SetViewport(640.0f, 360.0f);

    struct Case {
        uint32_t samples;
        // Whether the draw makes a program variant the cache did not hold yet.
        bool newVariant;
    };
    const Case cases[] = {{1, true}, {4, true}, {1, false}, {4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samples);
        TextureDesc colour;
        colour.width = 192;
        colour.height = 108;
        colour.format = TextureFormatId::kRgba8;
        colour.samples = c.samples;
        TextureDesc depth = colour;
        depth.format = TextureFormatId::kDepth24;
        SharedPtr<FrameBuffer> scene = FrameBuffer::CreateShared("OcclusionMsaaScene", GL_TEXTURE_2D, &colour, 1, depth, 0);
        ASSERT_TRUE(scene && scene->GetDepthTexture());
        ASSERT_EQ(scene->GetDepthTexture()->Desc().samples, c.samples);
        FillDepth(*scene, 0.75f, 0.25f, 64, 27, 64, 54);

        OcclusionImagePass image;
        OverlayBucketPass pass(&renderer->SharedTargets());
        pass.SetOcclusionEnabled(true);
        RenderView view;
        view.occlusionAllowed = 1;
        RenderItemLists lists;
        const int32_t created = renderer->Programs().CreatedCount();
        for (uint32_t frame = 1; frame < 12 && pass.LastUpdateFrame() == 0; ++frame) {
            pass.SetFrameNumber(frame);
            pass.ReadBackOcclusion(view, lists);
            DrawOcclusionImage(pass, image, renderer.get(), effects, view, lists, scene->GetDepthTexture());
            glFinish();
            device->NotifyListeners();
        }
        EXPECT_EQ(renderer->Programs().CreatedCount() > created, c.newVariant);
        EXPECT_EQ(lookupScale.Width(), 640.0f);
        EXPECT_EQ(lookupScale.Height(), 360.0f);
        ASSERT_NE(pass.LastUpdateFrame(), 0u) << "no informative image came back";
        // Rows top down: row 54 crosses the near block, row 5 lies above it.
        const std::vector<float>& decoded = pass.CurrentDepth();
        EXPECT_NEAR(decoded[54 * 192 + 96], 0.75f, 1.0f / 64770.0f + 1e-6f);
        EXPECT_NEAR(decoded[5 * 192 + 96], 0.25f, 1.0f / 64770.0f + 1e-6f);
        EXPECT_NEAR(decoded[54 * 192 + 10], 0.25f, 1.0f / 64770.0f + 1e-6f);
        // The variant the draw asked for: kind 24, compiled at once, under the tag -1 (asked
        // again here under another tag, the cache answers the program the draw made).
        ShaderEffectSet allowed;
        allowed.Set(kEffectViewportlookupscale);
        if (c.samples > 1)
            allowed.Set(kEffectMsaa);
        const int32_t made = renderer->Programs().CreatedCount();
        SharedPtr<CachedProgram> cached = renderer->Programs().GetOrCreate(
            OcclusionImagePass::kProgramKind, &renderer->Effects(), allowed & effects, image.QuadFormat(), 0, 7);
        ASSERT_TRUE(cached);
        EXPECT_EQ(renderer->Programs().CreatedCount(), made);
        EXPECT_EQ(cached->kind, 24u);
        EXPECT_EQ(cached->tag, -1);
        EXPECT_EQ(cached->flags, 0u);
        EXPECT_EQ(cached->effects.Has(kEffectMsaa), c.samples > 1);
        pass.SetOcclusionEnabled(false);
    }
}

}
}

namespace hvn {
namespace {

// Targets wider than the device can make: the read-back is dropped and the pass draws every
// item, as on a device without read-back, until its targets are made again.
TEST_F(OcclusionGlTest, TargetsThatCannotBeMadeLeaveThePassDrawingEverythingUntilTheDeviceIsRestored)
{
    RenderTargetSet& set = renderer->SharedTargets();
    OcclusionImagePass image;
    GeometryPass geometry(&set, &image);
    geometry.SetParticipationThreshold(0);
    geometry.SetOcclusionEnabled(true);
    ASSERT_TRUE(geometry.IsOcclusionActive());
    geometry.SetAlwaysVisibleCentre(Vector3f {1e6f, 0.0f, 0.0f});

    int32_t maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    ASSERT_GT(maxSize, 0);
    EXPECT_FALSE(geometry.MakeOcclusionTargets(geometry.OcclusionName(), 2 * uint32_t(maxSize) + 2, 108));
    // GL refused the texture; its error is read here so that it is not left for a later test.
    EXPECT_EQ(context->Gl().GetError(), uint32_t(GL_INVALID_VALUE));
    EXPECT_EQ(context->Gl().GetError(), uint32_t(GL_NO_ERROR));
    EXPECT_EQ(geometry.Readback(), nullptr);
    EXPECT_EQ(geometry.OcclusionTarget(), nullptr);
    for (const RenderTargetSet::Entry& entry : set.Entries())
        EXPECT_TRUE(entry.IsFree()) << entry.name.CStr();
    EXPECT_TRUE(geometry.OcclusionEnabled()) << "the switch stays";
    EXPECT_FALSE(geometry.IsOcclusionActive());

    // A recent image with a near wall over the middle, so that an active pass would cull the
    // box behind it.
    geometry.SizeOcclusionImage(192, 108);
    std::vector<uint8_t> packed(96 * 108 * 4, 0);
    for (size_t i = 0; i < packed.size(); i += 2)
        packed[i] = 254;
    for (uint32_t y = 27; y < 81; ++y) {
        for (uint32_t x = 64; x < 128; ++x)
            packed[size_t(y) * 384 + (x / 2) * 4 + (x % 2) * 2] = 64;
    }
    geometry.SetFrameNumber(500);
    geometry.InstallPackedImage(packed.data(), 384, OcclusionDepth::kOtherFormat);
    ASSERT_TRUE(geometry.HasRecentOcclusion());

    RenderView view;
    view.occlusionAllowed = 1;
    view.camera.viewProjection = Matrix44 {};
    EXPECT_FALSE(OcclusionFlag(geometry, view));
    test::ItemLog log;
    test::NullDrawable hidden;
    hidden.visibilityFrames[3] = 400;
    hidden.visibilityFrames[4] = 400;
    RenderItemLists lists;
    const auto box = [&](int id) {
        RenderItemPtr item = test::MakeItem(log, id, 0.0f, &hidden);
        item->occlusionBounds.centre = Vector4f {0.0f, 0.0f, 0.5f, 1.0f};
        item->occlusionBounds.halfExtents = Vector4f {0.1f, 0.1f, 0.01f, 0.0f};
        return item;
    };
    lists.Add(0, box(0), &hidden, 0, 3);
    lists.Add(0, box(1), &hidden, 3, 4);
    const VisibilityPredicate keep(geometry, view);
    EXPECT_FALSE(keep(lists.Bucket(3, 0).entries[0])) << "the box test itself would hide it";

    // The source was last seen long ago (frame 400): no grace frames, so only the missing
    // read-back keeps the box from being tested.
    DrawState base;
    geometry.Draw(renderer.get(), base, renderer->Effects().Active(), view, lists);
    EXPECT_EQ(log.drawn, (std::vector<int> {0}));
    EXPECT_EQ(test::BucketIds(lists, 4, 3), (std::vector<int> {1})) << "the forward pass keeps it too";
    lists.ReleaseAll();

    // A restored device makes the targets again.
    geometry.OnDeviceReset(1);
    ASSERT_NE(geometry.Readback(), nullptr);
    EXPECT_EQ(geometry.OcclusionWidth(), 192u);
    EXPECT_TRUE(geometry.IsOcclusionActive());
}

}
}

namespace hvn {
namespace {

constexpr std::array<float, 16> kOcclusionWallIdentity {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The near wall: a quad of the built-in vertex-colour program at clip depth -0.5 (depth 0.25,
// nearness 0.75) over x in [-1/3, 1/3] and y in [-1/2, 1/2], which is pixels [64, 128) x [27, 81)
// of the 192 x 108 image under the identity view-projection. It draws with the pass's states
// apart from culling, so either winding reaches the depth buffer.
class OcclusionWallItem final : public RenderItem {
public:
    OcclusionWallItem(VertexLayout& layout, int& draws)
        : m_layout(layout)
        , m_draws(draws)
    {
    }
    void Release() override { delete this; }
    void Draw(Renderer*, const DrawState& drawState, const RenderView& view, uint32_t, const ShaderEffectSet&) override
    {
        RenderContext& context = *RenderDevice::DrawContext();
        ShaderProgram& program = PrimitiveProgramSet::Instance()->Program(0);
        program.SetUniformMat4ByName(MakeUniformKey("uWorldMat"), kOcclusionWallIdentity.data(), true);
        program.SetUniformMat4ByName(MakeUniformKey("uViewProjMat"), view.camera.viewProjection.m, true);
        DrawState own;
        own.CopyFrom(drawState);
        own.SetVertexLayout(&m_layout);
        PipelineState& pipeline = own.MutablePipelineState();
        pipeline.program = &program;
        pipeline.raster = StockStates::FillNoCullNoMultisample();
        context.ApplyDrawState(own);
        context.DrawArrays(GL_TRIANGLES, 0, 6);
        own.Release();
        ++m_draws;
    }

private:
    ~OcclusionWallItem() override = default;
    VertexLayout& m_layout;
    int& m_draws;
};

// The built-in programs for the length of a test.
struct OcclusionWallPrograms {
    OcclusionWallPrograms() { made = PrimitiveProgramSet::Create() != nullptr; }
    ~OcclusionWallPrograms() { PrimitiveProgramSet::Destroy(); }
    bool made = false;
};

// The wall's six corners as the built-in vertex-colour program takes them, at clip depth -0.5 and
// light grey, in the layout the wall item draws with.
struct OcclusionWallQuad {
    [[nodiscard]] bool Build(const float (&corners)[6][2])
    {
        attributes[0].Init("aPos", 2, 0, 0, 0);
        attributes[1].Init("aColour", 3, 0, 10, 0);
        format.Assign(attributes, 2);
        std::vector<float> vertices;
        for (const auto& corner : corners)
            vertices.insert(vertices.end(), {corner[0], corner[1], -0.5f, 0.8f, 0.8f, 0.8f, 1.0f});
        if (!vertexBuffer.CreateVertexBuffer(uint32_t(vertices.size() * sizeof(float)), vertices.data()))
            return false;
        layout.Init();
        layout.Assign(&format, &vertexBuffer);
        return true;
    }

    VertexAttributeDesc attributes[2];
    VertexAttributeSet format;
    GpuBuffer vertexBuffer;
    VertexLayout layout;
};

TEST_F(OcclusionGlTest, AWallQuadDrawnByTheGeometryPassHidesTheBoxBehindItFromTheFrameItsReadBackArrives)
{
    OcclusionWallPrograms programs;
    ASSERT_TRUE(programs.made);
    const float x = 1.0f / 3.0f;
    OcclusionWallQuad wall;
    ASSERT_TRUE(wall.Build({{-x, -0.5f}, {x, -0.5f}, {-x, 0.5f}, {x, -0.5f}, {x, 0.5f}, {-x, 0.5f}}));

    SharedPtr<FrameBuffer> scene = MakeScene(192, 108);
    ASSERT_TRUE(scene);
    OcclusionImagePass image;
    GeometryPass geometry(&renderer->SharedTargets(), &image);
    geometry.SetParticipationThreshold(0);
    geometry.SetTargetFrameBuffer(scene.Get());
    geometry.SetSceneDepth(scene->GetDepthTexture());
    geometry.SetOcclusionEnabled(true);
    geometry.SetAlwaysVisibleCentre(Vector3f {1e6f, 0.0f, 0.0f});
    ASSERT_TRUE(geometry.IsOcclusionActive());
    RenderView view;
    view.occlusionAllowed = 1;
    view.camera.viewProjection = Matrix44 {};
    view.AddViewport({0, 0, 192, 108, 0.0f, 1.0f});
    RenderItemLists lists;
    test::ItemLog log;
    test::NullDrawable wallSource;
    wallSource.flags |= Drawable::kAlwaysVisible;
    test::NullDrawable hidden;
    test::NullDrawable beside;
    int wallDraws = 0;
    bool withWall = false;

    // One frame as the view run makes it: filing, Prepare (the read-back), Begin (the target and
    // its clears), Draw (the items, then the occlusion image and its read-back).
    const auto frame = [&](uint32_t number) {
        lists.ReleaseAll();
        // Row 4 is filed in step with row 3, as the submitters do.
        if (withWall) {
            for (uint32_t row : {3u, 4u})
                lists.Add(0, RenderItemPtr(new OcclusionWallItem(wall.layout, wallDraws)), &wallSource, 0, row);
        }
        for (auto [source, centreX] : {std::pair {&hidden, 0.0f}, std::pair {&beside, 0.7f}}) {
            for (uint32_t row : {3u, 4u}) {
                RenderItemPtr item = test::MakeItem(log, source == &hidden ? 0 : 1, 0.0f, source);
                item->occlusionBounds.centre = Vector4f {centreX, 0.0f, 0.0f, 1.0f};
                item->occlusionBounds.halfExtents = Vector4f {0.1f, 0.1f, 0.01f, 0.0f};
                lists.Add(0, std::move(item), source, 0, row);
            }
            source->flags &= ~Drawable::kDrawn;
        }
        geometry.SetFrameNumber(number);
        geometry.Prepare(nullptr, ShaderEffectSet {}, view, lists);
        DrawState base;
        ASSERT_TRUE(geometry.Begin(base, *context, renderer->Effects().Active(), view, lists));
        geometry.Draw(renderer.get(), base, renderer->Effects().Active(), view, lists);
        base.Release();
        glFinish();
        device->NotifyListeners();
    };

    // Without the wall every read-back is flat: nothing is installed, both boxes are drawn, and
    // their grace ends meanwhile.
    for (uint32_t f = 100; f < 140; ++f) {
        frame(f);
        EXPECT_NE(hidden.flags & Drawable::kDrawn, 0u) << f;
        EXPECT_NE(beside.flags & Drawable::kDrawn, 0u) << f;
    }
    EXPECT_EQ(geometry.LastUpdateFrame(), 0u);
    EXPECT_EQ(hidden.visibilityFrames[3], 139u) << "tested every frame by now";

    // The wall appears: until its image comes back both boxes are drawn; from the frame the
    // read-back arrives in, the box behind it is not.
    withWall = true;
    uint32_t arrival = 0;
    for (uint32_t f = 140; f < 152; ++f) {
        frame(f);
        if (arrival == 0 && geometry.LastUpdateFrame() == f)
            arrival = f;
        EXPECT_EQ(hidden.flags & Drawable::kDrawn, arrival != 0 ? 0u : uint32_t(Drawable::kDrawn)) << f;
        EXPECT_NE(beside.flags & Drawable::kDrawn, 0u) << f;
    }
    ASSERT_NE(arrival, 0u) << "no read-back of the wall arrived";
    EXPECT_GT(arrival, 140u) << "read-backs lag the frame they were drawn in";
    EXPECT_EQ(wallDraws, 12);
    // A read-back pixel inside the wall shows it (nearness 0.75), one beside it the far plane.
    EXPECT_NEAR(geometry.CurrentDepth()[54 * 192 + 96], 0.75f, 1.0f / 64770.0f + 1e-6f);
    EXPECT_NEAR(geometry.CurrentDepth()[54 * 192 + 170], 0.0f, 1.0f / 64770.0f + 1e-6f);
    lists.ReleaseAll();
}

}
}

namespace hvn {
namespace {

// The reflection pass draws its bucket 0 with colour writes only, so the alpha its view target
// was cleared to survives there; bucket 1 writes all four channels.
TEST_F(OcclusionGlTest, TheReflectionPassesBucketZeroLeavesTheTargetsAlphaAlone)
{
    OcclusionWallPrograms programs;
    ASSERT_TRUE(programs.made);
    // A quad over the whole target, nearer than the cleared depth.
    OcclusionWallQuad wall;
    ASSERT_TRUE(wall.Build({{-1, -1}, {1, -1}, {-1, 1}, {1, -1}, {1, 1}, {-1, 1}}));

    struct Case {
        uint32_t bucket;
        uint8_t alpha;
    };
    const Case cases[] = {{0, 128}, {1, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bucket);
        SharedPtr<FrameBuffer> target = MakeScene(16, 16);
        ASSERT_TRUE(target);
        RenderView view;
        view.target = target;
        view.AddViewport({0, 0, 16, 16, 0.0f, 1.0f});
        view.clearColour = {0.0f, 0.0f, 0.0f, 128.0f / 255.0f};
        view.clearFlags = RenderView::kClearColour | RenderView::kClearDepth;
        view.camera.viewProjection = Matrix44 {};
        OcclusionImagePass image;
        ReflectionPass pass(&renderer->SharedTargets(), &image);
        RenderItemLists lists;
        test::NullDrawable source;
        int draws = 0;
        lists.Add(0, RenderItemPtr(new OcclusionWallItem(wall.layout, draws)), &source, c.bucket, PassId::kReflection);
        DrawState base;
        ASSERT_TRUE(pass.Begin(base, *context, renderer->Effects().Active(), view, lists));
        pass.Draw(renderer.get(), base, renderer->Effects().Active(), view, lists);
        base.Release();
        glFinish();
        EXPECT_EQ(draws, 1);
        std::vector<uint8_t> pixels(16 * 16 * 4, 0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, target->Name());
        glReadPixels(0, 0, 16, 16, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        EXPECT_EQ(pixels[(8 * 16 + 8) * 4 + 0], 204);
        EXPECT_EQ(pixels[(8 * 16 + 8) * 4 + 3], c.alpha);
        lists.ReleaseAll();
    }
}

}
}
