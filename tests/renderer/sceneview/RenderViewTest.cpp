// The view record: its initial values, the pass list with its view mask and inline room, the
// viewport list, and the camera and frustum copies it is built from.

#include "renderer/sceneview/RenderView.h"

#include "gl/DrawState.h"
#include "renderer/items/ViewTransforms.h"
#include "renderer/passes/RenderPass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace hvn {
namespace {

// A pass that draws nothing. The view's pass list and mask need only its id, which the inherited
// constructor takes.
class RenderViewIdPass final : public RenderPass {
public:
    using RenderPass::RenderPass;
    void Draw(Renderer*, DrawState&, const ShaderEffectSet&, const RenderView&, RenderItemLists&) override {}
};

TEST(RenderView, ANewViewHoldsTheInitialValues)
{
    RenderView view;
    EXPECT_EQ(view.camera.eye, (Vector4f {}));
    EXPECT_EQ(view.camera.view, Matrix44 {});
    EXPECT_EQ(view.camera.projection, Matrix44 {});
    EXPECT_EQ(view.camera.viewProjection, Matrix44 {});
    EXPECT_EQ(view.target.Get(), nullptr);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(view.clearColour, (std::array<float, 4> {0.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(view.clearFlags, 1u);
    EXPECT_EQ(view.depthClearValue, 1.0f);
    EXPECT_EQ(view.stencilClearValue, 0);
    EXPECT_TRUE(view.Viewports().IsEmpty());
    EXPECT_TRUE(view.Passes().IsEmpty());
    EXPECT_EQ(view.depthPrepassDone, 0);
    EXPECT_EQ(view.occlusionAllowed, 0);
    EXPECT_EQ(view.occlusionMinimumExtent, 0.0f);
    EXPECT_EQ(view.occlusionEnlargeLimit, 0.0f);
    EXPECT_EQ(view.ViewMask(), 0u);
    EXPECT_EQ(view.stippleClipNear, (std::array<float, 2> {0.0f, 0.01f}));
    EXPECT_EQ(view.stippleClipFar, (std::array<float, 2> {0.0f, 0.01f}));
    EXPECT_EQ(view.flags, 0u);
    EXPECT_TRUE(view.effects.IsEmpty());
}

// Dirties the lists, the flags, the camera and a frustum plane, then expects Init to restore the
// values of a new view. Plane 0 goes from 42 back to 1, the distance it has in the identity
// frustum.
TEST(RenderView, InitPutsAUsedViewBack)
{
    RenderViewIdPass pass(6);
    RenderView view;
    view.AddPass(&pass);
    view.AddViewport({0, 0, 64, 64, 0.0f, 1.0f});
    view.clearFlags = 7;
    view.occlusionAllowed = 1;
    view.flags = RenderView::kWaitForPrograms;
    view.camera.eye.x = 5.0f;
    view.frustum.planes[0].d = 42.0f;
    view.Init();
    EXPECT_TRUE(view.Passes().IsEmpty());
    EXPECT_TRUE(view.Viewports().IsEmpty());
    EXPECT_EQ(view.ViewMask(), 0u);
    EXPECT_EQ(view.clearFlags, 1u);
    EXPECT_EQ(view.occlusionAllowed, 0);
    EXPECT_EQ(view.flags, 0u);
    EXPECT_EQ(view.camera.eye.x, 0.0f);
    EXPECT_FLOAT_EQ(view.frustum.planes[0].d, 1.0f);
}

TEST(RenderView, PassesSetTheirMaskBitAndTheLastToLeaveClearsIt)
{
    // One step of the script, with the mask and count expected after it. The id matters only when
    // a pass is added, so removals carry 0.
    struct Step {
        bool add;
        uint32_t id;
        uint32_t mask;
        size_t count;
    };
    // Ids 3 and 35 share bit 3; removing 35 clears it while 3 is still listed.
    std::vector<std::unique_ptr<RenderViewIdPass>> passes;
    // The bit is the id modulo 32. Ids 3 and 9 give 0x8 and 0x200, together 0x208; 35 falls on bit
    // 3 again and changes nothing; 31 sets the top bit. Removal then runs backwards from the end
    // of the list, and the final step removes from an empty list, which must leave both values at
    // zero.
    const Step steps[] = {
        {true, 3, 0x8, 1},     {true, 9, 0x208, 2}, {true, 35, 0x208, 3}, {true, 31, 0x80000208, 4},
        {false, 0, 0x208, 3},  {false, 0, 0x200, 2}, {false, 0, 0, 1},    {false, 0, 0, 0},
        {false, 0, 0, 0},
    };
    RenderView view;
    for (const Step& step : steps) {
        if (step.add) {
            // The view stores plain pointers, so the passes are allocated one by one. Growth of
            // this vector then moves the owners but not the passes themselves.
            passes.push_back(std::make_unique<RenderViewIdPass>(step.id));
            view.AddPass(passes.back().get());
        } else {
            view.RemoveLastPass();
        }
        EXPECT_EQ(view.ViewMask(), step.mask);
        EXPECT_EQ(view.Passes().Size(), step.count);
    }
}

TEST(RenderView, ANinthPassMovesTheListToTheHeapForTheRestOfTheViewsLife)
{
    std::vector<std::unique_ptr<RenderViewIdPass>> passes;
    RenderView view;
    for (uint32_t id = 0; id < 9; ++id) {
        passes.push_back(std::make_unique<RenderViewIdPass>(id));
        view.AddPass(passes.back().get());
        // The list stays inline up to and including the eighth pass, id 7. The ninth, id 8, makes
        // it move.
        EXPECT_EQ(view.Passes().IsInline(), id < 8) << "after " << id + 1 << " passes";
    }
    EXPECT_EQ(view.Passes().Capacity(), 16u);
    for (int i = 0; i < 9; ++i)
        view.RemoveLastPass();
    // Removing passes does not bring the list back to its inline room, even after all nine are
    // gone.
    EXPECT_FALSE(view.Passes().IsInline());
    for (uint32_t id = 0; id < 9; ++id)
        EXPECT_EQ(view.Passes()[0], passes[0].get()) << "order kept";
}

TEST(RenderView, TheViewportListHoldsOneInlineThenDoubles)
{
    RenderView view;
    // Capacity after each addition: the second and third viewports force a growth to 2 and then 4,
    // the fourth fits, and the fifth doubles it to 8.
    const size_t capacities[] = {1, 2, 4, 4, 8};
    for (size_t i = 0; i < std::size(capacities); ++i) {
        view.AddViewport({int32_t(i), 0, 8, 8, 0.0f, 1.0f});
        EXPECT_EQ(view.Viewports().Capacity(), capacities[i]);
        EXPECT_EQ(view.Viewports().IsInline(), i == 0);
    }
    // Each x holds its own index, so reading 3 here shows that the fourth entry survived the move
    // from 4 to 8.
    EXPECT_EQ(view.Viewports()[3].x, 3);
}

TEST(Frustum, TheIdentityFrustumIsTheClipCubeInPlaneOrder)
{
    Frustum frustum;
    // With identity matrices the planes bound the clip cube itself. A point is inside a plane when
    // ax + by + cz + d is not negative: for the right plane x = 0.5 gives 0.5, and x = 2 gives -1.
    Frustum::FromMatrices(frustum, Matrix44 {}, Matrix44 {});
    // Right x <= 1, left x >= -1, bottom y >= -1, top y <= 1, far z <= 1, near z >= -1.
    const Plane expected[6] = {{-1, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {0, -1, 0, 1}, {0, 0, -1, 1}, {0, 0, 1, 1}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(frustum.planes[i].a, expected[i].a) << i;
        EXPECT_FLOAT_EQ(frustum.planes[i].b, expected[i].b) << i;
        EXPECT_FLOAT_EQ(frustum.planes[i].c, expected[i].c) << i;
        EXPECT_FLOAT_EQ(frustum.planes[i].d, expected[i].d) << i;
    }
    EXPECT_EQ(frustum.viewProjection, Matrix44 {});
    // A new view already carries this identity frustum; the far plane, index 4, stands for the
    // rest.
    EXPECT_FLOAT_EQ(RenderView().frustum.planes[4].c, -1.0f);
}

TEST(Frustum, CopyTakesThePlanesAndTheMatrix)
{
    CameraDescription description;
    // A moved camera with an uneven aspect makes a frustum unlike the default one, so a copy that
    // did nothing would be noticed.
    description.position = {1.0f, 2.0f, 3.0f};
    description.aspect = 1.5f;
    CameraMatrices camera;
    ViewTransforms::FromCamera(camera, description);
    Frustum source;
    Frustum::FromMatrices(source, camera.view, camera.projection);
    // NaN never equals itself, so a NaN plane would fail the comparisons below even if it had been
    // copied correctly.
    for (const Plane& plane : source.planes)
        ASSERT_FALSE(std::isnan(plane.a) || std::isnan(plane.d));
    Frustum copy;
    Frustum::Copy(copy, source);
    for (int i = 0; i < 6; ++i) {
        // Exact equality is right here because the values are copied, not computed again.
        EXPECT_EQ(copy.planes[i].a, source.planes[i].a);
        EXPECT_EQ(copy.planes[i].b, source.planes[i].b);
        EXPECT_EQ(copy.planes[i].c, source.planes[i].c);
        EXPECT_EQ(copy.planes[i].d, source.planes[i].d);
    }
    EXPECT_EQ(copy.viewProjection, source.viewProjection);
}

TEST(ViewTransforms, CopyLeavesTheEyesPaddingAlone)
{
    CameraMatrices source;
    // The source's w of 99 must not reach the copy, whose own w is set to -4 beforehand and must
    // still be -4 afterwards.
    source.eye = {1.0f, 2.0f, 3.0f, 99.0f};
    // Each matrix is changed in a different cell, so mixing up two of them in the copy would show.
    source.view.m[3] = 5.0f;
    source.projection.m[7] = 6.0f;
    source.viewProjection.m[11] = 7.0f;
    CameraMatrices copy;
    copy.eye.w = -4.0f;
    ViewTransforms::Copy(copy, source);
    EXPECT_EQ(copy.eye, (Vector4f {1.0f, 2.0f, 3.0f, -4.0f}));
    EXPECT_EQ(copy.view, source.view);
    EXPECT_EQ(copy.projection, source.projection);
    EXPECT_EQ(copy.viewProjection, source.viewProjection);
}

}
}
