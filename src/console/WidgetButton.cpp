/*
 * Implements a push button whose pressed state lives in m_kindFlag. A press sets the flag and asks
 * for focus; a release clears it, queues Clicked and gives the focus up. Moving off the button or
 * losing focus also clears the flag. Draw measures anew each time and uses the flag to sink the
 * bevel and shift the label.
 */
#include "console/WidgetButton.h"

#include "console/WidgetPanel.h"

namespace hvn {

namespace {

constexpr uint32_t kFace = 0x707070ff;
constexpr uint32_t kHoverFace = 0x9c9c9cff;

} // namespace

WidgetButton::WidgetButton(const char* label, int32_t fixedWidth)
    : Widget(WidgetKind::Button, label)
    , m_fixedWidth(fixedWidth)
{
}

bool WidgetButton::Measure(int32_t& width, int32_t& height)
{
    std::shared_ptr<WidgetPanel> panel = m_panel.lock();
    int32_t textWidth = 0;
    int32_t textHeight = 0;
    if (!panel || !panel->MeasureText(m_label, textWidth, textHeight))
        return false;
    // A fixed width centres the label: width 100 and text 60 give offset 20. Otherwise the button
    // is 8 wider than its text, so text 40 gives width 48 with the label 2 from the left.
    m_textOffset = m_fixedWidth == -1 ? 2 : (m_fixedWidth - textWidth) / 2;
    m_width = m_fixedWidth == -1 ? textWidth + 8 : m_fixedWidth;
    m_height = panel->LineHeight() + 4;
    width = m_width;
    height = m_height;
    return width >= 1 && height >= 1;
}

void WidgetButton::Draw(int32_t x, int32_t y)
{
    int32_t width = 0;
    int32_t height = 0;
    if (!Measure(width, height))
        return;
    StoreRect(x, y);
    // Needs no null test, because Measure succeeds only while the panel exists.
    std::shared_ptr<WidgetPanel> panel = m_panel.lock();
    const bool pressed = m_kindFlag;
    panel->SetColour(m_highlighted ? kHoverFace : kFace);
    panel->FillRect(x, y, width, height);
    panel->DrawBevel(x, y, width, height, pressed);
    const int32_t shift = pressed ? 1 : 0;
    panel->SetColour(TextColour());
    const int32_t textX = x + m_textOffset + shift;
    // With y 100, height 20 and a centring offset of 6 the label goes to 106, or to 107 while
    // pressed.
    const int32_t textY = y + height / 2 - panel->CentringOffset() + 2 + shift;
    if (width > 0)
        panel->DrawTextInBox(textX, textY, width, height, m_label);
    else
        panel->DrawText(textX, textY, m_label, m_plainText);
}

bool WidgetButton::OnMouseButton(bool pressed, int32_t, int32_t)
{
    m_kindFlag = pressed;
    if (pressed) {
        RequestFocus();
        return true;
    }
    FireEvent(WidgetEventType::Clicked);
    if (std::shared_ptr<WidgetPanel> panel = m_panel.lock())
        panel->ClearFocus();
    return true;
}

bool WidgetButton::OnMouseMove(int32_t x, int32_t y)
{
    // Can only clear the flag: coming back with the pointer does not press the button again.
    m_kindFlag = m_kindFlag && Contains(x, y);
    return true;
}

bool WidgetButton::OnHover(int32_t, int32_t)
{
    return true;
}

void WidgetButton::SetFocused(bool focused)
{
    if (!focused)
        m_kindFlag = false;
}

} // namespace hvn
