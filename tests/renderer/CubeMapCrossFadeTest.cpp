// The environment cube map's cross-fade as targets change during and after fades.

#include "renderer/CubeMapCrossFade.h"

#include "gl/MainContextFixture.h"

namespace hvn {
namespace {

using CubeMapCrossFadeTest = test::MainContextFixture;

TEST_F(CubeMapCrossFadeTest, TargetsKeepOrTurnTheFadeFromTheMixShown)
{
    const SharedPtr<GpuTexture> a = GpuTexture::MakeShared2D("cube a");
    const SharedPtr<GpuTexture> b = GpuTexture::MakeShared2D("cube b");
    const SharedPtr<GpuTexture> c = GpuTexture::MakeShared2D("cube c");
    ASSERT_TRUE(a && b && c);

    // Without a duration the map shows at once, alone.
    CubeMapCrossFade fade;
    fade.cacheIndex = 7;
    fade.counter = 3;
    fade.SetTarget(a, 0, 5000);
    EXPECT_EQ(fade.fromMap.Get(), a.Get());
    EXPECT_FALSE(fade.toMap);
    EXPECT_EQ(fade.fadeStartMs, 0u);
    EXPECT_EQ(fade.fadeEndMs, 0u);
    EXPECT_EQ(fade.samplerA, a.Get());
    EXPECT_EQ(fade.samplerB, nullptr);
    EXPECT_EQ(fade.cacheIndex, -1);
    EXPECT_EQ(fade.counter, 0u);

    // A first fade from a to b over 1000 ms.
    fade.SetTarget(b, 1000, 10000);
    EXPECT_EQ(fade.fromMap.Get(), a.Get());
    EXPECT_EQ(fade.toMap.Get(), b.Get());
    EXPECT_EQ(fade.fadeStartMs, 10000u);
    EXPECT_EQ(fade.fadeEndMs, 11000u);
    EXPECT_EQ(fade.samplerB, b.Get());

    // Asking for b again a quarter in keeps the progress.
    fade.SetTarget(b, 1000, 10250);
    EXPECT_EQ(fade.fadeStartMs, 10000u);
    EXPECT_EQ(fade.fadeEndMs, 11000u);
    EXPECT_FLOAT_EQ(fade.Progress(10250), 0.25f);

    // Turning back to a half-way continues from the same mix: the new fade began 500 ms ago.
    fade.SetTarget(a, 1000, 10500);
    EXPECT_EQ(fade.fromMap.Get(), b.Get());
    EXPECT_EQ(fade.toMap.Get(), a.Get());
    EXPECT_EQ(fade.fadeStartMs, 10000u);
    EXPECT_EQ(fade.fadeEndMs, 11000u);
    EXPECT_FLOAT_EQ(fade.Progress(10500), 0.5f);

    // Turning back after the fade ended starts from the beginning; so does a third map.
    fade.SetTarget(b, 400, 20000);
    EXPECT_EQ(fade.fromMap.Get(), a.Get());
    EXPECT_EQ(fade.fadeStartMs, 20000u);
    EXPECT_EQ(fade.fadeEndMs, 20400u);
    fade.SetTarget(c, 400, 20100);
    EXPECT_EQ(fade.fromMap.Get(), b.Get());
    EXPECT_EQ(fade.toMap.Get(), c.Get());
    EXPECT_EQ(fade.fadeStartMs, 20100u);
    // The same map after its fade finished stays complete.
    fade.SetTarget(c, 400, 30000);
    EXPECT_EQ(fade.fadeEndMs, 30000u);
    EXPECT_FLOAT_EQ(fade.Progress(30000), 1.0f);
}

} // namespace
} // namespace hvn
