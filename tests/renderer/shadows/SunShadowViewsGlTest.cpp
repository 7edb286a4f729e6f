// The sun's cascade views over a real atlas with a recording host: which cascades are refitted
// and drawn frame by frame, when the atlas is cleared, the walks' view indices and the blocks.

#include "../passes/RendererGlFixture.h"

#include "renderer/shadows/PointLightShadows.h"
#include "renderer/shadows/ShadowCascadePass.h"
#include "renderer/shadows/ShadowMapAtlas.h"
#include "renderer/shadows/SunShadowViews.h"

#include <cmath>
#include <gtest/gtest.h>

namespace hvn {
namespace {

// Stands in for the renderer behind the cascade views. Queries are answered from the public
// fields, which a test sets before running a frame; walks, draws, clears and uploads are only
// recorded, so the host itself never touches the atlas texture.
class RecordingSunHost final : public SunShadowHost {
public:
    explicit RecordingSunHost(ShadowMapAtlas& atlas) : m_atlas(atlas)
    {
        // The two ends differ so that a test can tell a finished transition from a running one: x
        // is 0 here and about 0.28 in the normalised end direction.
        sun.from = {0.0f, -1.0f, 0.0f};
        // Transitions hold unit directions.
        const Vector3f to = Vector3f::Normalized({0.3f, -1.0f, 0.2f});
        sun.to = {to.x, to.y, to.z};
        // Both ends are equal, so the strength reads 0.5 whatever the clock or the transition
        // switch says.
        strength.from = {0.5f};
        strength.to = {0.5f};
    }
    [[nodiscard]] ShadowMapAtlas& Atlas() override { return m_atlas; }
    [[nodiscard]] bool SupportsDepthStencilTextures() const override { return true; }
    [[nodiscard]] bool TransitionsOn() const override { return transitions; }
    [[nodiscard]] uint64_t FrameTimeMs() const override { return now; }
    [[nodiscard]] const Vec3Ramp& SunDirectionTransition() const override { return sun; }
    [[nodiscard]] const ValueRamp<1>& StrengthTransition() const override { return strength; }
    [[nodiscard]] bool CascadesDisabled() const override { return disabled; }
    void ClearAtlas(bool) override { ++clears; }
    [[nodiscard]] bool HasScene() const override { return true; }
    // Adds no draw records, so every draw list stays as it was handed in and the masks the tests
    // expect depend on the update schedule, not on scene content.
    void WalkCascade(const Frustum&, int32_t viewIndex, const SceneVisibilityTest&, const Frustum&,
                     std::vector<SceneDrawRecord>&) override
    {
        walkIndices.push_back(viewIndex);
    }
    void DrawCascade(ShadowCascadePass& cascade, const std::vector<SceneDrawRecord>&) override
    {
        drawnCascades.push_back(cascade.CascadeIndex());
    }
    void UploadBlocks(const SunlightShadowsBlock& block, const Matrix44& view) override
    {
        uploaded = block;
        uploadedView = view;
        ++uploads;
    }

    Vec3Ramp sun;
    ValueRamp<1> strength;
    bool transitions = false;
    uint64_t now = 0;
    bool disabled = false;
    int clears = 0;
    std::vector<int32_t> walkIndices;
    std::vector<int32_t> drawnCascades;
    SunlightShadowsBlock uploaded;
    Matrix44 uploadedView;
    int uploads = 0;

private:
    ShadowMapAtlas& m_atlas;
};

class SunShadowViewsGlTest : public test::RendererGlFixture {
protected:
    void SetUp() override
    {
        RendererGlFixture::SetUp();
        if (HasFatalFailure())
            return;
        DeviceCapabilities caps = device->Caps();
        // Set on a copy of the device's capabilities, so the atlas is configured the same way
        // whatever the driver reports.
        caps.depthTextures = true;
        caps.shadowSamplers = true;
        atlas = std::make_unique<ShadowMapAtlas>(&renderer->SharedTargets(), caps, nullptr);
        SunlightShadowSettings settings = SunlightShadowSettings::ForLevel(2, false);
        settings.cascadeSize = 256;
        // Pinned here because the expected masks below are worked out from these intervals.
        settings.cascadeUpdateIntervals = {1, 1, 2, 3};
        ASSERT_TRUE(atlas->ApplySettings(settings));
        host = std::make_unique<RecordingSunHost>(*atlas);
        view = ViewAt({0.0f, 20.0f, 0.0f});
        Frustum::FromMatrices(view.frustum, view.camera.view, view.camera.projection);
    }

    void TearDown() override
    {
        // The host holds a reference to the atlas, and the atlas was built on the renderer's
        // shared targets, so they go in this order, before the fixture's own teardown.
        host.reset();
        atlas.reset();
        RendererGlFixture::TearDown();
    }

    // Fills in the camera only; the caller derives the frustum from it.
    static SunShadowViews::ViewInput ViewAt(const Vector3f& eye)
    {
        SunShadowViews::ViewInput input;
        input.camera = PointLightShadows::FaceCamera(4, eye, 1000.0f);
        return input;
    }

