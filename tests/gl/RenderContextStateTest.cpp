/*
 * Checks that render state set through a context's setters ends up in GL the same way whether the
 * context applies it directly or records it for a render thread. State is read back from GL for
 * comparison, and a recording function table shows which calls the apply step really issues. On a
 * deferred context both the reading and the swap of the function table are submitted as tasks, so
 * they take their place in order among the recorded setters. Their results may be read once the
 * frames have been flushed. The last test covers the scoped guards on a direct context.
 */
#include "gl/RenderContext.h"

#include "gl/RenderDevice.h"
#include "gl/RenderStateGuards.h"

#include "RecordingGl.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace hvn {
namespace {

constexpr int32_t kContextStateSize = 64;

RenderContextDesc ContextStatePbufferDesc(bool deferred, bool offscreen)
{
    RenderContextDesc desc;
    desc.width = kContextStateSize;
    desc.height = kContextStateSize;
    desc.deferred = deferred;
    desc.offscreen = offscreen;
    return desc;
}

// What GL reports of the state the setters change.
struct QueriedState {
    // Compared by position: 8 capability switches, 9 single values, 8 box numbers and 2 depth
    // range ends, 27 in all. A new query must append in the same order for both contexts.
    std::vector<int32_t> values;
    bool operator==(const QueriedState&) const = default;
};

QueriedState QueryState(const GlFunctions& gl)
{
    QueriedState state;
    for (uint32_t cap : {GL_BLEND, GL_CULL_FACE, GL_POLYGON_OFFSET_FILL, GL_DEPTH_TEST, GL_STENCIL_TEST,
                         GL_SCISSOR_TEST, GL_MULTISAMPLE, GL_SAMPLE_ALPHA_TO_COVERAGE})
        state.values.push_back(gl.IsEnabled(cap));
    for (uint32_t name : {GL_BLEND_SRC_RGB, GL_BLEND_DST_RGB, GL_BLEND_EQUATION_RGB, GL_CULL_FACE_MODE, GL_DEPTH_FUNC,
                          GL_DEPTH_WRITEMASK, GL_STENCIL_FUNC, GL_STENCIL_BACK_PASS_DEPTH_PASS, GL_STENCIL_WRITEMASK}) {
        int32_t value = 0;
        gl.GetIntegerv(name, &value);
        state.values.push_back(value);
    }
    // GL writes four integers for each box, so the scissor fills elements 0 to 3 and the viewport
    // 4 to 7.
    int32_t boxes[8] = {};
    gl.GetIntegerv(GL_SCISSOR_BOX, boxes);
    gl.GetIntegerv(GL_VIEWPORT, boxes + 4);
    state.values.insert(state.values.end(), boxes, boxes + 8);
    float range[2] = {};
    gl.GetFloatv(GL_DEPTH_RANGE, range);
    // The depth range is stored in thousandths to fit the integer list: 0.25 becomes 250 and 0.75
    // becomes 750.
    state.values.push_back(int32_t(range[0] * 1000));
    state.values.push_back(int32_t(range[1] * 1000));
    return state;
}

// The same setter calls for both kinds of context.
void SetEverything(RenderContext& context)
{
    BlendState blend;
    blend.target.blendEnable = true;
    blend.target.sourceRgb = GL_SRC_ALPHA;
    blend.target.destinationRgb = GL_ONE;
    blend.target.equationRgb = GL_FUNC_REVERSE_SUBTRACT;
    context.SetBlendState(blend);
    RasterState raster;
    raster.cullFace = GL_BACK;
    raster.polygonOffsetFactor = 1.0f;
    raster.multisample = false;
    context.SetRasterState(raster);
    DepthStencilState depth;
    depth.depthFunction = GL_ALWAYS;
    depth.depthWrite = false;
    depth.stencilTest = true;
    depth.stencilWriteMask = 0x0F;
    // Only the front face is set here, while QueryState also reads one back-face stencil value, so
    // a mix-up of the faces can show.
    depth.front = {GL_KEEP, GL_KEEP, GL_INCR, GL_EQUAL};
    context.SetDepthStencilState(depth);
    context.SetScissor(true, 1, 2, 30, 40);
    context.SetViewport(Viewport {2, 3, 40, 50, 0.25f, 0.75f});
}

class RenderContextStateTest : public ::testing::Test {
protected:
    void SetUp() override { device = &RenderDevice::CreateSingleton(); }
    void TearDown() override
    {
        // Fixture members outlive TearDown, so without this reset the secondary context would be
        // destroyed after its device.
        secondary.reset();
        RenderDevice::DestroySingleton();
    }

    RenderContext* CreateMain(bool deferred)
    {
        std::string failure;
        auto context = RenderContext::Create(ContextStatePbufferDesc(deferred, false), failure);
        EXPECT_TRUE(context) << failure;
        if (!context)
            return nullptr;
        device->SetMainContext(std::move(context));
        // A deferred main context is owned by its render thread, so the test thread gets an
        // offscreen context of its own.
        if (deferred) {
            secondary = RenderContext::Create(ContextStatePbufferDesc(false, true), failure);
            EXPECT_TRUE(secondary) << failure;
        }
        return device->MainContext();
    }

