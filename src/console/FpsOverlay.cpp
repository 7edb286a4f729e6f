/*
 * Shows one thread's frame rate as text, feeds its graph and builds the options that tune both.
 * Sample puts the current rate in the graph, while Draw prints a held copy that changes when a
 * countdown runs out, so the digits stand still between refreshes. Both ask GetTimer afresh and
 * cope with a null answer. The option callbacks write into the same statistics, resizing the rings
 * or resetting the running figures.
 */
#include "console/FpsOverlay.h"

#include "console/ColourRamp.h"
#include "console/OverlayManager.h"
#include "console/WidgetButton.h"
#include "console/WidgetContainer.h"
#include "console/WidgetSlider.h"
#include "core/FrameStats.h"

#include <numeric>

namespace hvn {

namespace {

constexpr uint32_t kLineColour = 0x40ff40ff;
// Rates are coloured over 0 to 60, a narrower range than the graph's scale of 80.
constexpr int32_t kRampHigh = 60;
// Reset values: no mean, no best, and a worst that any rate improves on.
constexpr uint32_t kResetWorst = 0x7fffffff;

} // namespace

// The name is kept as a pointer, not copied, so the string must outlive the overlay.
FpsOverlay::FpsOverlay(OverlayManager& manager, const char* name, TimerSource timer)
    : Overlay(manager, OverlayGroup::FrameRate, true, true)
    , m_name(name)
    , m_timer(std::move(timer))
{
}

void FpsOverlay::ClearGraph()
{
    m_graph.Clear();
    m_graph.ResetStatistics();
}

bool FpsOverlay::Sample(uint64_t now)
{
    // Without statistics the graph is emptied, so old samples do not reappear beside new ones when
    // the timer comes back.
    FrameStats* timer = GetTimer();
    if (!timer) {
        ClearGraph();
        m_visible = 0;
        return true;
    }
    // Visibility is left to the check box and the display commands.
    m_graph.AddSample(now, int32_t(timer->fps));
    m_graph.SetScaleMaximum(kGraphScale);
    return true;
}

void FpsOverlay::Draw(int32_t x, int32_t y)
{
    FrameStats* timer = GetTimer();
    if (!timer) {
        m_line.Printf("%s FPS: N/A", m_name);
        (void)DrawLine(m_line.CStr(), x, y, kLineColour, 255);
        return;
    }
    // The countdown loses one frame interval per draw. With the default delay of 250000000 and
    // intervals of 16666667 it reaches -5 on the 15th draw, and the figures refresh. It starts at
    // 0, so the first draw fills them at once.
    m_countdown -= int64_t(timer->intervalSample);
    if (m_countdown < 1) {
        // Reloaded rather than added to, so an overshoot is dropped and one long frame cannot
        // cause a run of refreshes.
        m_countdown = int64_t(m_updateDelay);
        m_shownRate = timer->fps;
        m_shownFrameTime = 1000.0f / m_shownRate;
        m_shownWorkTime = timer->averageRender;
        m_shownThirdTime = timer->averageIdle;
    }
    const uint32_t c0 = MarkupColour(ColourRamp(int32_t(m_shownRate), 0, kRampHigh));
    // A mean of 0 marks the state after a reset. The short line is used then, which keeps the
    // kResetWorst placeholder off the screen.
    if (timer->runningFps != 0) {
        // Mean, best and worst are read live at each draw; the update delay holds back just the
        // rate and frame time.
        const uint32_t c1 = MarkupColour(ColourRamp(timer->runningFps, 0, kRampHigh));
        const uint32_t c2 = MarkupColour(ColourRamp(timer->highestFps, 0, kRampHigh));
        const uint32_t c3 = MarkupColour(ColourRamp(timer->lowestFps, 0, kRampHigh));
        m_line.Printf("%s FPS: <colour=%X>%.1f (%.2fms)</colour> [Mean:<colour=%X>%u</colour>, "
                      "Best:<colour=%X>%u</colour>, Worst:<colour=%X>%u</colour>]",
                      m_name, c0, double(m_shownRate), double(m_shownFrameTime), c1, timer->runningFps, c2,
                      timer->highestFps, c3, timer->lowestFps);
    } else {
        m_line.Printf("%s FPS: <colour=%X>%.1f (%.2fms)", m_name, c0, double(m_shownRate),
                      double(m_shownFrameTime));
    }
    (void)DrawLine(m_line.CStr(), x, y, kLineColour, 255);
    // The two extra lines come from the graph's own extremes, not the timer's, and are skipped
    // while their alpha is 0.
    const int32_t second = LineAlpha(1);
    if (second > 0) {
        m_line.Printf("Lowest %s FPS: %d", m_name, m_graph.Lowest());
        (void)DrawLine(m_line.CStr(), x, y - m_collapsedHeight,
                       WithAlpha(ColourRamp(m_graph.Lowest(), 0, kRampHigh), second), 255);
    }
    const int32_t third = LineAlpha(2);
    if (third > 0) {
        m_line.Printf("Peak %s FPS: %d", m_name, m_graph.Highest());
        (void)DrawLine(m_line.CStr(), x, y - 2 * m_collapsedHeight,
                       WithAlpha(ColourRamp(m_graph.Highest(), 0, kRampHigh), third), 255);
    }
}

// Zeroing runningFps makes Draw fall back to the short line. The current rate is left alone, so
// the display goes on, and without a timer the graph is kept too.
void FpsOverlay::ResetTimer()
{
    if (FrameStats* timer = GetTimer()) {
        timer->runningFps = 0;
        timer->lowestFps = kResetWorst;
        timer->highestFps = 0;
        timer->runningAverage = 0.0f;
        timer->framesCounted = 0;
        ClearGraph();
    }
}

void FpsOverlay::ResizeRings(FrameStats& timer, uint32_t n)
{
    // The statistics divide by the ring size every frame: a ring is never empty.
    n = std::max<uint32_t>(n, 1);
    // A rate of 60 fills the interval slots with 16666666 ns. A rate of zero or below gives 0,
    // which avoids the division.
    const uint64_t intervalFill = timer.fps < 0.0f ? 0 : timer.fps > 0.0f ? uint64_t(1e9 / double(timer.fps)) : 0;
    const uint64_t renderFill = uint64_t(double(timer.averageRender) * 1000000.0);
    const uint64_t idleFill = uint64_t(double(timer.averageIdle) * 1000000.0);
    // The old counts must be summed and divided by the old capacity before the assign calls below
    // overwrite the ring.
    const uint64_t countSum = std::accumulate(timer.tickRing.begin(), timer.tickRing.end(), uint64_t(0));
    const double countAverage = timer.capacity > 0 ? double(countSum) / double(timer.capacity) : 0.0;
    timer.intervalRing.assign(n, intervalFill);
    timer.renderRing.assign(n, renderFill);
    timer.idleRing.assign(n, idleFill);
    timer.tickRing.assign(n, 0);
    // The old indices could lie beyond the end of a shorter ring, so both restart at 0.
    timer.ringIndex = 0;
    timer.tickRingIndex = 0;
    // The per-frame counts keep their sum: each slot takes the whole part of the average plus
    // what the previous slots left over.
    double carry = 0.0;
    // Four slots totalling 10 average 2.5; resized to six they become 2, 3, 2, 3, 2, 3, which
    // again averages 2.5. Plain truncation would give 2 everywhere and lower the average.
    for (uint32_t& slot : timer.tickRing) {
        const double share = carry + countAverage;
        slot = uint32_t(share);
        carry = share - double(slot);
    }
    timer.capacity = n;
}

// The callbacks capture this, so the overlay must outlive the widgets built here. Refresh copies
// the current value into a slider, and ValueChanged copies the slider's value back.
void FpsOverlay::BuildOptions(WidgetContainer& container)
{
    FixedString<64> title;
    title.Printf("%s FPS", m_name);
    std::shared_ptr<WidgetContainer> group = Widget::Make<WidgetContainer>(title.CStr());
    container.AddChild(group);
    (void)AddCheckbox(*group, "Display FPS Counter", &m_visible);
    (void)AddCheckbox(*group, "Keep FPS counter expanded", &m_keepExpanded);
    (void)group->AddSlider(
        "FPS Sample Count",
        [this](const WidgetEvent& event) {
            // Looked up at each event instead of being captured, because the source may answer
            // null at one time and a timer at another.
            FrameStats* timer = GetTimer();
            auto* slider = static_cast<WidgetSlider*>(event.widget.get());
            if (!timer || !slider)
                return;
            if (event.type == WidgetEventType::Refresh)
                slider->SetValue(float(timer->capacity));
            else if (event.type == WidgetEventType::ValueChanged)
                ResizeRings(*timer, uint32_t(slider->Value()));
        },
        1.0f, 100.0f, 1.0f);
    (void)group->AddSlider(
        "FPS Update Delay (s)",
        [this](const WidgetEvent& event) {
            auto* slider = static_cast<WidgetSlider*>(event.widget.get());
            if (!slider)
                return;
            // The slider works in seconds and the field in nanoseconds: 0.25 becomes 250000000.
            // SetUpdateDelay also restarts the countdown, so a shorter delay does not wait for the
            // old one to run out.
            if (event.type == WidgetEventType::Refresh)
                slider->SetValue(float(double(m_updateDelay) * 1e-9));
            else if (event.type == WidgetEventType::ValueChanged)
                SetUpdateDelay(uint64_t(1e9 * double(slider->Value())));
        },
        0.0f, 1.0f, 0.01f);
    std::shared_ptr<WidgetButton> reset = Widget::Make<WidgetButton>("Reset FPS Counter");
    group->AddChild(reset);
    reset->SetCallback([this](const WidgetEvent& event) {
        if (event.type == WidgetEventType::Clicked)
            ResetTimer();
    });
}

} // namespace hvn
