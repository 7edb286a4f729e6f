/*
 * Checks how the map pass orders, draws and visits its render rows, how long it stays registered,
 * and how view stamps spread through scene nodes. The draw tests fill render lists with fake
 * items, run the pass with a null renderer, and then read back a log in which each item has
 * recorded its id, pass and pipeline states. Visiting is tested separately, through a drawable
 * that records the pass id of each call. The last two tests need no fixture.
 */
#include "renderer/map/MapPass.h"

#include "gl/DrawState.h"
#include "gl/PredefinedStates.h"
#include "renderer/passes/StockStates.h"
#include "renderer/sceneview/RenderView.h"
#include "scene/SceneNode.h"
#include "shaders/ShaderEffectSet.h"
#include "renderer/passes/PassTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace hvn {
namespace {

struct MapDraw {
    int id;
    uint32_t passId;
    // The state pointers are compared by address with the stock states, and are null when the draw
    // state carries no pipeline.
    const BlendState* blend;
    const DepthStencilState* depth;
    const RasterState* raster;
};

class MapLoggedItem final : public RenderItem {
public:
    MapLoggedItem(int itemId, std::vector<MapDraw>& log, float depth)
        : m_id(itemId)
        , m_log(log)
    {
        viewDepth = depth;
    }
    // Items free themselves here and their destructor is private, so they must be created with new
    // and never on the stack.
    void Release() override { delete this; }
    void Draw(Renderer*, const DrawState& drawState, const RenderView&, uint32_t passId, const ShaderEffectSet&) override
    {
        const PipelineState* pipeline = drawState.pipeline;
        m_log.push_back(MapDraw {m_id, passId, pipeline ? pipeline->blend : nullptr,
                                 pipeline ? pipeline->depthStencil : nullptr, pipeline ? pipeline->raster : nullptr});
    }

private:
    ~MapLoggedItem() override = default;
    int m_id;
    std::vector<MapDraw>& m_log;
};

class VisitLog final : public Drawable {
public:
    void SubmitToRenderLists(RenderItemLists&, Renderer*, const RenderView&, const ShaderEffectSet&) override {}
    void OnBucketVisit(uint32_t passId, RenderItem*) override { visits.push_back(passId); }
    std::vector<uint32_t> visits;
};

class MapPassDraws : public ::testing::Test {
protected:
    void SetUp() override { PredefinedStates::CreateInstance(); }
    void TearDown() override { PredefinedStates::DestroyInstance(); }

    // The row's pointer wrapper takes the new item, while the item keeps a reference to this
    // fixture's draws. By default a row belongs to the map pass and has no source.
    void Add(int id, uint64_t key, uint32_t bucket, float depth = 0.0f, uint32_t pass = MapPass::kMapPassId,
             Drawable* source = nullptr)
    {
        lists.Add(key, RenderItemPtr(new MapLoggedItem(id, draws, depth)), source, bucket, pass);
    }
    std::vector<int> Ids() const
    {
        std::vector<int> ids;
        for (const MapDraw& draw : draws)
            ids.push_back(draw.id);
        return ids;
    }

