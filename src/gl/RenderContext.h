#pragma once

#include "gl/CapabilityProbe.h"
#include "gl/CommandList.h"
#include "gl/CommandPayload.h"
#include "gl/FrameStatistics.h"
#include "gl/GlFunctions.h"
#include "gl/GlStateShadow.h"
#include "gl/GpuResource.h"
#include "gl/RenderContextDesc.h"
#include "gl/RequestedState.h"
#include "core/FrameStats.h"
#include "core/SharedPtr.h"
#include "core/Thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hvn {

class CopyProgramSet;
class FrameBuffer;
class FramePipeline;
class GpuTexture;
struct DrawState;
class FramePipelineLink;
class Texture2D;
class RenderDevice;
class ShaderProgram;
class SharedControlBlock;
struct EglObjects;

// One EGL/GL context with its owner thread. An operation issues its GL calls at once when the
// context is not deferred or the caller is the owner thread; a deferred context's work from
// other threads is recorded for its render thread. Unless a method says otherwise it runs on the
// owner thread (for a direct context: the thread that created it).
class RenderContext final : public GpuResource {
public:
    using Callable = std::function<void(RenderContext&)>;

    // Creates a direct context on the calling thread, which becomes its owner, and records it in
    // the thread's current-context slot. A deferred context (`desc.deferred`) instead gets a
    // frame pipeline and its render thread, "Deferred Render", which creates the EGL context and
    // owns it; the calling thread records frames for it. A process-wide `RenderDevice` must
    // exist. On failure answers null and a readable reason in `failure`; nothing is printed.
    [[nodiscard]] static std::unique_ptr<RenderContext> Create(const RenderContextDesc& desc, std::string& failure);
    // Creates the EGL context of a deferred context on the calling thread: the frame pipeline's
    // render thread, which becomes the owner.
    [[nodiscard]] static std::unique_ptr<RenderContext> CreateOnRenderThread(const RenderContextDesc& desc,
                                                                             std::string& failure);
    ~RenderContext() override;

    // Stopping a deferred context (its release, or its destruction, at exit too) waits at most
    // RenderThreadStopLimit() for the render thread. A thread still running then is caught in a
    // call that never returns; the process cannot release the context under it, so the handler
    // is called (it says why, once, and ends the process) and the process ends with code 1
    // should it return. Any thread; the handler runs on the stopping thread.
    using StuckRenderThreadHandler = void (*)();
    static void SetStuckRenderThreadHandler(StuckRenderThreadHandler handler);
    [[nodiscard]] static std::chrono::milliseconds RenderThreadStopLimit();

