#pragma once

#include <functional>
#include <vector>

namespace hvn {

// The widgets' events wait here until the start of the next frame, so that a callback never
// runs inside the input or draw operation that fired it. The main-thread task queue cannot
// serve: on the main thread it runs a callable at once.
//
// Main thread only. The frame loop calls RunAll once at the start of each frame.
class WidgetEventQueue {
public:
    [[nodiscard]] static WidgetEventQueue& Instance();

    void Post(std::function<void()> task);
    // Runs the tasks queued before this call; tasks they post wait for the next call.
    void RunAll();
    [[nodiscard]] size_t PendingCount() const { return m_pending.size(); }

private:
    std::vector<std::function<void()>> m_pending;
    std::vector<std::function<void()>> m_running;
};

} // namespace hvn
