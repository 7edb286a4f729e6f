// The renderer's passes without a device: ids, occlusion names and thresholds, the noise and
// cascade tables, and what the reflection, geometry and overlay passes draw with which states.

#include "renderer/passes/RendererPasses.h"

#include "PassTestSupport.h"
#include "core/Fnv.h"
#include "gl/DrawState.h"
#include "gl/PredefinedStates.h"
#include "renderer/passes/StockStates.h"
#include "renderer/sceneview/RenderView.h"
#include "shaders/ShaderEffectSet.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace hvn {
namespace {

// Builds the passes with null targets and checks their tables, states and draw order from the CPU
// side. Items filed into RenderItemLists log the state pointers they are handed, and the draw
// tests compare those pointers with StockStates or with the pass's own states, so a match means
// the same object and not an equal copy. Those tests need the PredefinedStates instance that the
// RendererPassDraws fixture creates before and destroys after each one. The visibility and visit
// tests build their passes without that fixture and look at the predicate's answer and at the
// callbacks a source drawable receives.
TEST(RendererPasses, IdsNamesAndThresholdsOfTheOcclusionPasses)
{
    // The image pass comes first because the geometry and reflection passes are given its address,
    // and the geometry pass precedes the forward pass for the same reason. Locals are destroyed in
    // reverse order, so the borrowed passes outlive their users.
    OcclusionImagePass image;
    GeometryPass geometry(nullptr, &image);
    QueryOcclusionPass query(nullptr);
    ForwardPass forward(nullptr, &geometry);
    ObjectHighlightPass highlight(nullptr);
    ReflectionPass reflection(nullptr, &image);
    OverlayBucketPass overlay(nullptr);
    struct Row {
        const OcclusionPass* pass;
        uint32_t id;
        const char* name;
        int32_t threshold;
        bool enabled;
    };
    // The threshold and the switch are independent defaults: the geometry and forward passes share
    // 200 but only the latter starts enabled, and a threshold of 0 does not go with an enabled
    // switch.
    const Row rows[] = {
        {&geometry, 3, "GeometryOcclusion", 200, false},  {&query, 9, "QueryOcclusion", 200, false},
        {&forward, 4, "ForwardOcclusion", 200, true},     {&highlight, 8, "ObjectHighlightOcclusion", 0, false},
        {&reflection, 2, "ReflectionOcclusion", 100, true}, {&overlay, 7, "", 0, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.pass->Id(), row.id);
        EXPECT_STREQ(row.pass->OcclusionName(), row.name);
        EXPECT_EQ(row.pass->ParticipationThreshold(), row.threshold) << row.name;
        EXPECT_EQ(row.pass->OcclusionEnabled(), row.enabled) << row.name;
        // No device reads back here: no targets, no culling.
        EXPECT_EQ(row.pass->Readback(), nullptr);
        // This holds for the forward and reflection rows too, whose switch starts on: being
        // enabled is not enough to be active.
        EXPECT_FALSE(row.pass->IsOcclusionActive());
    }
    EXPECT_EQ(image.Id(), 11u);
    EXPECT_EQ(SsaoBlurPass().Id(), 12u);
    EXPECT_EQ(CascadeDebugPass().Id(), 14u);
    EXPECT_EQ(DeferredShadowsPass().Id(), 15u);
    EXPECT_EQ(highlight.Options(), (std::array<uint8_t, 3> {1, 1, 1}));
}

TEST(RendererPasses, OwnStatesOfThePasses)
{
    OcclusionImagePass image;
    // GL ignores the blend factors under GL_MIN, so the equations and the write mask decide the
    // result. The factors are checked only to pin the descriptor's contents.
    const BlendTarget& minimum = image.MinimumBlend().target;
    EXPECT_TRUE(minimum.blendEnable);
    EXPECT_EQ(minimum.equationRgb, uint32_t(GL_MIN));
    EXPECT_EQ(minimum.equationAlpha, uint32_t(GL_MIN));
    EXPECT_EQ(minimum.sourceRgb, uint32_t(GL_ONE));
    EXPECT_EQ(minimum.destinationRgb, uint32_t(GL_ONE));
    EXPECT_EQ(minimum.destinationAlpha, uint32_t(GL_ZERO));
    EXPECT_EQ(minimum.writeMask, 0x0F);

    ReflectionPass reflection(nullptr, &image);
    EXPECT_EQ(reflection.AlwaysDepthState().depthFunction, uint32_t(GL_ALWAYS));
    EXPECT_TRUE(reflection.AlwaysDepthState().depthWrite);
    // The forward pass can be constructed with neither targets nor a geometry pass, as long as
    // only its own states are asked for.
    ForwardPass forward(nullptr, nullptr);
    EXPECT_EQ(forward.PrepassDepthState().depthFunction, uint32_t(GL_LEQUAL));
    EXPECT_FALSE(forward.PrepassDepthState().depthWrite);
    CascadeDebugPass cascade;
    EXPECT_EQ(cascade.DepthState().depthFunction, uint32_t(GL_GREATER));
    EXPECT_FALSE(cascade.DepthState().depthWrite);
    EXPECT_FALSE(cascade.RedOnlyBlend().target.blendEnable);
    // Bit 0 of the mask is red, so green, blue and alpha stay as they are in the target while this
    // state is bound.
    EXPECT_EQ(cascade.RedOnlyBlend().target.writeMask, 0x01);

    // The hashes are matched to kUniformNames by index, so reordering the names without the hashes
    // breaks the pairing.
    DeferredShadowsPass shadows;
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(shadows.UniformHashes()[i], FnvHashCString(DeferredShadowsPass::kUniformNames[i]));
    EXPECT_STREQ(DeferredShadowsPass::kUniformNames[1], "uSceneInvProjSunlightViewMatrix");
}

TEST(RendererPasses, NoiseTexelsFromTheThirtyBitSequence)
{
    // A rotation texel is three floats, so the six expected values cover texels 0 and 1. They pin
    // the start of the sequence; the loops below check the ranges of the rest.
    const SsaoNoise noise = MakeSsaoNoise();
    const float expected[6] = {0.982520f, 0.186155f, 0.247085f, 0.710138f, 0.704063f, 0.304266f};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(noise.rotations[i], expected[i], 5e-7f) << i;
    // The first two components are a cosine and a sine. For texel 0, 0.982520 squared plus
    // 0.186155 squared is 0.965346 + 0.034654 = 1. The third component is outside this unit-length
    // rule.
    for (size_t texel = 0; texel < 16; ++texel) {
        const float c = noise.rotations[3 * texel];
        const float s = noise.rotations[3 * texel + 1];
        EXPECT_NEAR(c * c + s * s, 1.0f, 1e-6f);
        EXPECT_GE(c, s) << "angles stay below pi / 4";
    }
    // The range is half open: 0 is a legal offset, 1 is not.
    for (float offset : noise.offsets) {
        EXPECT_GE(offset, 0.0f);
        EXPECT_LT(offset, 1.0f);
    }
    // Made again (as after a device restoration) the textures are the same.
    const SsaoNoise again = MakeSsaoNoise();
    // Comparing bytes is stricter than comparing floats within a tolerance: a single differing bit
    // in any texel fails.
    EXPECT_EQ(std::memcmp(&noise, &again, sizeof noise), 0);
}

TEST(RendererPasses, CascadeCubesSitJustInsideTheUnitCubeAndCarryTheirIndex)
{
    // Vertices come in runs of eight, one run per cube, and the low three bits of the index choose
    // the corner: bit 1 for x, bit 0 for y, bit 2 for z. Vertex 13 is cube 1, corner 5 (binary
    // 101), so x is negative while y and z are positive. The half size 0.984375 is 63/64, which a
    // float holds exactly, so EXPECT_EQ is fine here.
    const auto vertices = CascadeDebugVertices();
    for (size_t i = 0; i < vertices.size(); ++i) {
        const uint32_t corner = uint32_t(i % 8);
        EXPECT_EQ(vertices[i].cascade, i / 8);
        EXPECT_EQ(vertices[i].x, (corner & 2) ? 0.984375f : -0.984375f);
        EXPECT_EQ(vertices[i].y, (corner & 1) ? 0.984375f : -0.984375f);
        EXPECT_EQ(vertices[i].z, (corner & 4) ? 0.984375f : -0.984375f);
    }
    // Four cubes of 36 two-byte indices make 144 x 2 = 288 bytes. Each cube's indices are offset
    // by 8 times its number: entry 36 is 2 + 8 = 10, and the last entry is 7 + 24 = 31.
    const auto indices = CascadeDebugIndices();
    EXPECT_EQ(sizeof indices, 288u);
    EXPECT_EQ(indices[0], 2);
    EXPECT_EQ(indices[35], 7);
    EXPECT_EQ(indices[36], 10);
    EXPECT_EQ(indices[143], 31);
    // Every cube's 12 triangles use each of its 8 corners.
    for (uint32_t cube = 0; cube < 4; ++cube) {
        // The set folds the 36 indices into the distinct ones and keeps them sorted, so its first
        // element is the smallest. For cube 2 that has to be 16, the first vertex of its run.
        std::set<uint16_t> used(indices.begin() + 36 * cube, indices.begin() + 36 * (cube + 1));
        EXPECT_EQ(used.size(), 8u);
        EXPECT_EQ(*used.begin(), 8 * cube);
    }
}

// An item that writes down its draws with the states it was handed.
struct StateDraw {
    int id;
    uint32_t passId;
    // Kept as pointers and not as copies so that the tests can compare identity. All three are
    // null when the item was handed no pipeline block.
    const BlendState* blend;
    const DepthStencilState* depth;
    const RasterState* raster;
    // The first viewport's width of the state handed to the item (-1: no target block).
    int32_t viewportWidth;
};

// Lives on the heap and belongs to whoever calls Release. The private destructor keeps it off the
// stack, where deleting it would be an error. It holds the log by reference, so the log has to
// outlive every Draw.
class StateItem final : public RenderItem {
public:
    StateItem(int itemId, std::vector<StateDraw>& log)
        : m_id(itemId)
        , m_log(log)
    {
    }
    void Release() override { delete this; }
    void Draw(Renderer*, const DrawState& drawState, const RenderView&, uint32_t passId, const ShaderEffectSet&) override
    {
        // Either block may be missing from a draw state, so both are tested before they are read.
        // An empty viewport list gives -1 as well, like a missing target.
        const PipelineState* pipeline = drawState.pipeline;
        const TargetState* target = drawState.target;
        const int32_t width = target && !target->viewports.IsEmpty() ? target->viewports[0].width : -1;
        m_log.push_back(StateDraw {m_id, passId, pipeline ? pipeline->blend : nullptr,
                                   pipeline ? pipeline->depthStencil : nullptr, pipeline ? pipeline->raster : nullptr,
                                   width});
    }

private:
    ~StateItem() override = default;
    int m_id;
    std::vector<StateDraw>& m_log;
};

// The tests build their passes as locals of the body, so these are made after SetUp and are gone
// before TearDown destroys the predefined states.
class RendererPassDraws : public ::testing::Test {
protected:
    void SetUp() override { PredefinedStates::CreateInstance(); }
    void TearDown() override { PredefinedStates::DestroyInstance(); }

