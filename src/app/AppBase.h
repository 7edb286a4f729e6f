#pragma once

#include "app/StartOptions.h"

#include <cstdint>
#include <functional>

namespace hvn {

class InputDispatcher;

// The abstract application: the operations the process entry calls, with the simple behaviour
// that the GL shell and the Kiln application build on.
//
// Main thread only, except where an operation says otherwise.
class AppBase {
public:
    AppBase() = default;
    virtual ~AppBase() = default;

    AppBase(const AppBase&) = delete;
    AppBase& operator=(const AppBase&) = delete;

    virtual bool CreateWindowAndContext() { return true; }
    virtual void DestroyWindow() {}
    // Applies the start options, then starts the application.
    [[nodiscard]] virtual bool Init(const StartOptions& options);
    virtual void Shutdown() {}
    // Names the main thread, runs the main-thread tasks and calls the per-frame hook.
    virtual void Frame(float dt);
    virtual void ResetFrameStats() {}
    virtual void SetRunning(bool running) { m_running = running; }
    [[nodiscard]] virtual InputDispatcher* GetInputDispatcher() { return nullptr; }
    virtual void ApplyStartOptions(const StartOptions& options) {}
    virtual void SetTickHook(std::function<bool()> hook) { m_tickHook = std::move(hook); }
    virtual void SetProbeFlag(bool probing) { m_probeFlag = probing; }
    [[nodiscard]] virtual bool GetProbeFlag() const { return m_probeFlag; }
    [[nodiscard]] virtual bool Start(const StartOptions& options) { return true; }
    virtual void OnFrame() {}

    // The loop reads the flag directly.
    [[nodiscard]] bool IsRunning() const { return m_running; }
    // Set once Init has succeeded, it keeps the process entry out of its loop: the application
    // is shut down at once, as after a close.
    [[nodiscard]] bool StopStartup() const { return m_stopStartup; }
    void SetStopStartup(bool stop) { m_stopStartup = stop; }
    [[nodiscard]] int32_t ExitCode() const { return m_exitCode; }

protected:
    // Runs what other threads queued for the main thread. The application owns the queue.
    virtual void RunMainThreadTasks() {}

    bool m_stopStartup = false;
    bool m_running = false;
    int32_t m_exitCode = 0;
    bool m_probeFlag = false;
    std::function<bool()> m_tickHook;
};

} // namespace hvn