    // One frame of the view: set-up, then the cascade views; the context keeps the camera.
    uint32_t Frame()
    {
        // Only this list starts afresh each frame; walk indices, clears and uploads add up over
        // the whole test.
        host->drawnCascades.clear();
        SunShadowViews::Update(*host, state, view);
        const uint32_t drawn = SunShadowViews::Render(*host, state, view, block);
        // Stored after both steps, so the next update can compare its camera with the one this
        // frame was drawn from.
        view.lastCamera = view.camera;
        return drawn;
    }

    std::unique_ptr<ShadowMapAtlas> atlas;
    std::unique_ptr<RecordingSunHost> host;
    // Carries the cache validity and the sun direction from one frame to the next, so a test must
    // keep using the same state.
    SunShadowState state;
    SunShadowViews::ViewInput view;
    SunlightShadowsBlock block;
};

TEST_F(SunShadowViewsGlTest, StillCameraRedrawsOnlyTheCascadesWhoseIntervalIsDue)
{
    // The first frame has no kept tiles: every cascade, over a cleared atlas.
    EXPECT_EQ(Frame(), 0xFu);
    EXPECT_EQ(host->clears, 1);
    // Cascade k is walked as view k + 2.
    EXPECT_EQ(host->walkIndices, (std::vector<int32_t> {2, 3, 4, 5}));
    // Bit k stands for cascade k. Counting the first frame as 0, cascade 2 is due on frames 2, 4
    // and 6 and cascade 3 on frames 3 and 6, while 0 and 1 are drawn every time. Frame 5 therefore
    // gives 0x3 and frame 6 gives 0xF.
    const uint32_t expected[] = {0x3, 0x7, 0xB, 0x7, 0x3, 0xF};
    for (uint32_t frame = 0; frame < std::size(expected); ++frame) {
        EXPECT_EQ(Frame(), expected[frame]) << frame;
        EXPECT_TRUE(state.cacheValid);
    }
    // The last full mask came from all intervals falling due together, not from a lost cache, so
    // no second clear happened.
    EXPECT_EQ(host->clears, 1);
}

TEST_F(SunShadowViewsGlTest, MovingTwelveAndAHalfUnitsRedrawsEverything)
{
    (void)Frame();
    (void)Frame();
    // From (0, 20, 0) this is a step of 7.5 across and 10 up: the square root of 56.25 + 100 is
    // 12.5.
    view.camera = PointLightShadows::FaceCamera(4, {7.5f, 30.0f, 0.0f}, 1000.0f);
    EXPECT_EQ(Frame(), 0xFu);
    EXPECT_FALSE(state.cacheValid);
    EXPECT_EQ(host->clears, 2);
}

TEST_F(SunShadowViewsGlTest, RunningSunTransitionKeepsNoTiles)
{
    (void)Frame();
    host->transitions = true;
    host->sun.startMs = 100;
    host->sun.endMs = 200;
    // Halfway between 100 and 200, so the direction is still changing and depths kept from the
    // previous frame would belong to another sun.
    host->now = 150;
    EXPECT_EQ(Frame(), 0xFu);
    EXPECT_FALSE(state.cacheValid);
    // Halfway along the slerp the sun lies between its two directions.
    EXPECT_GT(state.sunDirection.x, 0.0f);
    // About 0.14 is expected, against 0.28 at the end of the transition.
    EXPECT_LT(state.sunDirection.x, Vector3f::Normalized({0.3f, -1.0f, 0.2f}).x);
}

TEST_F(SunShadowViewsGlTest, BlocksCarryTheSplitsTheLightViewAndTheStrength)
{
    (void)Frame();
    ASSERT_EQ(host->uploads, 1);
    const SunlightShadowSettings& s = atlas->Settings();
    const std::array<float, 4> splits =
        SunSplitDepths(s.splitNear, s.maxDistance, SunSplitBlend(1.0f, s.word7), uint32_t(s.cascadeCount));
    for (size_t k = 0; k < 4; ++k)
        EXPECT_FLOAT_EQ(host->uploaded.words[k], splits[k]) << k;
    EXPECT_EQ(host->uploaded.words[6], 0.5f);
    EXPECT_EQ(host->uploaded.words[7], float(s.cascadeCount));
    // Directions are normalised through the processor's square-root estimate, whose last bits
    // differ between processors: the matrices agree to a few units in the last place.
    const Matrix44 expectedView = SunLightView({0.0f, 20.0f, 0.0f}, Vector3f::Normalized({0.3f, -1.0f, 0.2f}));
    // The tolerance grows with the element: 1e-5 around zero, about 2.1e-4 for an element of 20.
    for (int k = 0; k < 16; ++k)
        EXPECT_NEAR(host->uploadedView.m[k], expectedView.m[k], 1e-5f * (1.0f + std::fabs(expectedView.m[k]))) << k;
    // Compared without a tolerance, because the atlas and the upload must carry the same computed
    // matrix.
    EXPECT_EQ(atlas->SunlightView(), host->uploadedView);
}

TEST_F(SunShadowViewsGlTest, DisabledCascadesAreNeitherFittedNorDrawn)
{
    host->disabled = true;
    EXPECT_EQ(Frame(), 0u);
    EXPECT_TRUE(host->drawnCascades.empty());
    // The block upload is skipped as well, so the host's copy keeps its initial contents.
    EXPECT_EQ(host->uploads, 0);
}

} // namespace
} // namespace hvn
