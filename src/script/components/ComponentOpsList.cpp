/*
 * Lets scripts read and change a list component: its drop-down size and button, entry height,
 * colours and selection. Arguments are popped first, then List() narrows the reference to a list,
 * and a null from it raises a script error before anything is written. GetList and SetList carry
 * that pattern for single values, with a lambda naming the field; operations with several values
 * spell it out. The selection is held twice, as an array of item indexes and as a flag on each
 * selected item, so code that changes one has to change the other.
 */
#include "script/components/ComponentOpSupport.h"
#include "script/components/ComponentWidgetOps.h"
#include "script/components/ComponentWidgetSupport.h"
#include "ui/ListComponent.h"

namespace hvn::ComponentWidgetOps {

using namespace component_op;
using widget_op::As;

namespace {

constexpr int32_t kListType = 16;

ListComponent* List(const ComponentPtr& component) { return As<ListComponent>(component, kListType); }

// Pushes read(list) as the one result. The lambda runs only once the list is known to be there, so
// it can take a reference and needs no null check.
template <typename Read>
const ScriptStatus* GetList(const ComponentPtr& component, ScriptVMState& state, Read read)
{
    ListComponent* list = List(component);
    if (list == nullptr)
        return ScriptError::Raise();
    return PushIntResult(state, read(*list));
}

// Pops one int and hands it to write, which returns false to refuse the value. A refusal becomes a
// script error, so write must decide before it stores anything.
template <typename Write>
const ScriptStatus* SetList(const ComponentPtr& component, ScriptVMState& state, Write write)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ListComponent* list = List(component);
    if (list == nullptr)
        return ScriptError::Raise();
    return write(*list, v[0]) ? ScriptStatuses::Ok() : ScriptError::Raise();
}

} // namespace

const ScriptStatus* GetDropDownEntries(const ComponentPtr& component, const InterfacePtr&, KilnApp*,
                                       ScriptVMState& state)
{
    return GetList(component, state, [](ListComponent& l) { return int32_t(l.dropDownEntryCount); });
}

// There is no separate drop-down flag: a count of 0 entries means an ordinary list, and any other
// count a drop-down.
const ScriptStatus* IsDropDown(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)
{
    return GetList(component, state, [](ListComponent& l) { return l.dropDownEntryCount != 0 ? 1 : 0; });
}

const ScriptStatus* SetDropDownEntries(const ComponentPtr& component, const InterfacePtr&, KilnApp*,
                                       ScriptVMState& state)
{
    return SetList(component, state, [](ListComponent& l, int32_t v) {
        // The range check comes before the narrowing to 8 bits, so a negative or too large count
        // is refused instead of wrapping. Zero is accepted and turns the drop-down off.
        if (v < 0 || v > kDropDownLimit)
            return false;
        l.dropDownEntryCount = uint8_t(v);
        return true;
    });
}

const ScriptStatus* GetSelectionLimit(const ComponentPtr& component, const InterfacePtr&, KilnApp*,
                                      ScriptVMState& state)
{
    return GetList(component, state, [](ListComponent& l) { return int32_t(l.selectionLimit); });
}

const ScriptStatus* GetEntryHeight(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)
{
    return GetList(component, state, [](ListComponent& l) { return int32_t(l.entryHeight); });
}

const ScriptStatus* SetEntryHeight(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)
{
    return SetList(component, state, [](ListComponent& l, int32_t v) {
        // Only the low 8 bits are kept and no value is refused: 300 is stored as 44, which is what
        // GetEntryHeight then pushes.
        l.entryHeight = uint8_t(v);
        return true;
    });
}

const ScriptStatus* GetDropDownButton(const ComponentPtr& component, const InterfacePtr&, KilnApp*,
                                      ScriptVMState& state)
{
    ListComponent* list = List(component);
    if (list == nullptr)
        return ScriptError::Raise();
    // Pushed in the order SetDropDownButton takes its arguments, so a script can hand the pair
    // straight back.
    return PushInts(state, { int32_t(list->dropDownButtonSize), int32_t(list->dropDownButtonOffset) });
}

