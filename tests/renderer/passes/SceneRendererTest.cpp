// The scene renderer's view run on a direct llvmpipe context, without a renderer: which passes run for a mask and in which
// order, the draw state of a declined pass, the collection from groups and submitters, and the
// "ViewTransforms" block's depth parameters.

#include "renderer/passes/SceneRenderer.h"

#include "PassTestSupport.h"
#include "core/CameraMatrices.h"
#include "gl/DrawState.h"
#include "gl/MainContextFixture.h"
#include "renderer/passes/RenderPass.h"
#include "renderer/sceneview/RenderView.h"
#include "shaders/BlockEffects.h"
#include "shaders/ShaderEffectSet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn {
namespace {

using test::ItemLog;
using test::MakeItem;

class LoggedPass final : public RenderPass {
public:
    // The last argument is what Begin returns; false plays a pass that declines to run.
    LoggedPass(uint32_t passId, std::vector<std::string>& calls, bool begins = true)
        : RenderPass(passId)
        , m_calls(calls)
        , m_begins(begins)
    {
    }
    void Prepare(Renderer*, const ShaderEffectSet&, const RenderView&, RenderItemLists&) override { Log("P"); }
    bool Begin(DrawState& drawState, RenderContext&, const ShaderEffectSet&, const RenderView&,
               RenderItemLists&) override
    {
        // Both parts must still be null on entry. A draw state carried over from an earlier pass
        // would log "B(used)", which appears in no expected list, so every test that runs passes
        // also checks this.
        Log(drawState.pipeline == nullptr && drawState.target == nullptr ? "B" : "B(used)");
        // What a real Begin does: takes pooled parts that the caller must give back.
        (void)drawState.MutablePipelineState();
        (void)drawState.MutableTargetState();
        return m_begins;
    }
    void Draw(Renderer*, DrawState&, const ShaderEffectSet&, const RenderView&, RenderItemLists&) override
    {
        Log("D");
    }
    void End(DrawState&, RenderContext&, const ShaderEffectSet&, RenderItemLists&) override { Log("E"); }

private:
    // Joins the letter and the id, so pass 41 logs "P41".
    void Log(const char* call) { m_calls.push_back(call + std::to_string(Id())); }