    [[nodiscard]] bool IsLive() const { return m_noLiveContext.load(std::memory_order_acquire) == 0; }
    [[nodiscard]] bool IsDeferred() const { return m_deferred; }
    [[nodiscard]] bool IsOffscreen() const { return m_offscreen; }
    [[nodiscard]] bool HasWindowSurface() const;
    [[nodiscard]] uint64_t OwnerThread() const { return m_ownerThread.load(std::memory_order_acquire); }
    [[nodiscard]] bool IsOwnerThread() const;
    // The thread rule: true when GL work may be issued at once on the calling thread.
    [[nodiscard]] bool RunsImmediately() const { return !m_deferred || IsOwnerThread(); }
    [[nodiscard]] uint64_t Generation() const { return m_generation.load(std::memory_order_acquire); }
    [[nodiscard]] int32_t Width() const { return m_width; }
    [[nodiscard]] int32_t Height() const { return m_height; }
    [[nodiscard]] GlVersion ContextGlVersion() const { return m_glVersion; }
    [[nodiscard]] int32_t ImmediateDepth() const { return m_immediateDepth; }
    // Opens a section of GL work issued at once: answers true (and counts the section) when the
    // caller may issue GL on this context, false on a deferred context off its owner thread.
    [[nodiscard]] bool EnterImmediate()
    {
        if (!RunsImmediately())
            return false;
        ++m_immediateDepth;
        return true;
    }
    // Closes a section that EnterImmediate opened.
    void LeaveImmediate()
    {
        if (RunsImmediately())
            --m_immediateDepth;
    }
    [[nodiscard]] bool FrameBegun() const { return m_frameBegun; }
    [[nodiscard]] bool FrameOpen() const { return m_frameOpen; }
    [[nodiscard]] bool SkipNextDraw() const { return m_skipNextDraw; }
    [[nodiscard]] const FrameStatistics& Statistics() const { return m_statistics; }
    FrameStatistics& Statistics() { return m_statistics; }
    GlStateShadow& Shadow() { return m_shadow; }
    [[nodiscard]] const GlFunctions& Gl() const { return m_gl; }
    // Replaces the context's GL and EGL function table, for instance with one that injects
    // faults. Owner thread, between commands.
    void ReplaceGlFunctions(const GlFunctions& functions) { m_gl = functions; }
    // The render thread's frame timing: start, interval, idle and render time of the frames it
    // executed, in a window of 15 samples. Render thread (or any thread while it is parked).
    [[nodiscard]] const FrameStats& FrameTiming() const { return m_frameTiming; }
    // One executed frame as the render thread timed it, in nanoseconds: the time since the
    // previous frame started, the frame's own execution and the wait before it.
    struct FrameTimingSample {
        uint64_t interval = 0;
        uint64_t render = 0;
        uint64_t idle = 0;
    };
    // At most this many samples wait for a reader; older ones are dropped first.
    static constexpr size_t kPublishedTimingSamples = 64;
    // Moves the samples the render thread published since the last call to the end of `out`,
    // oldest first, and answers how many. This is how other threads follow the render thread's
    // frame rate: they keep their own statistics and never read FrameTiming. Any thread.
    size_t TakeFrameTimingSamples(std::vector<FrameTimingSample>& out);

    // Re-creates the EGL objects from the stored descriptor fields after a device reset; the
    // owner thread and the probe results are kept. Nothing is undone on failure.
    [[nodiscard]] bool RecreateEglContext();

    // The creation parameters the context holds now, as a reset re-creates it with them. Any
    // thread while the context is not being reset.
    [[nodiscard]] RenderContextDesc Desc() const;
    // Device reset and release, owner thread unless said otherwise. StoreResetDesc takes the
    // parameters the context is re-created with and marks it not live. LoseEglContext gives up
    // the context's own objects and tears its EGL objects down; it is safe on a context whose
    // EGL objects are gone already. RecreateAfterReset re-creates them and forgets the objects
    // destroyed before the reset (their records were dropped with the frames that used them).
    void StoreResetDesc(const RenderContextDesc& desc);
    void LoseEglContext();
    [[nodiscard]] bool RecreateAfterReset();
    // Main thread: a deferred context parks its render thread between frames and continues on
    // a fresh frame pipeline; the frame being recorded and everything recorded for it are
    // dropped. Answers false when the context has no pipeline or the caller is its owner.
    bool DropFramePipeline();
    // Main thread: ends a deferred context's render thread, which releases the context's own
    // objects and tears its EGL objects down; the context is direct (and not live) afterwards.
    void StopRenderThreadForRelease();
    // The context's own objects (default texture, default vertex array), through the owner.
    void ReleaseGLObjects() override;
    // Phase 0 releases the context's own objects; phase 1 makes them again, clears and presents
    // the default framebuffer twice and applies the default state. Through the owner thread.
    void OnDeviceReset(int32_t phase) override;

    // Frame protocol, called on the recording thread: BeginFrame, record, EndFrame, Present.
    // BeginFrame answers whether the context has a live GL context. On a deferred context off
    // its owner thread BeginFrame opens the pipeline's recording slot, EndFrame closes it (with
    // `frameDone` as its last command) and hands it to the render thread, which executes it and
    // presents it.
    [[nodiscard]] bool BeginFrame();
    void EndFrame(const Callable& frameDone);
    // Swaps the window's buffers. A failed swap is reported to the device's swap-failure handler.
    // A deferred context's frames are presented by the render thread after execution; off the
    // owner thread this records a swap only while a frame is open.
    void Present();
    // Off the owner thread of a deferred context: the frame being recorded is executed but not
    // presented. Elsewhere nothing, since a frame is presented only by Present.
    void SkipPresentOfFrame();