const ScriptStatus* SetDropDownButton(const ComponentPtr& component, const InterfacePtr&, KilnApp*,
                                      ScriptVMState& state)
{
    // Deepest first: size, offset.
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ListComponent* list = List(component);
    if (list == nullptr)
        return ScriptError::Raise();
    list->dropDownButtonSize = uint8_t(v[0]);
    list->dropDownButtonOffset = uint8_t(v[1]);
    return ScriptStatuses::Ok();
}

const ScriptStatus* GetListColours(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)
{
    ListComponent* list = List(component);
    if (list == nullptr)
        return ScriptError::Raise();
    // The colours are unsigned 32-bit values pushed as signed ints. The bits survive the trip:
    // 0xFF000000 reads as -16777216 and the setter's cast turns it back.
    return PushInts(state, { int32_t(list->disabledTextColour), int32_t(list->disabledBackground),
                             int32_t(list->hoverTextColour), int32_t(list->hoverBackground),
                             int32_t(list->selectedTextColour), int32_t(list->selectedBackground) });
}

const ScriptStatus* SetListColours(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)
{
    // Deepest first, in the getter's order.
    int32_t v[6];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ListComponent* list = List(component);
    if (list == nullptr)
        return ScriptError::Raise();
    list->disabledTextColour = uint32_t(v[0]);
    list->disabledBackground = uint32_t(v[1]);
    list->hoverTextColour = uint32_t(v[2]);
    list->hoverBackground = uint32_t(v[3]);
    list->selectedTextColour = uint32_t(v[4]);
    list->selectedBackground = uint32_t(v[5]);
    return ScriptStatuses::Ok();
}

const ScriptStatus* ClearList(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState&)
{
    ListComponent* list = List(component);
    if (list == nullptr)
        return ScriptError::Raise();
    list->Clear();
    return ScriptStatuses::Ok();
}

const ScriptStatus* GetSelectedCount(const ComponentPtr& component, const InterfacePtr&, KilnApp*,
                                     ScriptVMState& state)
{
    return GetList(component, state, [](ListComponent& l) { return int32_t(l.selected.Size()); });
}

const ScriptStatus* GetSelectedValue(const ComponentPtr& component, const InterfacePtr&, KilnApp*,
                                     ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ListComponent* list = List(component);
    // The argument is a position within the selection, not an item index or an entry value. With
    // two entries selected only 0 and 1 are valid. The negative test must precede the cast to
    // size_t.
    if (list == nullptr || v[0] < 0 || size_t(v[0]) >= list->selected.Size())
        return ScriptError::Raise();
    // Two steps lead to the value: with a selection of items 4 and 2, position 1 gives item index
    // 2, and the value of that item is pushed.
    const uint16_t index = list->selected[size_t(v[0])];
    // The selection only ever names entries of the list; a stale index answers no value.
    return PushIntResult(state, index < list->items.Size() ? list->items[index].value : -1);
}

const ScriptStatus* ClearSelection(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState&)
{
    ListComponent* list = List(component);
    if (list == nullptr)
        return ScriptError::Raise();
    // With a limit of 1 or less the call succeeds but keeps the selection. This matches
    // SetSelectionLimit, which selects the first entry when a limit of 1 finds nothing selected.
    if (list->selectionLimit > 1) {
        // The flags are cleared while the index array still says which items carry them; emptying
        // the array first would leave items marked as selected.
        for (uint16_t index : list->selected) {
            if (index < list->items.Size())
                list->items[index].flags &= uint8_t(~ListComponent::kItemSelected);
        }
        list->selected.Clear();
    }
    return ScriptStatuses::Ok();
}

} // namespace hvn::ComponentWidgetOps
