#pragma once

#include "console/Overlay.h"
#include "core/FixedString.h"

#include <functional>

namespace hvn {

struct FrameStats;

// The frame rate of one thread ("Main" or "Render") read from that thread's frame statistics:
// the rate and frame time, refreshed every update delay, with the mean, best and worst since the
// last reset, and a graph of the rate on a scale of 80.
//
// Main thread only.
class FpsOverlay : public Overlay {
public:
    // Answers the thread's statistics, or null when there are none (no render device or no main
    // render context).
    using TimerSource = std::function<FrameStats*()>;

    static constexpr int32_t kGraphScale = 80;
    static constexpr uint64_t kDefaultUpdateDelayNs = 250000000;

    FpsOverlay(OverlayManager& manager, const char* name, TimerSource timer);

    bool Sample(uint64_t now) override;
    void Draw(int32_t x, int32_t y) override;
    void BuildOptions(WidgetContainer& container) override;

    [[nodiscard]] const char* GetName() const { return m_name; }
    [[nodiscard]] FrameStats* GetTimer() const { return m_timer ? m_timer() : nullptr; }
    [[nodiscard]] float ShownRate() const { return m_shownRate; }
    [[nodiscard]] uint64_t UpdateDelay() const { return m_updateDelay; }
    void SetUpdateDelay(uint64_t nanoseconds)
    {
        m_updateDelay = nanoseconds;
        m_countdown = int64_t(nanoseconds);
    }
    // Back to no mean, best or worst, and an empty graph.
    void ResetTimer();
    // Resizes the timer's sample rings to n slots, filled so that the averages stay.
    static void ResizeRings(FrameStats& timer, uint32_t n);

private:
    void ClearGraph();

    const char* m_name;
    TimerSource m_timer;
    int64_t m_countdown = 0;
    uint64_t m_updateDelay = kDefaultUpdateDelayNs;
    float m_shownRate = 0.0f;
    float m_shownFrameTime = 0.0f;
    float m_shownWorkTime = 0.0f;
    float m_shownThirdTime = 0.0f;
    FixedString<256> m_line;
};

} // namespace hvn
