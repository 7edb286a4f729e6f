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

protected:
    // Creates the window, the GL context and the render contexts, then starts the application
    // with the stored start options.
    // FIXME: the window and the render contexts are created here once the window and renderer
    // work lands; until then the application starts without them.
    [[nodiscard]] virtual bool StartRenderer();
    virtual void ShutdownRenderer() {}

    StartOptions m_startOptions;
    bool m_inTick = false;
};

} // namespace hvn
