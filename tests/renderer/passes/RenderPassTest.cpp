// The pass protocol without a device: the live-pass list, sorting and culling through a pass,
// the occlusion passes' statistics window and device-reset phases, and the scene renderer's view
// run with its masks, its collection and its "ViewTransforms" block.

#include "renderer/passes/RenderPass.h"

#include "PassTestSupport.h"
#include "core/CameraMatrices.h"
#include "gl/DrawState.h"
#include "gl/RenderDevice.h"
#include "renderer/passes/FullScreenPass.h"
#include "renderer/passes/OcclusionPass.h"
#include "renderer/passes/SceneRenderer.h"
#include "renderer/sceneview/RenderView.h"
#include "shaders/BlockEffects.h"
#include "shaders/ShaderEffectSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace hvn {
namespace {

using test::BucketIds;
using test::ItemLog;
using test::MakeItem;

// A concrete pass whose Draw does nothing, so that the tests can drive the base class directly,
// with a null renderer and no device.
class DrawingPass final : public RenderPass {
public:
    using RenderPass::RenderPass;
    void Draw(Renderer*, DrawState&, const ShaderEffectSet&, const RenderView&, RenderItemLists&) override {}
};

TEST(RenderPass, PassesEnterTheLiveListInOrderAndLeaveItOnce)
{
    // The live list is shared by the whole process, so the test compares with the count it found
    // instead of assuming an empty list.
    const size_t before = RenderPass::LivePasses().size();
    auto first = std::make_unique<DrawingPass>(3);
    auto second = std::make_unique<DrawingPass>(40);
    auto live = RenderPass::LivePasses();
    ASSERT_EQ(live.size(), before + 2);
    EXPECT_EQ(live[before], first.get());
    EXPECT_EQ(live[before + 1], second.get());
    RenderPass::Unregister(*first);
    // Leaving twice must have no effect. A removal that did not look for this very pass could take
    // out the second one.
    RenderPass::Unregister(*first);
    ASSERT_EQ(RenderPass::LivePasses().size(), before + 1);
    EXPECT_EQ(RenderPass::LivePasses()[before], second.get());
    second.reset();
    EXPECT_EQ(RenderPass::LivePasses().size(), before);
    // The destructor of a pass that has already left finds nothing to remove and must not disturb
    // the list.
    first.reset();
    EXPECT_EQ(RenderPass::LivePasses().size(), before);
}

TEST(RenderPass, CullSortAndDrawDropsRejectedEntriesFromBothRowsInStep)
{
    struct Case {
        bool cull;
        std::vector<int> rejected;
        std::vector<int> drawn;
        // The row 4 items that remain, in filing order, since this call culls that row but neither
        // sorts nor draws it.
        std::vector<int> stepLeft;
    };
    // Row 3 holds items 0-4 (keys descending so that the sort shows), row 4 items 10-14.
    const Case cases[] = {
        {false, {2}, {4, 3, 2, 1, 0}, {10, 11, 12, 13, 14}},
        {true, {2}, {4, 3, 1, 0}, {10, 11, 13, 14}},
        {true, {0, 4}, {3, 2, 1}, {11, 12, 13}},
        {true, {}, {4, 3, 2, 1, 0}, {10, 11, 12, 13, 14}},
        {true, {0, 1, 2, 3, 4}, {}, {}},
    };
    for (const Case& c : cases) {
        ItemLog log;
        RenderItemLists lists;
        DrawingPass pass(3);
        for (int i = 0; i < 5; ++i) {
            // The keys run from 10 down to 6, so the sorted draw order is 4, 3, 2, 1, 0. The row 4
            // entry filed next to each one shares its index, and that index is what ties the two
            // rows together.
            lists.Add(uint64_t(10 - i), MakeItem(log, i), nullptr, 2, 3);
            lists.Add(uint64_t(i), MakeItem(log, 10 + i), nullptr, 2, 4);
        }
        std::vector<int> asked;
        DrawState drawState;
        RenderView view;
        pass.CullSortAndDrawBucket(nullptr, drawState, ShaderEffectSet {}, view, lists, 2, c.cull,
                                   [&](const RenderItemEntry& entry) {
                                       int id = test::ItemId(entry);
                                       asked.push_back(id);
                                       // True keeps the entry. A false drops it together with the
                                       // row 4 entry at the same index.
                                       return std::find(c.rejected.begin(), c.rejected.end(), id) == c.rejected.end();
                                   });
        EXPECT_EQ(log.drawn, c.drawn);
        EXPECT_EQ(BucketIds(lists, 4, 2), c.stepLeft);
        // The filing order 0 to 4 also proves that the cull comes before the sort. Once row 3 was
        // sorted its indices would no longer match those of row 4, and the wrong partners would
        // go.
        if (c.cull)
            EXPECT_EQ(asked, (std::vector<int> {0, 1, 2, 3, 4})) << "asked once each, about row 3 only";
        else
            EXPECT_TRUE(asked.empty());
        for (int id : c.rejected) {
            if (c.cull) {
                // A dropped entry's item is released at once, in both rows, and not kept until the
                // lists are emptied.
                EXPECT_EQ(log.releases[id], 1) << id;
                EXPECT_EQ(log.releases[10 + id], 1) << 10 + id;
            }
        }
        // Drawn items stay filed and alive. With item 2 rejected that makes 4 in row 3 and 4 in
        // row 4, so 8.
        EXPECT_EQ(log.live, int(c.drawn.size() + c.stepLeft.size()));
    }
}

TEST(RenderPass, CullingDropsRowFourEntriesBeyondTheCulledRow)
{
    ItemLog log;
    RenderItemLists lists;
    DrawingPass pass(3);
    for (int i = 0; i < 3; ++i)
        lists.Add(uint64_t(i), MakeItem(log, i), nullptr, 7, 3);
    for (int i = 0; i < 5; ++i)
        lists.Add(uint64_t(i), MakeItem(log, 10 + i), nullptr, 7, 4);
    DrawState drawState;
    RenderView view;
    pass.CullSortAndDrawBucket(nullptr, drawState, ShaderEffectSet {}, view, lists, 7, true,
                               [](const RenderItemEntry& entry) { return test::ItemId(entry) != 1; });
    EXPECT_EQ(BucketIds(lists, 3, 7), (std::vector<int> {0, 2}));
    // Item 11 goes with the rejected item 1. Items 13 and 14 have no partner in row 3, whose three
    // entries end at index 2, and are dropped without being asked about.
    EXPECT_EQ(BucketIds(lists, 4, 7), (std::vector<int> {10, 12}));
    // Two items are left in each row, so the four dropped ones were released as well.
    EXPECT_EQ(log.live, 4);
}

#if defined(KILN_DEBUG)
TEST(RenderPassDeathTest, AShorterRowFourIsAnAssertionInDebugBuilds)
{
    // The block runs in a child process, so the assertion ends that process and not the test run.
    // The empty pattern accepts whatever the assertion prints.
    EXPECT_DEATH(
        {
            ItemLog log;
            RenderItemLists lists;
            DrawingPass pass(3);
            for (int i = 0; i < 3; ++i)
                lists.Add(uint64_t(i), MakeItem(log, i), nullptr, 0, 3);
            lists.Add(0, MakeItem(log, 10), nullptr, 0, 4);
            DrawState drawState;
            RenderView view;
            pass.CullSortAndDrawBucket(nullptr, drawState, ShaderEffectSet {}, view, lists, 0, true,
                                       [](const RenderItemEntry&) { return false; });
        },
        "");
}
#else
TEST(RenderPass, AShorterRowFourIsWalkedOnlyAsFarAsItGoes)
{
    ItemLog log;
    RenderItemLists lists;
    DrawingPass pass(3);
    for (int i = 0; i < 4; ++i)
        lists.Add(uint64_t(i), MakeItem(log, i), nullptr, 0, 3);
    lists.Add(0, MakeItem(log, 10), nullptr, 0, 4);
    lists.Add(1, MakeItem(log, 11), nullptr, 0, 4);
    DrawState drawState;
    RenderView view;
    // Index 0 is rejected and takes items 0 and 10 with it, and index 1 keeps items 1 and 11. At
    // indices 2 and 3 row 4 has no entry, so the walk there may touch row 3 alone.
    pass.CullSortAndDrawBucket(nullptr, drawState, ShaderEffectSet {}, view, lists, 0, true,
                               [](const RenderItemEntry& entry) { return test::ItemId(entry) != 0; });
    EXPECT_EQ(BucketIds(lists, 3, 0), (std::vector<int> {1, 2, 3}));
    EXPECT_EQ(BucketIds(lists, 4, 0), (std::vector<int> {11}));
    // Three items remain in row 3 and one in row 4.
    EXPECT_EQ(log.live, 4);
}
#endif

// Counts the calls that create and release the occlusion resources instead of touching a device,
// which makes the effect of the switch and of a reset visible.
class CountingOcclusionPass final : public OcclusionPass {
public:
    using OcclusionPass::OcclusionPass;
    const char* OcclusionName() const override { return "TestOcclusion"; }
    void Draw(Renderer*, DrawState&, const ShaderEffectSet&, const RenderView&, RenderItemLists&) override {}
    void CreateOcclusionTargets() override { ++created; }
    void ReleaseOcclusion() override { ++released; }

