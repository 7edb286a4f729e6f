#pragma once

#include "console/Overlay.h"
#include "core/FixedString.h"

namespace hvn {

class DiskCacheStatistics;

// The archive cache's size, its queued work and its activity per tick, with a graph of the
// activity taken every tenth tick.
//
// Main thread only.
class DiskCacheOverlay : public Overlay {
public:
    static constexpr uint32_t kTicksPerTake = 10;
    static constexpr int32_t kGraphScale = 1000;

    // statistics: null when there is no archive cache (not owned).
    DiskCacheOverlay(OverlayManager& manager, DiskCacheStatistics* statistics);

    void Tick(uint64_t now) override;
    bool Sample(uint64_t now) override;
    void Draw(int32_t x, int32_t y) override;
    void BuildOptions(WidgetContainer& container) override;

    [[nodiscard]] int32_t Queue() const { return m_queue; }
    [[nodiscard]] float ActivityPerTick() const { return m_activityPerTick; }

private:
    DiskCacheStatistics* m_statistics;
    uint32_t m_tickCount = 0;
    int32_t m_queue = 0;
    float m_activityPerTick = 0.0f;
    FixedString<128> m_line;
    FixedString<32> m_size;
};

} // namespace hvn
