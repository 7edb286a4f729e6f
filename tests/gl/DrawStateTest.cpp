/*
 * Checks how a draw state owns or borrows its layout, pipeline and target, and which GL calls a
 * render context issues for it. The first tests need no context and watch the use counts of the
 * part pools. The fixture tests swap the context's GL function table for a recording one, make a
 * few calls, swap the real table back and compare the recorded text. The draw tests compare frame
 * statistics before and after a draw, first on a direct context and then through a deferred one,
 * whose commands store results that the test reads after the frames are flushed.
 */
#include "gl/DrawState.h"

#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/RenderStateGuards.h"
#include "gl/TextureFormat.h"

#include "MainContextFixture.h"
#include "RecordingGl.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace hvn {
namespace {

// Keeps the recorded order, so a test can compare sequences as well as content. A prefix matches
// at position 0 only: "Clear(" takes "Clear(0x4000)" but not "ClearStencil(7)".
std::vector<std::string> CallsStartingWith(const std::vector<std::string>& calls, const std::vector<std::string>& prefixes)
{
    std::vector<std::string> kept;
    for (const std::string& call : calls) {
        for (const std::string& prefix : prefixes) {
            if (call.rfind(prefix, 0) == 0) {
                kept.push_back(call);
                // Without the break, a call matching two prefixes would be kept twice.
                break;
            }
        }
    }
    return kept;
}

// Pool bookkeeping needs no GL.
TEST(DrawStateParts, ReleaseGivesOwnedPartsBackAndLeavesBorrowedOnesSet)
{
    // The pools are shared by all draw states, so the test compares against a starting count and
    // does not expect zero.
    size_t pipelinesBefore = DrawState::PipelinePool().UsedCount();
    size_t targetsBefore = DrawState::TargetPool().UsedCount();
    VertexLayout layout;
    PipelineState pipeline;
    TargetState target;
    {
        DrawState borrowed;
        borrowed.SetVertexLayout(&layout);
        borrowed.pipeline = &pipeline;
        borrowed.target = &target;
        borrowed.Release();
        EXPECT_EQ(borrowed.vertexLayout, &layout);
        EXPECT_EQ(borrowed.pipeline, &pipeline);
        EXPECT_EQ(borrowed.target, &target);
    }
    DrawState owned;
    // On a state without parts, asking for a mutable one takes it from the pool, which makes the
    // state its owner and raises the use count by one.
    owned.MutablePipelineState();
    owned.MutableTargetState();
    EXPECT_EQ(DrawState::PipelinePool().UsedCount(), pipelinesBefore + 1);
    owned.Release();
    EXPECT_EQ(owned.pipeline, nullptr);
    EXPECT_EQ(owned.target, nullptr);
    EXPECT_EQ(DrawState::PipelinePool().UsedCount(), pipelinesBefore);
    EXPECT_EQ(DrawState::TargetPool().UsedCount(), targetsBefore);
}

TEST(DrawStateParts, ACopyOfAnOwnedPartIsIndependentAndABorrowedOneIsShared)
{
    DrawState source;
    source.MutablePipelineState().AddTexture(0, nullptr, -1, nullptr);
    TargetState lent;
    source.target = &lent;
    DrawState copy;
    copy.CopyFrom(source);
    // The checks below write through the copy, so a shared pipeline has to stop the test here;
    // with one shared list both sizes would read 2.
    ASSERT_NE(copy.pipeline, source.pipeline);
    copy.pipeline->AddTexture(1, nullptr, -1, nullptr);
    EXPECT_EQ(source.pipeline->textures.Size(), 1u);
    EXPECT_EQ(copy.pipeline->textures.Size(), 2u);
    // The target was lent by address, so the copy points at the same object and takes nothing from
    // the pool.
    EXPECT_EQ(copy.target, &lent);
}

// Copying into a draw state that owned parts used to lose them to their pools.
TEST(DrawStateParts, CopyingIntoAStateThatOwnsPartsGivesThemBackFirst)
{
    DrawState source;
    source.MutablePipelineState();
    DrawState destination;
    destination.MutablePipelineState();
    destination.MutableTargetState();
    destination.MutableVertexLayout();
    // Counted once both states hold their parts: two pipelines, one target and one layout belong
    // to this test.
    size_t pipelines = DrawState::PipelinePool().UsedCount();
    size_t targets = DrawState::TargetPool().UsedCount();
    size_t layouts = DrawState::LayoutPool().UsedCount();
    destination.CopyFrom(source);
    // The pipeline count stays level because the destination gives one back and takes one for its
    // copy of the source's. The source has no target or layout, so those two counts drop by one.
    EXPECT_EQ(DrawState::PipelinePool().UsedCount(), pipelines);
    EXPECT_EQ(DrawState::TargetPool().UsedCount(), targets - 1);
    EXPECT_EQ(DrawState::LayoutPool().UsedCount(), layouts - 1);
    EXPECT_EQ(destination.target, nullptr);
}

TEST(DrawStateParts, TheEleventhTextureMovesTheListToTheHeapAndSettingALayoutFreesTheOwnedOne)
{
    DrawState state;
    PipelineState& pipeline = state.MutablePipelineState();
    // Ten bindings still fit in the storage inside the list; the eleventh, slot 10, forces the
    // move to the heap.
    for (int32_t slot = 0; slot < 10; ++slot)
        pipeline.AddTexture(slot, nullptr, -1, nullptr);
    EXPECT_TRUE(pipeline.textures.IsInline());
    pipeline.AddTexture(10, nullptr, -1, nullptr);
    EXPECT_FALSE(pipeline.textures.IsInline());
    EXPECT_EQ(pipeline.textures[10].slot, 10);

    size_t layouts = DrawState::LayoutPool().UsedCount();
    state.MutableVertexLayout();
    EXPECT_EQ(DrawState::LayoutPool().UsedCount(), layouts + 1);
    VertexLayout mesh;
    // Setting a borrowed layout has to return the owned one first, or its pool entry would stay in
    // use with nothing pointing at it.
    state.SetVertexLayout(&mesh);
    EXPECT_EQ(DrawState::LayoutPool().UsedCount(), layouts);
    EXPECT_EQ(state.vertexLayout, &mesh);
}

// Tests bracket the calls they examine with Record and StopRecording. The recorded log is kept
// after StopRecording, so expectations are checked with the real GL functions back in place.
class DrawStateContextTest : public test::MainContextFixture {
protected:
    void Record() { context->ReplaceGlFunctions(recording.Table()); }
    void StopRecording() { context->ReplaceGlFunctions(LoadGlFunctions()); }

