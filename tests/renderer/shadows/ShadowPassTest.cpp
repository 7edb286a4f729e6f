#include "renderer/shadows/PointLightShadowAtlas.h"
#include "renderer/shadows/PointLightShadowFacePass.h"
#include "renderer/shadows/ShadowCascadePass.h"
#include "renderer/shadows/ShadowMapAtlas.h"

#include "core/ThreadPool.h"
#include "gl/DeviceCapabilities.h"
#include "../passes/PassTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>

namespace hvn {
namespace {

TEST(ShadowHashTest, ZeroAndNanHashToZeroOtherValuesDiffer)
{
    EXPECT_EQ(HashShadowFloat(0.0f), 0u);
    EXPECT_EQ(HashShadowFloat(-0.0f), 0u);
    EXPECT_EQ(HashShadowFloat(std::numeric_limits<float>::quiet_NaN()), 0u);
    EXPECT_EQ(HashShadowFloat(-std::numeric_limits<float>::quiet_NaN()), 0u);
    const float values[] = {1.0f, -1.0f, 0.5f, 1e-30f, 3.0e38f, std::numeric_limits<float>::infinity()};
    for (float a : values) {
        EXPECT_NE(HashShadowFloat(a), 0u) << a;
        for (float b : values) {
            if (a != b) {
                EXPECT_NE(HashShadowFloat(a), HashShadowFloat(b)) << a << " " << b;
            }
        }
    }
    // The combine step depends on the order of what it folds in.
    const uint64_t ab = CombineShadowHash(CombineShadowHash(0, 1), 2);
    const uint64_t ba = CombineShadowHash(CombineShadowHash(0, 2), 1);
    EXPECT_NE(ab, ba);
    EXPECT_EQ(CombineShadowHash(0, 5), 5u + 0x9e3779b9u);
}

class FaceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        face.nearDepth = 0.5f;
        face.farDepth = 200.0f;
        face.tile = ViewportRect {0, 0, 256, 128};
    }

    void File(uint32_t flags, const Vector3f& centre, float half = 1.0f)
    {
        RenderItemPtr item = test::MakeItem(log, next++, 0.0f, nullptr, flags);
        item->occlusionBounds.centre = {centre.x, centre.y, centre.z, 1.0f};
        item->occlusionBounds.halfExtents = {half, half, half, 0.0f};
        lists.Add(0, std::move(item), nullptr, uint32_t(next % 4), 0);
    }

    test::ItemLog log;
    RenderItemLists lists;
    PointLightFaceView face;
    int next = 0;
};

TEST_F(FaceFixture, DrawsOnceSkipsWhileStillAndRedrawsOnChange)
{
    PointLightShadowFacePass pass(nullptr);
    pass.SetFaceView(&face);
    File(1, {0.0f, 0.0f, 20.0f});
    File(2, {0.0f, 0.0f, 60.0f}, 10.0f);
    EXPECT_TRUE(pass.Evaluate(lists));
    EXPECT_FALSE(pass.Evaluate(lists));
    EXPECT_FALSE(pass.Evaluate(lists));

    // Moving the caster box draws again, once.
    lists.Bucket(0, 2).entries[0].item->occlusionBounds.centre.x = 0.25f;
    EXPECT_TRUE(pass.Evaluate(lists));
    EXPECT_FALSE(pass.Evaluate(lists));

    // A changed far plane of the face changes the receiver hash through the fitted far.
    face.farDepth = 50.0f;
    EXPECT_TRUE(pass.Evaluate(lists));
    EXPECT_FALSE(pass.Evaluate(lists));

    // An animated item forces a draw every time.
    File(0x10, {0.0f, 0.0f, 30.0f});
    EXPECT_TRUE(pass.Evaluate(lists));
    EXPECT_TRUE(pass.Evaluate(lists));
}