    // The arguments are in the order id, key, bucket, pass, while the lists take the key first.
    // The new item goes straight into a RenderItemPtr, so the test never releases it. Without a
    // source the entry carries null, which the passes have to accept.
    void Add(int id, uint64_t key, uint32_t bucket, uint32_t pass, Drawable* source = nullptr)
    {
        lists.Add(key, RenderItemPtr(new StateItem(id, draws)), source, bucket, pass);
    }
    std::vector<int> Ids() const
    {
        std::vector<int> ids;
        for (const StateDraw& draw : draws)
            ids.push_back(draw.id);
        return ids;
    }

    // Declared before the lists, and so destroyed after them, because the items filed there refer
    // to it.
    std::vector<StateDraw> draws;
    RenderItemLists lists;
    RenderView view;
    DrawState base;
};

// The world's triangles face the eye clockwise while GL keeps counter-clockwise as its front:
// culling back faces is glCullFace(GL_FRONT), and with the two swapped no ground reaches the frame.
TEST_F(RendererPassDraws, CullBackCullsTheGlFrontFacesAndCullFrontTheGlBackFaces)
{
    // Asserted and not just expected, since the lines below dereference both pointers.
    ASSERT_NE(StockStates::CullBack(), nullptr);
    ASSERT_NE(StockStates::CullFront(), nullptr);
    EXPECT_EQ(StockStates::CullBack()->cullFace, uint32_t(GL_FRONT));
    EXPECT_EQ(StockStates::CullFront()->cullFace, uint32_t(GL_BACK));
    for (const RasterState* state : {StockStates::CullBack(), StockStates::CullFront()}) {
        EXPECT_EQ(state->polygonMode, uint32_t(GL_FILL));
        EXPECT_TRUE(state->multisample);
    }
}

TEST_F(RendererPassDraws, ReflectionDrawsMarkedRowSixEntriesFirstThenBucketsZeroOneThreeTwo)
{
    OcclusionImagePass image;
    ReflectionPass pass(nullptr, &image);
    test::NullDrawable marked;
    // The pre-draw bit is combined with an ordinary key, 5, and item 61 has that same key without
    // the bit, so only the bit can tell the two apart.
    Add(60, ReflectionPass::kPreDrawKeyBit | 5, 3, 6, &marked);
    Add(61, 5, 3, 6);                                          // without bit 57: not drawn
    Add(62, ReflectionPass::kPreDrawKeyBit, 2, 6);             // another bucket: not drawn
    Add(20, 2, 2, 2);
    // Items 30 and 31 are filed in the opposite order of their keys, 1 and 0. The expected 31, 30
    // therefore shows that bucket 3 is sorted by key, not drawn in filing order.
    Add(30, 1, 3, 2);
    Add(31, 0, 3, 2);
    Add(10, 0, 1, 2);
    Add(0, 0, 0, 2);
    pass.Draw(nullptr, base, ShaderEffectSet {}, view, lists);
    EXPECT_EQ(Ids(), (std::vector<int> {60, 0, 10, 31, 30, 20}));
    // Only item 60 has a source, so this is the one place where the drawn flag can show. The other
    // entries are drawn with a null source.
    EXPECT_NE(marked.flags & Drawable::kDrawn, 0u);
    // Guards the fixed indices below: draw 0 is item 60, draws 1 and 2 are items 0 and 10, and
    // draws 3 to 5 are items 31, 30 and 20.
    ASSERT_EQ(draws.size(), 6u);
    EXPECT_EQ(draws[0].passId, 6u);
    EXPECT_EQ(draws[0].blend, StockStates::OpaqueBlend());
    EXPECT_EQ(draws[0].depth, &pass.AlwaysDepthState());
    EXPECT_EQ(draws[0].raster, StockStates::CullFront());
    // Bucket 0 never writes alpha.
    EXPECT_EQ(draws[1].blend, StockStates::OpaqueRgbBlend());
    // 0x07 is red, green and blue; the alpha bit, 0x08, is off.
    EXPECT_EQ(draws[1].blend->target.writeMask, 0x07);
    EXPECT_EQ(draws[2].blend, StockStates::OpaqueBlend());
    for (size_t i = 3; i < 6; ++i)
        EXPECT_EQ(draws[i].blend, StockStates::AlphaBlend()) << i;
    for (size_t i = 1; i < 6; ++i) {
        EXPECT_EQ(draws[i].passId, 2u);
        EXPECT_EQ(draws[i].depth, StockStates::DepthLess());
        EXPECT_EQ(draws[i].raster, StockStates::CullBack());
    }
    EXPECT_EQ(base.pipeline, nullptr) << "the base draw state is left as it was";
}

TEST_F(RendererPassDraws, OverlayDrawsBucketThreeInListOrderWithoutDepth)
{
    OverlayBucketPass pass(nullptr);
    // The keys 900, 5 and 400 are deliberately out of order. Sorting by key would give 2, 3, 1, so
    // the expected 1, 2, 3 shows that this pass keeps the filing order.
    Add(1, 900, 3, 7);
    Add(2, 5, 3, 7);
    Add(3, 400, 3, 7);
    Add(4, 0, 2, 7);
    pass.Draw(nullptr, base, ShaderEffectSet {}, view, lists);
    EXPECT_EQ(Ids(), (std::vector<int> {1, 2, 3}));
    for (const StateDraw& draw : draws) {
        EXPECT_EQ(draw.passId, 7u);
        EXPECT_EQ(draw.depth, StockStates::DepthOff());
        EXPECT_EQ(draw.blend, StockStates::OpaqueBlend());
    }
}

TEST_F(RendererPassDraws, GeometryWithoutOcclusionDrawsBucketsZeroAndOneSortedAndLeavesRowFour)
{
    OcclusionImagePass image;
    GeometryPass pass(nullptr, &image);
    Add(11, 9, 1, 3);
    Add(10, 3, 1, 3);
    Add(0, 0, 0, 3);
    Add(40, 0, 3, 4);
    Add(41, 0, 2, 4);
    // The view allows occlusion but the pass's own switch is still off, as it is by default. Both
    // are needed, so row 4 must stay in its lists for another pass.
    view.occlusionAllowed = 1;
    const ViewportRect viewport {0, 0, 640, 360, 0.0f, 1.0f};
    base.MutableTargetState().SetViewports(&viewport, 1);
    pass.Draw(nullptr, base, ShaderEffectSet {}, view, lists);
    EXPECT_EQ(Ids(), (std::vector<int> {0, 10, 11}));
    for (const StateDraw& draw : draws)
        EXPECT_EQ(draw.viewportWidth, 640) << "items draw with a copy of the base state";
    // The entries have to survive the draw, not merely go undrawn: a pass that emptied row 4 would
    // leave nothing for the forward pass.
    EXPECT_EQ(lists.Bucket(4, 3).entries.size(), 1u);
    EXPECT_EQ(lists.Bucket(4, 2).entries.size(), 1u);
    for (const StateDraw& draw : draws) {
        EXPECT_EQ(draw.blend, StockStates::OpaqueBlend());
        EXPECT_EQ(draw.depth, StockStates::DepthLess());
        EXPECT_EQ(draw.raster, StockStates::CullBack());
    }
}

TEST(VisibilityPredicate, AlwaysVisibleAndGraceFramesSkipTheBoxTest)
{
    OcclusionImagePass image;
    GeometryPass pass(nullptr, &image);
    // A far-plane image with nothing in front: every projected box behind z = 1 is hidden.
    pass.SizeOcclusionImage(4, 2);
    // Two rows of four pixels at two bytes each, which gives the row pitch of 8 passed below and
    // 16 bytes in all.
    std::vector<uint8_t> packed(16, 0);
    packed[0] = 127;
    pass.InstallPackedImage(packed.data(), 8, 7);
    pass.SetAlwaysVisibleCentre(Vector3f {1e6f, 0, 0});
    RenderView view;
    view.camera.viewProjection = Matrix44 {};
    test::NullDrawable source;
    // Release does nothing because the item is a local of the test and is not handed to any list
    // that would own it.
    struct HiddenItem final : RenderItem {
        void Release() override {}
        void Draw(Renderer*, const DrawState&, const RenderView&, uint32_t, const ShaderEffectSet&) override {}
    } item;
    // With a half extent of 0.01 the box spans z from 1.49 to 1.51, so the whole of it lies beyond
    // z = 1.
    item.occlusionBounds.centre = Vector4f {0, 0, 1.5f, 1};
    item.occlusionBounds.halfExtents = Vector4f {0.1f, 0.1f, 0.01f, 0};
    const RenderItemEntry entry {0, &item, &source};
    // Made once, before any frame number is set, and then asked at frames 100, 129 and 130. Its
    // answer changes between the last two, so it has to read the pass's frame at each call.
    const VisibilityPredicate keep(pass, view);

    pass.SetFrameNumber(100);
    // The slot is the pass id, 3 for the geometry pass. The frame stored is the first one on which
    // the box counts, so 129 is still grace and 130 is not.
    source.visibilityFrames[3] = 130;
    EXPECT_TRUE(keep(entry)) << "frame 100 is before the visibility frame 130";
    pass.SetFrameNumber(129);
    EXPECT_TRUE(keep(entry));
    pass.SetFrameNumber(130);
    EXPECT_FALSE(keep(entry)) << "from the visibility frame on the box is tested";
    // The frame stays at 130, where the box test has just hidden the item, so the flag alone turns
    // the answer round.
    source.flags |= Drawable::kAlwaysVisible;
    EXPECT_TRUE(keep(entry));
}

}
}

