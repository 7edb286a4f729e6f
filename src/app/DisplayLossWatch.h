#pragma once

#include <memory>
#include <thread>

struct SDL_Window;

namespace hvn {

// Ends the process at once when the X server under the window goes away. Left alone, Xlib ends
// the process through exit(), whose handlers then wait for the render thread; and that thread
// can be caught in the driver's image upload on its own dead connection, which never returns.
// The main thread may itself be waiting for that frame and never call into Xlib again, so a
// small thread holds a connection of its own to the same server and wakes when it breaks.
//
// On a loss the process writes "kiln: the display connection was lost" to standard error and
// ends with code 1 without running exit handlers: nothing it holds can be released cleanly
// without the render thread.
//
// Created and destroyed on the main thread, while the window's display is open.
// Writes the line (with its newline) to standard error and ends the process with code 1 without
// running exit handlers. When several threads get here, the first one's line is the only one
// written; the others wait for the end. Any thread; async-signal-safe.
[[noreturn]] void EndProcessAtOnce(const char* line);

class DisplayLossWatch {
public:
    // Null when the window is not on X11 or the X libraries cannot be reached.
    [[nodiscard]] static std::unique_ptr<DisplayLossWatch> Start(SDL_Window* window);
    ~DisplayLossWatch();
    DisplayLossWatch(const DisplayLossWatch&) = delete;
    DisplayLossWatch& operator=(const DisplayLossWatch&) = delete;

private:
    struct XcbCalls;

    DisplayLossWatch() = default;
    void Run();

    void* m_x11 = nullptr;
    void* m_xcb = nullptr;
    std::unique_ptr<XcbCalls> m_calls;
    void* m_connection = nullptr;
    int m_stopFd = -1;
    std::thread m_thread;
};

} // namespace hvn
