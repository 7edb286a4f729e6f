/*
 * Computes the start-up screen's geometry, the opacity of its veil and the movement of its
 * progress bar from plain numbers, drawing nothing itself. Two free functions turn window sizes
 * into clip-space and pixel rectangles, and a third turns elapsed time into an opacity.
 * SetProgress stores the start, end and two values of an animation, and Displayed evaluates them
 * for a given moment, so both need times from the same clock.
 */
#include "renderer/StartupScreenLayout.h"

namespace hvn {

namespace {

// The bar's half-width in clip space for a 16:9 window, and its bottom and top edges.
constexpr float kBarHalfWidth = 0.6396f;
constexpr float kBarBottom = -0.4556f;
constexpr float kBarTop = -0.3408f;
// The same edges in fractions of the height from the bottom: (1 + y) / 2.
constexpr float kBarBottomFraction = 0.2722f;
constexpr float kBarTopFraction = 0.32959998f;
constexpr float kSixteenByNine = 1.7777778f;
constexpr int64_t kFadeMs = 500;

}

StartupScreenLayout LayoutStartupScreen(int32_t width, int32_t height, float progress)
{
    StartupScreenLayout layout;
    float w = static_cast<float>(width);
    float h = static_cast<float>(height);
    // Clip space stretches with the window, so x is scaled to undo that: 1024 x 768 gives 0.75 x
    // 16/9 = 1.333. A zero width skips the division.
    layout.backgroundScale = width > 0 ? h / w * kSixteenByNine : 1.0f;
    float s = layout.backgroundScale;
    layout.bar = {-kBarHalfWidth * s, kBarBottom, kBarHalfWidth * s, kBarTop};
    layout.fill = layout.bar;
    layout.fill.x1 = layout.bar.x0 + (layout.bar.x1 - layout.bar.x0) * progress;
    layout.barLeft = (layout.bar.x0 + 1.0f) * 0.5f * w;
    layout.barBottom = kBarBottomFraction * h;
    // Right edge in pixels less the left one: a 1920-pixel-wide 16:9 window, half filled, gives
    // 960 - 346 = 614.
    layout.barWidth = (1.0f + layout.fill.x1) * 0.5f * w - layout.barLeft;
    layout.barHeight = kBarTopFraction * h - kBarBottomFraction * h;
    return layout;
}

PixelRect PlaceStartupImage(int32_t width, int32_t height, int32_t imageWidth, int32_t imageHeight, float centreFromBottom)
{
    float k = static_cast<float>(height) / 1080.0f;
    PixelRect rect;
    rect.width = static_cast<int32_t>(static_cast<float>(imageWidth) * k);
    rect.height = static_cast<int32_t>(static_cast<float>(imageHeight) * k);
    rect.x = width / 2 - rect.width / 2;
    rect.y = static_cast<int32_t>(centreFromBottom * static_cast<float>(height)) - rect.height / 2;
    return rect;
}

float StartupFadeOpacity(int64_t elapsedMs)
{
    if (elapsedMs >= kFadeMs)
        return 0.0f;
    if (elapsedMs <= 0)
        return 1.0f;
    // The factor is 1 / kFadeMs, so the two must change together; 250 ms gives 0.5.
    return 1.0f - static_cast<float>(elapsedMs) * 0.002f;
}

void StartupProgress::SetProgress(float percent, int64_t nowMs)
{
    if (percent <= m_lastPercent)
        return;
    m_lastPercent = percent;
    if (percent <= 0.0f)
        return;
    // Read before the animation fields change, so the bar goes on from where it is drawn now
    // instead of jumping.
    float held = Displayed(nowMs);
    int64_t duration = 250 - static_cast<int64_t>(2.5f * percent);
    if (duration > 0) {
        m_animStart = nowMs;
        m_animFrom = held;
        m_animEnd = nowMs + duration;
    } else {
        m_animEnd = 0;
    }
    m_animTo = percent * 0.01f;
}

float StartupProgress::Displayed(int64_t nowMs) const
{
    if (nowMs >= m_animEnd)
        return m_animTo;
    if (nowMs < m_animStart)
        return m_animFrom;
    float e = static_cast<float>(nowMs - m_animStart) / static_cast<float>(m_animEnd - m_animStart);
    // Halfway from 0.01 to 0.4, e = 0.5 weighs 0.5 and the result is 0.205.
    return m_animFrom + e * e * (3.0f - 2.0f * e) * (m_animTo - m_animFrom);
}

}
