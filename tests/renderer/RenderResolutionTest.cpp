// The render resolution: the scale floor, when the frame targets are rebuilt, the setting
// values in scale units and the pending percentages, against a recording owner.

#include "renderer/RenderResolution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace hvn {
namespace {

class RecordingOwner : public RenderResolution::Owner {
public:
    void MainContextSize(int32_t& width, int32_t& height) const override
    {
        width = m_width;
        height = m_height;
    }
    void ReleaseFrameTargets() override { ++releases; }
    bool RebuildFrameTargets() override
    {
        // Targets are rebuilt only after they were released.
        EXPECT_EQ(releases, rebuilds + 1);
        ++rebuilds;
        return rebuildResult;
    }
    void Resize(int32_t width, int32_t height)
    {
        m_width = width;
        m_height = height;
    }

    int32_t releases = 0;
    int32_t rebuilds = 0;
    bool rebuildResult = true;

private:
    int32_t m_width = 1024;
    int32_t m_height = 768;
};

class RenderResolutionTest : public ::testing::Test {
protected:
    RecordingOwner owner;
    DisplayScale scale;
    RenderResolution resolution {owner, scale};
};

TEST_F(RenderResolutionTest, RequestedScaleKeepsTheFloorAndTheAspect)
{
    struct Case {
        int32_t width;
        int32_t height;
        float requested;
        double scale;
        double targetScale;
    };
    const Case cases[] = {
        // 512 × 384 is below the floor; 800 × 768 / 1024 = 600 keeps the aspect.
        {1024, 768, 0.5f, 0.78125, 1.0},
        // 480 × 270: the height for 800 wide is 450, so the width for 600 high, 1067, is used.
        {1920, 1080, 0.25f, std::max(1067.0 / 1920.0, 600.0 / 1080.0), 1.0},
        {1920, 1080, 1.0f, 1.0, 1.0},
        // No request: the window's own resolution.
        {1920, 1080, 0.0f, 1.0, 1.0},
        {1920, 1080, -3.0f, 1.0, 1.0},
        // Above the window: the targets grow with it.
        {1024, 768, 2.0f, 2.0, 2.0},
        // A tall window: 400 × 1000 at 0.5 is narrower than 800, and 800 × 2000 / 800 = 2000.
        {800, 2000, 0.5f, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.requested);
        RecordingOwner localOwner;
        DisplayScale localScale;
        RenderResolution local(localOwner, localScale);
        localOwner.Resize(c.width, c.height);
        local.SetRequestedScale(c.requested);
        local.Update();
        EXPECT_NEAR(localScale.Scale(), c.scale, 1e-6);
        EXPECT_NEAR(local.EffectiveTargetScale(), c.targetScale, 1e-6);
    }
}

TEST_F(RenderResolutionTest, TargetsAreRebuiltOnlyWhenTheTargetScaleMoves)
{
    // A scale below the window's changes the interface factors but not the targets.
    resolution.SetRequestedScale(0.5f);
    EXPECT_TRUE(scale.Changed());
    EXPECT_EQ(owner.rebuilds, 0);

    resolution.SetRequestedScale(1.5f);
    EXPECT_FLOAT_EQ(resolution.EffectiveTargetScale(), 1.5f);
    EXPECT_EQ(owner.releases, 1);
    EXPECT_EQ(owner.rebuilds, 1);

    // The same request, a repeated update and a resize that keeps the scale rebuild nothing.
    resolution.SetRequestedScale(1.5f);
    resolution.Update();
    owner.Resize(1600, 1200);
    resolution.OnWindowResize(1600, 1200);
    EXPECT_EQ(owner.rebuilds, 1);

    resolution.SetRequestedScale(0.0f);
    EXPECT_FLOAT_EQ(resolution.EffectiveTargetScale(), 1.0f);
    EXPECT_EQ(owner.rebuilds, 2);
}

TEST_F(RenderResolutionTest, AWindowWithoutAreaKeepsTheFactors)
{
    resolution.SetRequestedScale(2.0f);
    ASSERT_FLOAT_EQ(scale.Scale(), 2.0f);
    const int32_t rebuilds = owner.rebuilds;
    for (auto [width, height] : {std::pair {0, 768}, std::pair {1024, 0}, std::pair {0, 0}}) {
        owner.Resize(width, height);
        resolution.SetRequestedScale(0.5f);
        resolution.SetScaleSetting(0, false);
        resolution.RequestScaleToFit(800, 600);
        resolution.SetRequestedScale(2.0f);
        EXPECT_FLOAT_EQ(scale.Scale(), 2.0f);
        EXPECT_TRUE(std::isfinite(scale.InverseScale()));
        EXPECT_FLOAT_EQ(resolution.EffectiveTargetScale(), 2.0f);
    }
    EXPECT_EQ(owner.rebuilds, rebuilds);
}

TEST_F(RenderResolutionTest, AFixedViewportSetsTheFitFactor)
{
    owner.Resize(1600, 900);
    resolution.SetViewport({0, 0, 800, 600});
    // min(900 / 600, 1600 / 800)
    EXPECT_FLOAT_EQ(scale.FitScale(), 1.5f);
    EXPECT_FLOAT_EQ(scale.InverseFitScale(), 1.0f / 1.5f);
    EXPECT_FLOAT_EQ(scale.ScaleOverFit(), 1.0f / 1.5f);
    resolution.SetViewport({});
    EXPECT_FLOAT_EQ(scale.FitScale(), 1.0f);
}

TEST_F(RenderResolutionTest, ScaleSettingsAreInScaleUnits)
{
    struct Case {
        int32_t width;
        int32_t height;
        float density;
        int32_t value;
        bool applyDensity;
        float requested;
        int32_t autoHeight;
    };
    const Case cases[] = {
        {1024, 768, 1.0f, 1500, false, 1.5f, 0},
        // Density 7 gives the factor 2: ceil(1501 / 2) = 751.
        {1024, 768, 7.0f, 1501, true, 0.751f, 0},
        // A factor of at most 1 leaves the value alone, as does not asking for it.
        {1024, 768, 3.5f, 1501, true, 1.501f, 0},
        {1024, 768, 7.0f, 1501, false, 1.501f, 0},
        // Automatic on 4:3: 600 × 1024 / 768 = 800 is not wide, so the base height is
        // 639600 / 800 = 799 and ceil(1000 × 799 / 768) = 1041.
        {1024, 768, 7.0f, 0, true, 1.041f, 1041},
        // Automatic on 16:9: 1066 is wide, base 600, ceil(1000 × 600 / 1080) = 556.
        {1920, 1080, 1.0f, -1, false, 0.556f, 556},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " value " << c.value);
        RecordingOwner localOwner;
        DisplayScale localScale;
        RenderResolution local(localOwner, localScale);
        localOwner.Resize(c.width, c.height);
        local.SetPlatform({1000, c.density});
        local.SetScaleSetting(c.value, c.applyDensity);
        EXPECT_NEAR(local.RequestedScale(), c.requested, 1e-6);
        EXPECT_EQ(local.AutoRenderHeight(), c.autoHeight);
    }
}