    // Runs the operation at once when the caller may issue GL on this context, else appends it
    // to the frame being recorded (or, outside a frame, to the holding list that the next frame
    // takes over). Recording thread.
    void Submit(CommandPayload& payload);
    template <typename Operation>
    void Submit(Operation&& operation)
    {
        CommandPayload payload(std::forward<Operation>(operation));
        Submit(payload);
    }
    // Appends a record of the payload to the recording frame, or to the holding list.
    void Enqueue(const CommandPayload& payload);
    // Submit for any thread: the recording thread (the one that began the last recorded frame)
    // and a thread that may issue GL at once submit as usual; any other thread's command waits
    // under a lock and joins the frame that the recording thread closes or opens next, so
    // workers never touch the list being recorded.
    void SubmitFromAnyThread(CommandPayload& payload);
    // Marks an address as held by the frame being recorded: while that frame executes, the
    // object counts as live even when it was destroyed meanwhile. Only off the owner thread of a
    // recording main context, while a frame is being recorded; otherwise nothing. Recording
    // thread.
    void HoldObject(const void* object);
    // A block that lives until the recording frame has executed; an empty record (null block)
    // when no frame is being recorded on this thread, so the caller uses memory of its own.
    [[nodiscard]] FrameAllocation AllocFrameBlock(size_t size);
    // Keeps a shared object alive until the recorded frame that uses it has executed
    // (AfterExecution) or until the frame's list is next reset (AtReset). Each object is held
    // once per frame; outside a frame the reference waits in the holding list for the next one.
    // Does nothing on the owner thread, where work runs at once. Recording thread.
    void HoldReference(SharedControlBlock* owner, const void* object, KeepAliveRelease release);
    // Keeps a shared object alive until the frame being recorded has executed.
    template <typename T>
    void KeepAlive(const SharedPtr<T>& object)
    {
        if (object)
            HoldReference(object.Block(), object.Get(), KeepAliveRelease::AfterExecution);
    }
    // The same for an object that keeps a weak reference to itself: an object that is already
    // dying (no strong reference left) is not held. Recording thread.
    template <typename T>
    void KeepAliveSelf(const WeakSelf<T>& object)
    {
        if (RunsImmediately())
            return;
        KeepAlive(object.SharedFromThis());
    }
    // Pushes one empty frame through the pipeline and waits until the render thread has run it,
    // leaving the render thread parked between frames. Main thread.
    void FlushFrames();
    // Device reset: replaces the frame pipeline with a fresh one (the old one's records and
    // references are dropped) while the render thread is parked in a task; the render thread
    // then acquires from the new pipeline. Answers false when the context has no pipeline or the
    // caller is its owner thread. Main thread, outside a frame.
    bool RebuildFramePipeline();
    [[nodiscard]] FramePipeline* Pipeline() const { return m_framePipeline.get(); }
    // Render thread: the frame being executed, or null between frames.
    [[nodiscard]] CommandList* ExecutingList() const { return m_executingList; }
    // Reads the window's drawable size (unless forced) and, when it changed or when forced,
    // tells every live resource of the device the context's size. Main thread.
    void HandleWindowResize(bool force);
    // Swap-interval mode 1.
    void EnableVsync();
    // Every call reaches EGL (no comparison); off the owner thread of a deferred context it is
    // recorded for the render thread. Ignored without swap control.
    void SetSwapInterval(int32_t mode);
    // The swap interval the context was made with.
    [[nodiscard]] int32_t InitialSwapInterval() const { return m_swapIntervalMode; }

    // Render-state setters. Each writes the requested state on the calling thread, then applies
    // the value at once (owner thread, or a direct context) or records a command that applies it
    // on the render thread. Redundant GL calls are filtered when the value is applied, by the
    // context's state shadow, not when it is set. Recording thread.
    void SetBlendState(const BlendState& state);
    void SetRasterState(const RasterState& state);
    void SetDepthStencilState(const DepthStencilState& state);
    void SetScissor(bool enable, int32_t x, int32_t y, int32_t width, int32_t height);
    void SetViewport(const Viewport& viewport);
    [[nodiscard]] const RequestedState& Requested() const { return m_requested; }

