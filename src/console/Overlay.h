#pragma once

#include "console/OverlayGraph.h"
#include "core/SmoothedFloat.h"

#include <cstdint>

namespace hvn {

class OverlayManager;
class WidgetContainer;

// The overlay kinds, which the display commands show by group.
enum class OverlayGroup : int32_t {
    FrameRate = 1,
    Memory = 8,
    DiskCache = 10,
    ConnectionStatus = 18,
};

// One developer overlay: a few coloured text lines ending at the stack's anchor, the first always
// shown and the others fading in as the overlay expands, with a bar graph of its samples to the
// left. Overlays are shared objects owned by the OverlayManager.
//
// Main thread only.
class Overlay {
public:
    static constexpr int32_t kGraphWindowSeconds = 15;

    virtual ~Overlay();
    Overlay(const Overlay&) = delete;
    Overlay& operator=(const Overlay&) = delete;

    // The frame's update: height and alpha from their animations, the graph, the lines and the
    // hover rectangle. Nothing when now is 0.
    virtual void Update(uint64_t now, int32_t x, int32_t y);
    virtual bool TakeSample(uint64_t now);
    // Every 20 ms tick.
    virtual void Tick(uint64_t now);
    // Adds the overlay's option widgets; the base adds none.
    virtual void BuildOptions(WidgetContainer& container);
    // Answers the expanded height.
    virtual int32_t SetFontHeight(int32_t fontHeight);
    // Draws a line right-aligned to the left of the graph and answers its total width.
    virtual int32_t DrawLine(const char* text, int32_t x, int32_t y, uint32_t colour, int32_t alpha);
    // The opacity 0-255 of line i for the current height.
    [[nodiscard]] virtual int32_t LineAlpha(int32_t line);
    virtual void Draw(int32_t x, int32_t y) = 0;
    // False skips the overlay this frame.
    virtual bool Sample(uint64_t now) = 0;

    [[nodiscard]] OverlayGroup Group() const { return m_group; }
    [[nodiscard]] bool IsVisible() const { return m_visible != 0; }
    void SetVisible(bool visible) { m_visible = visible ? 1 : 0; }
    // The flags the option check boxes bind to.
    [[nodiscard]] uint8_t* VisibleFlag() { return &m_visible; }
    [[nodiscard]] uint8_t* KeepExpandedFlag() { return &m_keepExpanded; }
    [[nodiscard]] bool KeepsExpanded() const { return m_keepExpanded != 0; }
    [[nodiscard]] bool IsExpanded() const { return m_expandedState != 0; }
    [[nodiscard]] int32_t Width() const { return m_width; }
    void ResetWidth() { m_width = 0; }
    [[nodiscard]] int32_t Height() const { return m_height; }
    [[nodiscard]] int32_t Alpha() const { return m_alpha; }
    [[nodiscard]] int32_t CollapsedHeight() const { return m_collapsedHeight; }
    [[nodiscard]] int32_t ExpandedHeight() const { return m_expandedHeight; }
    [[nodiscard]] int32_t GraphWidth() const { return m_graphWidth; }
    [[nodiscard]] OverlayGraph& Graph() { return m_graph; }
    [[nodiscard]] bool HoverContains(int32_t x, int32_t y) const
    {
        return m_hoverLeft <= x && x <= m_hoverLeft + m_hoverWidth && m_hoverTop <= y &&
               y <= m_hoverTop + m_hoverHeight;
    }
    // Starts the 500 ms move to the expanded or collapsed look.
    void Expand(uint64_t now);
    void Collapse(uint64_t now);

protected:
    Overlay(OverlayManager& manager, OverlayGroup group, bool visible, bool higherIsBetter);
    [[nodiscard]] OverlayManager& Manager() const { return m_manager; }

    OverlayManager& m_manager;
    int32_t m_expandedState = 0;
    int32_t m_alpha = 128;
    SmoothedFloat m_alphaAnimation;
    SmoothedFloat m_heightAnimation;
    int32_t m_hoverLeft = 0;
    int32_t m_hoverTop = 0;
    int32_t m_hoverWidth = 0;
    int32_t m_hoverHeight = 0;
    int32_t m_width = 60;
    int32_t m_height = 10;
    int32_t m_collapsedHeight = 1;
    int32_t m_expandedHeight = 1;
    uint8_t m_visible = 1;
    uint8_t m_keepExpanded = 0;
    OverlayGroup m_group;
    OverlayGraph m_graph;
    int32_t m_graphWidth = 0;
    uint64_t m_lastFrameTime = 0;
};

} // namespace hvn