    std::vector<std::string>& m_calls;
    bool m_begins;
};

using Calls = std::vector<std::string>;

using SceneRendererTest = test::MainContextFixture;

TEST_F(SceneRendererTest, TheMaskPicksThePassesThatPrepareAndRunInListOrder)
{
    // A mask of 0 means no filter, not no passes. Otherwise a pass runs when the bit numbered id
    // mod 32 is set: 512 is bit 9 and picks both 9 and 41, since 41 - 32 = 9. Bit 30 matches
    // nothing and leaves the log empty.
    struct Case {
        uint32_t mask;
        Calls calls;
    };
    // The list: 9, 2, 41 (bit 9 again, mod 32), 0.
    const Case cases[] = {
        {0, {"P9", "P2", "P41", "P0", "B9", "D9", "E9", "B2", "D2", "E2", "B41", "D41", "E41", "B0", "D0", "E0"}},
        {512, {"P9", "P41", "B9", "D9", "E9", "B41", "D41", "E41"}},
        {1u << 2 | 1u, {"P2", "P0", "B2", "D2", "E2", "B0", "D0", "E0"}},
        {1u << 30, {}},
    };
    for (const Case& c : cases) {
        Calls calls;
        // Built anew for each case because the passes refer to that case's log. The view takes
        // their addresses, so they stay in one array for the whole run.
        LoggedPass passes[] = {{9, calls}, {2, calls}, {41, calls}, {0, calls}};
        RenderView view;
        for (LoggedPass& pass : passes)
            view.AddPass(&pass);
        SceneRenderer renderer(nullptr, nullptr, {}, 0, 0);
        renderer.RenderView(nullptr, view, nullptr, ShaderEffectSet {}, c.mask);
        EXPECT_EQ(calls, c.calls) << "mask " << c.mask;
    }
}

TEST_F(SceneRendererTest, TheMaskIsReadAfreshBeforeEachPass)
{
    Calls calls;
    // Starts at 0, so every pass is selected until the first one draws.
    uint32_t mask = 0;
    // A pass that narrows the mask while it draws, as a view that stops after the depth pass.
    class Narrowing final : public RenderPass {
    public:
        Narrowing(uint32_t& mask)
            : RenderPass(1)
            , m_mask(mask)
        {
        }
        void Draw(Renderer*, DrawState&, const ShaderEffectSet&, const RenderView&, RenderItemLists&) override
        {
            // Bit 5 only: pass 3 is dropped although it was selected when the run began, and pass
            // 5 still runs.
            m_mask = 1u << 5;
        }

    private:
        uint32_t& m_mask;
    };
    Narrowing narrowing(mask);
    LoggedPass second(3, calls);
    LoggedPass third(5, calls);
    RenderView view;
    view.AddPass(&narrowing);
    view.AddPass(&second);
    view.AddPass(&third);
    SceneRenderer renderer(nullptr, nullptr, {}, 0, 0);
    // The test's own variable has to be seen through the call; a mask copied on entry would still
    // be 0 and would let pass 3 run. Nothing logs a "P" because RunPasses does not prepare.
    renderer.RunPasses(view, *context, ShaderEffectSet {}, mask);
    EXPECT_EQ(calls, (Calls {"B5", "D5", "E5"}));
}

TEST_F(SceneRendererTest, ADeclinedPassSkipsDrawAndEndAndStillGivesItsDrawStateBack)
{
    Calls calls;
    LoggedPass declining(4, calls, false);
    LoggedPass next(6, calls);
    RenderView view;
    view.AddPass(&declining);
    view.AddPass(&next);
    SceneRenderer renderer(nullptr, nullptr, {}, 0, 0);
    // The counts are taken before the run and compared after it, so parts already in use elsewhere
    // do not matter. Pass 4 takes a pipeline and a target part before it declines, and these are
    // the ones that would be lost if the renderer gave parts back only after End.
    const size_t pipelines = DrawState::PipelinePool().UsedCount();
    const size_t targets = DrawState::TargetPool().UsedCount();
    renderer.PreparePasses(view, ShaderEffectSet {}, 0);
    renderer.RunPasses(view, *context, ShaderEffectSet {}, 0);
    EXPECT_EQ(calls, (Calls {"P4", "P6", "B4", "B6", "D6", "E6"})) << "each Begin sees a fresh draw state";
    EXPECT_EQ(DrawState::PipelinePool().UsedCount(), pipelines);
    EXPECT_EQ(DrawState::TargetPool().UsedCount(), targets);
}

class FilingDrawable final : public Drawable {
public:
    FilingDrawable(ItemLog& log, int firstId, std::vector<int>& order)
        : m_log(log)
        , m_nextId(firstId)
        , m_order(order)
    {
    }
    // The id goes up with each submission, so the first collection files 10 and the second 11.
    // That lets the test tell fresh items from ones left over from the last view.
    void SubmitToRenderLists(RenderItemLists& lists, Renderer*, const RenderView&, const ShaderEffectSet&) override
    {
        m_order.push_back(m_nextId);
        lists.Add(0, MakeItem(m_log, m_nextId), this, 2, 4);
        m_nextId += 1;
    }

private:
    ItemLog& m_log;
    int m_nextId;
    std::vector<int>& m_order;
};

// Unlike the drawable it files the same id every time and gives no source. The shared order log
// shows when it was called relative to the submitters.
class FilingModel final : public SubmittableModel {
public:
    FilingModel(ItemLog& log, int id, int32_t modelState, std::vector<int>& order)
        : m_log(log)
        , m_id(id)
        , m_order(order)
    {
        // Set in the body because state belongs to the base class and cannot be named in this
        // constructor's initialiser list.
        state = modelState;
    }
    void SubmitToRenderLists(RenderItemLists& lists, Renderer*, const RenderView&, const ShaderEffectSet&,
                             const void* extra) override
    {
        EXPECT_EQ(extra, nullptr);
        m_order.push_back(m_id);
        lists.Add(0, MakeItem(m_log, m_id), nullptr, 2, 4);
    }

private:
    ItemLog& m_log;
    int m_id;
    std::vector<int>& m_order;
};

class HookedSceneRenderer final : public SceneRenderer {
public:
    using SceneRenderer::SceneRenderer;
    int hooks = 0;
    // Has to be set before the first collection, as the hook dereferences it without a check.
    std::vector<int>* order = nullptr;

protected:
    // The type is written hvn::RenderView because inside the class the plain name finds the member
    // function SceneRenderer::RenderView. The context and scene root are opaque pointers that must
    // arrive unchanged; the test passes the address of hooks and the renderer itself. The -1 marks
    // the hook's place in the order log.
    void AfterCollect(void* context, const hvn::RenderView&, void* sceneRoot, const ShaderEffectSet&) override
    {
        EXPECT_EQ(context, &hooks);
        EXPECT_EQ(sceneRoot, this);
        ++hooks;
        order->push_back(-1);
    }
};

TEST(SceneRenderer, CollectionRunsGroupsThenSubmittersThenTheHookAndReleasesTheLastView)
{
    ItemLog log;
    std::vector<int> order;
    HookedSceneRenderer renderer(nullptr, nullptr, {}, 4, 2);
    renderer.order = &order;
    // Models that are not finalised (states 0 and 3) are skipped until they are.
    FilingModel ready(log, 100, SubmittableModel::kFinalised, order);
    FilingModel building(log, 200, 3, order);
    FilingModel waiting(log, 300, 0, order);
    SubmitterGroup group;
    // The unfinished models stand on both sides of the ready one, so skipping one must not end the
    // walk over the group.
    group.models = {&building, &ready, &waiting};
    FilingDrawable first(log, 10, order);
    FilingDrawable second(log, 20, order);
    // The first submitter and the group are each registered twice. The second registration must be
    // ignored, or their items would be filed twice per view.
    renderer.AddSubmitter(&first);
    renderer.AddSubmitter(&second);
    renderer.AddSubmitter(&first);
    renderer.AddSubmitterGroup(&group);
    renderer.AddSubmitterGroup(&group);
    EXPECT_EQ(renderer.Submitters().size(), 2u);
    EXPECT_EQ(renderer.SubmitterGroups().size(), 1u);

    // Buckets 0 and 1 of row 4 go back to mode 2 before every collection.
    renderer.Lists().SetSortMode(4, 0, 5);
    renderer.Lists().SetSortMode(4, 1, 0);
    // Bucket 2 is the control: its mode 0 must survive the collection that resets buckets 0 and 1.
    renderer.Lists().SetSortMode(4, 2, 0);
    RenderView view;
    renderer.CollectRenderItems(&renderer.hooks, view, &renderer, ShaderEffectSet {});
    EXPECT_EQ(order, (std::vector<int> {100, 10, 20, -1}));
    EXPECT_EQ(renderer.Lists().Bucket(4, 0).sortMode, 2u);
    EXPECT_EQ(renderer.Lists().Bucket(4, 1).sortMode, 2u);
    EXPECT_EQ(renderer.Lists().Bucket(4, 2).sortMode, 0u);
    EXPECT_EQ(test::BucketIds(renderer.Lists(), 4, 2), (std::vector<int> {100, 10, 20}));

    // Now that it is finalised, model 200 files ahead of 100 because it comes first in the group.
    // Model 300 is still at state 0 and stays out. The drawables file their next ids, 11 and 21.
    building.state = SubmittableModel::kFinalised;
    renderer.CollectRenderItems(&renderer.hooks, view, &renderer, ShaderEffectSet {});
    EXPECT_EQ(test::BucketIds(renderer.Lists(), 4, 2), (std::vector<int> {200, 100, 11, 21}));
    for (int id : {100, 10, 20})
        EXPECT_EQ(log.releases[id], 1) << id;
    // The four items of the second view. Item 100 was released once, yet an item with that id is
    // alive again because the model filed a new one.
    EXPECT_EQ(log.live, 4);
    EXPECT_EQ(renderer.hooks, 2);
}

TEST_F(SceneRendererTest, WithNothingRegisteredEveryBucketIsEmptyAndThePassesStillRun)
{
    Calls calls;
    LoggedPass pass(3, calls);
    RenderView view;
    view.AddPass(&pass);
    const PassDescriptor descriptors[] = {{3, 1024, 0}, {4, 1024, 2}};
    SceneRenderer renderer(nullptr, nullptr, descriptors, 2048, 0);
    // Null is accepted for both the context and the scene root when the hook is not overridden.
    renderer.CollectRenderItems(nullptr, view, nullptr, ShaderEffectSet {});
    for (uint32_t p = 0; p < 10; ++p)
        for (uint32_t b = 0; b < 10; ++b)
            EXPECT_TRUE(renderer.Lists().Bucket(p, b).entries.empty());
    // The bucket is empty but has storage reserved. The figure is the 1024 of row 3's descriptor,
    // not the 2048 passed next to the descriptors.
    EXPECT_EQ(renderer.Lists().Bucket(3, 9).entries.capacity(), 1024u);
    renderer.PreparePasses(view, ShaderEffectSet {}, 0);
    renderer.RunPasses(view, *context, ShaderEffectSet {}, 0);
    EXPECT_EQ(calls, (Calls {"P3", "B3", "D3", "E3"}));
}

// A GL perspective projection (right-handed view looking down -z) in the row-vector storage of
// Matrix44: element (row r, column c) of the column-vector form is m[4 c + r].
Matrix44 GlPerspective(float nearPlane, float farPlane)
{
    Matrix44 p;
    // Cleared first because only five of the sixteen elements are set below.
    for (float& value : p.m)
        value = 0.0f;
    p.m[0] = 1.0f;
    p.m[5] = 1.0f;
    // These two map the near plane to -1 and the far plane to 1 after the division by w = -z. For
    // 1 and 50 they are -51/49 = -1.0408 and -100/49 = -2.0408: at z = -1 the result is 1.0408 -
    // 2.0408 = -1, and at z = -50 it is (52.0408 - 2.0408) / 50 = 1.
    p.m[10] = -(farPlane + nearPlane) / (farPlane - nearPlane);
    p.m[14] = -2.0f * farPlane * nearPlane / (farPlane - nearPlane);
    p.m[11] = -1.0f;
    return p;
}

TEST(SceneRenderer, TheBlockCarriesTheDepthsOfTheTwoClipPlanes)
{
    struct Case {
        float nearPlane;
        float farPlane;
    };
    const Case cases[] = {{0.1f, 1000.0f}, {1.0f, 50.0f}, {25.0f, 20000.0f}};
    for (const Case& c : cases) {
        CameraMatrices camera;
        CameraMatrices::Set(camera, Matrix44 {}, GlPerspective(c.nearPlane, c.farPlane));
        ViewTransformsBlockData block;
        SceneRenderer::FillViewTransforms(block, camera);
        // The eye looks down -z, so the planes lie at negative depths. For 1 and 50, n is -1 and f
        // is -50, and the block must hold {50, 49, -50, -1}.
        const float n = -c.nearPlane;
        const float f = -c.farPlane;
        const float expected[4] = {n * f, n - f, f, n};
        for (int i = 0; i < 4; ++i)
            // The far plane of a 1:10,000 range comes back from a float inverse within 0.1 %.
            EXPECT_NEAR(block.zBufferParams[size_t(i)], expected[i], std::abs(expected[i]) * 1e-3f)
                << c.nearPlane << ".." << c.farPlane << " component " << i;
    }
}

TEST(SceneRenderer, TheBlockRecoversTheEyeFromTheViewMatrix)
{
    // A view that turns a quarter about y and moves the world so that (3, -2, 7) is the origin.
    Matrix44 view;
    view.m[0] = 0.0f;
    view.m[2] = -1.0f;
    view.m[8] = 1.0f;
    view.m[10] = 0.0f;
    // With this eye the translation row below comes to (-7, 2, 3): the turn sends z to x and x to
    // -z, and the negation moves the eye to the origin.
    const float eye[3] = {3.0f, -2.0f, 7.0f};
    // Row 3 = -(eye x R).
    view.m[12] = -(eye[0] * view.m[0] + eye[1] * view.m[4] + eye[2] * view.m[8]);
    view.m[13] = -(eye[0] * view.m[1] + eye[1] * view.m[5] + eye[2] * view.m[9]);
    view.m[14] = -(eye[0] * view.m[2] + eye[1] * view.m[6] + eye[2] * view.m[10]);
    CameraMatrices camera;
    camera.view = view;
    // The fields are written directly and not through CameraMatrices::Set, so nothing derived from
    // them is brought up to date before the block is filled.
    camera.projection = GlPerspective(1.0f, 100.0f);
    // A stale eye in the record: the block recomputes it.
    camera.eye = {9.0f, 9.0f, 9.0f, 0.0f};
    ViewTransformsBlockData block;
    SceneRenderer::FillViewTransforms(block, camera);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(block.cameraPosition[size_t(i)], eye[i], 1e-5f) << i;
    // The view comes first in the product because vectors are rows here. The two matrices must be
    // copied bit for bit, while their product may differ in the last places.
    Matrix44 product;
    Matrix44::Multiply(product, camera.view, camera.projection);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(block.viewMatrix[size_t(i)], camera.view.m[i]);
        EXPECT_EQ(block.projectionMatrix[size_t(i)], camera.projection.m[i]);
        EXPECT_FLOAT_EQ(block.viewProjMatrix[size_t(i)], product.m[i]);
    }
}

}
}

