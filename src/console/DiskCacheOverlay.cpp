/*
 * Draws the archive cache's size, queue length and activity as overlay lines. Tick drains the
 * activity counter on every tenth call and feeds the graph, Sample stores the queue length, and
 * Draw formats those stored values but reads the total size afresh. Without statistics the overlay
 * draws a single notice instead.
 */
#include "console/DiskCacheOverlay.h"

#include "console/ColourRamp.h"
#include "console/DiskCacheStatistics.h"
#include "console/WidgetContainer.h"

#include <algorithm>

namespace hvn {

namespace {

constexpr uint32_t kUnavailableColour = 0xff0000ff;
// A cache of 5 GiB and more is shown green.
constexpr int32_t kFullCacheMiB = 5120;
constexpr int32_t kQueueRed = 1000;

} // namespace

DiskCacheOverlay::DiskCacheOverlay(OverlayManager& manager, DiskCacheStatistics* statistics)
    : Overlay(manager, OverlayGroup::DiskCache, true, false)
    , m_statistics(statistics)
{
}

void DiskCacheOverlay::Tick(uint64_t now)
{
    if (m_statistics && m_tickCount + 1 >= kTicksPerTake) {
        m_tickCount = 0;
        const uint64_t taken = m_statistics->TakeActivityCount();
        // The count is capped at the largest int32_t before narrowing, since a larger one could
        // turn negative in the graph.
        const int32_t activity = int32_t(std::min<uint64_t>(taken, 0x7fffffff));
        if (now != 0)
            m_graph.AddSample(now, activity);
        m_graph.SetScaleMaximum(kGraphScale);
        // Spreads the count over the ten ticks it covers: 250 taken gives 25.0 per tick. The
        // factor must change together with kTicksPerTake.
        m_activityPerTick = float(activity) * 0.1f;
        return;
    }
    ++m_tickCount;
}

bool DiskCacheOverlay::Sample(uint64_t)
{
    if (m_statistics) {
        int32_t first = 0;
        int32_t second = 0;
        m_statistics->QueueLengths(first, second);
        m_queue = first + second;
    }
    return true;
}

void DiskCacheOverlay::Draw(int32_t x, int32_t y)
{
    if (!m_statistics) {
        (void)DrawLine("Disk Cache Not Available", x, y, kUnavailableColour, 255);
        return;
    }
    const uint64_t size = m_statistics->TotalSize();
    m_line.Printf("Disk Cache : %s", FormatByteSize(m_size, size));
    const int64_t mebibytes = int64_t(float(size) * (1.0f / 1048576.0f));
    (void)DrawLine(m_line.CStr(), x, y, ColourRamp(mebibytes, 0, kFullCacheMiB), 255);
    const int32_t second = LineAlpha(1);
    if (second > 0) {
        // The ramp's limits run the other way round from the size line's, because here a small
        // value is the good one.
        m_line.Printf("Queue : %u", uint32_t(m_queue));
        (void)DrawLine(m_line.CStr(), x, y - m_collapsedHeight,
                       WithAlpha(ColourRamp(m_queue, kQueueRed, 0), second), 255);
    }
    const int32_t third = LineAlpha(2);
    if (third > 0) {
        m_line.Printf("Activity/Tick : %.3f", double(m_activityPerTick));
        (void)DrawLine(m_line.CStr(), x, y - 2 * m_collapsedHeight,
                       WithAlpha(ColourRamp(int64_t(m_activityPerTick), kQueueRed, 0), third), 255);
    }
}

void DiskCacheOverlay::BuildOptions(WidgetContainer& container)
{
    (void)AddCheckbox(container, "Display Disk Cache", &m_visible);
}

} // namespace hvn