namespace hvn {
namespace {

// A drawable that writes down the (pass, bucket) of every visit, the bucket read from the item.
class VisitLogDrawable final : public Drawable {
public:
    void SubmitToRenderLists(RenderItemLists&, Renderer*, const RenderView&, const ShaderEffectSet&) override {}
    // The cast is valid only because the entries filed with this source are made by
    // test::MakeItem. An item of another type here would be undefined behaviour.
    void OnBucketVisit(uint32_t passId, RenderItem* item) override
    {
        visits.push_back({passId, uint32_t(static_cast<test::LoggedItem*>(item)->id)});
    }
    std::vector<std::pair<uint32_t, uint32_t>> visits;
};

TEST(RendererPasses, EachPassVisitsTheSourcesOfItsOwnBuckets)
{
    OcclusionImagePass image;
    GeometryPass geometry(nullptr, &image);
    QueryOcclusionPass query(nullptr);
    ForwardPass forward(nullptr, &geometry);
    ObjectHighlightPass highlight(nullptr);
    ReflectionPass reflection(nullptr, &image);
    OverlayBucketPass overlay(nullptr);
    SsaoBlurPass ssao;
    CascadeDebugPass cascade;
    DeferredShadowsPass shadows;
    const std::vector<uint32_t> all {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Row {
        RenderPass* pass;
        std::vector<uint32_t> buckets;
    };
    // The forward pass is the exception among the passes that visit: it stops after bucket 2.
    // Passes with an empty list must not call the source at all, even though an entry is filed for
    // it in row 1.
    const Row rows[] = {
        {&geometry, all}, {&query, all}, {&forward, {0, 1, 2}}, {&highlight, all}, {&reflection, all},
        {&overlay, {}},   {&ssao, {}},   {&cascade, {}},        {&shadows, {}},   {&image, {}},
    };
    for (const Row& row : rows) {
        const uint32_t id = row.pass->Id();
        SCOPED_TRACE(id);
        test::ItemLog log;
        VisitLogDrawable source;
        RenderItemLists lists;
        // Every bucket of the pass's row (the item id is the bucket), and bucket 0 of another row.
        if (id < RenderItemLists::kPassRows) {
            // Passes whose id lies beyond the rows have no row to file into, so they get only the
            // stray entry below.
            for (uint32_t bucket = 0; bucket < 10; ++bucket)
                lists.Add(0, test::MakeItem(log, int(bucket)), &source, bucket, id);
        }
        // A stray entry that no pass may visit. Its id, 99, would turn up as the bucket in the log
        // and match no expected pair. The row is 1, or 0 should the pass itself own row 1.
        lists.Add(0, test::MakeItem(log, 99), &source, 0, id == 1 ? 0 : 1);
        row.pass->VisitBucketSources(lists);
        std::vector<std::pair<uint32_t, uint32_t>> expected;
        for (uint32_t bucket : row.buckets)
            expected.push_back({id, bucket});
        // The comparison covers order as well as content: buckets are visited in ascending order,
        // once per entry, with the pass's own id.
        EXPECT_EQ(source.visits, expected);
        lists.ReleaseAll();
    }
}

}
}
