// Draw states, draws, clears and copies of a context.
#include "gl/RenderContext.h"

#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/FramebuffersUsedThisFrame.h"
#include "gl/GpuBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/IndexBuffer.h"
#include "gl/RenderDevice.h"
#include "gl/RenderStateGuards.h"
#include "gl/ShaderProgram.h"
#include "gl/VertexArray.h"
#include "gl/VertexAttributeSet.h"

#include <GL/glew.h>

#include <cstring>
#include <memory>
#include <vector>

namespace hvn {

namespace {

// The capture of a recorded draw state: a copy of the caller's state whose parts are the frame's
// snapshot blocks (borrowed, so copying the capture shares them) or, for a state recorded
// outside a frame, blocks of the process-wide pools that the capture owns.
struct DrawStateCapture {
    DrawState state;

    explicit DrawStateCapture(const DrawState& source) { state.CopyFrom(source); }
    DrawStateCapture(const DrawStateCapture& other) { state.CopyFrom(other.state); }
    DrawStateCapture& operator=(const DrawStateCapture&) = delete;
    // Runs when the command is executed, possibly well after it was recorded, so it takes the
    // validating path: objects named by the state may have been destroyed in between.
    void operator()(RenderContext& context) const { context.ValidateAndApplyDrawState(state); }
};

// Adds the primitives of one draw. The division drops the remainder: 7 vertices as GL_TRIANGLES
// add 2, and the four-vertex strip of DrawFullscreen adds 4 / 3 = 1. Modes not listed here, such
// as points, add nothing.
void CountDraw(FrameStatistics& statistics, uint32_t mode, int32_t count)
{
    if (mode == GL_TRIANGLES || mode == GL_TRIANGLE_STRIP)
        statistics.triangles += uint32_t(count / 3);
    else if (mode == GL_LINES || mode == GL_LINE_STRIP)
        statistics.lines += uint32_t(count / 2);
}

// Reads one capability flag, chosen by member pointer. Without a device the answer is false, so
// callers take the path for a missing feature. The commands below call it from their bodies, so
// the flag is read when the command runs.
bool DeviceHas(bool DeviceCapabilities::*flag)
{
    RenderDevice* device = RenderDevice::Get();
    return device && device->Caps().*flag;
}

// Frame memory for `count` values when the frame has it, else a heap copy the command owns.
template <typename T>
struct ArrayCopy {
    // Points into the frame block or into `heap`; it stays valid when the struct is copied,
    // because copies share the same heap vector.
    const T* values = nullptr;
    // Null when the values lie in frame memory.
    std::shared_ptr<std::vector<T>> heap;
};

// Copies a caller's array so that a recorded command can read it later. Three int32_t values ask
// the frame for 12 bytes; if the frame gives no block, the same values go into a shared vector
// instead.
template <typename T>
ArrayCopy<T> CopyArray(RenderContext& context, const T* values, int32_t count)
{
    ArrayCopy<T> copy;
    // The count is clamped before the conversion to size_t, since a negative one would turn into a
    // huge size.
    size_t bytes = sizeof(T) * size_t(count > 0 ? count : 0);
    FrameAllocation block = context.AllocFrameBlock(bytes);
    if (block.block) {
        // With no bytes to copy `values` may be null, and memcpy must not be given a null pointer
        // even for size 0.
        if (bytes)
            std::memcpy(block.block, values, bytes);
        copy.values = static_cast<const T*>(block.block);
        return copy;
    }
    // Shared rather than held by value, so copying the command neither duplicates the array nor
    // moves the data that `values` points to.
    copy.heap = std::make_shared<std::vector<T>>(values, values + (count > 0 ? count : 0));
    copy.values = copy.heap->data();
    return copy;
}

}

// Updates the requested state first, on the calling thread, then takes one of four routes: direct
// apply, validated apply on the owner thread, a snapshot in the recording frame, or an owned copy
// for the holding list.
void RenderContext::ApplyDrawState(DrawState& state)
{
    TargetState& target = state.MutableTargetState();
    if (state.pipeline) {
        // A missing part leaves the previously requested value in place; the same holds for the
        // two parts below.
        if (state.pipeline->blend)
            m_requested.blend = *state.pipeline->blend;
        if (state.pipeline->depthStencil)
            m_requested.depthStencil = *state.pipeline->depthStencil;
        if (state.pipeline->raster)
            m_requested.raster = *state.pipeline->raster;
    }
    // Unlike the pipeline parts, an empty list resets the request to its default, so an earlier
    // viewport does not linger. Of several viewports the first is the one requested.
    if (target.viewports.IsEmpty()) {
        m_requested.viewport = Viewport {};
    } else {
        const ViewportRect& rect = target.viewports[0];
        m_requested.viewport = Viewport {rect.x, rect.y, rect.width, rect.height, rect.minDepth, rect.maxDepth};
    }
    if (target.scissors.IsEmpty()) {
        m_requested.scissor = ScissorValue {};
    } else {
        const ScissorRect& rect = target.scissors[0];
        m_requested.scissor = ScissorValue {true, rect.x, rect.y, rect.width, rect.height};
    }
    // Clear, CopyFramebufferRegion and BlitFrameBuffer read this pointer when they are called, so
    // it has to be current before they are, even while the binding itself is still waiting in a
    // recorded command.
    m_requested.frameBuffer = target.frameBuffer;

    if (!m_deferred) {
        m_shadow.ApplyDrawState(*this, state);
    } else {
        // Must come before the layout is copied below, so that the snapshot is taken from the
        // prepared layout.
        if (state.vertexLayout)
            state.vertexLayout->PrepareVertexArray();
        if (IsOwnerThread()) {
            ValidateAndApplyDrawState(state);
        } else if (m_recordingList) {
            // The snapshot lives in the recording frame's blocks until the frame's list is reset.
            DrawState snapshot;
            if (state.vertexLayout)
                snapshot.vertexLayout = m_recordingList->LayoutPool().TakeCopy(*state.vertexLayout);
            if (state.pipeline)
                snapshot.pipeline = m_recordingList->PipelinePool().TakeCopy(*state.pipeline);
            // Copied before ConsumeClears at the end of the method, so the recorded state still
            // carries the clear requests that the caller's block then loses.
            snapshot.target = m_recordingList->TargetPool().TakeCopy(target);
            if (target.frameBuffer)
                target.frameBuffer->KeepAliveIn(*this);
            // The snapshot's blocks belong to the frame's pools, so releasing it frees nothing.
            Submit(DrawStateCapture(snapshot));
        } else {
            // Outside a frame the command waits in the holding list, which the frame's blocks
            // would not outlive: the capture owns copies from the process-wide pools.
            DrawState owned;
            if (state.vertexLayout)
                owned.vertexLayout = DrawState::LayoutPool().TakeCopy(*state.vertexLayout);
            if (state.pipeline)
                owned.pipeline = DrawState::PipelinePool().TakeCopy(*state.pipeline);
            owned.target = DrawState::TargetPool().TakeCopy(target);
            if (target.frameBuffer)
                target.frameBuffer->KeepAliveIn(*this);
            Submit(DrawStateCapture(owned));
        }
    }
    // Comes after every route has used or copied the target. A second draw with the same state
    // therefore does not clear again what the first one drew.
    target.ConsumeClears();
}

// Works as all or nothing: the state reaches the shadow only if every check passes. `usable`
// stands last in the conditions so that one failure does not cut the remaining checks short.
void RenderContext::ValidateAndApplyDrawState(const DrawState& state)
{
    // No GL call may be made here, and the draw recorded after this state must not run either;
    // BeginDraw consumes the flag.
    if (!IsLive()) {
        m_skipNextDraw = true;
        return;
    }
    bool usable = true;
    if (const VertexLayout* layout = state.vertexLayout) {
        // The name comes from the layout's own field, so the buffer object is not dereferenced. A
        // layout without an index buffer passes.
        if (layout->indexBuffer)
            usable = IsObjectLive(layout->indexBuffer) && layout->indexBufferName != 0 && usable;
        // Empty vertex buffer slots are skipped; a filled one needs a live buffer and a nonzero
        // name at the same index.
        for (size_t i = 0; i < layout->vertexBuffers.size(); ++i) {
            if (layout->vertexBuffers[i])
                usable = IsObjectLive(layout->vertexBuffers[i]) && layout->vertexBufferNames[i] != 0 && usable;
        }
        usable = IsObjectLive(layout->format) && usable;
    }
    if (const PipelineState* pipeline = state.pipeline) {
        if (pipeline->program) {
            // Liveness is tested before the program is touched, as a destroyed one must not be
            // dereferenced. WaitCompiled comes before Name(), so the name tested is the one that
            // holds after the wait.
            bool live = IsObjectLive(pipeline->program);
            if (live)
                pipeline->program->WaitCompiled();
            usable = live && pipeline->program->Name() != 0 && usable;
        }
        usable = IsObjectLive(pipeline->blend) && usable;
        usable = IsObjectLive(pipeline->raster) && usable;
        usable = IsObjectLive(pipeline->depthStencil) && usable;
        // An empty list passes, but a binding with a null texture fails the whole state, in
        // contrast to the buffer lists, where null entries are skipped.
        auto texturesUsable = [this](const auto& list) {
            bool all = true;
            for (const TextureBinding& binding : list) {
                bool live = binding.texture && IsObjectLive(binding.texture);
                all = live && binding.texture->Name() != 0 && all;
            }
            return all;
        };
        usable = texturesUsable(pipeline->textures) && usable;
        usable = texturesUsable(pipeline->reserved) && usable;
        // Both uniform buffer lists follow the same rule: an unset entry is fine, a set one must
        // be live and have a GL name.
        for (const auto* list : {&pipeline->uniformBuffers2, &pipeline->uniformBuffers}) {
            for (const UniformBufferBinding& binding : *list) {
                if (!binding.buffer)
                    continue;
                bool live = IsObjectLive(binding.buffer);
                usable = live && binding.buffer->Name() != 0 && usable;
            }
        }
    }
    // The shadow is left untouched, so the previous state stays applied; drawing with it would use
    // the wrong objects, hence the skip.
    if (!usable) {
        m_skipNextDraw = true;
        return;
    }
    m_shadow.ApplyDrawState(*this, state);
}

// Both calls follow the same thread rule, so on a recording thread they are queued in this order.
// If the state fails its check at execution, the skip request it leaves stops the strip.
void RenderContext::DrawFullscreen(DrawState& state)
{
    ApplyDrawState(state);
    DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void RenderContext::DrawArrays(uint32_t mode, int32_t first, int32_t count)
{
    Submit([mode, first, count](RenderContext& context) {
        // BeginDraw clears the skip request, so a failed check suppresses one draw and not the
        // ones after it. The counters come after this test and leave skipped draws out.
        if (!context.BeginDraw())
            return;
        context.m_gl.DrawArrays(mode, first, count);
        ++context.m_statistics.drawCalls;
        CountDraw(context.m_statistics, mode, count);
    });
}

void RenderContext::DrawIndexed(uint32_t mode, int32_t count, uint32_t firstIndex, uint32_t indexType)
{
    Submit([mode, count, firstIndex, indexType](RenderContext& context) {
        if (!context.BeginDraw())
            return;
        // The statistics are handed to the shadow together with the draw, so nothing is counted
        // here.
        context.m_shadow.DrawElements(mode, count, firstIndex, indexType, context.m_statistics);
    });
}

// Handles both sides of the recording. Off the owner thread it copies the arrays and records a
// command that calls this same method; on the render thread RunsImmediately() is true, so that
// second call takes the branch that draws.
void RenderContext::MultiDrawArrays(int32_t drawCount, const int32_t* firsts, const int32_t* counts)
{
    // Returns before BeginDraw, so a pending skip request stays in force for the next real draw.
    if (drawCount <= 0)
        return;
    if (RunsImmediately()) {
        if (!BeginDraw())
            return;
        m_gl.MultiDrawArrays(GL_TRIANGLES, firsts, counts, drawCount);
        ++m_statistics.drawCalls;
        // Each range is divided on its own. Counts of 6 and 9 give one draw call and 2 + 3 = 5
        // triangles, while 4 and 5 give 1 + 1 = 2, not 9 / 3.
        for (int32_t i = 0; i < drawCount; ++i)
            CountDraw(m_statistics, GL_TRIANGLES, counts[i]);
        return;
    }
    // The caller may free or reuse its arrays as soon as this method returns, before the command
    // has run.
    ArrayCopy<int32_t> firstCopy = CopyArray(*this, firsts, drawCount);
    ArrayCopy<int32_t> countCopy = CopyArray(*this, counts, drawCount);
    // Captures the whole ArrayCopy, not just the pointer, so that a heap copy lives as long as the
    // command.
    Submit([drawCount, firstCopy, countCopy](RenderContext& context) {
        context.MultiDrawArrays(drawCount, firstCopy.values, countCopy.values);
    });
}

// Uses the same two-pass scheme as MultiDrawArrays: record with copies, then draw when the command
// calls back in on the render thread.
void RenderContext::MultiDrawElements(int32_t drawCount, const int32_t* counts, const void* const* offsets,
                                      uint32_t indexType)
{
    if (drawCount <= 0)
        return;
    if (RunsImmediately()) {
        if (!BeginDraw())
            return;
        m_gl.MultiDrawElements(GL_TRIANGLES, counts, indexType, offsets, drawCount);
        ++m_statistics.drawCalls;
        for (int32_t i = 0; i < drawCount; ++i)
            CountDraw(m_statistics, GL_TRIANGLES, counts[i]);
        return;
    }
    ArrayCopy<int32_t> countCopy = CopyArray(*this, counts, drawCount);
    // Copies the pointer values themselves, which GL takes as byte offsets while an element buffer
    // is bound; nothing they point at is read.
    ArrayCopy<const void*> offsetCopy = CopyArray(*this, offsets, drawCount);
    Submit([drawCount, countCopy, offsetCopy, indexType](RenderContext& context) {
        context.MultiDrawElements(drawCount, countCopy.values, offsetCopy.values, indexType);
    });
}

void RenderContext::BindDefaultVertexArray()
{
    Submit([](RenderContext& context) {
        // Tested when the command runs, because the default vertex array's name belongs to the
        // shadow. Without the capability or the name the current binding stays as it is.
        if (DeviceHas(&DeviceCapabilities::vertexArrayObjects) && context.m_shadow.defaultVertexArray.name != 0)
            VertexArray::Bind(context);
    });
}

void RenderContext::Clear(float red, float green, float blue, float alpha)
{
    // The command clears whatever is bound when it runs and carries no framebuffer pointer, so the
    // requested framebuffer is kept alive separately.
    if (m_requested.frameBuffer)
        m_requested.frameBuffer->KeepAliveIn(*this);
    Submit([red, green, blue, alpha](RenderContext& context) {
        context.m_gl.ClearColor(red, green, blue, alpha);
        context.m_gl.Clear(GL_COLOR_BUFFER_BIT);
    });
}

void RenderContext::ClearColour(FrameBuffer* target, float red, float green, float blue, float alpha)
{
    if (target)
        target->KeepAliveIn(*this);
    Submit([target, red, green, blue, alpha](RenderContext& context) {
        // Leaves before binding: going on to clear would wipe whichever framebuffer happened to be
        // bound. A null target is valid and means the default framebuffer.
        if (target && !context.IsObjectLive(target))
            return;
        context.BindFrameBuffer(target);
        context.m_gl.ClearColor(red, green, blue, alpha);
        context.m_gl.Clear(GL_COLOR_BUFFER_BIT);
    });
}

void RenderContext::ClearDepthStencil(FrameBuffer* target, uint32_t stencil, uint32_t flags, float depth)
{
    if (target)
        target->KeepAliveIn(*this);
    Submit([target, stencil, flags, depth](RenderContext& context) {
        // The same guard as in ClearColour, needed because the clear acts on the current binding.
        if (target && !context.IsObjectLive(target))
            return;
        context.BindFrameBuffer(target);
        // The flags are passed on as they are; 6, for example, asks for depth (2) and stencil (4)
        // together.
        context.m_shadow.ClearDepthStencilBuffers(stencil, flags, depth,
                                                  DeviceHas(&DeviceCapabilities::floatDepthClear));
    });
}

void RenderContext::ClearBoundDepthStencil(uint32_t stencil, uint32_t flags, float depth)
{
    // As in Clear, the command names no framebuffer, so the one it is expected to hit is held
    // here.
    if (m_requested.frameBuffer)
        m_requested.frameBuffer->KeepAliveIn(*this);
    Submit([stencil, flags, depth](RenderContext& context) {
        context.m_shadow.ClearDepthStencilBuffers(stencil, flags, depth,
                                                  DeviceHas(&DeviceCapabilities::floatDepthClear));
    });
}

namespace {

// Whether the framebuffer a copy or blit was recorded against is still the one bound, with its
// attachments alive. Owner thread.
bool SourceStillBound(RenderContext& context, FrameBuffer* recorded)
{
    // The shadow tracks both the framebuffer object and the GL name, and both must match what was
    // recorded.
    GlStateShadow& shadow = context.Shadow();
    // A null record stands for the default framebuffer, which counts as bound when the shadow has
    // no current object.
    if (!recorded)
        return shadow.currentFrameBuffer == nullptr;
    // The liveness test has to come first, since the later conditions dereference `recorded`.
    if (!context.IsObjectLive(recorded) || recorded->Name() == 0 || shadow.currentFrameBuffer != recorded ||
        shadow.boundFrameBuffer != recorded->Name())
        return false;
    // Of the colour attachments the first is checked; a framebuffer without any passes on to the
    // depth check.
    const FrameBuffer::TextureList& colours = recorded->GetColourTextures();
    if (!colours.IsEmpty() && !context.IsObjectLive(colours[0]))
        return false;
    return context.IsObjectLive(recorded->GetDepthTexture());
}

}

void RenderContext::CopyFramebufferToTexture(GpuTexture* texture, int32_t x, int32_t y, int32_t sourceX,
                                             int32_t width, int32_t height, int32_t target)
{
    CopyFramebufferRegion(texture, x, y, sourceX, 0, width, height, target);
}

void RenderContext::CopyFramebufferRegionToTexture(GpuTexture* texture, int32_t x, int32_t y, int32_t sourceX,
                                                   int32_t sourceY, int32_t width, int32_t height)
{
    CopyFramebufferRegion(texture, x, y, sourceX, sourceY, width, height, -1);
}

void RenderContext::CopyFramebufferRegion(GpuTexture* texture, int32_t x, int32_t y, int32_t sourceX, int32_t sourceY,
                                          int32_t width, int32_t height, int32_t target)
{
    // Taken at call time on the recording thread. When the command runs, m_requested may already
    // name the framebuffer of a later draw, so the command compares this pointer with the shadow
    // instead.
    FrameBuffer* source = m_requested.frameBuffer;
    if (source)
        source->KeepAliveIn(*this);
    Submit([texture, source, x, y, sourceX, sourceY, width, height, target](RenderContext& context) {
        if (!texture)
            return;
        // On a deferred context a lost texture also cancels the next draw, which could otherwise
        // sample pixels that were not copied. Liveness is tested before Name() dereferences the
        // texture.
        if (context.m_deferred && (!context.IsObjectLive(texture) || texture->Name() == 0)) {
            context.m_skipNextDraw = true;
            return;
        }
        // Here the copy is dropped without a skip request, so the next draw still runs.
        if (!source || !SourceStillBound(context, source) || texture->Name() == 0)
            return;
        const FrameBuffer::TextureList& colours = source->GetColourTextures();
        // Null for a framebuffer that has no colour attachment.
        const GpuTexture* colourSource = colours.IsEmpty() ? nullptr : colours[0];
        context.m_shadow.CopyFramebufferToTexture(colourSource, DeviceHas(&DeviceCapabilities::copyImage), *texture,
                                                  0, x, y, sourceX, sourceY, width, height, target);
    });
}

void RenderContext::BlitFrameBuffer(FrameBuffer* destination, uint32_t mask)
{
    FrameBuffer* source = m_requested.frameBuffer;
    if (source)
        source->KeepAliveIn(*this);
    if (destination)
        destination->KeepAliveIn(*this);
    Submit([source, destination, mask](RenderContext& context) {
        // Unlike the texture copy, a null source is accepted here, so the default framebuffer can
        // be blitted from while it is bound.
        if (!SourceStillBound(context, source))
            return;
        if (destination && (!context.IsObjectLive(destination) || destination->Name() == 0))
            return;
        // The default framebuffer takes its size from the context. Whole surface maps to whole
        // surface, so a 1920 x 1080 source scales down to fill a 960 x 540 destination.
        int32_t sourceWidth = source ? int32_t(source->Width()) : context.Width();
        int32_t sourceHeight = source ? int32_t(source->Height()) : context.Height();
        int32_t width = destination ? int32_t(destination->Width()) : context.Width();
        int32_t height = destination ? int32_t(destination->Height()) : context.Height();
        uint32_t destinationName = destination ? destination->Name() : 0;
        const GlFunctions& gl = context.m_gl;
        // Changes the draw binding alone, so the source stays bound for reading. The call bypasses
        // the shadow, which is why the shadow's name is bound again after the blit.
        gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, destinationName);
        // GL accepts only GL_NEAREST when the mask includes depth or stencil, so this filter works
        // for every mask.
        gl.BlitFramebuffer(0, 0, sourceWidth, sourceHeight, 0, 0, width, height, mask, GL_NEAREST);
        gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, context.m_shadow.boundFrameBuffer);
        // BindFrameBuffer would normally do this registration, but the direct bind above went
        // around it; without it the destination would miss the invalidation at the end of the
        // frame.
        if (destination && !destination->IsPersistent())
            FramebuffersUsedThisFrame::Instance().Insert(destination);
    });
}