    // Makes the program current (null: none, always issued). Off the owner thread of a deferred
    // context the call is recorded; a program destroyed before it runs makes the next draw skip.
    void UseProgram(ShaderProgram* program);

    // Drawing. Each operation acts at once where the caller may issue GL on this context and is
    // recorded for the render thread otherwise; recorded bodies check that the objects they use
    // still exist. Recording thread.
    //
    // Makes the draw state current: the requested state follows it at once; a direct context
    // applies it unchecked, a deferred context's owner thread validates and applies it, other
    // threads copy it into the recording frame's blocks and record its application. The clear
    // requests of the caller's target block are consumed either way.
    void ApplyDrawState(DrawState& state);
    // Applies the draw state when every object it names still exists and has a GL name (and the
    // context is live); otherwise applies nothing and skips the next draw. Owner thread.
    void ValidateAndApplyDrawState(const DrawState& state);
    // ApplyDrawState, then a four-vertex triangle strip from the bound vertex input.
    void DrawFullscreen(DrawState& state);
    // The draws: each counts one draw call, count / 3 triangles for triangle lists and strips
    // and count / 2 lines for line lists and strips; a draw after a failed check draws and
    // counts nothing.
    void DrawArrays(uint32_t mode, int32_t first, int32_t count);
    // `indexType` 0xFFFFFFFF: no element buffer.
    void DrawIndexed(uint32_t mode, int32_t count, uint32_t firstIndex, uint32_t indexType);
    // Triangle lists; the arrays are copied when the draw is recorded.
    void MultiDrawArrays(int32_t drawCount, const int32_t* firsts, const int32_t* counts);
    void MultiDrawElements(int32_t drawCount, const int32_t* counts, const void* const* offsets, uint32_t indexType);
    void BindDefaultVertexArray();
    // Clears the bound colour buffer.
    void Clear(float red, float green, float blue, float alpha);
    // Binds `target` (null: the default framebuffer), then clears its colour.
    void ClearColour(FrameBuffer* target, float red, float green, float blue, float alpha);
    // Binds `target`, then clears depth (flag 2) and stencil (flag 4) as asked; flags 0 still
    // issue glClear(0).
    void ClearDepthStencil(FrameBuffer* target, uint32_t stencil, uint32_t flags, float depth);
    void ClearBoundDepthStencil(uint32_t stencil, uint32_t flags, float depth);
    // Copies width x height pixels from (sourceX, 0) of the bound framebuffer object into level
    // 0 of the texture at (x, y); nothing is copied from the default framebuffer, nor when the
    // framebuffer set when this was called is no longer the bound one. A texture destroyed
    // before the copy runs also skips the next draw. `target` -1: the texture's own.
    void CopyFramebufferToTexture(GpuTexture* texture, int32_t x, int32_t y, int32_t sourceX, int32_t width,
                                  int32_t height, int32_t target = -1);
    // The same from (sourceX, sourceY) of the bound framebuffer object, into the texture's own
    // target.
    void CopyFramebufferRegionToTexture(GpuTexture* texture, int32_t x, int32_t y, int32_t sourceX, int32_t sourceY,
                                        int32_t width, int32_t height);
    // Copies the bound framebuffer into `destination` (null: the default one) for the buffers
    // in `mask`, under the same source check as the copy.
    void BlitFrameBuffer(FrameBuffer* destination, uint32_t mask);
    // Copies the colour and/or depth of the bound framebuffer into `destination` (null: the
    // default one) by image copy, blit or copy program, whichever the surfaces allow (see
    // GlStateShadow::CopyFrameBuffer); skipped when the destination is gone by then.
    void CopyFrameBuffer(FrameBuffer* destination, uint32_t mask);
    // The context's copy programs, built on first use with this context current; null when the
    // quad or a program the device should run could not be made. Owner thread.
    [[nodiscard]] CopyProgramSet* CopyPrograms();
    // Keeps a shared object alive until the command recorded now has run and its frame is done.
    template <typename T>
    void RetainUntilExecuted(const SharedPtr<T>& object)
    {
        Submit([object](RenderContext&) { (void)object; });
    }