    RenderDevice* device = nullptr;
    std::unique_ptr<RenderContext> secondary;
};

TEST_F(RenderContextStateTest, StateReplayedOnTheRenderThreadEqualsTheSameCallsOnADirectContext)
{
    QueriedState deferredState;
    {
        RenderContext* context = CreateMain(true);
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(context->BeginFrame());
        SetEverything(*context);
        // Submitted after the setters, so it runs on the owner once they have been replayed and
        // before the frame ends.
        context->Submit([&deferredState](RenderContext& owner) { deferredState = QueryState(owner.Gl()); });
        context->EndFrame({});
        // The task writes to a local of this test by reference. The flush has to come before that
        // local is read and before the contexts are taken down.
        context->FlushFrames();
        secondary.reset();
        device->SetMainContext(nullptr);
    }
    RenderContext* direct = CreateMain(false);
    ASSERT_NE(direct, nullptr);
    ASSERT_TRUE(direct->BeginFrame());
    // Taken before the setters run, so that the last check can prove they changed something;
    // otherwise two untouched contexts would also compare equal.
    QueriedState defaults = QueryState(direct->Gl());
    SetEverything(*direct);
    QueriedState directState = QueryState(direct->Gl());
    direct->EndFrame({});
    EXPECT_EQ(deferredState, directState);
    EXPECT_NE(directState, defaults);
}

// Off the owner thread each setter records a command even when the value is unchanged; the
// apply step then filters against what GL already has.
TEST_F(RenderContextStateTest, ARepeatedValueIsRecordedTwiceAndAppliedOnce)
{
    RenderContext* context = CreateMain(true);
    ASSERT_NE(context, nullptr);
    test::RecordingGl recording;
    // Frame starts apply the default state; the recorder listens only to this frame's setters.
    std::vector<std::string> calls;
    ASSERT_TRUE(context->BeginFrame());
    // The table is swapped in a task, so it changes on the owner thread, after the frame's default
    // state and before the first recorded setter.
    context->Submit([&recording](RenderContext& owner) {
        recording.Clear();
        owner.Shadow().SetFunctions(&recording.Table());
    });
    BlendState blend;
    blend.target.writeMask = 0x03;
    context->SetBlendState(blend);
    context->SetBlendState(blend);
    context->SetScissor(true, 4, 5, 6, 7);
    context->SetScissor(false, 4, 5, 6, 7);
    context->SetScissor(true, 4, 5, 6, 7);
    // The recorder is a local of this test, so the context must be back on its own functions
    // before the recorder goes away. The calls are copied out in the same task.
    context->Submit([&](RenderContext& owner) {
        calls = recording.Calls();
        owner.Shadow().SetFunctions(&owner.Gl());
    });
    context->EndFrame({});
    context->FlushFrames();
    // The first three calls come from one blend change, where mask 0x03 enables red and green; the
    // repeated blend adds none. The scissor box is sent once: switching off and on again with the
    // same box only toggles the test.
    EXPECT_EQ(calls, (std::vector<std::string> {"Disable(0x809E)", "Disable(0x0BE2)", "ColorMask(1100)",
                                                "Enable(0x0C11)", "Scissor(4,5,6,7)", "Disable(0x0C11)",
                                                "Enable(0x0C11)"}));
    EXPECT_EQ(context->Requested().blend, blend);
    EXPECT_EQ(context->Requested().scissor, (ScissorValue {true, 4, 5, 6, 7}));
}

TEST_F(RenderContextStateTest, GuardsRestoreTheRequestedStateThroughTheSetters)
{
    RenderContext* context = CreateMain(false);
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(context->BeginFrame());
    BlendState before;
    before.target.blendEnable = true;
    context->SetBlendState(before);
    context->SetScissor(true, 1, 1, 8, 8);
    context->SetViewport(Viewport {0, 0, 32, 32, 0.0f, 1.0f});
    {
        // Each guard remembers the requested values when it is built and sets them again when the
        // scope closes, so all three must exist before the first change.
        RenderStateGuard state(*context);
        ScissorGuard scissor(*context);
        ViewportGuard viewport(*context);
        BlendState changed;
        changed.alphaToCoverage = true;
        context->SetBlendState(changed);
        context->SetScissor(false, 0, 0, 0, 0);
        context->SetViewport(Viewport {1, 1, 2, 2, 0.5f, 0.5f});
        DepthStencilState depth;
        depth.depthTest = false;
        context->SetDepthStencilState(depth);
        EXPECT_FALSE(context->Gl().IsEnabled(GL_SCISSOR_TEST));
    }
    EXPECT_EQ(context->Requested().blend, before);
    // No depth state was requested before the scope, so the guard has to bring back the default
    // one.
    EXPECT_EQ(context->Requested().depthStencil, DepthStencilState {});
    EXPECT_EQ(context->Requested().scissor, (ScissorValue {true, 1, 1, 8, 8}));
    EXPECT_EQ(context->Requested().viewport.width, 32);
    // Applied at once on a direct context.
    EXPECT_TRUE(context->Gl().IsEnabled(GL_SCISSOR_TEST));
    EXPECT_TRUE(context->Gl().IsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(context->Gl().IsEnabled(GL_SAMPLE_ALPHA_TO_COVERAGE));
    context->EndFrame({});
}

}
}