TEST_F(FaceFixture, DepthRangeFollowsCastersAndReceivers)
{
    File(1, {0.0f, 0.0f, 20.0f});
    File(2, {0.0f, 0.0f, 60.0f}, 10.0f);
    const PointLightFaceFit fit = FitPointLightFace(lists, 0, face, true);
    EXPECT_FLOAT_EQ(fit.nearDepth, 19.0f);
    EXPECT_FLOAT_EQ(fit.farDepth, 70.1f);
    // Column-major projection: h / w, 1, far / (far - near) with w' = z.
    EXPECT_FLOAT_EQ(fit.projection.m[0], 0.5f);
    EXPECT_FLOAT_EQ(fit.projection.m[5], 1.0f);
    EXPECT_FLOAT_EQ(fit.projection.m[10], 70.1f / (70.1f - 19.0f));
    EXPECT_FLOAT_EQ(fit.projection.m[11], 1.0f);
    EXPECT_FLOAT_EQ(fit.projection.m[14], -19.0f * 70.1f / (70.1f - 19.0f));
    EXPECT_FLOAT_EQ(fit.projection.m[15], 0.0f);

    const PointLightFaceFit fixed = FitPointLightFace(lists, 0, face, false);
    EXPECT_FLOAT_EQ(fixed.nearDepth, 0.5f);
    EXPECT_FLOAT_EQ(fixed.farDepth, 200.0f);
    EXPECT_EQ(fixed.casterHash, fit.casterHash);
}

TEST_F(FaceFixture, NoCastersKeepsTheNearPlaneAndHashesNothing)
{
    File(2, {0.0f, 0.0f, 60.0f}, 10.0f);
    const PointLightFaceFit fit = FitPointLightFace(lists, 0, face, true);
    EXPECT_FLOAT_EQ(fit.nearDepth, 0.5f);
    EXPECT_EQ(fit.casterHash, 0u);
    EXPECT_NE(fit.receiverHash, 0u);
}

TEST(PointLightShadowGroupTest, EntryOwnsSixFacePassesNamingIt)
{
    DeviceCapabilities caps;
    PointLightShadowAtlas atlas(nullptr, caps);
    ASSERT_FALSE(atlas.ApplyLevel(3));
    const size_t before = RenderPass::LivePasses().size();
    PointLightShadow* entry = atlas.TakeEntry();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(RenderPass::LivePasses().size(), before + 6);
    for (const auto& pass : entry->facePasses)
        EXPECT_EQ(pass->Owner(), entry);
    EXPECT_EQ(entry->facePasses[5]->CasterHash(), PointLightShadowFacePass::kUnsetHash);
    EXPECT_EQ(entry->facePasses[5]->ReceiverHash(), PointLightShadowFacePass::kUnsetHash);
    atlas.Release(entry);
    EXPECT_EQ(RenderPass::LivePasses().size(), before);
}

// Entries released by a worker (scene teardown) while the main thread takes and places others:
// every id comes back exactly once and no cell stays taken.
TEST(PointLightShadowGroupTest, ReleaseFromAWorkerWhileTheMainThreadPlaces)
{
    ThreadPool pool;
    pool.Init(2, "ImmediateTP");
    DeviceCapabilities caps;
    PointLightShadowAtlas atlas(nullptr, caps);
    ASSERT_FALSE(atlas.ApplyLevel(3));
    const size_t before = RenderPass::LivePasses().size();
    for (int round = 0; round < 20; ++round) {
        PointLightShadow* first = atlas.TakeEntry();
        ASSERT_NE(first, nullptr);
        ASSERT_TRUE(atlas.PlaceFaceTiles(*first, 256));
        std::future<void> release = pool.Submit([first] { first->Release(); });
        PointLightShadow* second = atlas.TakeEntry();
        ASSERT_NE(second, nullptr);
        ASSERT_TRUE(atlas.PlaceFaceTiles(*second, 128));
        release.get();
        atlas.Release(second);
    }
    // The worker's entries wait for this thread, their passes still listed, until destroyed here.
    EXPECT_LE(atlas.RetiredCount(), 1u);
    atlas.DestroyRetired();
    EXPECT_EQ(atlas.RetiredCount(), 0u);
    EXPECT_EQ(RenderPass::LivePasses().size(), before);
    std::vector<uint64_t> ids = atlas.FreeIds();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<uint64_t> {0, 1, 2, 3}));
    for (const AtlasCell& cell : atlas.Grid()->Cells())
        ASSERT_EQ(cell.usedSize, 0u);
}

// ---- Receiver-grid jobs

// A depth image whose every texel lands in the grid with value `depth` (identity cameras).
ShadowCascadePass::ReceiverSource Source(float depth, int32_t width = 64, int32_t height = 36)
{
    ShadowCascadePass::ReceiverSource source;
    source.width = width;
    source.height = height;
    source.depth.assign(size_t(width * height), depth);
    return source;
}

