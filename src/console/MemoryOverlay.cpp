/*
 * Puts heap figures into an overlay's text lines and graph. Sample stores the byte counts that
 * Draw formats afterwards, and both divide by 1024, so that the graph and the line colours share
 * one KiB scale.
 */
#include "console/MemoryOverlay.h"

#include "console/ColourRamp.h"
#include "console/HeapUsageSampler.h"
#include "console/WidgetContainer.h"


namespace hvn {

MemoryOverlay::MemoryOverlay(OverlayManager& manager, HeapReader reader)
    : Overlay(manager, OverlayGroup::Memory, true, false)
    , m_reader(std::move(reader))
{
}

void MemoryOverlay::ReadProcessHeap(uint64_t& inUse, uint64_t& peak)
{
    HeapUsageSampler::Process().Latest(inUse, peak);
}

bool MemoryOverlay::Sample(uint64_t now)
{
    if (m_reader)
        m_reader(m_currentBytes, m_peakBytes);
    else
        ReadProcessHeap(m_currentBytes, m_peakBytes);
    // A time of 0 still refreshes the text figures but adds no graph sample. The clamp keeps the
    // KiB count within int32_t.
    if (now != 0)
        m_graph.AddSample(now, int32_t(std::min<uint64_t>(m_currentBytes / 1024, 0x7fffffff)));
    // AddSample may raise the scale to a larger value, so the fixed scale is put back each time.
    m_graph.SetScaleMaximum(kScaleKiB);
    return true;
}

void MemoryOverlay::Draw(int32_t x, int32_t y)
{
    m_line.Printf("Memory: %s", FormatByteSize(m_size, m_currentBytes));
    (void)DrawLine(m_line.CStr(), x, y, ColourRamp(int64_t(m_currentBytes / 1024), kScaleKiB, 0), 255);
    const int32_t second = LineAlpha(1);
    if (second > 0) {
        m_line.Printf("Peak Memory: %s", FormatByteSize(m_size, m_peakBytes));
        (void)DrawLine(m_line.CStr(), x, y - m_collapsedHeight,
                       WithAlpha(ColourRamp(int64_t(m_peakBytes / 1024), kScaleKiB, 0), second), 255);
    }
}

void MemoryOverlay::BuildOptions(WidgetContainer& container)
{
    (void)AddCheckbox(container, "Display Memory Usage", &m_visible);
}

} // namespace hvn
