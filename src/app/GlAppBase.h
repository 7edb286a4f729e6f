#pragma once

#include "app/AppBase.h"
#include "app/AppWindow.h"
#include "core/FrameStats.h"

#include <memory>

namespace hvn {

class RenderDevice;

// The application with a window and a renderer: the renderer start opens the window and the
// main render context, a frame runs the fixed ticks and, in normal mode, draws and presents.
//
// Main thread only.
class GlAppBase : public AppBase {
public:
    // The pacing mark and the frame marks start at the time of construction.
    GlAppBase();
    [[nodiscard]] bool Init(const StartOptions& options) override
    {
        ApplyStartOptions(options);
        return StartRenderer();
    }
    void ApplyStartOptions(const StartOptions& options) override { m_startOptions = options; }
    ~GlAppBase() override;
    void Shutdown() override { ShutdownRenderer(); }
    void Frame(float dt) override;
    // Opens the window (hidden unless the settings say otherwise) and the main render context
    // through the render device. Answers false, with a message on standard error, only when no
    // render context can be made at all.
    bool CreateWindowAndContext() override;
    // Releases the window object and the application's share of the native window; the SDL
    // window goes with the last share.
    void DestroyWindow() override;
    [[nodiscard]] AppWindow* GetWindow() const { return m_window.get(); }
    // The size of what frames are drawn into: the SDL window's, or, when no SDL window could be
    // opened (a video driver without native windows, such as SDL's offscreen one), the main
    // render context's pbuffer, which has the size the window was asked for. 0 x 0 while
    // neither exists.
    void DrawSurfaceSize(int32_t& width, int32_t& height) const;
    // Whether frames are drawn without a window: the video driver gives no native windows and
    // the live main render context draws into its own surface. Such a run (headless tests and
    // captures) draws every frame as a windowed one does; nothing is presented.
    [[nodiscard]] bool DrawsHeadless() const;
    // Takes ownership of the window object; the previous one, if any, is destroyed after the
    // new one is in place.
    void SetWindow(std::unique_ptr<AppWindow> window);
    // The native window the render contexts were set up with; null before that or after
    // DestroyWindow.
    [[nodiscard]] const std::shared_ptr<NativeWindow>& GetNativeWindow() const { return m_nativeWindow; }

    [[nodiscard]] virtual bool IsInTick() const { return m_inTick; }
    // Whether the tick running now is the last of the ticks its frame runs (also outside frames).
    [[nodiscard]] bool LastTickOfFrame() const { return m_lastTickOfFrame; }
    // Tick-only mode runs the fixed ticks and draws nothing; it ends when the first root
    // interface has loaded.
    [[nodiscard]] bool IsTickOnly() const { return m_tickOnly; }
    void SetTickOnly(bool tickOnly) { m_tickOnly = tickOnly; }
    // Frame-rate caps in frames per second; 0 means uncapped.
    void SetFrameCaps(int32_t foreground, int32_t background)
    {
        m_foregroundCap = foreground;
        m_backgroundCap = background;
    }
    [[nodiscard]] int32_t ForegroundFrameCap() const { return m_foregroundCap; }
    [[nodiscard]] int32_t BackgroundFrameCap() const { return m_backgroundCap; }
    // When off, frames are still drawn but not swapped to the window.
    void SetPresentEnabled(bool enabled) { m_presentEnabled = enabled; }
    [[nodiscard]] bool IsPresentEnabled() const { return m_presentEnabled; }
    // Normal-mode frames that went through the present step, swapped or not.
    [[nodiscard]] uint32_t PresentedFrames() const { return m_presentedFrames; }
    // Render timing of the drawn frames and the ticks run per frame.
    [[nodiscard]] const FrameStats& GetFrameStats() const { return m_frameStats; }
    // The same for the frame-rate overlay, which resets and resizes its rings. Main thread.
    [[nodiscard]] FrameStats& MutableFrameStats() { return m_frameStats; }
    [[nodiscard]] uint64_t TotalTicks() const { return m_totalTicks; }
    [[nodiscard]] uint64_t LoopFrames() const { return m_loopFrames; }
    virtual void ReportWindowGeometry() {}
    virtual void Tick() = 0;
    virtual void Render(float dt) = 0;
    // The base version stops the application.
    virtual bool RequestClose()
    {
        SetRunning(false);
        return true;
    }
    virtual void OnFirstFrame() {}
    // Whether the window has keyboard focus (the foreground cap applies then).
    [[nodiscard]] virtual bool HasKeyboardFocus() const;

    // Follows the window's size: the window size divided by the start options' scale becomes
    // the render size, and the main render context is told when it differs from the context's
    // size. Nothing without a render device or an SDL window. Run by every normal-mode frame.
    void CheckWindowSize();

protected:
    // Creates the window and the main render context, then starts the application with the
    // stored start options.
    [[nodiscard]] virtual bool StartRenderer();
    // Destroys the render device with its main context; the window stays until DestroyWindow.
    virtual void ShutdownRenderer();
    // The settings the window is opened with.
    [[nodiscard]] virtual WindowSettings WindowSettingsForStart() const;
    // Draws one frame into the main render context and presents it; nothing without a device.
    void DrawFrame(float dt);
    // The window-size check's new render size, for the application's window settings.
    virtual void StoreRenderSize(int32_t width, int32_t height) {}
    // Takes the native window the render contexts draw into. A deferred context reached from
    // another thread keeps the window alive until the commands recorded so far have run; before
    // the device has contexts only the reference is stored. Main thread.
    virtual void SetRenderWindow(const std::shared_ptr<NativeWindow>& window);

    std::shared_ptr<NativeWindow> m_nativeWindow;
    // Pool workers that hold a render context of their own (none while the start passes no pool).
    uint32_t m_workerContexts = 0;

    std::unique_ptr<AppWindow> m_window;

    // The device's frame listeners, once per normal-mode frame while the main context is live.
    void NotifyFrameListeners(RenderDevice& device);
    // Moves the ticks run since the last drawn frame into the tick ring and measures the tick
    // rate from the rings.
    void RecordTicksOfFrame();
    // Runs the due ticks; in tick-only mode it stops early once a tick has ended that mode.
    void RunTicks(uint32_t due, bool stopWhenNormal);
    // Starts the tick clock: tick 0 is due now.
    void ResetTickBase();

    StartOptions m_startOptions;
    bool m_inTick = false;
    bool m_lastTickOfFrame = true;
    bool m_firstFrameDone = false;
    bool m_tickOnly = true;
    bool m_presentEnabled = true;
    FrameStats m_frameStats;
    uint32_t m_presentedFrames = 1;
    uint32_t m_tickLengthMs = 20;
    int64_t m_tickBaseMs = 0;
    int64_t m_ticksDone = 1;
    uint64_t m_totalTicks = 1;
    uint32_t m_ticksSinceRender = 0;
    uint64_t m_loopFrames = 0;
    int64_t m_pacingMarkNs = 0;
    int64_t m_frameStartNs = 0;
    int64_t m_previousFrameStartNs = 0;
    int32_t m_foregroundCap = 0;
    int32_t m_backgroundCap = 0;
};

} // namespace hvn