    // Per-frame state reset with the statistics; answers whether the context is live.
    [[nodiscard]] bool ResetFrameState();
    void ApplyDefaultState(bool full);
    // Binds the context's default framebuffer through the shadow.
    void BindDefaultFrameBuffer();
    // Binds a framebuffer for drawing (null: the default one) through the shadow; a framebuffer
    // whose contents are not persistent joins the set of framebuffers used this frame, which is
    // invalidated at the frame's end. Owner thread.
    void BindFrameBuffer(FrameBuffer* frameBuffer);
    // BindFrameBuffer from the recording thread: at once where the caller may issue GL, else
    // recorded (with the framebuffer kept alive for the frame).
    void SetFrameBuffer(FrameBuffer* frameBuffer);
    // The 1 x 1 magenta texture bound on unit 0 when nothing else is; null before the context's
    // objects exist.
    [[nodiscard]] Texture2D* DefaultTexture() const { return m_defaultTexture.get(); }
    void InvalidateFrameFramebuffers();
    // Clears both buffers of a fresh window to black.
    void ClearInitialBuffers();

    // Runs the callable with this context on its owner thread and waits until it has run. On the
    // owner thread (or for a direct context) it runs at once, nested calls included. With fences
    // the owner waits for the caller's GL work and the caller for the owner's. A deferred
    // context without a frame pipeline does not run the callable, nor does one whose render
    // thread has ended (a task handed over while it ends still runs). Answers whether the
    // callable ran. Any thread.
    bool RunAndWait(const Callable& callable, bool withFences);
    // Render thread: runs the task a caller of RunAndWait left, if any.
    void RunPendingTask();
    // Whether a caller of RunAndWait left a task that has not started yet. Any thread.
    [[nodiscard]] bool HasPendingTask() const { return m_pendingTask.load(std::memory_order_acquire) != nullptr; }
    // Connects a deferred context to the frame pipeline that owns its render thread.
    void AttachFramePipeline(FramePipelineLink* pipeline) { m_pipeline.store(pipeline, std::memory_order_release); }

    // Objects destroyed off the owner thread stay known as gone for three frames, so that commands
    // recorded before their destruction skip them. Any thread.
    void MarkObjectDestroyed(const void* object);
    // An object created at an address that was marked destroyed is live again at once.
    void ForgetDestroyed(const void* object);
    // Owner thread: false for a marked address, unless the executing frame holds the object.
    // On a deferred context the first check takes the destroyed-object lock and keeps it until
    // the next draw or the end of the frame, so that no object can be marked destroyed between
    // a draw's checks and the draw itself.
    [[nodiscard]] bool IsObjectLive(const void* object);
    // A check whose failure must also suppress the draw that follows (a program binding, the
    // texture of a copy): when the object is gone the next draw is skipped. Owner thread.
    [[nodiscard]] bool IsObjectLiveForDraw(const void* object);
    // Every draw command calls this before its GL draw and issues it only on true: false when a
    // failed check asked to skip this draw. Either way the skip request is cleared and the
    // destroyed-object lock is given back. Owner thread.
    [[nodiscard]] bool BeginDraw();
    // Owner thread, once per frame.
    void AgeDestroyedObjects();

private:
    RenderContext();

    [[nodiscard]] bool CreateEglContext(const RenderContextDesc& desc, std::string& failure);
    [[nodiscard]] bool CreateEglObjects(std::string& failure);
    void TearDownEgl();
    void ProbeDevice(RenderDevice& device);
    void ApplySwapInterval(int32_t mode);
    [[nodiscard]] bool SwapBuffers();
    void CopyDescriptor(const RenderContextDesc& desc);

