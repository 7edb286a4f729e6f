/*
 * Measures and paints one line of text inside its panel. Draw measures again before it paints, so
 * a changed text is sized in the same frame, and a successful Measure shows that the panel still
 * exists. Both pointer handlers decline their events.
 */
#include "console/WidgetLabel.h"

#include "console/WidgetPanel.h"

#include <algorithm>

namespace hvn {

WidgetLabel::WidgetLabel(const char* text, int32_t wrapWidth, bool growOnly)
    : Widget(WidgetKind::Label, text)
    , m_wrapWidth(wrapWidth)
{
    m_kindFlag = growOnly;
}

bool WidgetLabel::Measure(int32_t& width, int32_t& height)
{
    std::shared_ptr<WidgetPanel> panel = m_panel.lock();
    int32_t textWidth = 0;
    int32_t textHeight = 0;
    if (!panel || !panel->MeasureText(m_label, textWidth, textHeight))
        return false;
    // A long text is cut when drawn, so it claims no more than the wrap width: 300 units at a wrap
    // of 200 count as 200.
    if (m_wrapWidth > 0)
        textWidth = std::min(textWidth, m_wrapWidth);
    const int32_t lineHeight = panel->LineHeight();
    // Set from growOnly, the flag keeps the largest size so far: after a text 80 wide, one of 50
    // still reports 80.
    if (m_kindFlag) {
        m_width = std::max(m_width, textWidth);
        m_height = std::max(m_height, lineHeight);
    } else {
        m_width = textWidth;
        m_height = lineHeight;
    }
    width = m_width;
    height = m_height;
    // An empty label still holds its row: the match popup's description starts empty, and a
    // label that measured nothing would make the whole popup measure nothing.
    return height >= 1;
}

void WidgetLabel::Draw(int32_t x, int32_t y)
{
    int32_t width = 0;
    int32_t height = 0;
    if (!Measure(width, height))
        return;
    StoreRect(x, y);
    std::shared_ptr<WidgetPanel> panel = m_panel.lock();
    panel->SetColour(TextColour());
    const int32_t textY = y + height / 2 - panel->CentringOffset() + 2;
    if (m_wrapWidth > 0)
        panel->DrawTextInBox(x, textY, m_wrapWidth, height, m_label);
    else
        panel->DrawText(x, textY, m_label, m_plainText);
}

bool WidgetLabel::OnMouseButton(bool, int32_t, int32_t)
{
    return false;
}

bool WidgetLabel::OnHover(int32_t, int32_t)
{
    return false;
}

} // namespace hvn
