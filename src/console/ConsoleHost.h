#pragma once

#include <cstdint>

namespace hvn {

class DisplayScale;

// What the console asks of the application it lives in: the window and its interface scale, the
// language and environment of the client parameters, and the frame clock.
//
// Main thread only.
class ConsoleHost {
public:
    virtual ~ConsoleHost() = default;

    // The window's size in pixels.
    virtual void WindowSize(int32_t& width, int32_t& height) const = 0;
    [[nodiscard]] virtual const DisplayScale& Scale() const = 0;
    // The language id of the texts shown to the user (0 English, 1 German, 2 French,
    // 3 Portuguese, 6 Spanish).
    [[nodiscard]] virtual int32_t LanguageId() const = 0;
    // The environment parameter; 0 is the live environment.
    [[nodiscard]] virtual int32_t Environment() const = 0;
    // The frame clock in whole milliseconds, updated once per frame.
    [[nodiscard]] virtual uint64_t FrameMilliseconds() const = 0;
};

} // namespace hvn
