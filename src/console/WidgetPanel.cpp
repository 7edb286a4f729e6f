/*
 * Draws one widget tree through a scrolled, clipped view and routes pointer input back into it.
 * Draw stores the view's position and size, measures the tree and lets the root paint; the widgets
 * paint through this class's primitives, which subtract the scroll offsets, while the input
 * methods add them. Those primitives need the canvas that Draw holds for its duration, and outside
 * it they paint nothing. Pointer tests use the position and size of the last draw. The focused
 * widget is held by a weak reference, so a destroyed one simply stops receiving events.
 */
#include "console/WidgetPanel.h"

#include "console/ConsoleCanvas.h"
#include "console/ConsoleFont.h"
#include "console/WidgetContainer.h"
#include "core/Assertions.h"

#include <algorithm>

namespace hvn {

namespace {

constexpr uint32_t kBarTrack = 0x000000ff;
constexpr uint32_t kBarThumb = 0xffffffff;
// Fill colours whose alpha is this are drawn without blending.
constexpr uint32_t kOpaqueAlpha = 0xff;

} // namespace

uint32_t ScaleColour(uint32_t colour, float factor)
{
    uint32_t result = colour & 0xffu;
    for (int32_t shift = 8; shift <= 24; shift += 8) {
        // The loop leaves out the alpha byte, kept above. 0x70 scaled by 1.2 is 134, or 0x86; 0xe0
        // would be 268 and is capped at 255.
        const int32_t channel = std::min(255, int32_t(float((colour >> shift) & 0xffu) * factor));
        result |= uint32_t(channel) << shift;
    }
    return result;
}

void DrawScrollBar(ConsoleCanvas& canvas, int32_t left, int32_t top, int32_t right, int32_t bottom, bool vertical,
                   int32_t total, int32_t visible, int32_t position)
{
    if (visible >= total)
        return;
    canvas.Fill(left, top, right, bottom, kBarTrack);
    const int32_t length = vertical ? bottom - top : right - left;
    // The return above keeps total - visible above zero. A length of 100 with 10 of 50 visible
    // gives a thumb of 20, and position 40 puts it at offset 80, flush with the end.
    const int32_t thumb = visible * length / total;
    const int32_t offset = (length - thumb) * position / (total - visible);
    if (vertical)
        canvas.Fill(left, top + offset, right, top + thumb + offset, kBarThumb);
    else
        canvas.Fill(left + offset, top, left + thumb + offset, bottom, kBarThumb);
}

std::shared_ptr<WidgetPanel> WidgetPanel::Create()
{
    std::shared_ptr<WidgetPanel> panel(new WidgetPanel);
    // The panel refers to itself weakly and hands that reference to its widgets; a strong one in
    // the tree it owns would keep it alive forever.
    panel->m_self = panel;
    panel->m_root = Widget::Make<WidgetContainer>("");
    panel->m_root->SetPanel(panel);
    return panel;
}

WidgetPanel::~WidgetPanel()
{
    if (m_root)
        m_root->ClearCallback();
}

void WidgetPanel::AddWidget(const std::shared_ptr<Widget>& widget)
{
    widget->SetPanel(m_self);
    m_root->AddChild(widget);
}

void WidgetPanel::SetFont(std::shared_ptr<ConsoleFont> font)
{
    m_font = std::move(font);
    // DrawText takes this offset off the row's origin: a top extent of 14 and a spacing of 12 give
    // 1, so the text starts one unit higher.
    m_textTopOffset = m_font ? m_font->TopExtent() - m_font->LineSpacing() - 1 : 0;
}

int32_t WidgetPanel::FontHeight() const
{
    return m_font ? m_font->TopExtent() + m_font->BottomExtent() : 0;
}

int32_t WidgetPanel::LineHeight() const
{
    return std::max(FontHeight(), Widget::kMinimumLineHeight);
}

int32_t WidgetPanel::CentringOffset() const
{
    return m_font ? m_font->CentringOffset() : 0;
}

bool WidgetPanel::MeasureContent(int32_t& width, int32_t& height)
{
    width = 0;
    height = 0;
    if (!m_root->Measure(width, height)) {
        width = 0;
        height = 0;
        return false;
    }
    return true;
}

void WidgetPanel::ResetLayout()
{
    m_root->ResetLayout();
}

void WidgetPanel::Draw(ConsoleCanvas& canvas, int32_t x, int32_t y, int32_t maxWidth, int32_t maxHeight,
                       uint64_t frameNumber)
{
    // Nothing is recorded without a font, so the frames skipped here count as missed once a font
    // arrives.
    if (!m_font)
        return;
    // A panel that missed a frame asks every owner for the model's current value.
    if (m_lastFrame + 1 < frameNumber)
        m_root->Refresh();
    if (m_snapshotPending) {
        m_root->Snapshot();
        m_snapshotPending = false;
    }
    m_canvas = &canvas;
    m_x = x;
    m_y = y;
    m_lastFrame = frameNumber;
    m_right = x + maxWidth;
    m_bottom = y + maxHeight;
    // Must be set before the content is measured: without a fixed height, a list works out its
    // visible rows from it.
    m_areaHeight = maxHeight;

    int32_t contentWidth = 0;
    int32_t contentHeight = 0;
    // When nothing can be measured, the visible size of the previous draw stays and the content
    // size is 0, so no scroll bars appear.
    if (MeasureContent(contentWidth, contentHeight)) {
        m_right = x + contentWidth;
        m_bottom = y + contentHeight;
        m_visibleWidth = m_fixedWidth != -1 ? m_fixedWidth : contentWidth;
        m_visibleHeight = m_fixedHeight != -1 ? m_fixedHeight : contentHeight;
    }
    const ClipRect saved = canvas.SavedClip();
    canvas.SetClip(x, y, m_visibleWidth, m_visibleHeight);
    m_root->Draw(x, y);
    if (m_scrollBars && contentHeight > m_visibleHeight)
        DrawScrollBar(canvas, x + contentWidth - 1, y, x + m_visibleWidth - 1, y + m_visibleHeight, true,
                      contentHeight, m_visibleHeight, m_scrollY);
    if (m_scrollBars && contentWidth > m_visibleWidth)
        DrawScrollBar(canvas, x, y + contentHeight - 1, x + m_visibleWidth, y + m_visibleHeight - 1, false,
                      contentWidth, m_visibleWidth, m_scrollX);
    canvas.RestoreClip(saved);
    m_canvas = nullptr;
}

void WidgetPanel::SetFocus(const std::shared_ptr<Widget>& widget)
{
    std::shared_ptr<Widget> old = m_focus.lock();
    if (old == widget)
        return;
    if (old)
        old->SetFocused(false);
    m_focus = widget;
    if (widget)
        widget->SetFocused(true);
    if (widget && (widget->Rect().right != 0 || widget->Rect().left != 0)) {
        const Widget::ScreenRect& r = widget->Rect();
        if (r.right - m_scrollX >= m_right - 3)
            m_scrollX = r.right - m_right + kFocusMargin;
        // This test sees the offset that the one above may have changed, so for a widget that
        // meets both, the left edge wins; the top edge wins likewise below.
        if (m_x + 3 >= r.left - m_scrollX)
            m_scrollX = r.left - kFocusMargin;
        if (r.bottom - m_scrollY >= m_bottom - 3)
            m_scrollY = r.bottom - m_bottom + kFocusMargin;
        if (m_y + 3 >= r.top - m_scrollY)
            m_scrollY = r.top - kFocusMargin;
    }
    ClampScroll();
}

void WidgetPanel::ClampScroll()
{
    int32_t contentWidth = 0;
    int32_t contentHeight = 0;
    (void)MeasureContent(contentWidth, contentHeight);
    const int32_t visibleWidth = m_fixedWidth != -1 ? m_fixedWidth : contentWidth;
    const int32_t visibleHeight = m_fixedHeight != -1 ? m_fixedHeight : contentHeight;
    // Content of 500 in a view of 200 scrolls at most 300. Content smaller than the view gives a
    // negative limit, which the outer max turns into 0.
    m_scrollX = std::max(0, std::min(m_scrollX, contentWidth - visibleWidth));
    m_scrollY = std::max(0, std::min(m_scrollY, contentHeight - visibleHeight));
}

void WidgetPanel::ClearFocus()
{
    if (std::shared_ptr<Widget> old = m_focus.lock())
        old->SetFocused(false);
    m_focus.reset();
}

bool WidgetPanel::FocusCapturesKeys() const
{
    std::shared_ptr<Widget> focus = m_focus.lock();
    return focus && focus->CapturesKeys();
}

bool WidgetPanel::InsideVisible(int32_t x, int32_t y) const
{
    return m_x <= x && x <= m_x + m_visibleWidth && m_y <= y && y <= m_y + m_visibleHeight;
}

bool WidgetPanel::MouseDown(int32_t x, int32_t y)
{
    m_dragging = false;
    if (!InsideVisible(x, y)) {
        ClearFocus();
        return false;
    }
    if (m_root->OnMouseButton(true, x + m_scrollX, y + m_scrollY))
        return true;
    // No widget took the press, so it drags the view. The drag lasts until EndDrag or the next
    // MouseDown; MouseUp does not end it.
    m_dragging = true;
    m_dragX = float(x);
    m_dragY = float(y);
    return true;
}

bool WidgetPanel::MouseMove(int32_t x, int32_t y)
{
    if (m_dragging) {
        int32_t contentWidth = 0;
        int32_t contentHeight = 0;
        (void)MeasureContent(contentWidth, contentHeight);
        m_scrollX = std::max(0, std::min(contentWidth - m_visibleWidth, m_scrollX + int32_t(m_dragX - float(x))));
        m_scrollY = std::max(0, std::min(contentHeight - m_visibleHeight, m_scrollY + int32_t(m_dragY - float(y))));
        m_dragX = float(x);
        m_dragY = float(y);
        return true;
    }
    std::shared_ptr<Widget> focus = m_focus.lock();
    return focus && focus->OnMouseMove(x + m_scrollX, y + m_scrollY);
}

bool WidgetPanel::MouseUp(int32_t x, int32_t y)
{
    std::shared_ptr<Widget> focus = m_focus.lock();
    // The release goes to the focused widget wherever the pointer is. A refusal, such as a list's
    // when the pointer has left its rows, costs it the focus.
    if (focus && focus->OnMouseButton(false, x + m_scrollX, y + m_scrollY))
        return true;
    ClearFocus();
    return false;
}

bool WidgetPanel::Hover(int32_t x, int32_t y)
{
    if (InsideVisible(x, y) && m_root->Contains(x + m_scrollX, y + m_scrollY)) {
        m_root->SetHighlighted(true);
        (void)m_root->OnHover(x + m_scrollX, y + m_scrollY);
        return true;
    }
    m_root->SetHighlighted(false);
    return false;
}

bool WidgetPanel::Wheel(int32_t x, int32_t y, float delta)
{
    if (!InsideVisible(x, y))
        return false;
    std::shared_ptr<Widget> focus = m_focus.lock();
    const int32_t contentX = x + m_scrollX;
    const int32_t contentY = y + m_scrollY;
    if (focus && focus->Contains(contentX, contentY) && focus->OnWheel(contentX, contentY, delta))
        return true;
    // A positive delta moves the view up, and a delta of 0.5 moves it 10 units. The event is taken
    // even when the clamp allows no movement.
    m_scrollY -= int32_t(20.0f * delta);
    ClampScroll();
    return true;
}

void WidgetPanel::FillRect(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!m_canvas)
        return;
    m_canvas->FillRectWithBlend(x - m_scrollX, y - m_scrollY, width, height, m_colour,
                                (m_colour & 0xffu) == kOpaqueAlpha);
}