    std::vector<MapDraw> draws;
    RenderItemLists lists;
    RenderView view;
    DrawState base;
};

TEST_F(MapPassDraws, DrawsOpaqueBucketsThenBucketThreeBeforeTwoEachSortedByKey)
{
    MapPass pass;
    // Rows go in as the exact reverse of the expected order, larger key first within each bucket,
    // so insertion order cannot pass. Bucket 1 gets keys 7 and 3 and must draw id 11 before id 10.
    Add(21, 9, 2);
    Add(20, 1, 2);
    Add(30, 5, 3);
    Add(31, 2, 3);
    Add(10, 7, 1);
    Add(11, 3, 1);
    Add(1, 4, 0);
    Add(0, 0, 0);
    Add(99, 0, 0, 0.0f, 3);  // another pass's row
    pass.Draw(nullptr, base, ShaderEffectSet {}, view, lists);
    EXPECT_EQ(Ids(), (std::vector<int> {0, 1, 11, 10, 31, 30, 20, 21}));
    ASSERT_EQ(draws.size(), 8u);
    for (size_t i = 0; i < draws.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(draws[i].passId, MapPass::kMapPassId);
        // Positions 0 to 3 come from buckets 0 and 1, positions 4 to 7 from buckets 3 and 2, so
        // alpha blending must begin exactly at 4.
        EXPECT_EQ(draws[i].blend == StockStates::AlphaBlend(), i >= 4);
    }
    EXPECT_EQ(draws[0].blend, StockStates::OpaqueRgbBlend());
    EXPECT_EQ(draws[0].depth, StockStates::DepthLess());
    EXPECT_EQ(draws[0].raster, StockStates::FillNoCullNoMultisample());
    EXPECT_EQ(draws[2].blend, nullptr) << "bucket 1 draws with the state as given";
    EXPECT_EQ(draws[4].depth, StockStates::DepthLess());
    EXPECT_EQ(draws[6].raster, StockStates::FillNoCullNoMultisample());
    EXPECT_EQ(base.pipeline, nullptr) << "the base draw state is left as it was";
}

TEST_F(MapPassDraws, SortsWithoutTheProgramGroupPrePass)
{
    // The pre-pass would replace the program bits by each group's mean depth and put the near
    // program 2 first; the map keeps the key order.
    MapPass pass;
    Add(1, test::ProgramKey(1), 0, 500.0f);
    Add(2, test::ProgramKey(2), 0, 1.0f);
    pass.Draw(nullptr, base, ShaderEffectSet {}, view, lists);
    EXPECT_EQ(Ids(), (std::vector<int> {1, 2}));
    // The stored key must also survive the draw, which shows that its program bits were not
    // rewritten in place.
    EXPECT_EQ(lists.Bucket(MapPass::kMapPassId, 0).entries[1].key, test::ProgramKey(2));
}

TEST_F(MapPassDraws, VisitsEverySourceOfItsRowOnly)
{
    MapPass pass;
    VisitLog mine;
    VisitLog other;
    Add(1, 0, 0, 0.0f, MapPass::kMapPassId, &mine);
    // Bucket 9 is outside the four buckets used in the draw order test, yet its source must still
    // be visited.
    Add(2, 0, 9, 0.0f, MapPass::kMapPassId, &mine);
    Add(3, 0, 0, 0.0f, 4, &other);
    pass.VisitBucketSources(lists);
    // One source with two rows is called twice, since visits are counted per row and not merged
    // per source.
    EXPECT_EQ(mine.visits, (std::vector<uint32_t> {5, 5}));
    EXPECT_TRUE(other.visits.empty());
}

TEST(MapPassLife, LivesInTheLivePassListWhileItExists)
{
    const auto listed = [](const RenderPass* pass) {
        // Keeping one local list makes both iterators come from the same container. The pointer is
        // only compared, never dereferenced, so the lambda can also be asked after the pass is
        // gone.
        const auto live = RenderPass::LivePasses();
        return std::find(live.begin(), live.end(), pass) != live.end();
    };
    const RenderPass* address = nullptr;
    {
        MapPass pass;
        address = &pass;
        EXPECT_EQ(pass.Id(), 5u);
        EXPECT_EQ(pass.level, 0);
        EXPECT_TRUE(listed(address));
        RenderView view;
        view.AddPass(&pass);
        EXPECT_EQ(view.ViewMask(), 1u << 5);
    }
    EXPECT_FALSE(listed(address));
}

TEST(SceneNodeViewStamp, StampsTheMapSlotOfTheWholeSubtreeOnly)
{
    SceneNode root;
    SceneNode child;
    SceneNode grandchild;
    SceneNode other;
    root.Init(4, nullptr);
    child.Init(4, nullptr);
    grandchild.Init(4, nullptr);
    other.Init(4, nullptr);
    root.AddChild(child);
    child.AddChild(grandchild);
    // A value other than -1 in an ordinary slot makes an accidental overwrite visible.
    root.viewStamps[1] = 3;
    child.SetViewStamp(42);
    EXPECT_EQ(root.ViewStamp(SceneNode::kMapViewSlot), -1);
    EXPECT_EQ(child.ViewStamp(SceneNode::kMapViewSlot), 42);
    EXPECT_EQ(grandchild.ViewStamp(SceneNode::kMapViewSlot), 42);
    EXPECT_EQ(other.ViewStamp(SceneNode::kMapViewSlot), -1);
    EXPECT_EQ(root.ViewStamp(1), 3) << "the walks' slots are untouched";
    // These slots stay at -1 while the map slot reads 42, so the map slot lies outside the range
    // below kViewCount.
    for (uint32_t slot = 0; slot < SceneNode::kViewCount; ++slot)
        EXPECT_EQ(grandchild.ViewStamp(slot), -1);
    // The nodes are locals, so the links are undone from the bottom up before their destructors
    // run.
    child.RemoveChild(grandchild);
    root.RemoveChild(child);
}

}
}
