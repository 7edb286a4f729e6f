/*
 * Lays out and animates one overlay between a collapsed and an expanded look. Update must set the
 * height and the graph width before it calls Draw, because DrawLine and LineAlpha read them.
 * DrawLine in turn leaves the text width from which Update builds the hover rectangle.
 */
#include "console/Overlay.h"

#include "console/ConsoleCanvas.h"
#include "console/ConsoleFont.h"
#include "console/OverlayManager.h"

#include <algorithm>
#include <cstring>

namespace hvn {

namespace {

constexpr uint64_t kExpandMilliseconds = 500;
constexpr float kExpandedAlpha = 255.0f;
constexpr float kCollapsedAlpha = 128.0f;

} // namespace

Overlay::Overlay(OverlayManager& manager, OverlayGroup group, bool visible, bool higherIsBetter)
    : m_manager(manager)
    , m_visible(visible ? 1 : 0)
    , m_group(group)
    , m_graph(higherIsBetter)
{
    m_alphaAnimation.target = kCollapsedAlpha;
    m_alphaAnimation.startValue = kCollapsedAlpha;
    m_heightAnimation.target = float(m_collapsedHeight);
    m_heightAnimation.startValue = float(m_collapsedHeight);
}

Overlay::~Overlay() = default;

void Overlay::Update(uint64_t now, int32_t x, int32_t y)
{
    if (now == 0)
        return;
    m_height = int32_t(m_heightAnimation.ValueAt(now));
    m_alpha = int32_t(m_alphaAnimation.ValueAt(now));
    ConsoleCanvas* canvas = m_manager.Canvas();
    if (OverlayManager::GraphsShown() && canvas) {
        // The graph grows with the overlay: a height of 20 gives a graph 100 wide and 18 high.
        m_graphWidth = 5 * m_height;
        m_graph.Draw(*canvas, x - m_graphWidth, y, m_graphWidth, m_height - 2, now, kGraphWindowSeconds, m_alpha);
    } else {
        // DrawLine shifts the text left by this width, so 0 lets it end at the anchor.
        m_graphWidth = 0;
    }
    Draw(x, y);
    m_hoverTop = y;
    m_hoverWidth = m_width;
    m_hoverLeft = x - m_width;
    m_hoverHeight = m_height - 1;
    m_lastFrameTime = now;
}

bool Overlay::TakeSample(uint64_t now)
{
    return Sample(now);
}

void Overlay::Tick(uint64_t) {}

void Overlay::BuildOptions(WidgetContainer&) {}

int32_t Overlay::SetFontHeight(int32_t fontHeight)
{
    // A font height of 12 gives 14 collapsed and 44 expanded, which is three lines of 14 and 2
    // spare.
    m_collapsedHeight = fontHeight + 2;
    m_expandedHeight = 3 * fontHeight + 8;
    // An end time of 0 puts the new height in place at once.
    m_heightAnimation.target = float(fontHeight + 2);
    m_heightAnimation.startTime = 0;
    m_heightAnimation.endTime = 0;
    return m_expandedHeight;
}

int32_t Overlay::DrawLine(const char* text, int32_t x, int32_t y, uint32_t colour, int32_t alpha)
{
    int32_t drawn = 0;
    ConsoleCanvas* canvas = m_manager.Canvas();
    ConsoleFont* font = m_manager.Font();
    if (text && *text && canvas && font) {
        // The shadow is black at the line's opacity.
        const uint32_t shadow = uint32_t(alpha) & 0xffu;
        // The text sits at the bottom of the current height; a caller reaches the line above by
        // passing y less m_collapsedHeight.
        drawn = font->DrawAligned(*canvas, text, text + std::strlen(text), x - m_graphWidth - 2,
                                  y + m_height - m_collapsedHeight, 2, colour, &shadow, true);
    }
    const int32_t total = m_graphWidth + drawn + 2;
    // While expanded, the widest line since the last reset counts; otherwise the last line drawn
    // sets the width.
    m_width = m_expandedState == 0 ? total : std::max(m_width, total);
    return total;
}

int32_t Overlay::LineAlpha(int32_t line)
{
    if (m_collapsedHeight <= 0)
        return 0;
    const float a = float(m_height - line * m_collapsedHeight) / float(m_collapsedHeight);
    return int32_t(std::clamp(a, 0.0f, 1.0f) * 255.0f);
}

void Overlay::Expand(uint64_t now)
{
    m_heightAnimation.SetTarget(float(m_expandedHeight), kExpandMilliseconds, now);
    m_alphaAnimation.SetTarget(kExpandedAlpha, kExpandMilliseconds, now);
    m_expandedState = 1;
}

void Overlay::Collapse(uint64_t now)
{
    m_heightAnimation.SetTarget(float(m_collapsedHeight), kExpandMilliseconds, now);
    m_alphaAnimation.SetTarget(kCollapsedAlpha, kExpandMilliseconds, now);
    // The state changes at once while the animations still run, so it tells the target look and
    // not the current one.
    m_expandedState = 0;
}

} // namespace hvn
