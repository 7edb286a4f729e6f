// Lists: scrolling, the pointer over plain lists, and the drop-down's opening, placement and rows.

#include "ui/ComponentServices.h"
#include "ui/InterfaceStore.h"
#include "ui/ListComponent.h"

#include <algorithm>

namespace hvn {

// Null while the list has no store, so callers check the result before use.
ComponentServices* ListComponent::Services() const
{
    return store != nullptr ? store->Services() : nullptr;
}

// Scroll position and momentum are reset along with the entries; a leftover firstVisible would
// point past the emptied items.
void ListComponent::Clear()
{
    ClearEntries();
    hiddenCount = 0;
    CloseDropDown();
    firstVisible = 0;
    scroll = 0;
    scrollMomentum = 0;
}

// An open drop-down is closed whichever way the switch goes. Switching off also forgets a
// half-finished press, so it cannot turn into a selection later.
void ListComponent::SetInteractive(bool on)
{
    interactive = on ? 1 : 0;
    if (!on) {
        pressed = 0;
        hoveredRow = kNoRow;
    }
    if (dropDownEntryCount != 0)
        CloseDropDown();
}

// The height that rows can be seen in, which scrolling and hit tests are measured against. A
// drop-down allowing 5 rows with 8 shown gives 100 for rows 20 high, whatever its opening
// progress; a plain list of 10 such rows in an inner height of 150 gives 150.
int32_t ListComponent::VisibleHeight() const
{
    const int32_t shown = ShownCount();
    if (dropDownEntryCount != 0)
        return std::min<int32_t>(dropDownEntryCount, shown) * entryHeight;
    const int32_t inner = computedHeight - bodyGraphic.edgeTop - bodyGraphic.edgeBottom;
    return std::min(shown * int32_t(entryHeight), inner);
}

// Moves the scroll and sets firstVisible to match; the two must change together. The result is the
// distance asked for, not the distance moved, and 0 only tells the caller that there was nothing
// to scroll or that 0 was asked for.
int32_t ListComponent::ScrollBy(int32_t pixels)
{
    const int32_t visible = VisibleHeight();
    const int32_t content = ContentHeight();
    const int32_t inner = computedHeight - bodyGraphic.edgeTop - bodyGraphic.edgeBottom;
    // Without a row height there are no rows to scroll through (and nothing to divide by).
    if (entryHeight == 0 || (dropDownEntryCount == 0 && content < inner) || visible >= content) {
        scroll = 0;
        firstVisible = 0;
        return 0;
    }
    int32_t target = scroll + pixels;
    // Overshooting the top stops at the top but still reports the full distance.
    if (target < 0) {
        scroll = 0;
        firstVisible = 0;
        return pixels;
    }
    // The end stops at content minus visible: from scroll 190, a step of 30 with content 300 and
    // visible 100 lands on 200, which is row 10 for rows 20 high.
    if (target != 0)
        target = std::min(target, content - visible);
    uint16_t first = uint16_t(target / entryHeight);
    // The row number counts shown rows only; this call turns it into an index into items in place,
    // and a row that has no item sends the list back to the top.
    if (!VisibleToIndex(first)) {
        scroll = 0;
        firstVisible = 0;
    } else {
        scroll = target;
        firstVisible = first;
    }
    return pixels;
}

// Takes a point relative to the inside of the body. With scroll 50 and rows 20 high, a py of 30
// falls in row 80 / 20 = 4, which is then mapped past hidden items. Disabled rows answer kNoRow,
// so they can be neither hovered nor chosen.
uint16_t ListComponent::RowAt(int32_t px, int32_t py) const
{
    if (entryHeight == 0 || px <= 0 || px >= computedWidth || py <= 0 || py >= VisibleHeight())
        return kNoRow;
    const int32_t row = (py + scroll) / entryHeight;
    // Checked before the narrowing cast, which would wrap row 65536 round to 0.
    if (row >= 0xffff)
        return kNoRow;
    uint16_t index = uint16_t(row);
    if (!VisibleToIndex(index) || (items[index].flags & kItemDisabled) != 0)
        return kNoRow;
    return index;
}

// Offers the pointer to the scrollbar first. True means the bar took it, and the callers then
// leave the rows alone.
bool ListComponent::UpdateScrollbar(int32_t barX, int32_t barY, int32_t barHeight, bool held, bool press)
{
    const int32_t content = ContentHeight();
    if ((scrollbar.flags & Scrollbar::kFlagHiddenWhileFits) != 0 && scroll == 0 && content <= VisibleHeight())
        return false;
    ComponentServices* services = Services();
    if (services == nullptr)
        return false;
    Scrollbar::Mouse mouse;
    services->PointerPosition(mouse.x, mouse.y);
    mouse.held = held;
    // The press position is asked for only when the caller reports a press, since evaluation stops
    // at a false press.
    mouse.hasEvent = press && services->PendingPress(mouse.eventX, mouse.eventY);
    // The drag area spans the component's width and ends at the bar's right edge: barX 190,
    // thickness 10 and width 200 give 0 to 200.
    const Scrollbar::Rect drag { barX - computedWidth + scrollbar.thickness, barY, computedWidth, barHeight };
    const Scrollbar::Input input = scrollbar.HandleInput(mouse, barX, barY, scrollbar.thickness, barHeight, drag,
                                                         scroll, content, entryHeight);
    if (!input.taken)
        return false;
    // The bar's new value goes through ScrollBy as a difference, so the limits hold and
    // firstVisible follows.
    if (input.value != scroll)
        (void)ScrollBy(input.value - scroll);
    hoveredRow = kNoRow;
    return true;
}

void ListComponent::WheelScroll()
{
    ComponentServices* services = Services();
    if (services == nullptr)
        return;
    // One notch moves a quarter of a row: 2 notches with rows 20 high make 10 pixels. Steps that
    // round to 0 are dropped.
    const auto step = int32_t(float(services->WheelNotches()) * float(entryHeight) * 0.25f);
    if (step != 0)
        scrollMomentum += ScrollBy(step);
}

void ListComponent::Update(int32_t absoluteX, int32_t absoluteY, bool pressInside, bool held, bool inside, uint8_t)
{
    if (!interactive)
        return;
    // Plays out what WheelScroll left behind: a momentum of 10 scrolls 10, 5 and 2 over three
    // updates, then the remaining 1 is discarded. Division rounds towards zero, so scrolling
    // upwards dies out the same way.
    if (scrollMomentum != 0) {
        if (scrollMomentum >= -1 && scrollMomentum <= 1) {
            scrollMomentum = 0;
        } else {
            (void)ScrollBy(scrollMomentum);
            scrollMomentum /= 2;
        }
    }
    ComponentServices* services = Services();
    // For a drop-down this handles only the closed box, where a press toggles the list. The rows
    // of the opened list are handled in UpdateDropDown.
    if (dropDownEntryCount != 0) {
        if (!pressInside)
            return;
        if (!open && !items.IsEmpty()) {
            OpenDropDown();
            if (services != nullptr)
                services->SetKeyboardFocus(this);
        } else {
            CloseDropDown();
        }
        return;
    }
    const int32_t innerX = absoluteX + bodyGraphic.edgeLeft;
    const int32_t innerY = absoluteY + bodyGraphic.edgeTop;
    const int32_t innerWidth = computedWidth - bodyGraphic.edgeLeft - bodyGraphic.edgeRight;
    const int32_t innerHeight = computedHeight - bodyGraphic.edgeTop - bodyGraphic.edgeBottom;
    // The bar comes before the rows, otherwise a press on it would also arm a row selection.
    if (UpdateScrollbar(innerX + innerWidth - scrollbar.thickness, innerY, innerHeight, held, pressInside))
        return;
    if (!inside || services == nullptr)
        return;
    WheelScroll();
    if (pressInside)
        pressed = 1;
    int32_t pointerX = 0;
    int32_t pointerY = 0;
    services->PointerPosition(pointerX, pointerY);
    hoveredRow = RowAt(pointerX - innerX, pointerY - innerY);
    // A plain list selects on release: the row under the pointer at that moment is toggled, even
    // if the press began on another. Releasing over no row just ends the press.
    if (pressed && !pressInside && !held) {
        if (hoveredRow != kNoRow)
            (void)SelectItem(hoveredRow, !IsItemSelected(hoveredRow), true);
        hoveredRow = kNoRow;
        pressed = 0;
    }
}

// Progress restarts at 0 and UpdateDropDown raises it from there. An empty list or a plain one
// never opens.
void ListComponent::OpenDropDown()
{
    if (dropDownEntryCount == 0 || items.IsEmpty())
        return;
    open = 1;
    openProgress = 0.0f;
    hoveredRow = kNoRow;
}

void ListComponent::CloseDropDown()
{
    ComponentServices* services = Services();
    if (services == nullptr || !open)
        return;
    open = 0;
    services->ClearKeyboardFocus();
    // Clearing the bar's pressed state keeps an interrupted drag from carrying on when the list is
    // opened again.
    scrollbar.flags &= uint8_t(~Scrollbar::kFlagPressed);
    scrollbar.part = Scrollbar::kPartNone;
    pressed = 0;
}

// Advances the opening and handles the opened list's pointer, relative to the position that
// PlaceDropDown last stored.
void ListComponent::UpdateDropDown()
{
    if (!open)
        return;
    openProgress = std::min(openProgress + kTickSeconds / kOpenSeconds, 1.0f);
    ComponentServices* services = Services();
    if (services == nullptr)
        return;
    const int32_t rows = std::min<int32_t>(dropDownEntryCount, ShownCount());
    const int32_t innerWidth = computedWidth - bodyGraphic.edgeLeft - bodyGraphic.edgeRight;
    int32_t pointX = 0;
    int32_t pointY = 0;
    // With a press waiting, its own position is used for the row test; the current pointer
    // position serves only for hovering.
    const bool fromClick = services->PendingPress(pointX, pointY);
    if (UpdateScrollbar(dropDownX + bodyGraphic.edgeLeft + innerWidth - scrollbar.thickness,
                        dropDownY + bodyGraphic.edgeTop,
                        rows * entryHeight - bodyGraphic.edgeTop - bodyGraphic.edgeBottom, false, fromClick))
        return;
    hoveredRow = kNoRow;
    if (!fromClick)
        services->PointerPosition(pointX, pointY);
    const int32_t px = pointX - dropDownX - bodyGraphic.edgeLeft;
    const int32_t py = pointY - dropDownY - bodyGraphic.edgeTop;
    if (px <= 0 || px >= computedWidth || py <= 0 || py >= VisibleHeight())
        return;
    hoveredRow = RowAt(px, py);
    // Unlike a plain list, a drop-down chooses on the press itself and closes straight away.
    // Momentum is added below only when no row was chosen.
    if (hoveredRow != kNoRow && fromClick) {
        (void)SelectItem(hoveredRow, !IsItemSelected(hoveredRow), true);
        CloseDropDown();
        return;
    }
    WheelScroll();
}

// The area grows with the opening: 5 rows of 20 at progress 0.5 count as 50 high plus the edges.
// Points exactly on the border are inside.
bool ListComponent::DropDownContainsPoint(int32_t px, int32_t py) const
{
    if (!open)
        return false;
    const int32_t rows = std::min<int32_t>(dropDownEntryCount, ShownCount());
    const auto openHeight = int32_t(float(rows * entryHeight) * openProgress);
    return px >= dropDownX && px <= dropDownX + computedWidth + bodyGraphic.edgeLeft + bodyGraphic.edgeRight &&
           py >= dropDownY && py <= dropDownY + openHeight + bodyGraphic.edgeTop + bodyGraphic.edgeBottom;
}

void ListComponent::PlaceDropDown(int32_t x, int32_t y)
{
    dropDownX = x;
    dropDownY = y + computedHeight + 2;
    const int32_t rows = std::min<int32_t>(dropDownEntryCount, ShownCount());
    const int32_t height = rows * entryHeight + bodyGraphic.edgeTop + bodyGraphic.edgeBottom;
    ComponentServices* services = Services();
    const int32_t canvasHeight = services != nullptr ? services->CanvasHeight() : 0;
    // The list moves above the box when it would run off the canvas: for a box at y 500, 30 high,
    // with a list 104 high on a canvas of 600, 532 + 104 is too far, so it goes to 394. Without
    // services it stays below.
    if (services != nullptr && dropDownY + height > canvasHeight)
        dropDownY = y - height - 2;
}

// The cases are ranked: disabled beats selected, and selected beats hovered. An index past the end
// is treated as a row without flags.
ListComponent::RowColours ListComponent::ChooseRowColours(uint16_t itemIndex, bool hovered) const
{
    RowColours colours;
    const uint8_t flags = itemIndex < items.Size() ? items[itemIndex].flags : 0;
    if ((flags & kItemDisabled) != 0) {
        colours.filled = true;
        colours.fill = disabledBackground;
        colours.text = disabledTextColour;
    } else if ((flags & kItemSelected) != 0) {
        colours.filled = true;
        // When just one row may be selected, the selected row keeps its colour under the pointer.
        colours.fill = hovered && selectionLimit != 1 ? hoverBackground : selectedBackground;
        colours.text = selectedTextColour;
    } else if (MoreSelectable()) {
        colours.filled = hovered;
        colours.fill = hovered ? hoverBackground : 0;
        colours.text = hovered ? hoverTextColour : (textProperties.colour << 8 | textProperties.opacity);
    } else {
        // Once the selection limit is reached, the rows still unselected take the disabled text
        // colour, though their flag is not set.
        colours.text = disabledTextColour;
    }
    return colours;
}

// Picks one of the four stacked state rows used by DrawClosedBox: 3 not interactive, 2 open, 1
// hovered, 0 otherwise. The earlier tests win, so an open box under the pointer shows row 2.
uint8_t ListComponent::HeaderStateRow() const
{
    if (interactive == 0)
        return 3;
    if (open != 0)
        return 2;
    return hovered != 0 ? 1 : 0;
}

} // namespace hvn