// FillRect paints in m_colour, so the method puts the two shades there in turn and restores the
// caller's colour at the end. The far lines lie at x + width and y + height, one unit beyond the
// given size, and the extra unit in the bottom line fills the corner.
void WidgetPanel::DrawBevel(int32_t x, int32_t y, int32_t width, int32_t height, bool inset)
{
    uint32_t light = ScaleColour(m_colour, 1.2f);
    uint32_t dark = ScaleColour(m_colour, 0.6f);
    if (inset)
        std::swap(light, dark);
    const uint32_t colour = m_colour;
    m_colour = light;
    FillRect(x, y, width, 1);
    FillRect(x, y, 1, height);
    m_colour = dark;
    FillRect(x, y + height, width + 1, 1);
    FillRect(x + width, y, 1, height);
    m_colour = colour;
}

void WidgetPanel::DrawText(int32_t x, int32_t y, const String& text, bool plain)
{
    if (!m_canvas || !m_font || text.IsEmpty())
        return;
    const uint32_t shadow = kShadowColour;
    (void)m_font->DrawAligned(*m_canvas, text.Begin(), text.End(), x - m_scrollX, y - m_scrollY - m_textTopOffset, 0,
                              m_colour, &shadow, !plain);
}

void WidgetPanel::DrawTextInBox(int32_t x, int32_t y, int32_t width, int32_t height, const String& text)
{
    if (!m_canvas || !m_font || text.IsEmpty())
        return;
    const uint32_t shadow = kShadowColour;
    m_font->DrawInBox(*m_canvas, text, x - m_scrollX, y - m_scrollY - m_textTopOffset, width, height,
                      m_font->LineSpacing(), m_colour, &shadow, true);
}