    // Swaps in a fresh frame pipeline while the render thread waits in a task.
    void ParkAndReplacePipeline();
    [[nodiscard]] bool StartRenderThread(const RenderContextDesc& desc, std::string& failure);
    void StopRenderThread();
    void RunRenderThread(const RenderContextDesc& desc);
    void ExecuteFrame(CommandList& list);
    void CopyFramebufferRegion(GpuTexture* texture, int32_t x, int32_t y, int32_t sourceX, int32_t sourceY,
                               int32_t width, int32_t height, int32_t target);
    // Render thread: gives the destroyed-object lock back when the render thread holds it.
    void ReleaseDestroyedLock();
    void TakeDestroyedLock();
    void StartFrameTiming();
    void EndFrameTiming();
    void CloseFrame(const Callable& finalOperation);
    // Moves the commands other threads submitted into the list being recorded.
    void DrainForeignCommands();
    // The context's own GL objects: the default texture, made once the context is current.
    void CreateDefaultObjects();
    void ReleaseBuiltinObjects();
    // Binds the default texture on unit 0 unless the shadow has it there.
    void BindDefaultTexture();
    [[nodiscard]] bool BeginRecordedFrame();

    struct SyncTask;
    struct DestroyedObject {
        const void* object;
        int8_t framesLeft;
    };

    bool m_frameOpen = false;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_swapIntervalMode = 0;
    bool m_mipmapHint = false;
    bool m_offscreen = false;
    bool m_deferred = false;
    std::shared_ptr<void> m_sharedOwner;
    RenderWindow* m_window = nullptr;
    GlFunctions m_gl;
    GlStateShadow m_shadow;
    std::atomic<int32_t> m_noLiveContext {1};
    FrameStatistics m_statistics;
    std::atomic<uint64_t> m_ownerThread {0};
    std::atomic<uint64_t> m_generation {1};
    int32_t m_immediateDepth = 0;
    GlVersion m_glVersion;
    std::unique_ptr<EglObjects> m_egl;
    std::atomic<FramePipelineLink*> m_pipeline {nullptr};
    std::atomic<SyncTask*> m_pendingTask {nullptr};
    // Callers of RunAndWait from several threads take turns; a stop frees the pipeline under it.
    static std::mutex& CallerMutex();
    std::mutex m_taskMutex;
    std::condition_variable m_taskDone;
    // Set (under m_taskMutex) once the render thread takes no more tasks.
    bool m_tasksClosed = false;
    mutable std::mutex m_destroyedMutex;
    std::vector<DestroyedObject> m_destroyed;
    uint32_t m_framesWithDestroyed = 0;
    // Render thread only: whether it holds m_destroyedMutex across commands.
    bool m_destroyedLockHeld = false;
    FrameStats m_frameTiming;
    // Written by the render thread after each timed frame, taken by readers; only under the lock.
    std::mutex m_publishedTimingMutex;
    std::vector<FrameTimingSample> m_publishedTiming;
    bool m_frameBegun = false;
    bool m_skipNextDraw = false;

    // Deferred contexts: the pipeline, its render thread and the hand-over state.
    std::unique_ptr<FramePipeline> m_framePipeline;
    std::thread m_renderThread;
    std::atomic<bool> m_running {true};
    // Render thread only: set by every frame's first command, cleared by FlushFrames' frame.
    bool m_swapAfterFrame = true;
    ManualEvent m_started;
    bool m_createResult = false;
    std::string m_createFailure;
    ManualEvent m_threadFinished;
    ManualEvent m_teardownAllowed;
    // Recording thread only.
    RequestedState m_requested;
    CommandList* m_recordingList = nullptr;
    CommandVector m_holdingCommands;
    std::vector<KeepAliveEntry> m_holdingKeepAlive;
    // Render thread only.
    CommandList* m_executingList = nullptr;
    // Commands from threads other than the recording thread, and that thread's id.
    std::atomic<uint64_t> m_recordingThread {0};
    std::mutex m_foreignMutex;
    std::vector<CommandPayload> m_foreignCommands;
    std::unique_ptr<Texture2D> m_defaultTexture;
    std::unique_ptr<CopyProgramSet> m_copyPrograms;
};

}
