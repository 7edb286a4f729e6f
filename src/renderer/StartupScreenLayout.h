#pragma once

#include <cstdint>

namespace hvn {

// Where the start-up screen puts its pieces in a W x H window, and how its progress bar moves.
// Pure arithmetic shared by the drawing and its tests. Main thread.

struct PixelRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// A rectangle in clip space (-1 to 1), not the canvas's pixel clip rectangle.
struct ClipSpaceRect {
    float x0 = 0.0f;
    float y0 = 0.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;
};

struct StartupScreenLayout {
    // Horizontal scale that keeps a 16:9 background in proportion: (H / W) x 16/9.
    float backgroundScale = 1.0f;
    // The bar's background and its filled part, in clip space.
    ClipSpaceRect bar;
    ClipSpaceRect fill;
    // The filled part in pixels from the bottom-left corner (the glow's scissor rectangle):
    // left, bottom, width, height.
    float barLeft = 0.0f;
    float barBottom = 0.0f;
    float barWidth = 0.0f;
    float barHeight = 0.0f;
};

// The layout for a window of `width` x `height` pixels with the bar filled to `progress` (0..1).
[[nodiscard]] StartupScreenLayout LayoutStartupScreen(int32_t width, int32_t height, float progress);

// An image of `imageWidth` x `imageHeight` pixels (drawn for a 1080-pixel-high screen), scaled to
// the window's height and centred horizontally with its centre `centreFromBottom` of the height
// above the bottom edge (0.15 for the first image, 0.3009 for the second). y counts from the
// bottom edge.
[[nodiscard]] PixelRect PlaceStartupImage(int32_t width, int32_t height, int32_t imageWidth, int32_t imageHeight,
                                          float centreFromBottom);

// The black veil over the first frames: its opacity `elapsedMs` after the fade began, 1 at the
// start and 0 from 500 ms on.
[[nodiscard]] float StartupFadeOpacity(int64_t elapsedMs);

// The progress bar's animation. Progress only ever grows; a new value is reached along a
// smoothstep over 250 - 2.5 x percent milliseconds (40 % takes 150 ms, 100 % comes at once).
class StartupProgress {
public:
    void SetProgress(float percent, int64_t nowMs);
    // The fraction (0..1) to draw at `nowMs`.
    [[nodiscard]] float Displayed(int64_t nowMs) const;
    // The highest percent set so far; -1 before the first.
    [[nodiscard]] float LastPercent() const { return m_lastPercent; }

private:
    float m_lastPercent = -1.0f;
    int64_t m_animStart = 0;
    float m_animFrom = 0.0f;
    int64_t m_animEnd = 0;
    float m_animTo = 0.01f;
};

}