bool WidgetPanel::MeasureText(const String& text, int32_t& width, int32_t& height) const
{
    if (!m_font)
        return false;
    width = m_font->MeasureMarkup(text.Begin(), text.End());
    // The height comes from the font alone, so an empty text still measures one row.
    height = FontHeight();
    return true;
}

void WidgetPanel::DrawScrollBarAt(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t total,
                                  int32_t visible, int32_t position)
{
    if (m_canvas)
        DrawScrollBar(*m_canvas, left - m_scrollX, top - m_scrollY, right - m_scrollX, bottom - m_scrollY, true, total,
                      visible, position);
}

void WidgetPanel::SetClip(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!m_canvas)
        return;
    // Clips form a stack of at most eight. Each SetClip needs its RestoreClip within the same
    // draw: Draw does not reset the depth, and outside a draw both calls do nothing.
    KILN_VERIFY(m_clipDepth < kClipDepth);
    m_clips[m_clipDepth++] = m_canvas->SavedClip();
    m_canvas->SetClip(x - m_scrollX, y - m_scrollY, width, height);
}

void WidgetPanel::RestoreClip()
{
    if (!m_canvas || m_clipDepth == 0)
        return;
    m_canvas->RestoreClip(m_clips[--m_clipDepth]);
}

} // namespace hvn
