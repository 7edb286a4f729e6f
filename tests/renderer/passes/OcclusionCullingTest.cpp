// The occlusion rules that need no device: packed-depth decoding, the recency window, installing
// a read-back image, the box test against a depth image, participation and the visibility frames
// of a pass without active occlusion.

#include "renderer/passes/OcclusionPass.h"

#include "PassTestSupport.h"
#include "core/CameraMatrices.h"
#include "gl/DeviceCapabilities.h"
#include "renderer/passes/OcclusionDepth.h"
#include "renderer/sceneview/RenderView.h"
#include "shaders/ShaderEffectSet.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace hvn {
namespace {

class PlainOcclusionPass final : public OcclusionPass {
public:
    using OcclusionPass::OcclusionPass;
    const char* OcclusionName() const override { return "PlainOcclusion"; }
    void Draw(Renderer*, DrawState&, const ShaderEffectSet&, const RenderView&, RenderItemLists&) override {}
};

TEST(OcclusionDepth, PackedTexelsDecodeToTwoNearnessValuesInEitherByteOrder)
{
    struct Case {
        uint8_t bytes[4];
        float first;
        float second;
    };
    const Case cases[] = {
        {{254, 0, 0, 0}, 0.0f, 1.0f},
        {{0, 0, 254, 255}, 1.0f, 1.0f - (1.0f + 255.0f / 64770.0f)},
        {{127, 0, 0, 0}, 0.5f, 1.0f},
        {{0, 1, 1, 0}, 1.0f - 1.0f / 64770.0f, 1.0f - 1.0f / 254.0f},
    };
    for (const Case& c : cases) {
        float rgba[2];
        OcclusionDepth::DecodeRow(c.bytes, 1, false, rgba);
        EXPECT_FLOAT_EQ(rgba[0], c.first);
        EXPECT_FLOAT_EQ(rgba[1], c.second);
        // Format 30 holds the same texel with its first and third bytes exchanged.
        const uint8_t bgra[4] = {c.bytes[2], c.bytes[1], c.bytes[0], c.bytes[3]};
        float swapped[2];
        OcclusionDepth::DecodeRow(bgra, 1, true, swapped);
        EXPECT_FLOAT_EQ(swapped[0], c.first);
        EXPECT_FLOAT_EQ(swapped[1], c.second);
    }
    float lowest[2];
    const uint8_t farthest[4] = {0, 0, 254, 255};
    OcclusionDepth::DecodeRow(farthest, 1, false, lowest);
    EXPECT_NEAR(lowest[1], -0.0039370f, 1e-6f) << "a pair of (254, 255) lies slightly below 0";
}

// A whole row decodes (several texels at a time where it can) to exactly the floats of the
// one-pair decode, for every pair of bytes in either position and byte order; an odd texel count
// leaves a last texel on its own.
TEST(OcclusionDepth, ARowDecodesEveryBytePairExactlyAsOnePairDoes)
{
    // Texel k holds pair k in its first half and pair 65535 - k in its second.
    std::vector<uint8_t> rgba(65536 * 4);
    for (uint32_t k = 0; k < 65536; ++k) {
        const uint32_t other = 65535 - k;
        rgba[4 * k + 0] = uint8_t(k >> 8);
        rgba[4 * k + 1] = uint8_t(k);
        rgba[4 * k + 2] = uint8_t(other >> 8);
        rgba[4 * k + 3] = uint8_t(other);
    }
    std::vector<uint8_t> bgra = rgba;
    for (size_t i = 0; i < bgra.size(); i += 4)
        std::swap(bgra[i], bgra[i + 2]);
    for (size_t count : {size_t(65536), size_t(65535)}) {
        SCOPED_TRACE(count);
        std::vector<float> fromRgba(2 * count + 1, -7.0f);
        std::vector<float> fromBgra(2 * count + 1, -7.0f);
        OcclusionDepth::DecodeRow(rgba.data(), count, false, fromRgba.data());
        OcclusionDepth::DecodeRow(bgra.data(), count, true, fromBgra.data());
        int wrong = 0;
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t other = 65535 - k;
            const float first = OcclusionDepth::DecodePair(uint8_t(k >> 8), uint8_t(k));
            const float second = OcclusionDepth::DecodePair(uint8_t(other >> 8), uint8_t(other));
            for (const std::vector<float>* decoded : {&fromRgba, &fromBgra}) {
                if (((*decoded)[2 * k] != first || (*decoded)[2 * k + 1] != second) && ++wrong <= 5)
                    ADD_FAILURE() << "texel " << k << ": " << (*decoded)[2 * k] << ", " << (*decoded)[2 * k + 1];
            }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(fromRgba[2 * count], -7.0f) << "nothing is written past the row";
        EXPECT_EQ(fromBgra[2 * count], -7.0f);
    }
}

TEST(OcclusionDepth, RecentMeansTheFrameOfTheUpdateAndTheFourAfterItInUnsignedArithmetic)
{
    struct Case {
        uint32_t lastUpdate;
        uint32_t frame;
        bool recent;
    };
    const Case cases[] = {
        {0, 0, false},          {7, 3, false},  {0xFFFFFFFBu, 0, false}, {0xFFFFFFFCu, 0, true},
        {0xFFFFFFFFu, 4, false}, {100, 100, true}, {100, 104, true},      {100, 105, false},
        {100, 200, false},      {5, 5, true},   {5, 9, true},            {5, 10, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OcclusionDepth::IsRecent(c.lastUpdate, c.frame), c.recent) << c.lastUpdate << " at " << c.frame;
}

TEST(OcclusionDepth, ReadbackNeedsTierDepthStencilPixelBuffersAndAMapping)
{
    DeviceCapabilities caps;
    caps.shaderLevel = 3;
    caps.depthStencilFormats = true;
    caps.pixelBufferObjects = true;
    caps.mapBufferRange = true;
    EXPECT_TRUE(OcclusionDepth::DeviceSupportsReadback(caps));
    caps.mapBufferRange = false;
    EXPECT_FALSE(OcclusionDepth::DeviceSupportsReadback(caps));
    caps.intelMapTexture = true;
    EXPECT_TRUE(OcclusionDepth::DeviceSupportsReadback(caps));
    for (bool DeviceCapabilities::*flag : {&DeviceCapabilities::depthStencilFormats,
                                           &DeviceCapabilities::pixelBufferObjects}) {
        DeviceCapabilities without = caps;
        without.*flag = false;
        EXPECT_FALSE(OcclusionDepth::DeviceSupportsReadback(without));
    }
    caps.shaderLevel = 2;
    EXPECT_FALSE(OcclusionDepth::DeviceSupportsReadback(caps));
}

// A packed image of `width` x `height` pixels whose every pixel has the two bytes given.
std::vector<uint8_t> PackedImage(uint32_t width, uint32_t height, uint8_t high, uint8_t low)
{
    std::vector<uint8_t> bytes(size_t(width / 2) * height * 4);
    for (size_t i = 0; i < bytes.size(); i += 2) {
        bytes[i] = high;
        bytes[i + 1] = low;
    }
    return bytes;
}

TEST(OcclusionPass, OnlyAnImageWithADepthRangeAboveFiveHundredthsReplacesTheCurrentDepth)
{
    PlainOcclusionPass pass(3, nullptr);
    pass.SizeOcclusionImage(8, 2);
    pass.SetFrameNumber(40);
    EXPECT_EQ(pass.NearestValue(), std::numeric_limits<float>::max());

    // A flat image (an empty scene): its minimum is kept, nothing else.
    std::vector<uint8_t> flat = PackedImage(8, 2, 0, 0);
    pass.InstallPackedImage(flat.data(), 16, OcclusionDepth::kIntelFormat);
    EXPECT_FLOAT_EQ(pass.NearestValue(), 1.0f);
    EXPECT_EQ(pass.LastUpdateFrame(), 0u);
    EXPECT_EQ(pass.CurrentDepth(), std::vector<float>(16, 0.0f));

    // A range of exactly 0.05 is still flat; one byte step more is not.
    std::vector<uint8_t> image = PackedImage(8, 2, 0, 0);
    image[0] = 127; // pixel (0, 0): 0.5
    pass.InstallPackedImage(image.data(), 16, OcclusionDepth::kIntelFormat);
    EXPECT_EQ(pass.LastUpdateFrame(), 40u);
    EXPECT_FLOAT_EQ(pass.CurrentDepth()[0], 0.5f);
    EXPECT_FLOAT_EQ(pass.CurrentDepth()[1], 1.0f);
    EXPECT_FLOAT_EQ(pass.NearestValue(), 0.5f);

    pass.SetFrameNumber(41);
    std::vector<uint8_t> narrow = PackedImage(8, 2, 0, 0);
    narrow[4] = 12; // 1 - 12/254 = 0.95276: a range of 0.0472
    pass.InstallPackedImage(narrow.data(), 16, OcclusionDepth::kIntelFormat);
    EXPECT_EQ(pass.LastUpdateFrame(), 40u);
    EXPECT_FLOAT_EQ(pass.CurrentDepth()[0], 0.5f) << "the current depth survives a flat image";
    EXPECT_NEAR(pass.PendingDepth()[2], 1.0f - 12.0f / 254.0f, 1e-6f);

    // Rows are read with the read-back's pitch, not packed back to back.
    std::vector<uint8_t> padded(2 * 32, 0);
    padded[32 + 4 * 3 + 2] = 254; // texel 3 of row 1, its second pixel: 0
    pass.InstallPackedImage(padded.data(), 32, OcclusionDepth::kIntelFormat);
    EXPECT_EQ(pass.LastUpdateFrame(), 41u);
    EXPECT_FLOAT_EQ(pass.CurrentDepth()[8 + 7], 0.0f);
    EXPECT_FLOAT_EQ(pass.CurrentDepth()[8 + 6], 1.0f);
}

// A view whose view-projection is the identity: clip space is world space, so a world point
// (x, y, z) lands on pixel ((x + 1) W / 2, H - (y + 1) H / 2) with nearness (1 - z) / 2.
RenderView IdentityView()
{
    RenderView view;
    view.camera.viewProjection = Matrix44 {};
    return view;
}

OrientedBox OcclusionCullingBox(float x, float y, float z, float ex, float ey, float ez)
{
    OrientedBox box;
    box.centre = Vector4f {x, y, z, 1.0f};
    box.halfExtents = Vector4f {ex, ey, ez, 0.0f};
    return box;
}

// A pass with a 192 x 108 current depth of `background` nearness and a nearer block at
// `occluder` over pixels [80, 112) x [40, 68).
void FillDepth(PlainOcclusionPass& pass, uint8_t backgroundHigh, uint8_t occluderHigh)
{
    const uint32_t w = OcclusionPass::kOcclusionWidth;
    const uint32_t h = OcclusionPass::kOcclusionHeight;
    pass.SizeOcclusionImage(w, h);
    std::vector<uint8_t> image = PackedImage(w, h, backgroundHigh, 0);
    for (uint32_t y = 40; y < 68; ++y) {
        for (uint32_t x = 80; x < 112; ++x)
            image[size_t(y) * (w * 2) + (x / 2) * 4 + (x % 2) * 2] = occluderHigh;
    }
    pass.InstallPackedImage(image.data(), w * 2, OcclusionDepth::kIntelFormat);
}

TEST(OcclusionPass, TheBoxTestDrawsWhatMayShowInFrontOfTheStoredDepth)
{
    PlainOcclusionPass pass(3, nullptr);
    pass.SetFrameNumber(9);
    // Background nearness 1 - 254/254 = 0 (far plane); the block 1 - 51/254 = 0.799.
    FillDepth(pass, 254, 51);
    ASSERT_EQ(pass.LastUpdateFrame(), 9u);
    // The region around the player stays far away from the boxes below.
    pass.SetAlwaysVisibleCentre(Vector3f {100000.0f, 0.0f, 0.0f});
    RenderView view = IdentityView();

    struct Case {
        const char* what;
        OrientedBox box;
        bool visible;
    };
    // Pixel x = (x + 1) * 96, y = 108 - (y + 1) * 54; the block spans x in [-0.1667, 0.1667)
    // and y in [-0.2593, 0.2593).
    const Case cases[] = {
        {"behind the block (nearness 0.3)", OcclusionCullingBox(0, 0, 0.4f, 0.1f, 0.1f, 0.01f), false},
        {"in front of the block (nearness 0.9)", OcclusionCullingBox(0, 0, -0.8f, 0.1f, 0.1f, 0.01f), true},
        {"beside the block over the far background", OcclusionCullingBox(0.6f, 0, 0.4f, 0.1f, 0.1f, 0.01f), true},
        {"overlapping the block's edge", OcclusionCullingBox(0.2f, 0, 0.4f, 0.05f, 0.1f, 0.01f), true},
        {"crossing the near plane", OcclusionCullingBox(0, 0, -1.0f, 0.1f, 0.1f, 0.1f), true},
        {"covering the whole image, nearer than the nearest value", OcclusionCullingBox(0, 0, -0.9f, 2, 2, 0.01f), true},
        // The nearest value is the image's smallest nearness (0 here): only a box beyond the far
        // plane lies behind it.
        {"covering the whole image, farther than the nearest value", OcclusionCullingBox(0, 0, 1.5f, 2, 2, 0.01f), false},
        {"off the image, nearer than the nearest value", OcclusionCullingBox(5, 0, -0.9f, 0.1f, 0.1f, 0.01f), true},
        {"off the image, farther than the nearest value", OcclusionCullingBox(5, 0, 1.5f, 0.1f, 0.1f, 0.01f), false},
        {"a NaN box", OcclusionCullingBox(std::nanf(""), 0, 0.4f, 0.1f, 0.1f, 0.01f), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pass.TestBox(c.box, view, 1.0f), c.visible) << c.what;

    // The same hidden box inside the always-visible region is drawn.
    pass.SetAlwaysVisibleCentre(Vector3f {0.0f, 0.0f, 0.0f});
    EXPECT_TRUE(pass.TestBox(OcclusionCullingBox(0, 0, 0.4f, 0.1f, 0.1f, 0.01f), view, 1.0f));
    // The region must hold the box on every axis: overlapping in x and y only is not enough.
    pass.SetAlwaysVisibleCentre(Vector3f {0.0f, 0.0f, 6000.0f});
    EXPECT_FALSE(pass.TestBox(OcclusionCullingBox(0, 0, 0.4f, 0.1f, 0.1f, 0.01f), view, 1.0f));
}

TEST(OcclusionPass, TheBoxTestCountsTestedProjectedAndVisibleBoxes)
{
    PlainOcclusionPass pass(3, nullptr);
    FillDepth(pass, 254, 51);
    pass.SetAlwaysVisibleCentre(Vector3f {100000.0f, 0.0f, 0.0f});
    RenderView view = IdentityView();
    (void)pass.TestBox(OcclusionCullingBox(0, 0, 0.4f, 0.1f, 0.1f, 0.01f), view, 1.0f);  // projected, hidden
    (void)pass.TestBox(OcclusionCullingBox(0, 0, -0.8f, 0.1f, 0.1f, 0.01f), view, 1.0f); // projected, visible
    (void)pass.TestBox(OcclusionCullingBox(0, 0, -1.0f, 0.1f, 0.1f, 0.1f), view, 1.0f);  // near plane: not projected
    EXPECT_EQ(pass.StatisticSum(OcclusionPass::kTested), 3u);
    EXPECT_EQ(pass.StatisticSum(OcclusionPass::kProjected), 2u);
    EXPECT_EQ(pass.StatisticSum(OcclusionPass::kVisible), 1u);
}

TEST(OcclusionPass, SmallBoxesAreEnlargedUpToTheLimitAndTheScaleAppliesFirst)
{
    PlainOcclusionPass pass(3, nullptr);
    FillDepth(pass, 254, 51);
    pass.SetAlwaysVisibleCentre(Vector3f {100000.0f, 0.0f, 0.0f});
    RenderView view = IdentityView();
    // A thin box just left of the block, behind it: its x half extent 0.02 keeps it beside the
    // block over the far background, so it is drawn.
    const OrientedBox thin = OcclusionCullingBox(-0.2f, 0, 0.4f, 0.02f, 0.1f, 0.01f);
    EXPECT_TRUE(pass.TestBox(thin, view, 1.0f));
    // Scaled up four times it still reaches the background.
    EXPECT_TRUE(pass.TestBox(thin, view, 4.0f));
    // A minimum extent of 0.02 with a limit of 0.05 multiplies only the extents below 0.05 (x by
    // 2, z by 2); x then spans [-0.24, -0.16] and still overlaps the background.
    view.occlusionMinimumExtent = 0.02f;
    view.occlusionEnlargeLimit = 0.05f;
    EXPECT_TRUE(pass.TestBox(thin, view, 1.0f));
    // With the smallest extent 0.01 (z) and a minimum of 0.1, the factor 10 makes x 0.2, so the
    // box spans past the block's left edge; y (0.1) is at the limit and keeps its size. Still
    // drawn: it covers background pixels.
    view.occlusionMinimumExtent = 0.1f;
    view.occlusionEnlargeLimit = 0.1f;
    EXPECT_TRUE(pass.TestBox(thin, view, 1.0f));
    // A small hidden box grown past the block's sides by the same rule becomes visible.
    const OrientedBox small = OcclusionCullingBox(0, 0, 0.4f, 0.02f, 0.02f, 0.01f);
    view.occlusionMinimumExtent = 0.0f;
    EXPECT_FALSE(pass.TestBox(small, view, 1.0f));
    view.occlusionMinimumExtent = 0.1f;
    view.occlusionEnlargeLimit = 1.0f;
    EXPECT_TRUE(pass.TestBox(small, view, 1.0f)) << "x grows to 0.2, past the block";
    view.occlusionEnlargeLimit = 0.015f;
    EXPECT_FALSE(pass.TestBox(small, view, 1.0f)) << "only z, below the limit, grows";
}

TEST(OcclusionPass, ParticipationNeedsTheThresholdOfEntriesInTheRow)
{
    test::ItemLog log;
    PlainOcclusionPass pass(3, nullptr);
    pass.SetParticipationThreshold(200);
    RenderItemLists lists;
    RenderView view;
    for (int i = 0; i < 199; ++i)
        lists.Add(0, test::MakeItem(log, i), nullptr, uint32_t(i % 10), 3);
    lists.Add(0, test::MakeItem(log, 1000), nullptr, 0, 4);
    pass.Prepare(nullptr, ShaderEffectSet {}, view, lists);
    EXPECT_FALSE(pass.Participating());
    EXPECT_FALSE(pass.IsOcclusionActive());
    lists.Add(0, test::MakeItem(log, 199), nullptr, 9, 3);
    pass.Prepare(nullptr, ShaderEffectSet {}, view, lists);
    EXPECT_TRUE(pass.Participating());
    EXPECT_FALSE(pass.IsOcclusionActive()) << "no read-back without a device";
}

TEST(OcclusionPass, WithoutActiveOcclusionEverySourceGetsThirtyFramesOfGrace)
{
    test::ItemLog log;
    PlainOcclusionPass pass(4, nullptr);
    test::NullDrawable seen;
    test::NullDrawable other;
    seen.visibilityFrames[4] = 1000;
    RenderItemLists lists;
    lists.Add(0, test::MakeItem(log, 0), &seen, 2, 4);
    lists.Add(0, test::MakeItem(log, 1), &other, 7, 4);
    lists.Add(0, test::MakeItem(log, 2), nullptr, 0, 4);
    pass.SetFrameNumber(500);
    pass.UpdateVisibilityFrames(lists);
    EXPECT_EQ(seen.visibilityFrames[4], 530u);
    EXPECT_EQ(other.visibilityFrames[4], 530u);
    EXPECT_EQ(other.visibilityFrames[3], 0u) << "only the pass's own frame";
}

TEST(OcclusionPass, TheDebugImageClampsValuesBelowZero)
{
    std::vector<float> current {0.25f, -0.0039f, 1.0f, 0.0f};
    std::vector<float> pending(4, 0.0f);
    OcclusionDebugImage image(2, 2, &current, &pending);
    image.Refresh();
    EXPECT_EQ(image.Values(), (std::vector<float> {2.0f, 0.0f, 4.0f, 0.0f}));
}

}
}

#if defined(KILN_OCCLUSION_REFERENCE)
#    include <fstream>
#    include <sstream>
#    include <string>

namespace hvn {
namespace {

// 10,000 boxes and views of an independent model, none within 1e-4 of a decision boundary.
TEST(OcclusionPass, TheBoxTestAgreesWithTheReferenceModel)
{
    std::ifstream in(std::string(KILN_OCCLUSION_REFERENCE) + "/boxes.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    std::istringstream header(line);
    uint32_t width = 0;
    uint32_t height = 0;
    header >> width >> height;
    ASSERT_EQ(width, OcclusionPass::kOcclusionWidth);
    ASSERT_EQ(height, OcclusionPass::kOcclusionHeight);
    std::vector<uint8_t> packed(size_t(width / 2) * height * 4);
    for (uint8_t& byte : packed) {
        int value = 0;
        header >> value;
        byte = uint8_t(value);
    }
    ASSERT_FALSE(header.fail());
    PlainOcclusionPass pass(3, nullptr);
    pass.SizeOcclusionImage(width, height);
    pass.InstallPackedImage(packed.data(), width * 2, OcclusionDepth::kIntelFormat);
    pass.SetAlwaysVisibleCentre(Vector3f {1e9f, 1e9f, 1e9f});

    size_t cases = 0;
    size_t culled = 0;
    int disagreements = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        RenderView view;
        for (float& value : view.camera.viewProjection.m)
            fields >> value;
        OrientedBox box;
        float scale = 1.0f;
        int expected = 0;
        fields >> box.centre.x >> box.centre.y >> box.centre.z >> box.halfExtents.x >> box.halfExtents.y
            >> box.halfExtents.z >> box.axisX.x >> box.axisX.y >> box.axisX.z >> box.axisY.x >> box.axisY.y
            >> box.axisY.z >> box.axisZ.x >> box.axisZ.y >> box.axisZ.z >> scale >> view.occlusionMinimumExtent
            >> view.occlusionEnlargeLimit >> expected;
        ASSERT_FALSE(fields.fail()) << "line " << cases + 2;
        ++cases;
        culled += expected == 0 ? 1 : 0;
        if (pass.TestBox(box, view, scale) != (expected == 1) && ++disagreements <= 5)
            ADD_FAILURE() << "box " << cases << ": expected " << expected;
    }
    EXPECT_EQ(disagreements, 0);
    EXPECT_EQ(cases, 10000u);
    EXPECT_GT(culled, 100u) << "the reference culls a fair share";
}

}
}
#endif
