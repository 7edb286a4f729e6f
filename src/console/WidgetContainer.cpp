/*
 * Implements a widget that stacks children in a row or column, with an optional header, label and
 * frame, and can be collapsed to hide the children. Measure sums the sizes, and Draw repeats the
 * same gaps while placing the children, so the two must change together. Drawing stores the
 * rectangles by which mouse and hover calls then pick a child. Refresh, snapshot, revert and
 * layout resets pass down to the children, whose states are saved and loaded by label.
 */
#include "console/WidgetContainer.h"

#include "console/WidgetCheckbox.h"
#include "console/WidgetEventQueue.h"
#include "console/WidgetPanel.h"
#include "console/WidgetSlider.h"

#include <algorithm>

namespace hvn {

namespace {

constexpr uint32_t kDark = 0x303030ff;
constexpr uint32_t kMid = 0x707070ff;
constexpr uint32_t kText = 0xe0e0e0ff;

} // namespace

WidgetContainer::WidgetContainer(const char* label)
    : Widget(WidgetKind::Container, label)
{
}

void WidgetContainer::AddChild(const std::shared_ptr<Widget>& child)
{
    // The child takes the panel the container has now. Set the container's panel before adding
    // children, because SetPanel passes a later one only to the header.
    child->SetPanel(m_panel);
    // m_self must be set, so the container has to come from Make for the child to get a parent.
    child->SetParent(std::static_pointer_cast<WidgetContainer>(m_self.lock()));
    m_children.push_back(child);
}

bool WidgetContainer::Measure(int32_t& outWidth, int32_t& outHeight)
{
    int32_t width = 0;
    int32_t height = 0;
    const bool horizontal = m_orientation == Orientation::Horizontal;
    if (m_expanded) {
        for (const std::shared_ptr<Widget>& child : m_children) {
            int32_t w = 0;
            int32_t h = 0;
            // One child with nothing to show fails the whole container, and the sizes of the last
            // successful measure stay.
            if (!child->Measure(w, h))
                return false;
            if (horizontal) {
                width += w + 2;
                height = std::max(height, h);
            } else {
                // Each child brings a gap of 2, the last one too: children of 50 by 15 and 70 by
                // 15 give 70 by 34 in a column, or 124 by 15 in a row.
                height += h + 2;
                width = std::max(width, w);
            }
        }
    }
    if (m_header) {
        int32_t w = 0;
        int32_t h = 0;
        // A header with nothing to show is left out instead of failing the measure. It takes its
        // width beside the content in either orientation.
        if (m_header->Measure(w, h)) {
            width += w;
            height = std::max(height, h);
        }
    }
    if (m_label.IsEmpty()) {
        // Zeroed because Draw tests the label width to decide whether there is a label to paint.
        m_labelWidth = 0;
        m_labelHeight = 0;
        if (m_framed && m_expanded) {
            width += 8;
            height += 8;
        }
    } else {
        std::shared_ptr<WidgetPanel> panel = m_panel.lock();
        if (!panel || !panel->MeasureText(m_label, m_labelWidth, m_labelHeight))
            return false;
        if (m_framed && m_expanded) {
            // Content of 70 by 34 with a label of 40 by 16 gives width max(78, 64) = 78 and height
            // 34 + 8 + 8 + 4 = 54.
            width = std::max(width + 8, m_labelWidth + 24);
            height = height + 8 + m_labelHeight / 2 + 4;
        } else {
            width = std::max(width, m_labelWidth + 24);
            if (m_expanded)
                height += m_labelHeight / 2 + 4;
        }
    }
    m_width = width;
    m_height = height;
    outWidth = width;
    outHeight = height;
    // Collapsed and without a header the height stays 0, so the container reports nothing to show.
    return width >= 1 && height >= 1;
}

void WidgetContainer::Draw(int32_t x, int32_t y)
{
    int32_t width = 0;
    int32_t height = 0;
    if (!Measure(width, height))
        return;
    StoreRect(x, y);
    std::shared_ptr<WidgetPanel> panel = m_panel.lock();
    if (!panel)
        return;
    if (m_framed) {
        if (m_expanded) {
            // The frame begins halfway down the label, which thus sits across its top edge: a
            // label 16 high puts the frame 8 below y.
            const int32_t half = m_labelHeight / 2;
            panel->SetColour(kDark);
            panel->FillRect(x, y + half, width - 2, height - half - 2);
            panel->SetColour(kMid);
            panel->DrawBevel(x, y + half, width - 2, height - half - 2, false);
        }
        if (m_header) {
            m_header->Draw(x, y);
            // Moves the label and the children to the right of the header.
            x += m_header->Width();
        }
        if (m_labelWidth > 0) {
            panel->SetColour(kDark);
            // Painted over the frame so that its top edge does not run through the label text.
            panel->FillRect(x + 6, y, m_labelWidth + 4, m_labelHeight);
            panel->SetColour(kText);
            panel->DrawText(x + 6, y, m_label, m_plainText);
            y += m_labelHeight;
        } else {
            y += 4;
        }
        x += 4;
    }
    if (!m_expanded)
        return;
    for (const std::shared_ptr<Widget>& child : m_children) {
        // Draw also measures the child, so the width or height read below is current.
        child->Draw(x, y);
        if (m_orientation == Orientation::Horizontal)
            x += child->Width() + 2;
        else
            y += child->Height() + 2;
    }
}

bool WidgetContainer::OnMouseButton(bool pressed, int32_t x, int32_t y)
{
    if (Contains(x, y)) {
        // Offers the event to one child and, when it accepts a release, queues two more events.
        // The child's callback can therefore get Clicked twice, once naming the child and once the
        // container, and should look at the event's widget if that matters.
        auto handle = [&](const std::shared_ptr<Widget>& child) {
            if (!child->Contains(x, y) || !child->OnMouseButton(pressed, x, y))
                return false;
            if (!pressed) {
                // The child's owner hears of the click with the container as the event's widget.
                if (child->HasCallback())
                    child->FireEventAs(m_self.lock(), WidgetEventType::Clicked);
                FireEvent(WidgetEventType::Clicked);
            }
            return true;
        };
        // Tried before the children and also while collapsed, so the header still works when they
        // are hidden.
        if (m_header && handle(m_header))
            return true;
        if (m_expanded) {
            // The first child that accepts ends the search. Callbacks are queued, so none can
            // alter the list during this loop.
            for (const std::shared_ptr<Widget>& child : m_children) {
                if (handle(child))
                    return true;
            }
            FireEvent(WidgetEventType::Clicked);
        }
    }
    // Reached only when neither header nor child took the event; returning earlier keeps the focus
    // a child has just asked for.
    if (std::shared_ptr<WidgetPanel> panel = m_panel.lock())
        panel->ClearFocus();
    return false;
}

bool WidgetContainer::OnHover(int32_t x, int32_t y)
{
    if (!Contains(x, y))
        return false;
    std::shared_ptr<Widget> under;
    if (m_header && m_header->Contains(x, y))
        under = m_header;
    else if (m_expanded) {
        for (const std::shared_ptr<Widget>& child : m_children) {
            if (child->Contains(x, y)) {
                under = child;
                break;
            }
        }
    }
    // The old widget loses its highlight before the new one gets it, so moving between children
    // leaves one lit.
    if (m_hovered && m_hovered != under)
        m_hovered->SetHighlighted(false);
    m_hovered = under;
    if (!under)
        return false;
    under->SetHighlighted(true);
    return under->OnHover(x, y);
}

void WidgetContainer::SetHighlighted(bool highlighted)
{
    Widget::SetHighlighted(highlighted);
    // Only clearing passes down. Setting does not, because OnHover picks the single child to
    // light.
    if (!highlighted && m_expanded) {
        for (const std::shared_ptr<Widget>& child : m_children)
            child->SetHighlighted(false);
    }
}

void WidgetContainer::Refresh()
{
    for (const std::shared_ptr<Widget>& child : m_children)
        child->Refresh();
    // Runs last; the first time it calls Snapshot, which takes the children's revert points again.
    // Their values are unchanged, as the refresh events are still queued.
    Widget::Refresh();
}

void WidgetContainer::Snapshot()
{
    for (const std::shared_ptr<Widget>& child : m_children)
        child->Snapshot();
}

void WidgetContainer::Revert()
{
    for (const std::shared_ptr<Widget>& child : m_children)
        child->Revert();
}

void WidgetContainer::ForwardHook()
{
    for (const std::shared_ptr<Widget>& child : m_children)
        child->ForwardHook();
}

void WidgetContainer::ResetLayout()
{
    for (const std::shared_ptr<Widget>& child : m_children)
        child->ResetLayout();
    Widget::ResetLayout();
}

void WidgetContainer::ClearCallback()
{
    for (const std::shared_ptr<Widget>& child : m_children)
        child->ClearCallback();
    // This call also empties the container: the children lose their callbacks and are then
    // released, and the hovered one must go too or it would be kept alive.
    m_children.clear();
    m_hovered.reset();
    Widget::ClearCallback();
}

void WidgetContainer::SetPanel(const std::weak_ptr<WidgetPanel>& panel)
{
    Widget::SetPanel(panel);
    if (m_header)
        m_header->SetPanel(panel);
}

void WidgetContainer::SaveStates(WidgetStateMap& states) const
{
    for (const std::shared_ptr<Widget>& child : m_children) {
        const String& label = child->GetLabel();
        // The label is the key, so labels must differ among the children: two with the same label
        // would append to one string. A child that writes nothing still gets an empty entry.
        child->SaveState(states[std::string(label.Begin(), label.End())]);
    }
}

bool WidgetContainer::LoadStates(const WidgetStateMap& states)
{
    bool any = false;
    for (const auto& [key, text] : states) {
        for (const std::shared_ptr<Widget>& child : m_children) {
            const String& label = child->GetLabel();
            // Entries that match no label are skipped, and the result is true once any child
            // accepts its text.
            if (std::string(label.Begin(), label.End()) == key && child->LoadState(text))
                any = true;
        }
    }
    return any;
}

std::shared_ptr<WidgetSlider> WidgetContainer::AddSlider(const char* label, WidgetCallback callback, float minimum,
                                                         float maximum, float step)
{
    std::shared_ptr<WidgetSlider> slider = Widget::Make<WidgetSlider>(label, minimum, maximum, step);
    AddChild(slider);
    // An empty callback is allowed: the slider then queues no events.
    slider->SetCallback(std::move(callback));
    return slider;
}

std::shared_ptr<Widget> AddCheckbox(WidgetContainer& container, const char* label, uint8_t* flag)
{
    std::shared_ptr<WidgetCheckbox> box = Widget::Make<WidgetCheckbox>(label, *flag != 0);
    container.AddChild(box);
    // The callback keeps the raw pointer, so the flag must outlive the box and its queued events.
    // It reaches the box through the event, since capturing the shared pointer would make the box
    // own itself. Any nonzero flag shows as checked, but a change writes back 1 or 0, so a flag of
    // 5 does not return to 5.
    box->SetCallback([flag](const WidgetEvent& event) {
        if (event.type == WidgetEventType::Refresh)
            event.widget->SetChecked(*flag);
        else if (event.type == WidgetEventType::ValueChanged)
            *flag = uint8_t(event.widget->GetChecked());
    });
    return box;
}

} // namespace hvn
