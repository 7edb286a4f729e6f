#pragma once

#include "core/String.h"
#include "renderer/canvas/ClipRect.h"

#include <cstdint>
#include <memory>

namespace hvn {

class ConsoleCanvas;
class ConsoleFont;
class Widget;
class WidgetContainer;

// Multiplies the red, green and blue bytes of an RGBA colour by factor, each capped at 255; the
// alpha byte stays.
[[nodiscard]] uint32_t ScaleColour(uint32_t colour, float factor);

// The console's scroll bar: the whole rectangle (corners) black and the thumb white, along y
// when vertical, else along x. Nothing when visible >= total.
void DrawScrollBar(ConsoleCanvas& canvas, int32_t left, int32_t top, int32_t right, int32_t bottom, bool vertical,
                   int32_t total, int32_t visible, int32_t position);

// The root of one widget tree: draws it with clipping and scroll bars, keeps the focus, routes
// the pointer to the widgets and gives them drawing primitives in content coordinates (each
// subtracts the view's scroll offsets). Make it with Create.
//
// Main thread only.
class WidgetPanel {
public:
    static constexpr uint32_t kShadowColour = 0x20202080;
    // The space kept beyond a widget that takes the focus near an edge.
    static constexpr int32_t kFocusMargin = 14;

    [[nodiscard]] static std::shared_ptr<WidgetPanel> Create();
    ~WidgetPanel();
    WidgetPanel(const WidgetPanel&) = delete;
    WidgetPanel& operator=(const WidgetPanel&) = delete;

    void AddWidget(const std::shared_ptr<Widget>& widget);
    // One frame's draw at (x, y) within the maximum size. frameNumber: the application's frame
    // count, which tells whether the previous frame drew the panel.
    void Draw(ConsoleCanvas& canvas, int32_t x, int32_t y, int32_t maxWidth, int32_t maxHeight, uint64_t frameNumber);
    void SetFocus(const std::shared_ptr<Widget>& widget);
    void ClearFocus();
    [[nodiscard]] std::shared_ptr<Widget> Focus() const { return m_focus.lock(); }
    [[nodiscard]] bool FocusCapturesKeys() const;

    // Pointer positions in canvas units; each answers whether the panel took the event.
    bool MouseDown(int32_t x, int32_t y);
    bool MouseUp(int32_t x, int32_t y);
    bool MouseMove(int32_t x, int32_t y);
    bool Hover(int32_t x, int32_t y);
    // A wheel notch over the panel: to the focused widget under the point, else the view scrolls
    // 20 units per notch. False when the point is outside the panel.
    bool Wheel(int32_t x, int32_t y, float delta);

    // Primitives for the widgets, in content coordinates and the current colour.
    void FillRect(int32_t x, int32_t y, int32_t width, int32_t height);
    void DrawBevel(int32_t x, int32_t y, int32_t width, int32_t height, bool inset);
    // Text with y at the row's origin as the widgets compute it (the text top offset is taken off).
    void DrawText(int32_t x, int32_t y, const String& text, bool plain);
    // Text cut to a box of width and height.
    void DrawTextInBox(int32_t x, int32_t y, int32_t width, int32_t height, const String& text);
    // False without a font.
    bool MeasureText(const String& text, int32_t& width, int32_t& height) const;
    void DrawScrollBarAt(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t total, int32_t visible,
                         int32_t position);
    void SetClip(int32_t x, int32_t y, int32_t width, int32_t height);
    void RestoreClip();

    void SetColour(uint32_t colour) { m_colour = colour; }
    [[nodiscard]] uint32_t Colour() const { return m_colour; }
    // The font and the offset that turns a row origin into the text's top.
    void SetFont(std::shared_ptr<ConsoleFont> font);
    [[nodiscard]] const std::shared_ptr<ConsoleFont>& Font() const { return m_font; }
    // max(top + bottom extent, the toolkit's minimum line height).
    [[nodiscard]] int32_t LineHeight() const;
    [[nodiscard]] int32_t FontHeight() const;
    [[nodiscard]] int32_t CentringOffset() const;
    void SetFixedSize(int32_t width, int32_t height)
    {
        m_fixedWidth = width;
        m_fixedHeight = height;
    }
    [[nodiscard]] int32_t FixedHeight() const { return m_fixedHeight; }
    // The height of the area the panel was given at its last draw.
    [[nodiscard]] int32_t AreaHeight() const { return m_areaHeight; }
    void SetScrollBarsShown(bool shown) { m_scrollBars = shown; }
    [[nodiscard]] bool IsDragging() const { return m_dragging; }
    void EndDrag() { m_dragging = false; }
    [[nodiscard]] int32_t ScrollX() const { return m_scrollX; }
    [[nodiscard]] int32_t ScrollY() const { return m_scrollY; }
    void SetScroll(int32_t x, int32_t y)
    {
        m_scrollX = x;
        m_scrollY = y;
    }
    [[nodiscard]] const std::shared_ptr<WidgetContainer>& Root() const { return m_root; }
    [[nodiscard]] int32_t VisibleWidth() const { return m_visibleWidth; }
    [[nodiscard]] int32_t VisibleHeight() const { return m_visibleHeight; }
    [[nodiscard]] int32_t X() const { return m_x; }
    [[nodiscard]] int32_t Y() const { return m_y; }
    // The measured content size (0 when it measures nothing).
    bool MeasureContent(int32_t& width, int32_t& height);
    // Clamps the scroll offsets to the measured content.
    void ClampScroll();
    void ResetLayout();

private:
    WidgetPanel() = default;
    [[nodiscard]] bool InsideVisible(int32_t x, int32_t y) const;

    std::weak_ptr<WidgetPanel> m_self;
    std::shared_ptr<WidgetContainer> m_root;
    std::weak_ptr<Widget> m_focus;
    ConsoleCanvas* m_canvas = nullptr; // the canvas of the draw under way
    std::shared_ptr<ConsoleFont> m_font;
    int32_t m_textTopOffset = 0;
    uint64_t m_lastFrame = 0;
    int32_t m_x = 0;
    int32_t m_y = 0;
    int32_t m_right = 0;
    int32_t m_bottom = 0;
    int32_t m_areaHeight = 0;
    int32_t m_visibleWidth = 0;
    int32_t m_visibleHeight = 0;
    bool m_dragging = false;
    float m_dragX = 0.0f;
    float m_dragY = 0.0f;
    int32_t m_scrollY = 0;
    int32_t m_scrollX = 0;
    int32_t m_fixedWidth = -1;
    int32_t m_fixedHeight = -1;
    uint32_t m_colour = 0xffffffff;
    bool m_scrollBars = true;
    bool m_snapshotPending = true;
    // Clips saved by SetClip, restored by RestoreClip; widgets nest at most a few deep.
    static constexpr int32_t kClipDepth = 8;
    ClipRect m_clips[kClipDepth] {};
    int32_t m_clipDepth = 0;
};

} // namespace hvn