namespace hvn {
namespace {

// Writes the collection hook into the same log as the passes.
class SubtreeRenderer final : public SceneRenderer {
public:
    SubtreeRenderer(Calls& calls)
        : SceneRenderer(nullptr, nullptr, {}, 0, 0)
        , m_calls(calls)
    {
    }
    // Kept so that the test can check which root the collection was given.
    void* lastRoot = nullptr;

protected:
    // Qualified for the same reason as in HookedSceneRenderer: the member function hides the type.
    void AfterCollect(void*, const hvn::RenderView&, void* sceneRoot, const ShaderEffectSet&) override
    {
        lastRoot = sceneRoot;
        m_calls.push_back("C");
    }

private:
    Calls& m_calls;
};

TEST_F(SceneRendererTest, ASubtreeRenderPreparesThePassesBeforeItCollectsThenRunsThem)
{
    Calls calls;
    SubtreeRenderer renderer(calls);
    LoggedPass map(5, calls);
    RenderView view;
    view.AddPass(&map);
    // Only its address matters: it stands for a scene node and is never read.
    int subtree = 0;
    renderer.RenderSubtree(nullptr, view, &subtree, ShaderEffectSet {});
    // "P5" comes before "C", so a pass drawn this way cannot count on finding the subtree's items
    // in the lists during Prepare; they are there from Begin on. No mask is passed, and the pass
    // runs.
    EXPECT_EQ(calls, (Calls {"P5", "C", "B5", "D5", "E5"}));
    EXPECT_EQ(renderer.lastRoot, &subtree);
}

}
}
