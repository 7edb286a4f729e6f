#pragma once

#include "gl/GpuResource.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

class ConsoleCanvas;
class ConsoleFont;
class FontCache;
class Overlay;

// The developer overlays: a column of small line stacks with graphs whose right edge is the
// anchor, drawn over the game after the interfaces. The application creates the manager at
// start-up, adds the overlays (AddOverlay) and calls DrawFrame once per frame and Tick on every
// 20 ms tick. The display commands and the "Diagnostics" setting switch it.
//
// Main thread only.
class OverlayManager : public GpuResource {
public:
    static constexpr uint64_t kExpandMilliseconds = 500;

    // environment: the client's environment parameter; the live (0) and 10 start disabled.
    explicit OverlayManager(int32_t environment);
    ~OverlayManager() override;
    OverlayManager(const OverlayManager&) = delete;
    OverlayManager& operator=(const OverlayManager&) = delete;

    // Device loss: the font is handed to the overlays again by the next frame.
    void ReleaseGLObjects() override;
    void OnDeviceReset(int32_t phase) override;

    void AddOverlay(std::shared_ptr<Overlay> overlay);
    // While no font is applied: applies the font of fontId once it is loaded. False while it
    // is not.
    bool PrepareFont(FontCache& cache, int32_t fontId);
    // Stores the font and hands its height to every overlay.
    void ApplyFont(std::shared_ptr<ConsoleFont> font);
    [[nodiscard]] bool IsFontApplied() const { return m_fontApplied; }

    // One frame: every overlay takes its sample, the visible ones draw in a column from
    // (anchor x, top y), and those under the pointer (canvas units) expand. now: the frame
    // clock in milliseconds.
    void DrawFrame(ConsoleCanvas& canvas, uint64_t now, float pointerX, float pointerY);
    void Tick(uint64_t now);

    // The display commands: "displayfps", "displayfpsfull" and "displayfpssmall".
    void DisplayFps();
    void DisplayFpsFull();
    void DisplayFpsSmall();
    // The "Diagnostics" graphics setting: 1 shows the connection status with graphs.
    void ApplyDiagnostics(int32_t value);

    void SetAnchor(int32_t anchorX, int32_t topY)
    {
        m_anchorX = anchorX;
        m_topY = topY;
    }
    [[nodiscard]] bool IsEnabled() const { return m_enabled; }
    void SetEnabled(bool enabled) { m_enabled = enabled; }
    [[nodiscard]] bool IsInteractive() const { return m_interactive; }
    void SetInteractive(bool interactive) { m_interactive = interactive; }
    [[nodiscard]] const std::vector<std::shared_ptr<Overlay>>& Overlays() const { return m_overlays; }
    [[nodiscard]] int32_t FontHeight() const { return m_fontHeight; }

    // During DrawFrame: the canvas and font the overlays draw with (null otherwise).
    [[nodiscard]] ConsoleCanvas* Canvas() const { return m_canvas; }
    [[nodiscard]] ConsoleFont* Font() const { return m_font.get(); }

    // Whether the overlays draw their graphs; shared by every manager of the process.
    [[nodiscard]] static bool GraphsShown();
    static void SetGraphsShown(bool shown);

private:
    // Shows the overlays of the given groups only, then sets the flags and toggles enabled.
    void RunDisplayCommand(const int32_t* groups, size_t groupCount, bool graphs, bool interactive);

    bool m_enabled = true;
    bool m_interactive = true;
    int32_t m_anchorX = 0;
    int32_t m_topY = 0;
    int32_t m_fontHeight = 0;
    std::shared_ptr<ConsoleFont> m_font;
    bool m_fontApplied = false;
    std::vector<std::shared_ptr<Overlay>> m_overlays;
    ConsoleCanvas* m_canvas = nullptr;
};

} // namespace hvn
