/*
 * Implements the check box in two layers: the base measures, draws the label and keeps the state,
 * and the derived class draws the box and handles the mouse. The checked state is m_kindFlag, with
 * m_revertPoint as the value to go back to. Changes by click, revert or loaded state queue events,
 * whereas SetChecked changes the flag silently, so an owner can answer Refresh without causing
 * another event.
 */
#include "console/WidgetCheckbox.h"

#include "console/WidgetPanel.h"

#include <algorithm>

namespace hvn {

namespace {

constexpr uint32_t kCheckboxFace = 0x707070ff;
constexpr uint32_t kCheckboxHoverFace = 0x9c9c9cff;
constexpr uint32_t kTick = 0xffffffff;

} // namespace

CheckboxBase::CheckboxBase(const char* label, bool checked)
    : Widget(WidgetKind::Checkbox, label)
    , m_revertPoint(checked)
{
    // Set in the body because a base class member cannot appear in this initialiser list.
    m_kindFlag = checked;
}

int32_t CheckboxBase::BoxSize() const
{
    std::shared_ptr<WidgetPanel> panel = m_panel.lock();
    // Falls back to the toolkit's smallest row, 15, when the panel is gone.
    return panel ? panel->LineHeight() : kMinimumLineHeight;
}

bool CheckboxBase::Measure(int32_t& width, int32_t& height)
{
    std::shared_ptr<WidgetPanel> panel = m_panel.lock();
    int32_t labelHeight = 0;
    if (!panel || !panel->MeasureText(m_label, m_labelWidth, labelHeight))
        return false;
    const int32_t box = BoxSize();
    // The box is a square of one line height, so a label 60 wide at line height 18 measures 78 by
    // 18.
    m_width = m_labelWidth + box;
    m_height = box;
    width = m_width;
    height = m_height;
    return width >= 1 && height >= 1;
}

void CheckboxBase::Draw(int32_t x, int32_t y)
{
    int32_t width = 0;
    int32_t height = 0;
    if (!Measure(width, height))
        return;
    StoreRect(x, y);
    std::shared_ptr<WidgetPanel> panel = m_panel.lock();
    const int32_t box = BoxSize();
    panel->SetColour(TextColour());
    panel->DrawText(x + box, y + box / 2 - panel->CentringOffset() + 2, m_label, m_plainText);
    DrawBox(x, y);
}

void CheckboxBase::Snapshot()
{
    m_revertPoint = m_kindFlag;
}

bool CheckboxBase::LoadState(const std::string& text)
{
    // Any text other than "1" means unchecked. The event is queued only on a real change, so
    // loading an equal state leaves the owner undisturbed.
    const bool checked = text == "1";
    if (checked != m_kindFlag) {
        m_kindFlag = checked;
        FireEvent(WidgetEventType::ValueChanged);
    }
    return true;
}

void CheckboxBase::SaveState(std::string& text) const
{
    // Appends, so the string must start empty for LoadState to read the value back.
    text += m_kindFlag ? "1" : "0";
}

void WidgetCheckbox::DrawBox(int32_t x, int32_t y)
{
    std::shared_ptr<WidgetPanel> panel = m_panel.lock();
    if (!panel)
        return;
    // For s 18 the bevel is 14 square at (0, 1), the inner face 11 square at (3, 4) and the tick 9
    // square at (3, 4), all relative to (x, y).
    const int32_t s = BoxSize();
    panel->SetColour(m_highlighted ? kCheckboxHoverFace : kCheckboxFace);
    panel->FillRect(x + 1, y + 2, s - 5, s - 5);
    panel->DrawBevel(x, y + 1, s - 4, s - 4, true);
    panel->FillRect(x + 3, y + 4, s - 7, s - 7);
    if (m_kindFlag) {
        panel->SetColour(kTick);
        panel->FillRect(x + s / 4 - 1, y + s / 4, s / 2, s / 2);
    }
}

bool WidgetCheckbox::OnMouseButton(bool pressed, int32_t, int32_t)
{
    if (pressed) {
        RequestFocus();
        return true;
    }
    // The flag changes before the events are queued, and a callback that reads the widget later
    // sees the new state.
    m_kindFlag = !m_kindFlag;
    FireEvent(WidgetEventType::Clicked);
    FireEvent(WidgetEventType::ValueChanged);
    return true;
}

bool WidgetCheckbox::OnHover(int32_t, int32_t)
{
    return true;
}

void WidgetCheckbox::Revert()
{
    // Without a change no event is queued; otherwise the owner gets the same two events as after a
    // click.
    if (m_revertPoint == m_kindFlag)
        return;
    m_kindFlag = m_revertPoint;
    FireEvent(WidgetEventType::Clicked);
    FireEvent(WidgetEventType::ValueChanged);
}

} // namespace hvn