class CascadeJobFixture : public ::testing::Test {
protected:
    void SetUp() override { pool.Init(2, "ImmediateTP"); }

    ThreadPool pool;
    DeviceCapabilities caps;
};

TEST_F(CascadeJobFixture, EachFramePublishesTheGridOfTheFrameBefore)
{
    ShadowMapAtlas atlas(nullptr, caps, &pool);
    ShadowCascadePass& pass = atlas.CascadePass(1);
    const ShadowCascadePass::ReceiverSource first = Source(0.25f);
    const ShadowCascadePass::ReceiverSource second = Source(0.5f);
    const ShadowCascadePass::ReceiverSource third = Source(0.75f);

    pass.RunReceiverJobs(&first);
    EXPECT_TRUE(pass.OcclusionValid());
    for (float value : pass.PublishedGrid().cells)
        ASSERT_EQ(value, 0.0f);
    EXPECT_EQ(pass.PublishedOcclusionValue(), 0.0f);

    pass.RunReceiverJobs(&second);
    // Rows below the image's first row are all reached; the value of depth d is d.
    EXPECT_FLOAT_EQ(pass.PublishedGrid().cells[size_t(10 * 32 + 5)], 0.25f);
    EXPECT_FLOAT_EQ(pass.PublishedOcclusionValue(), 0.25f);

    pass.RunReceiverJobs(&third);
    EXPECT_FLOAT_EQ(pass.PublishedGrid().cells[size_t(10 * 32 + 5)], 0.5f);

    // A frame without a source drops both slots: the next frame starts over with a zero grid.
    pass.RunReceiverJobs(nullptr);
    EXPECT_FALSE(pass.OcclusionValid());
    EXPECT_EQ(pass.PublishedOcclusionValue(), 0.0f);
    pass.RunReceiverJobs(&first);
    EXPECT_EQ(pass.PublishedGrid().cells[size_t(10 * 32 + 5)], 0.0f);
    pass.RunReceiverJobs(&second);
    EXPECT_FLOAT_EQ(pass.PublishedGrid().cells[size_t(10 * 32 + 5)], 0.25f);
}

TEST_F(CascadeJobFixture, JobsUseTheDilationRadiusOfTheirCascade)
{
    ShadowMapAtlas atlas(nullptr, caps, &pool);
    SunlightShadowSettings settings;
    (void)atlas.ApplySettings(settings);
    // Failed allocation: the radii stay at their construction value.
    EXPECT_EQ(atlas.CascadePass(3).DilationRadius(), 3);
    ShadowCascadePass& pass = atlas.CascadePass(0);
    pass.SetDilationRadius(5);
    // One near texel in an otherwise far image: the filter spreads it 2 cells each way.
    ShadowCascadePass::ReceiverSource source = Source(1.0f, 32, 18);
    source.depth[size_t(9 * 32 + 16)] = 0.125f;
    pass.RunReceiverJobs(&source);
    pass.RunReceiverJobs(&source);
    const ReceiverGrid& grid = pass.PublishedGrid();
    EXPECT_FLOAT_EQ(grid.cells[size_t(9 * 32 + 14)], 0.125f);
    EXPECT_FLOAT_EQ(grid.cells[size_t(9 * 32 + 18)], 0.125f);
    EXPECT_FLOAT_EQ(grid.cells[size_t(9 * 32 + 19)], 1.0f);
    EXPECT_FLOAT_EQ(grid.cells[size_t(9 * 32 + 13)], 1.0f);
}

TEST_F(CascadeJobFixture, PassDestroyedWhileItsJobsRun)
{
    // The destructor must wait: under the sanitizers a job outliving its pass is a fault.
    const ShadowCascadePass::ReceiverSource big = Source(0.5f, 640, 360);
    ShadowMapAtlas survivor(nullptr, caps, &pool);
    for (int round = 0; round < 4; ++round) {
        auto atlas = std::make_unique<ShadowMapAtlas>(nullptr, caps, &pool);
        atlas->CascadePass(0).RunReceiverJobs(&big);
        atlas->CascadePass(1).RunReceiverJobs(&big);
        atlas->CascadePass(1).RunReceiverJobs(&big);
        survivor.CascadePass(2).RunReceiverJobs(&big);
        atlas.reset();
    }
    // The pool still serves the passes that live on.
    EXPECT_FLOAT_EQ(survivor.CascadePass(2).PublishedOcclusionValue(), 0.5f);
}

}
}
