/*
 * Supplies the behaviour that widgets share, and neutral defaults for the hooks a kind does not
 * need. Input defaults report the event as unhandled, and state defaults do nothing or return a
 * fixed answer. Events go through the queue with a copy of the callback, while focus requests go
 * straight to the panel if it still exists. Drawing code measures first and then stores the
 * rectangle that later hit tests use.
 */
#include "console/Widget.h"

#include "console/WidgetEventQueue.h"
#include "console/WidgetPanel.h"

namespace hvn {

namespace {

constexpr uint32_t kTextColour = 0xe0e0e0ff;
constexpr uint32_t kHighlightedTextColour = 0xffffffff;

} // namespace

Widget::Widget(WidgetKind kind, const char* label)
    : m_kind(kind)
    , m_label(label)
{
}

Widget::~Widget() = default;

void Widget::ClearCallback()
{
    // Stops new events only: those already queued carry their own copy of the callback and still
    // run.
    m_callback = nullptr;
}

void Widget::SetFocused(bool) {}

bool Widget::OnMouseMove(int32_t, int32_t)
{
    return false;
}

bool Widget::OnWheel(int32_t, int32_t, float)
{
    return false;
}

void Widget::Refresh()
{
    if (m_callback)
        FireEvent(WidgetEventType::Refresh);
    // Taken once, so later refreshes do not move the revert point. The Refresh event is still
    // queued here, so the value recorded is the one held now.
    if (!m_snapshotted) {
        Snapshot();
        m_snapshotted = true;
    }
}

void Widget::Snapshot() {}
void Widget::Revert() {}
void Widget::ForwardHook() {}

void Widget::ResetLayout()
{
    m_width = 0;
    m_height = 0;
    // An empty rectangle contains no point, so the widget gets no hits until it is drawn again.
    m_rect = ScreenRect {};
}

int32_t Widget::GetChecked() const
{
    return 0;
}

void Widget::SetChecked(int32_t) {}

const String& Widget::GetLabel() const
{
    return m_label;
}

void Widget::NoOp() {}

int32_t Widget::GetId() const
{
    return -1;
}

int32_t Widget::GetSelectedIndex() const
{
    return -1;
}

const String& Widget::GetSelectedText() const
{
    // Static because a reference is returned, which must outlive the call.
    static const String kEmpty;
    return kEmpty;
}

bool Widget::LoadState(const std::string&)
{
    return true;
}

void Widget::SaveState(std::string&) const {}

bool Widget::OnKeyPreview(int32_t)
{
    return false;
}

bool Widget::OnKey(int32_t)
{
    return false;
}

bool Widget::OnKeyAfter(int32_t)
{
    return false;
}

bool Widget::CapturesKeys() const
{
    return false;
}

void Widget::SetHighlighted(bool highlighted)
{
    m_highlighted = highlighted;
}

void Widget::SetPanel(const std::weak_ptr<WidgetPanel>& panel)
{
    m_panel = panel;
}

void Widget::FireEvent(WidgetEventType type)
{
    // m_self is set by Make after the constructor has finished, so an event fired inside a
    // constructor would name no widget.
    FireEventAs(m_self.lock(), type);
}

void Widget::FireEventAs(std::shared_ptr<Widget> widget, WidgetEventType type)
{
    if (!m_callback)
        return;
    // The callback is copied with the event: the widget may change or lose its callback before
    // the next frame runs the task.
    WidgetEvent event {std::move(widget), type};
    WidgetEventQueue::Instance().Post(
        [callback = m_callback, event = std::move(event)]() { callback(event); });
}

void Widget::RequestFocus()
{
    if (std::shared_ptr<WidgetPanel> panel = m_panel.lock())
        panel->SetFocus(m_self.lock());
}

void Widget::StoreRect(int32_t x, int32_t y)
{
    // Uses the size from the last Measure, which must therefore come first. With x 10, no offset
    // and width 50, left is 10 and right 60, and Contains accepts 10 to 59.
    m_rect.left = x + m_offsetX;
    m_rect.top = y + m_offsetY;
    m_rect.right = m_rect.left + m_width;
    m_rect.bottom = m_rect.top + m_height;
}

uint32_t Widget::TextColour() const
{
    return m_highlighted ? kHighlightedTextColour : kTextColour;
}

} // namespace hvn
