/*
 * Holds the overlays, their common font and the switches that decide what is drawn. DrawFrame
 * draws only when the manager is enabled and a font is applied; it samples each overlay, stacks
 * the visible ones downwards and starts their expand or collapse moves. The overlays fetch the
 * canvas and font back through the manager while they draw. Device events clear the font flag, so
 * drawing pauses until a font is applied again.
 */
#include "console/OverlayManager.h"

#include "console/ConsoleCanvas.h"
#include "console/ConsoleFont.h"
#include "console/Overlay.h"
#include "console/TextConsoleFont.h"
#include "gl/RenderDevice.h"
#include "text/FontCache.h"

#include <cmath>
#include <iterator>

namespace hvn {

namespace {

bool g_graphsShown = true;

// The live environment and environment 10 start without overlays.
constexpr int32_t kLiveEnvironment = 0;
constexpr int32_t kQuietEnvironment = 10;
constexpr size_t kReservedOverlays = 20;

constexpr int32_t kAllGroups[] = {int32_t(OverlayGroup::FrameRate), int32_t(OverlayGroup::Memory),
                                  int32_t(OverlayGroup::DiskCache), int32_t(OverlayGroup::ConnectionStatus)};
constexpr int32_t kFrameRateGroup[] = {int32_t(OverlayGroup::FrameRate)};

int32_t RoundHalfAway(float value)
{
    // Halves move away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    return int32_t(std::round(value));
}

} // namespace

bool OverlayManager::GraphsShown()
{
    return g_graphsShown;
}

void OverlayManager::SetGraphsShown(bool shown)
{
    g_graphsShown = shown;
}

OverlayManager::OverlayManager(int32_t environment)
    : GpuResource(GpuResourceKind::Device)
    , m_enabled(environment != kLiveEnvironment && environment != kQuietEnvironment)
{
    m_overlays.reserve(kReservedOverlays);
    if (RenderDevice* device = RenderDevice::Get())
        device->RegisterResource(*this);
}

OverlayManager::~OverlayManager() = default;

void OverlayManager::ReleaseGLObjects()
{
    // Only the flag is cleared; m_font keeps its reference until ApplyFont replaces it.
    m_fontApplied = false;
}

void OverlayManager::OnDeviceReset(int32_t phase)
{
    if (phase == 0)
        m_fontApplied = false;
}

// The overlay must not be null. It takes the current font height, which is 0 before the first
// font, and ApplyFont updates it later. The order of adding is the order in the column.
void OverlayManager::AddOverlay(std::shared_ptr<Overlay> overlay)
{
    (void)overlay->SetFontHeight(m_fontHeight);
    m_overlays.push_back(std::move(overlay));
}

bool OverlayManager::PrepareFont(FontCache& cache, int32_t fontId)
{
    if (m_fontApplied)
        return true;
    FontRef font = cache.GetFont(fontId);
    if (!font)
        return false;
    ApplyFont(std::make_shared<TextConsoleFont>(font));
    return true;
}

void OverlayManager::ApplyFont(std::shared_ptr<ConsoleFont> font)
{
    m_font = std::move(font);
    // A null font gives height 0 and leaves the flag false, which stops DrawFrame.
    m_fontHeight = m_font ? m_font->TopExtent() + m_font->BottomExtent() : 0;
    for (const std::shared_ptr<Overlay>& overlay : m_overlays)
        (void)overlay->SetFontHeight(m_fontHeight);
    m_fontApplied = m_font != nullptr;
}

void OverlayManager::DrawFrame(ConsoleCanvas& canvas, uint64_t now, float pointerX, float pointerY)
{
    if (!m_enabled || !m_fontApplied || !m_font)
        return;
    canvas.UpdateViewportSize();
    if (m_overlays.empty())
        return;
    const int32_t px = RoundHalfAway(pointerX);
    const int32_t py = RoundHalfAway(pointerY);
    int32_t x = m_anchorX;
    int32_t y = m_topY;
    m_canvas = &canvas;
    for (const std::shared_ptr<Overlay>& overlay : m_overlays) {
        // An overlay that returns false takes no row and keeps its old width.
        if (!overlay->TakeSample(now))
            continue;
        // DrawLine only widens an expanded overlay, so the width has to restart from 0 each frame
        // to be able to shrink.
        overlay->ResetWidth();
        // Hidden overlays keep sampling but take no space and do not animate.
        if (!overlay->IsVisible())
            continue;
        overlay->Update(now, x, y);
        y += overlay->Height();
        // The test comes after Update so that it uses the rectangle just laid out. The IsExpanded
        // checks start a move once per change rather than on every frame, and an overlay whose two
        // heights are equal is not expanded.
        if ((m_interactive && overlay->HoverContains(px, py)) || overlay->KeepsExpanded()) {
            if (!overlay->IsExpanded() && overlay->ExpandedHeight() != overlay->CollapsedHeight())
                overlay->Expand(now);
        } else if (overlay->IsExpanded()) {
            overlay->Collapse(now);
        }
    }
    m_canvas = nullptr;
}

void OverlayManager::Tick(uint64_t now)
{
    for (const std::shared_ptr<Overlay>& overlay : m_overlays)
        overlay->Tick(now);
}

void OverlayManager::RunDisplayCommand(const int32_t* groups, size_t groupCount, bool graphs, bool interactive)
{
    for (const std::shared_ptr<Overlay>& overlay : m_overlays) {
        bool shown = false;
        // One matching entry is enough; with a count of 0 every overlay is hidden.
        for (size_t i = 0; i < groupCount; ++i)
            shown = shown || int32_t(overlay->Group()) == groups[i];
        overlay->SetVisible(shown);
    }
    g_graphsShown = graphs;
    m_interactive = interactive;
    // The commands toggle. From the disabled state, DisplayFps followed by DisplayFpsSmall ends
    // disabled, yet with the second command's groups and flags in place.
    m_enabled = !m_enabled;
}

void OverlayManager::DisplayFps()
{
    RunDisplayCommand(kAllGroups, std::size(kAllGroups), true, false);
}

void OverlayManager::DisplayFpsFull()
{
    RunDisplayCommand(kAllGroups, std::size(kAllGroups), true, true);
}

void OverlayManager::DisplayFpsSmall()
{
    RunDisplayCommand(kFrameRateGroup, std::size(kFrameRateGroup), false, false);
}

void OverlayManager::ApplyDiagnostics(int32_t value)
{
    // Other values leave the visibility and the graph and pointer flags as they were.
    if (value != 1) {
        m_enabled = false;
        return;
    }
    g_graphsShown = true;
    m_interactive = false;
    // Overlays of other groups keep their visibility, so those already visible are drawn as well.
    for (const std::shared_ptr<Overlay>& overlay : m_overlays) {
        if (overlay->Group() == OverlayGroup::ConnectionStatus)
            overlay->SetVisible(true);
    }
    // Set and not toggled, so applying 1 again keeps the overlays on.
    m_enabled = true;
}

} // namespace hvn