    test::RecordingGl recording;
};

TEST_F(DrawStateContextTest, NoProgramAndNullUniformBuffersAreIssuedEveryTimeAndAClearOnlyOnce)
{
    DrawState state;
    // Binding point 3 with no buffer must still reach GL as a bind of buffer 0, so that a buffer
    // left there by an earlier draw is not read.
    state.MutablePipelineState().uniformBuffers.PushBack(UniformBufferBinding {3, nullptr});
    TargetState& target = state.MutableTargetState();
    const std::array<float, 4> colour {0.25f, 0.5f, 0.75f, 1.0f};
    target.SetClearColours(&colour, 1);
    target.clearFlags = kClearColour | kClearDepth | kClearStencil;
    target.clearStencil = 7;
    Record();
    context->ApplyDrawState(state);
    // The first call uses up the clear request, so this one repeats the program and uniform buffer
    // calls but clears nothing.
    context->ApplyDrawState(state);
    StopRecording();
    // Colour is cleared by itself (0x4000), then depth and stencil together: 0x0100 | 0x0400 =
    // 0x0500. The stencil value has to be set before the clear that uses it.
    EXPECT_EQ(CallsStartingWith(recording.Calls(), {"UseProgram", "BindBufferBase", "Clear(", "ClearStencil"}),
              (std::vector<std::string> {"UseProgram(0)", "BindBufferBase(0x8A11,3,0)", "Clear(0x4000)",
                                         "ClearStencil(7)", "Clear(0x0500)", "UseProgram(0)",
                                         "BindBufferBase(0x8A11,3,0)"}));
    // Applying the state writes back into the target it was given: both the flags and the colours
    // are gone afterwards.
    EXPECT_EQ(target.clearFlags, 0u);
    EXPECT_TRUE(target.clearColours.IsEmpty());
}

TEST_F(DrawStateContextTest, ClearsFollowTheirFlags)
{
    struct Case {
        uint32_t flags;
        bool withColour;
        std::vector<std::string> clears;
    };
    // The colour flag alone clears nothing; it needs a stored colour as well. Depth and stencil
    // depend on their flags only.
    const Case cases[] = {
        {kClearColour, false, {}},
        {kClearColour, true, {"Clear(0x4000)"}},
        {kClearDepth, false, {"Clear(0x0100)"}},
        {kClearColour | kClearStencil, true, {"Clear(0x4000)", "Clear(0x0400)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // A new state for each case, because applying one resets its clear flags.
        DrawState state;
        TargetState& target = state.MutableTargetState();
        const std::array<float, 4> colour {1, 1, 1, 1};
        if (c.withColour)
            target.SetClearColours(&colour, 1);
        target.clearFlags = c.flags;
        recording.Clear();
        Record();
        context->ApplyDrawState(state);
        StopRecording();
        EXPECT_EQ(CallsStartingWith(recording.Calls(), {"Clear("}), c.clears);
    }
    recording.Clear();
    Record();
    // With no flags the call is still passed on, as a clear with an empty mask, and nothing else
    // is issued. The whole log is compared here, not a filtered one.
    context->ClearBoundDepthStencil(0, 0, 1.0f);
    StopRecording();
    EXPECT_EQ(recording.Calls(), (std::vector<std::string> {"Clear(0x0000)"}));
}

TEST_F(DrawStateContextTest, TheSameFramebufferTwiceIsBoundOnce)
{
    SharedPtr<FrameBuffer> target = FrameBuffer::CreateShared();
    ASSERT_TRUE(target->Create2D(8, 8, TextureFormatId::kRgba8, 0, 0, FrameBuffer::Options {}));
    // Starts from the default framebuffer, so the first bind below is a real change.
    context->SetFrameBuffer(nullptr);
    Record();
    context->SetFrameBuffer(target.Get());
    context->SetFrameBuffer(target.Get());
    context->SetFrameBuffer(nullptr);
    context->SetFrameBuffer(nullptr);
    StopRecording();
    // Four requests give two binds, because a request for the framebuffer already bound is
    // dropped. That holds for the default framebuffer too.
    EXPECT_EQ(recording.Calls(), (std::vector<std::string> {"BindFramebuffer(0x8D40," + std::to_string(target->Name()) + ")",
                                                            "BindFramebuffer(0x8D40,0)"}));
}

TEST_F(DrawStateContextTest, ARenderTargetGuardRestoresTheViewportThenTheFramebuffer)
{
    SharedPtr<FrameBuffer> outer = FrameBuffer::CreateShared();
    SharedPtr<FrameBuffer> inner = FrameBuffer::CreateShared();
    ASSERT_TRUE(outer->Create2D(8, 8, TextureFormatId::kRgba8, 0, 0, FrameBuffer::Options {}));
    ASSERT_TRUE(inner->Create2D(8, 8, TextureFormatId::kRgba8, 0, 0, FrameBuffer::Options {}));
    context->SetFrameBuffer(outer.Get());
    // These are the values the guard has to bring back; they differ from the inner ones in every
    // field but the depth range.
    context->SetViewport(Viewport {1, 2, 3, 4, 0.0f, 1.0f});
    {
        RenderTargetGuard guard(*context);
        context->SetFrameBuffer(inner.Get());
        context->SetViewport(Viewport {0, 0, 8, 8, 0.0f, 1.0f});
        recording.Clear();
        // Recording starts as the last step of the scope, so the log holds what the guard's
        // destructor issues and none of the changes above.
        Record();
    }
    StopRecording();
    EXPECT_EQ(CallsStartingWith(recording.Calls(), {"Viewport", "BindFramebuffer"}),
              (std::vector<std::string> {"Viewport(1,2,3,4)",
                                         "BindFramebuffer(0x8D40," + std::to_string(outer->Name()) + ")"}));
    // The requested state must agree with the GL calls, or later requests would be compared with
    // the inner target and wrongly dropped.
    EXPECT_EQ(context->Requested().frameBuffer, outer.Get());
    EXPECT_EQ(context->Requested().viewport.width, 3);
    // Unbinds the outer framebuffer before the shared pointers release it.
    context->SetFrameBuffer(nullptr);
}

TEST_F(DrawStateContextTest, AFramebufferTargetGainsAViewportPerColourAttachmentUnlessOneIsSet)
{
    SharedPtr<FrameBuffer> target = FrameBuffer::CreateShared();
    ASSERT_TRUE(target->Create2D(32, 16, TextureFormatId::kRgba8, 0, 0, FrameBuffer::Options {}));
    TargetState fresh;
    // With no viewport set, the target takes one covering the whole 32 by 16 attachment, with a
    // depth range ending at 1.
    fresh.SetFrameBuffer(*context, target.Get());
    ASSERT_EQ(fresh.viewports.Size(), 1u);
    EXPECT_EQ(fresh.viewports[0].width, 32);
    EXPECT_EQ(fresh.viewports[0].height, 16);
    EXPECT_EQ(fresh.viewports[0].maxDepth, 1.0f);
    TargetState set;
    ViewportRect own {1, 2, 3, 4, 0.0f, 1.0f};
    set.SetViewports(&own, 1);
    // A viewport set beforehand wins: the width stays 3 and does not become 32, while the
    // framebuffer is still stored.
    set.SetFrameBuffer(*context, target.Get());
    ASSERT_EQ(set.viewports.Size(), 1u);
    EXPECT_EQ(set.viewports[0].width, 3);
    EXPECT_EQ(set.frameBuffer, target.Get());
}

// The unchecked path used to dereference a binding's missing texture, and the missing program of
// a binding with a sampler location.
TEST_F(DrawStateContextTest, TheUncheckedPathSkipsBindingsWithoutTextureOrProgram)
{
    Texture2D texture;
    TextureDesc desc;
    desc.width = 2;
    desc.height = 2;
    desc.format = TextureFormatId::kRgba8;
    ASSERT_TRUE(texture.CreateStorage(desc));
    DrawState state;
    // Slot 0 has no texture and slot 1 has a texture but no program to set a sampler uniform on.
    // The expected log is therefore a single texture bind for slot 1 and no Uniform1i.
    state.MutablePipelineState().AddTexture(0, nullptr, 0, nullptr);
    state.MutablePipelineState().AddTexture(1, &texture, 0, nullptr);
    Record();
    context->ApplyDrawState(state);
    StopRecording();
    std::vector<std::string> calls = CallsStartingWith(recording.Calls(), {"BindTexture", "Uniform1i"});
    EXPECT_EQ(calls, (std::vector<std::string> {"BindTexture(0x0DE1," + std::to_string(texture.Name()) + ")"}));
}

// One draw mode and vertex count, with the number of triangles and lines the statistics should
// gain from it.
struct DrawCountCase {
    const char* name;
    uint32_t mode;
    int32_t count;
    uint32_t triangles;
    uint32_t lines;
};

// Both triangle modes count whole groups of three vertices and both line modes whole groups of
// two, so 7 vertices give 2 triangles or 3 lines, and a line strip of 5 gives 2. Points add to
// neither.
const DrawCountCase kDrawCounts[] = {
    {"triangles", GL_TRIANGLES, 7, 2, 0},   {"triangle strip", GL_TRIANGLE_STRIP, 7, 2, 0},
    {"strip of 4", GL_TRIANGLE_STRIP, 4, 1, 0}, {"lines", GL_LINES, 7, 0, 3},
    {"line strip", GL_LINE_STRIP, 5, 0, 2}, {"points", GL_POINTS, 7, 0, 0},
};

struct Counts {
    uint32_t drawCalls = 0;
    uint32_t triangles = 0;
    uint32_t lines = 0;
};

// Returns a copy, so a "before" value stays fixed while the context goes on counting.
Counts Read(const FrameStatistics& statistics)
{
    return Counts {statistics.drawCalls, statistics.triangles, statistics.lines};
}

TEST_F(DrawStateContextTest, DrawsCountTheirPrimitivesAndAMultiDrawCountsOneCall)
{
    for (const DrawCountCase& c : kDrawCounts) {
        SCOPED_TRACE(c.name);
        Counts before = Read(context->Statistics());
        recording.Clear();
        Record();
        // The first vertex is 2, which shows that the start position does not enter the count.
        context->DrawArrays(c.mode, 2, c.count);
        StopRecording();
        Counts after = Read(context->Statistics());
        EXPECT_EQ(after.drawCalls - before.drawCalls, 1u);
        EXPECT_EQ(after.triangles - before.triangles, c.triangles);
        EXPECT_EQ(after.lines - before.lines, c.lines);
        EXPECT_EQ(recording.Calls().size(), 1u);
    }
    // Each draw is rounded down by itself: 3, 4 and 5 vertices give 1 + 1 + 1 = 3 triangles,
    // whereas the total of 12 would give 4.
    const int32_t firsts[] = {0, 3, 7};
    const int32_t counts[] = {3, 4, 5};
    Counts before = Read(context->Statistics());
    recording.Clear();
    Record();
    context->MultiDrawArrays(3, firsts, counts);
    StopRecording();
    Counts after = Read(context->Statistics());
    EXPECT_EQ(after.drawCalls - before.drawCalls, 1u);
    EXPECT_EQ(after.triangles - before.triangles, 3u);
    EXPECT_EQ(recording.Calls(), (std::vector<std::string> {"MultiDrawArrays(0x0004,0+3,3+4,7+5)"}));
}

// The recorded draws count the same, and their arrays are copied when recorded.
TEST(DeferredDrawTest, RecordedDrawsCountLikeDirectOnesAndCopyTheirArrays)
{
    RenderDevice& device = RenderDevice::CreateSingleton();
    RenderContextDesc desc;
    desc.width = 16;
    desc.height = 16;
    desc.deferred = true;
    std::string failure;
    auto made = RenderContext::Create(desc, failure);
    ASSERT_TRUE(made) << failure;
    // Taken before ownership moves to the device below; the test goes on using this pointer.
    RenderContext* context = made.get();
    device.SetMainContext(std::move(made));
    // The recording thread closes each frame with a fence in its own GL stream.
    desc.deferred = false;
    desc.offscreen = true;
    std::unique_ptr<RenderContext> own = RenderContext::Create(desc, failure);
    ASSERT_TRUE(own) << failure;
    test::RecordingGl recording;
    std::vector<Counts> counted;
    std::vector<std::string> calls;
    ASSERT_TRUE(context->BeginFrame());
    // The swap is itself a recorded command, so it takes effect on the context just before the
    // draws recorded after it.
    context->Submit([&recording](RenderContext& owner) {
        recording.Clear();
        owner.ReplaceGlFunctions(recording.Table());
    });
    // A snapshot is recorded ahead of each draw, so entry i is taken before draw i and entry i + 1
    // after it.
    for (const DrawCountCase& c : kDrawCounts) {
        context->Submit([&counted](RenderContext& owner) { counted.push_back(Read(owner.Statistics())); });
        context->DrawArrays(c.mode, 0, c.count);
    }
    context->Submit([&counted](RenderContext& owner) { counted.push_back(Read(owner.Statistics())); });
    std::vector<int32_t> counts {3, 4, 5};
    const void* offsets[] = {nullptr, reinterpret_cast<const void*>(12), reinterpret_cast<const void*>(24)};
    context->MultiDrawElements(3, counts.data(), offsets, GL_UNSIGNED_SHORT);
    // The caller's arrays change before the frame runs.
    counts.assign({9, 9, 9});
    offsets[1] = nullptr;
    // Copies the log right after the multi-draw, which makes that draw its last entry, and
    // restores the real functions before the commands that end the frame.
    context->Submit([&](RenderContext& owner) {
        counted.push_back(Read(owner.Statistics()));
        calls = recording.Calls();
        owner.ReplaceGlFunctions(LoadGlFunctions());
    });
    context->EndFrame({});
    // The commands fill the vectors while the frame runs, so they are not read until the flush has
    // returned.
    context->FlushFrames();
    // One snapshot before each case, one after the last case and one after the multi-draw.
    ASSERT_EQ(counted.size(), std::size(kDrawCounts) + 2);
    for (size_t i = 0; i < std::size(kDrawCounts); ++i) {
        SCOPED_TRACE(kDrawCounts[i].name);
        EXPECT_EQ(counted[i + 1].drawCalls - counted[i].drawCalls, 1u);
        EXPECT_EQ(counted[i + 1].triangles - counted[i].triangles, kDrawCounts[i].triangles);
        EXPECT_EQ(counted[i + 1].lines - counted[i].lines, kDrawCounts[i].lines);
    }
    Counts& beforeMulti = counted[std::size(kDrawCounts)];
    Counts& afterMulti = counted.back();
    EXPECT_EQ(afterMulti.drawCalls - beforeMulti.drawCalls, 1u);
    EXPECT_EQ(afterMulti.triangles - beforeMulti.triangles, 3u);
    ASSERT_FALSE(calls.empty());
    // Shows the counts and byte offsets as they were when recorded: 3 at 0, 4 at 12 and 5 at 24,
    // not the nines and the null written afterwards.
    EXPECT_EQ(calls.back(), "MultiDrawElements(0x0004,0x1403,3@0,4@12,5@24)");
    own.reset();
    RenderDevice::DestroySingleton();
}

}
}