void RenderContext::CopyFrameBuffer(FrameBuffer* destination, uint32_t mask)
{
    if (destination)
        destination->KeepAliveIn(*this);
    // No source is captured: the shadow copies from the framebuffer bound when the command runs,
    // so the order relative to recorded bindings matters.
    Submit([destination, mask](RenderContext& context) {
        if (destination) {
            if (!context.IsObjectLive(destination) || destination->Name() == 0)
                return;
            const FrameBuffer::TextureList& colours = destination->GetColourTextures();
            // The framebuffer can outlive its textures, so its first colour and its depth
            // attachment are checked as well.
            if ((!colours.IsEmpty() && !context.IsObjectLive(colours[0]))
                || !context.IsObjectLive(destination->GetDepthTexture()))
                return;
        }
        context.m_shadow.CopyFrameBuffer(context, destination, mask);
    });
}

// Remembers the requested framebuffer, not the GL binding, which may lag behind on a recording
// thread. The context is held by reference and must outlive the guard.
FrameBufferGuard::FrameBufferGuard(RenderContext& context)
    : m_context(context)
    , m_frameBuffer(context.Requested().frameBuffer)
{
}

FrameBufferGuard::~FrameBufferGuard()
{
    // Goes through SetFrameBuffer, so the restore is recorded after the commands issued in the
    // guard's scope, or done at once where GL may be issued. Nested guards unwind in reverse
    // order.
    m_context.SetFrameBuffer(m_frameBuffer);
}

}
