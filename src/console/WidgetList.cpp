/*
 * Keeps one selected row and a window of visible rows over a list of texts. The input handlers
 * change the selection and the window without checking limits, then call Normalise, which brings
 * both back into range and reports a new selection. Measure works out the row height and the
 * number of whole rows that fit. Draw stores the area that the pointer handlers test against, so
 * hits follow the last drawn layout.
 */
#include "console/WidgetList.h"

#include "console/LineEditor.h"
#include "console/WidgetPanel.h"

#include <algorithm>
#include <cstdlib>

namespace hvn {

namespace {

constexpr uint32_t kListDark = 0x303030ff;
constexpr uint32_t kListMid = 0x707070ff;
constexpr uint32_t kListText = 0xe0e0e0ff;
constexpr uint32_t kSelection = 0x8080ffff;
constexpr uint32_t kSelectedText = 0x000000ff;

} // namespace

WidgetList::WidgetList(const char* label, int32_t maximumVisibleRows, std::vector<String> entries)
    : Widget(WidgetKind::List, label)
    , m_entries(std::move(entries))
    , m_maximumVisibleRows(maximumVisibleRows)
{
}

const String& WidgetList::GetSelectedText() const
{
    if (m_selected < 0 || m_selected >= int32_t(m_entries.size()))
        return Widget::GetSelectedText();
    return m_entries[size_t(m_selected)];
}

bool WidgetList::Measure(int32_t& outWidth, int32_t& outHeight)
{
    std::shared_ptr<WidgetPanel> panel = m_panel.lock();
    if (!panel)
        return false;
    m_labelWidth = 0;
    m_labelHeight = 0;
    if (!m_label.IsEmpty() && !panel->MeasureText(m_label, m_labelWidth, m_labelHeight))
        return false;
    m_rowHeight = panel->LineHeight() + 4;
    const int32_t available = panel->FixedHeight() != -1 ? panel->FixedHeight() : panel->AreaHeight();
    int32_t widest = 0;
    for (const String& entry : m_entries) {
        int32_t w = 0;
        int32_t h = 0;
        if (!panel->MeasureText(entry, w, h))
            return false;
        widest = std::max(widest, w);
    }
    int32_t width = m_entries.empty() ? 8 : 8 + widest + 4;
    const int32_t count = int32_t(m_entries.size());
    // Room is left for one row, the label and 12 units. With 200 available, rows of 20, a label of
    // 16 and ten of 30 entries wanted, 152 units remain: seven whole rows, with the eighth cut by
    // Draw's clip.
    const int32_t listHeight = std::min(available - (m_rowHeight + m_labelHeight + 12),
                                        m_rowHeight * std::min(m_maximumVisibleRows, count));
    m_visibleRows = listHeight / m_rowHeight;
    int32_t height = listHeight + 4;
    if (m_labelWidth > 0) {
        width = std::max(width, m_labelWidth + 24);
        height = listHeight + m_labelHeight + 4;
    }
    m_width = width;
    m_height = height;
    outWidth = width;
    outHeight = height;
    return width >= 1 && height >= 1;
}

void WidgetList::Draw(int32_t x, int32_t y)
{
    int32_t width = 0;
    int32_t height = 0;
    if (!Measure(width, height))
        return;
    StoreRect(x, y);
    std::shared_ptr<WidgetPanel> panel = m_panel.lock();
    // The frame's top line runs through the middle of the label, and the dark fill below hides it
    // behind the text.
    const int32_t half = m_labelHeight / 2;
    panel->SetColour(kListMid);
    panel->DrawBevel(x, y + half, width - 3, height - half - 3, false);
    const bool labelled = m_labelWidth > 0;
    if (labelled) {
        panel->SetColour(kListDark);
        panel->FillRect(x + 6, y, m_labelWidth + 4, m_labelHeight);
        panel->SetColour(kListText);
        panel->DrawText(x + 8, y, m_label, m_plainText);
    }
    m_areaLeft = x + 4;
    m_areaTop = labelled ? y + m_labelHeight : y + 4;
    m_areaRight = x + width - 6;
    m_areaBottom = y + height - 4;
    const int32_t count = int32_t(m_entries.size());
    const bool scrollBar = count > m_visibleRows;

    panel->SetClip(x + 4, m_areaTop, width - 10, height - (labelled ? m_labelHeight + 4 : 6));
    const int32_t centring = panel->CentringOffset();
    int32_t rowTop = m_areaTop;
    for (int32_t row = std::max(0, m_firstVisible); row < count && rowTop < m_rect.bottom; ++row) {
        if (row == m_selected) {
            panel->SetColour(kSelection);
            panel->FillRect(x + 4, rowTop, scrollBar ? width - 15 : width - 10, m_rowHeight);
            panel->SetColour(kSelectedText);
        } else {
            panel->SetColour(kListText);
        }
        panel->DrawText(x + 5, rowTop + m_rowHeight / 2 - centring + 2, m_entries[size_t(row)], m_plainText);
        rowTop += m_rowHeight;
    }
    panel->RestoreClip();
    if (scrollBar)
        panel->DrawScrollBarAt(m_areaRight - 4, m_areaTop, m_areaRight + 2, m_areaBottom, count, m_visibleRows,
                               m_firstVisible);
}

// The selection is clamped first, because the window is moved to follow it and is then clamped
// itself. With 20 entries, 7 visible and the window at 0, selecting row 7 moves the window to 1;
// the last window starts at 13.
void WidgetList::Normalise()
{
    const int32_t count = int32_t(m_entries.size());
    m_selected = std::max(0, std::min(m_selected, count - 1));
    if (m_selected < m_firstVisible)
        m_firstVisible = m_selected;
    // The rows shown are first .. first + visible - 1: a selection on the row below them
    // scrolls too, so that moving down one row never hides the selection.
    if (m_firstVisible + m_visibleRows <= m_selected)
        m_firstVisible = m_selected - m_visibleRows + 1;
    m_firstVisible = std::max(0, std::min(m_firstVisible, count - m_visibleRows));
    // m_lastNotified starts at -1, so the first call reports even when row 0 stays selected.
    if (m_selected != m_lastNotified) {
        FireEvent(WidgetEventType::ValueChanged);
        m_lastNotified = m_selected;
    }
}

bool WidgetList::InsideArea(int32_t x, int32_t y) const
{
    return m_areaLeft <= x && x <= m_areaRight && m_areaTop <= y && y <= m_areaBottom;
}

int32_t WidgetList::RowAt(int32_t y) const
{
    // Counts rows from the top of the window: with the area at 100, rows of 20 and first row 3, y
    // = 145 gives row 5. The result may lie past the last entry; Select clamps it.
    return m_rowHeight > 0 ? (y - m_areaTop) / m_rowHeight + m_firstVisible : m_firstVisible;
}

bool WidgetList::OnMouseButton(bool pressed, int32_t x, int32_t y)
{
    if (!InsideArea(x, y)) {
        m_pressed = false;
        return false;
    }
    if (pressed) {
        m_pressed = true;
        m_dragY = float(y);
        m_dragAccumulator = 0.0f;
        m_dragged = false;
        return true;
    }
    m_pressed = false;
    // A release after a drag that scrolled is taken without a click; a shorter drag still
    // activates the row under the pointer.
    if (m_dragged)
        return true;
    Select(RowAt(y));
    m_activated = m_selected;
    FireEvent(WidgetEventType::Clicked);
    return true;
}

bool WidgetList::OnMouseMove(int32_t x, int32_t y)
{
    if (!m_pressed || !InsideArea(x, y))
        return false;
    // Small moves add up until they exceed one row. With rows of 20, two moves of 12 reach 24 and
    // scroll one row; the spare 4 is dropped when the sum returns to zero.
    m_dragAccumulator += float(y) - m_dragY;
    m_dragY = float(y);
    if (m_rowHeight > 0 && std::abs(m_dragAccumulator) > float(m_rowHeight)) {
        // Dragging the rows down shows the entries above, as a touch list scrolls.
        const int32_t step = m_dragAccumulator > 0.0f ? -1 : 1;
        m_selected += step;
        m_firstVisible += step;
        Normalise();
        m_dragAccumulator = 0.0f;
        m_dragged = true;
        Select(RowAt(y));
    }
    return true;
}

bool WidgetList::OnHover(int32_t x, int32_t y)
{
    if (!InsideArea(x, y))
        return false;
    // The panel sends moves, releases and wheel turns to the focused widget, so the list needs the
    // focus before it can be dragged or clicked.
    RequestFocus();
    Select(RowAt(y));
    return true;
}

bool WidgetList::OnWheel(int32_t, int32_t, float delta)
{
    const int32_t step = std::max(1, m_visibleRows / 4);
    if (delta > 0.0f) {
        // At the top edge the selection stays put too. The event still counts as taken, so the
        // panel does not scroll in its place.
        if (m_firstVisible > 0) {
            m_selected -= step;
            m_firstVisible -= step;
        }
    } else if (delta < 0.0f) {
        if (m_firstVisible + m_visibleRows != int32_t(m_entries.size())) {
            m_selected += step;
            m_firstVisible += step;
        }
    }
    Normalise();
    return true;
}

bool WidgetList::OnKey(int32_t key)
{
    switch (key) {
    case ConsoleKey::kHome:
        m_selected = 0;
        break;
    case ConsoleKey::kPageUp:
        // Moving the window with the selection keeps the selected row at the same height on
        // screen, unless Normalise meets an end.
        m_selected -= m_visibleRows;
        m_firstVisible -= m_visibleRows;
        break;
    case ConsoleKey::kEnd:
        m_selected = int32_t(m_entries.size()) - 1;
        break;
    case ConsoleKey::kPageDown:
        m_selected += m_visibleRows;
        m_firstVisible += m_visibleRows;
        break;
    case ConsoleKey::kDown:
        m_selected += 1;
        break;
    case ConsoleKey::kUp:
        m_selected -= 1;
        break;
    default:
        return false;
    }
    Normalise();
    return true;
}

bool WidgetList::LoadState(const std::string& text)
{
    // Text without a leading number reads as 0, and a row saved from a longer list is clamped to
    // the last entry.
    m_selected = int32_t(std::strtol(text.c_str(), nullptr, 10));
    Normalise();
    return true;
}

void WidgetList::SaveState(std::string& text) const
{
    text += std::to_string(m_selected);
}

} // namespace hvn