TEST_F(RenderResolutionTest, ScaleSettingsNeedScaleUnits)
{
    resolution.SetPlatform({0, 1.0f});
    resolution.SetScaleSetting(1500, false);
    resolution.SetScaleSetting(0, false);
    EXPECT_FLOAT_EQ(resolution.RequestedScale(), 0.0f);
    EXPECT_EQ(resolution.AutoRenderHeight(), 0);
}

TEST_F(RenderResolutionTest, PendingPercentagesBecomeScales)
{
    struct Case {
        int32_t percent;
        float scale;
    };
    const Case cases[] = {{400, 0.25f}, {5000, 0.25f}, {399, 100.0f / 399.0f}, {11, 100.0f / 11.0f},
                          {10, 10.0f},  {5, 10.0f},     {-20, 10.0f},           {200, 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        resolution.RequestPercent(c.percent);
        resolution.ApplyPendingPercent();
        EXPECT_FLOAT_EQ(resolution.RequestedScale(), c.scale);
        EXPECT_EQ(resolution.PendingPercent(), 0);
    }
}

TEST_F(RenderResolutionTest, OneHundredPercentAlwaysRecomputesAndEqualScalesNever)
{
    resolution.Update();
    ASSERT_EQ(scale.WindowWidth(), 1024);

    // 100 % while no scale is asked for still recomputes for the new window size.
    owner.Resize(1280, 720);
    resolution.RequestPercent(100);
    resolution.ApplyPendingPercent();
    EXPECT_FLOAT_EQ(resolution.RequestedScale(), 0.0f);
    EXPECT_EQ(scale.WindowWidth(), 1280);

    // A percentage that gives the current scale does not.
    resolution.RequestPercent(200);
    resolution.ApplyPendingPercent();
    owner.Resize(1920, 1080);
    resolution.RequestPercent(200);
    resolution.ApplyPendingPercent();
    EXPECT_EQ(scale.WindowWidth(), 1280);
    EXPECT_EQ(resolution.PendingPercent(), 0);

    // No request does nothing at all.
    resolution.ApplyPendingPercent();
    EXPECT_EQ(scale.WindowWidth(), 1280);
}

TEST_F(RenderResolutionTest, ScaleToFitTakesTheSmallerRatio)
{
    owner.Resize(1000, 500);
    resolution.RequestScaleToFit(2000, 2000);
    EXPECT_FLOAT_EQ(resolution.RequestedScale(), 2.0f);
    EXPECT_FLOAT_EQ(resolution.EffectiveTargetScale(), 2.0f);
}

} // namespace
} // namespace hvn
