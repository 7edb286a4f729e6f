#pragma once

#include "app/AppBase.h"

namespace hvn {

// The application with a window and a renderer. The window, the render device and the paced
// frame are filled in by the window and renderer work; until then the renderer start only
// starts the application and a frame runs the main-thread tasks once.
//
// Main thread only.
class GlAppBase : public AppBase {
public:
    [[nodiscard]] bool Init(const StartOptions& options) override
    {
        ApplyStartOptions(options);
        return StartRenderer();
    }
    void ApplyStartOptions(const StartOptions& options) override { m_startOptions = options; }
    void Shutdown() override { ShutdownRenderer(); }
    void Frame(float dt) override;

    [[nodiscard]] virtual bool IsInTick() const { return m_inTick; }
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
    [[nodiscard]] virtual bool HasKeyboardFocus() const { return false; }

protected:
    // Creates the window, the GL context and the render contexts, then starts the application
    // with the stored start options.
    // FIXME: the window and the render contexts are created here once the window and renderer
    // work lands; until then the application starts without them.
    [[nodiscard]] virtual bool StartRenderer();
    virtual void ShutdownRenderer() {}

    // Runs the due ticks; in tick-only mode it stops early once a tick has ended that mode.
    void RunTicks(uint32_t due, bool stopWhenNormal);
    // Starts the tick clock: tick 0 is due now.
    void ResetTickBase();

    StartOptions m_startOptions;
    bool m_inTick = false;
    bool m_firstFrameDone = false;
    bool m_tickOnly = true;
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
