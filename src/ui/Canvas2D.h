#pragma once

#include <cstdint>

namespace hvn {

// The 2D clip rectangle; x == -1 means no clip.
struct ClipRect {
    int32_t x = -1;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    [[nodiscard]] bool Enabled() const { return x != -1; }
    [[nodiscard]] bool IsEmpty() const { return width <= 0 || height <= 0; }
    friend bool operator==(const ClipRect&, const ClipRect&) = default;
};

// The interface canvas as the component draw walk sees it: the clip rectangle that bounds what
// components draw. Quad batching and the drawing calls join this class with the canvas drawing
// code; until then components draw through their own Draw operation.
//
// Main thread only.
class Canvas2D {
public:
    [[nodiscard]] const ClipRect& Clip() const { return m_clip; }
    void SetClip(const ClipRect& clip) { m_clip = clip; }
    // With replace, the clip becomes the rectangle. Otherwise an identical rectangle changes
    // nothing, a disabled clip takes the rectangle, and any other clip is intersected with it
    // (width and height may become negative).
    void MergeClipRect(int32_t x, int32_t y, int32_t width, int32_t height, bool replace);

private:
    ClipRect m_clip;
};

} // namespace hvn
