/*
 * Checks the order in which the forward pass draws its buckets and the blend, depth and raster
 * states each item is given. The fixture files items that, instead of drawing, log their id and
 * the state pointers they receive, so neither a renderer nor a GL context is passed in. The test
 * then compares the log with the expected sequence, once without and once with a depth prepass.
 */
#include "gl/DrawState.h"
#include "gl/PredefinedStates.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/passes/RendererPasses.h"
#include "renderer/passes/StockStates.h"
#include "renderer/sceneview/RenderView.h"

#include <gtest/gtest.h>

#include <vector>

namespace hvn {
namespace {

struct ForwardDraw {
    int id;
    const BlendState* blend;
    const DepthStencilState* depth;
    const RasterState* raster;
};

// Must be created with new, as Release deletes the object and the private destructor rules out one
// on the stack. The log is held by reference and has to outlive the item.
class ForwardItem final : public RenderItem {
public:
    ForwardItem(int itemId, std::vector<ForwardDraw>& log)
        : m_id(itemId)
        , m_log(log)
    {
    }
    void Release() override { delete this; }
    void Draw(Renderer*, const DrawState& drawState, const RenderView&, uint32_t passId, const ShaderEffectSet&) override
    {
        EXPECT_EQ(passId, PassId::kForward);
        const PipelineState* pipeline = drawState.pipeline;
        m_log.push_back({m_id, pipeline ? pipeline->blend : nullptr, pipeline ? pipeline->depthStencil : nullptr,
                         pipeline ? pipeline->raster : nullptr});
    }

private:
    ~ForwardItem() override = default;
    int m_id;
    std::vector<ForwardDraw>& m_log;
};

class ForwardPassDraws : public ::testing::Test {
protected:
    void SetUp() override { PredefinedStates::CreateInstance(); }
    void TearDown() override { PredefinedStates::DestroyInstance(); }

    void Add(int id, uint64_t key, uint32_t bucket)
    {
        lists.Add(key, RenderItemPtr(new ForwardItem(id, draws)), nullptr, bucket, PassId::kForward);
    }
    std::vector<int> Ids() const
    {
        std::vector<int> ids;
        for (const ForwardDraw& draw : draws)
            ids.push_back(draw.id);
        return ids;
    }

    // Declared before the lists so that it is destroyed after them, because the items in the lists
    // refer to it.
    std::vector<ForwardDraw> draws;
    RenderItemLists lists;
    RenderView view;
    DrawState base;
};

TEST_F(ForwardPassDraws, BucketsDrawInTheirOrderWithTheirStates)
{
    ForwardPass pass(nullptr, nullptr);
    pass.SetOcclusionEnabled(false);
    // Bucket 3 is filed out of key order; it draws in ascending key order.
    Add(30, 900, 3);
    Add(31, 5, 3);
    Add(32, 400, 3);
    Add(20, 0, 2);
    Add(50, 0, 5);
    Add(40, 0, 4);
    Add(10, 0, 1);
    Add(0, 0, 0);
    // Both rounds draw the same lists, so the pass must leave the items in place; only the log is
    // emptied in between.
    for (bool prepass : {false, true}) {
        SCOPED_TRACE(prepass);
        draws.clear();
        view.depthPrepassDone = prepass ? 1 : 0;
        pass.Draw(nullptr, base, ShaderEffectSet {}, view, lists);
        // Bucket 2 comes last, after 3, 4 and 5. Within bucket 3 the keys 5, 400 and 900 give 31,
        // 32, 30.
        EXPECT_EQ(Ids(), (std::vector<int> {0, 10, 31, 32, 30, 40, 50, 20}));
        ASSERT_EQ(draws.size(), 8u);
        // A prepass changes the depth state of buckets 0 and 1 only; the others keep DepthLess in
        // both rounds. The prepass state belongs to the pass, so its address is good only while
        // the pass lives.
        const DepthStencilState* opaqueDepth = prepass ? &pass.PrepassDepthState() : StockStates::DepthLess();
        struct Expected {
            const BlendState* blend;
            const DepthStencilState* depth;
        };
        // Rows follow the draw order, not the bucket numbers: buckets 0 and 1, three rows for
        // bucket 3, then 4, 5 and finally 2.
        const Expected expected[] = {
            {StockStates::OpaqueBlend(), opaqueDepth},          {StockStates::OpaqueBlend(), opaqueDepth},
            {StockStates::AlphaBlend(), StockStates::DepthLess()}, {StockStates::AlphaBlend(), StockStates::DepthLess()},
            {StockStates::AlphaBlend(), StockStates::DepthLess()}, {StockStates::OpaqueBlend(), StockStates::DepthLess()},
            {StockStates::OpaqueBlend(), StockStates::DepthLess()}, {StockStates::AlphaBlend(), StockStates::DepthLess()},
        };
        for (size_t i = 0; i < draws.size(); ++i) {
            // States are compared by address, so an equal copy of a stock state would fail.
            EXPECT_EQ(draws[i].blend, expected[i].blend) << i;
            EXPECT_EQ(draws[i].depth, expected[i].depth) << i;
            EXPECT_EQ(draws[i].raster, StockStates::CullBack()) << i;
        }
    }
    EXPECT_EQ(base.pipeline, nullptr) << "the base draw state is left as it was";
}

} // namespace
} // namespace hvn
