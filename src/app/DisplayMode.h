#pragma once

#include <cstdint>
#include <vector>

namespace hvn {

class NativeWindow;

struct DisplaySize {
    int32_t width = 0;
    int32_t height = 0;
};

// Appends the current mode of the window's display and that mode halved: (w, h), then
// (w / 2, h / 2). Appends nothing and answers false when there is no SDL window or SDL cannot
// tell the display's mode. Main thread only.
[[nodiscard]] bool GetDisplayMode(const NativeWindow* window, std::vector<DisplaySize>& modes);

} // namespace hvn