    int created = 0;
    int released = 0;
};

TEST(OcclusionPass, StatisticsArePublishedOnEverySeventeenthPrepareDividedBySixteen)
{
    CountingOcclusionPass pass(2, nullptr);
    RenderItemLists lists;
    RenderView view;
    EXPECT_FALSE(pass.OcclusionEnabled());
    EXPECT_TRUE(pass.Participating());
    EXPECT_EQ(pass.ParticipationThreshold(), 0);
    // Chosen for the division by 16, which drops the remainder: 1600 gives 100, 47 gives 2 and 15
    // gives 0.
    const uint32_t sums[3] = {1600, 47, 15};
    for (size_t i = 0; i < 3; ++i)
        pass.AddStatistic(i, sums[i]);
    // The first sixteen calls just advance the counter, and the published values stay at zero
    // although the sums are already there.
    for (uint32_t call = 1; call <= 16; ++call) {
        pass.Prepare(nullptr, ShaderEffectSet {}, view, lists);
        EXPECT_EQ(pass.WindowCounter(), call);
        EXPECT_EQ(pass.PublishedStatistic(0), 0u) << "call " << call;
    }
    pass.Prepare(nullptr, ShaderEffectSet {}, view, lists);
    // The seventeenth call publishes and sets the counter back to 0 instead of counting itself, so
    // a full window is seventeen calls long.
    EXPECT_EQ(pass.WindowCounter(), 0u);
    const uint32_t averages[3] = {100, 2, 0};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(pass.PublishedStatistic(i), averages[i]) << i;
    // The sums start again from zero: the next window publishes only what it gathered.
    pass.AddStatistic(0, 32);
    for (int call = 0; call < 17; ++call)
        pass.Prepare(nullptr, ShaderEffectSet {}, view, lists);
    // 32 / 16 = 2. Had the 1600 of the first window stayed in the sum, this would be 102.
    EXPECT_EQ(pass.PublishedStatistic(0), 2u);
    // A statistic that gathered nothing is published as 0 and replaces the earlier 2.
    EXPECT_EQ(pass.PublishedStatistic(1), 0u);
}

TEST(OcclusionPass, DeviceResetPhasesReleaseAndRestoreOnlyWhatTheSwitchAsks)
{
    struct Case {
        bool enabled;
        int32_t phase;
        int created;
        int released;
    };
    // Phase 0 releases whether or not the switch is on. Phase 1 creates again only when it is on,
    // so a pass that is switched off gains no targets from a reset. The other phases, negative
    // ones included, do nothing.
    const Case cases[] = {
        {true, 0, 0, 1}, {true, 1, 1, 0}, {false, 0, 0, 1}, {false, 1, 0, 0},
        {true, 2, 0, 0}, {true, -1, 0, 0}, {true, 7, 0, 0},
    };
    for (const Case& c : cases) {
        CountingOcclusionPass pass(5, nullptr);
        if (c.enabled)
            pass.SetOcclusionEnabled(true);
        // Turning the switch on has already created the targets once, so the counters start again
        // here to show the reset alone.
        pass.created = 0;
        pass.released = 0;
        pass.OnDeviceReset(c.phase);
        EXPECT_EQ(pass.created, c.created) << c.enabled << " phase " << c.phase;
        EXPECT_EQ(pass.released, c.released) << c.enabled << " phase " << c.phase;
        EXPECT_EQ(pass.OcclusionEnabled(), c.enabled) << "a reset keeps the switch";
    }
    CountingOcclusionPass pass(5, nullptr);
    pass.SetOcclusionEnabled(true);
    // The switch does its own work outside a reset: on creates once and off releases once.
    pass.SetOcclusionEnabled(false);
    EXPECT_EQ(pass.created, 1);
    EXPECT_EQ(pass.released, 1);
}

class PlainFullScreenPass final : public FullScreenPass {
public:
    using FullScreenPass::FullScreenPass;
    void Draw(Renderer*, DrawState&, const ShaderEffectSet&, const RenderView&, RenderItemLists&) override {}
};

TEST(OcclusionPass, PassesRegisterTheirDeviceFaceAndDestructionUnregistersIt)
{
    // The passes enter the device's resource list when they are built, so the device has to exist
    // before them and is destroyed after both are gone.
    RenderDevice& device = RenderDevice::CreateSingleton();
    auto contains = [&](const GpuResource* resource) {
        // The list is fetched anew for each question, because building and destroying passes
        // changes it.
        auto live = device.LiveResources(GpuResourceKind::Device);
        return std::find(live.begin(), live.end(), resource) != live.end();
    };
    auto occlusion = std::make_unique<CountingOcclusionPass>(1, nullptr);
    auto fullScreen = std::make_unique<PlainFullScreenPass>(12);
    // The base class address is taken while the pass is alive. After the reset it is only compared
    // with the list and not followed.
    const GpuResource* occlusionFace = occlusion.get();
    const GpuResource* fullScreenFace = fullScreen.get();
    EXPECT_TRUE(contains(occlusionFace));
    EXPECT_TRUE(contains(fullScreenFace));
    occlusion.reset();
    fullScreen.reset();
    EXPECT_FALSE(contains(occlusionFace));
    EXPECT_FALSE(contains(fullScreenFace));
    RenderDevice::DestroySingleton();
}

TEST(FullScreenPass, TheQuadFormatIsBuiltAtConstructionDroppedOnLossAndRebuiltOnRestore)
{
    PlainFullScreenPass pass(11);
    ASSERT_EQ(pass.QuadFormat().Count(), 2);
    EXPECT_STREQ(pass.QuadFormat().Attribute(0).name, "aVertexPosition");
    EXPECT_STREQ(pass.QuadFormat().Attribute(1).name, "aTextureUV");
    // 20 bytes per vertex, the size of five four-byte floats.
    EXPECT_EQ(pass.QuadFormat().Stride(0), 20u);
    EXPECT_EQ(pass.Transform(), Matrix44 {});
    const uint32_t hash = pass.QuadFormat().Hash();
    // A hash of 0 stands for a dropped format in the checks below, so a built one has to differ
    // from it.
    EXPECT_NE(hash, 0u);
    // Phase 3 is neither loss nor restore and leaves the format alone.
    pass.OnDeviceReset(3);
    EXPECT_EQ(pass.QuadFormat().Hash(), hash);
    pass.OnDeviceReset(0);
    EXPECT_EQ(pass.QuadFormat().Hash(), 0u);
    pass.OnDeviceReset(1);
    // The same hash as before the loss shows that the rebuilt format equals the first one.
    EXPECT_EQ(pass.QuadFormat().Hash(), hash);
    // A direct release drops the format just as phase 0 does.
    pass.ReleaseGLObjects();
    EXPECT_EQ(pass.QuadFormat().Hash(), 0u);
}

}
}
