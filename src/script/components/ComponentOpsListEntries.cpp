/*
 * Works on the entries of a list component, which scripts name by their value and not by their
 * position. The operations pop their arguments, resolve the list and raise a script error when
 * there is none; a value that no entry has is not an error. EntryTest and EntryFlag serve the
 * shown and enabled operations, both of which are stored as negative bits (hidden, disabled).
 * Entries come one at a time with a text from the object stack, or in bulk from a key map checked
 * by TypedMap and walked by ForEachEntry. Filling clears the list first, so graphics from a map
 * belong after it.
 */
#include "core/AnyValue.h"
#include "definitions/KeyMapDefinition.h"
#include "script/ScriptDefinitionFetch.h"
#include "script/components/ComponentOpSupport.h"
#include "script/components/ComponentWidgetOps.h"
#include "script/components/ComponentWidgetSupport.h"
#include "ui/ListComponent.h"

namespace hvn::ComponentWidgetOps {

using namespace component_op;
using widget_op::As;

namespace {

constexpr int32_t kEntriesListType = 16;
constexpr uint32_t kEntryKeyMapType = 8;

ListComponent* EntryList(const ComponentPtr& component) { return As<ListComponent>(component, kEntriesListType); }

// Pops a value; pushes 1 when an entry has it and none of `flags` is set on that entry.
const ScriptStatus* EntryTest(const ComponentPtr& component, ScriptVMState& state, uint8_t flags)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ListComponent* list = EntryList(component);
    if (list == nullptr)
        return ScriptError::Raise();
    const int32_t index = list->IndexOfValue(v[0]);
    // The index is tested first because a negative one must not reach the item array. With a mask
    // of 0 the flag test passes for any entry, which is how HasEntry asks for mere presence.
    const bool holds = index >= 0 && (list->items[size_t(index)].flags & flags) == 0;
    return PushIntResult(state, holds ? 1 : 0);
}

// Pops the state and the value; the entry's flag is set unless the state is 1. No entry of that
// value: nothing changes.
const ScriptStatus* EntryFlag(const ComponentPtr& component, ScriptVMState& state, uint8_t flag)
{
    // Deepest first: value, state.
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ListComponent* list = EntryList(component);
    if (list == nullptr)
        return ScriptError::Raise();
    const int32_t index = list->IndexOfValue(v[0]);
    if (index < 0)
        return ScriptStatuses::Ok();
    uint8_t& flags = list->items[size_t(index)].flags;
    // The flags are negative while the script's state is positive, hence the inversion: state 1
    // clears the bit, and any other number, not just 0, sets it.
    const bool set = v[1] != 1;
    // An entry already in the wanted state returns here. Without this, hiding the same entry twice
    // would raise the hidden count by two, and showing it once would not bring the count back.
    if (set == ((flags & flag) != 0))
        return ScriptStatuses::Ok();
    flags = uint8_t(set ? flags | flag : flags & ~flag);
    // The hidden count follows only the hidden bit's real changes.
    if (flag == ListComponent::kItemHidden)
        list->hiddenCount = uint16_t(set ? list->hiddenCount + 1 : list->hiddenCount - 1);
    return ScriptStatuses::Ok();
}

// The map of the id when its keys are ints and its values are of `valueType`; null otherwise
// (no ready registry, no such map, other types).
const KeyMapDefinition* TypedMap(const ScriptVMState& state, int32_t id, const VarBaseType* valueType)
{
    const KeyMapDefinition* map = FetchDefinition<KeyMapDefinition>(state, kEntryKeyMapType, id);
    // Base types are compared by address, so valueType has to be one of the shared type objects
    // such as kVarBaseTypeString, not a copy of one.
    if (map == nullptr || map->keyType != &kVarBaseTypeInt || map->valueType != valueType)
        return nullptr;
    return map;
}

// Calls visit(key, value) for every entry of the map: a dense map's filled elements by index, a
// sparse map's keys in the order the record listed them.
template <typename Visit>
void ForEachEntry(const KeyMapDefinition& map, Visit visit)
{
    // The dense form wins when it has elements, and there the index itself is the key. Elements
    // are visited without a look at their type, so the visitor has to cope with a value that holds
    // something else.
    if (!map.denseEntries.IsEmpty()) {
        for (size_t i = 0; i < map.denseEntries.Size(); ++i)
            visit(int32_t(i), map.denseEntries[i]);
        return;
    }
    for (int32_t key : map.sparseOrder) {
        // A key in the order list without a value in the sparse table is skipped.
        if (const TypedValue* value = map.sparseEntries.FindValue(key))
            visit(key, *value);
    }
}

// The value's text, without a copy; the empty text for a value of another type.
const String& EntryTextOf(const TypedValue& value)
{
    // Static because the function returns a reference: a local text would be gone before the
    // caller could read it.
    static const String kNoText;
    return value.value.TypeId() == AnyValue::TypeIdString() ? value.value.AsString() : kNoText;
}

// Pops a text off the object stack; false when it is empty.
bool PopEntryText(ScriptVMState& state, String& text)
{
    TypedValue* slot = state.PopObject();
    if (slot == nullptr)
        return false;
    // The text is copied out of the stack's slot, so the caller's string does not depend on what
    // later happens to the object stack.
    text = EntryTextOf(*slot);
    return true;
}

} // namespace

const ScriptStatus* HasEntry(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)
{
    // No flag is excluded, so hidden and disabled entries count as present too.
    return EntryTest(component, state, 0);
}

const ScriptStatus* IsEntryShown(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)
{
    // A 0 has two meanings here: the entry is hidden, or no entry has the value. HasEntry tells
    // them apart.
    return EntryTest(component, state, ListComponent::kItemHidden);
}

const ScriptStatus* IsEntryEnabled(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)
{
    return EntryTest(component, state, ListComponent::kItemDisabled);
}

const ScriptStatus* IsEntrySelected(const ComponentPtr& component, const InterfacePtr&, KilnApp*,
                                    ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ListComponent* list = EntryList(component);
    if (list == nullptr)
        return ScriptError::Raise();
    const int32_t index = list->IndexOfValue(v[0]);
    // The index is checked before the narrowing to 16 bits; -1 would otherwise become 65535 and
    // ask about an unrelated item.
    return PushIntResult(state, index >= 0 && list->IsItemSelected(uint16_t(index)) ? 1 : 0);
}

const ScriptStatus* SetEntryShown(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)
{
    return EntryFlag(component, state, ListComponent::kItemHidden);
}

const ScriptStatus* SetEntryEnabled(const ComponentPtr& component, const InterfacePtr&, KilnApp*,
                                    ScriptVMState& state)
{
    return EntryFlag(component, state, ListComponent::kItemDisabled);
}

const ScriptStatus* SelectEntry(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)
{
    // Deepest first: value, select, notify.
    int32_t v[3];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ListComponent* list = EntryList(component);
    if (list == nullptr)
        return ScriptError::Raise();
    const int32_t index = list->IndexOfValue(v[0]);
    // Both switches are on only for exactly 1. SelectItem's answer is dropped, so the script gets
    // no sign of whether the selection changed.
    if (index >= 0)
        (void)list->SelectItem(uint32_t(index), v[1] == 1, v[2] == 1);
    return ScriptStatuses::Ok();
}

const ScriptStatus* SetEntryGraphic(const ComponentPtr& component, const InterfacePtr&, KilnApp*,
                                    ScriptVMState& state)
{
    // Deepest first: value, sprite id.
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ListComponent* list = EntryList(component);
    if (list == nullptr)
        return ScriptError::Raise();
    (void)list->SetItemIcon(v[0], v[1]);
    return ScriptStatuses::Ok();
}

const ScriptStatus* SetSelectionLimit(const ComponentPtr& component, const InterfacePtr&, KilnApp*,
                                      ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ListComponent* list = EntryList(component);
    if (list == nullptr)
        return ScriptError::Raise();
    // The limit is held in 8 bits, and the tests below work on the narrowed number: 256 becomes 0
    // and is ignored like a plain 0.
    const uint8_t limit = uint8_t(v[0]);
    // Drop-down lists keep the limit they have, and a limit of 0 is ignored. Both cases succeed
    // without a script error.
    if (list->dropDownEntryCount != 0 || limit == 0)
        return ScriptStatuses::Ok();
    // A single-choice list that has entries should have one selected, so the first is taken when
    // none is. The flag and the index array are written together here, directly and not through
    // SelectItem.
    if (limit == 1 && list->selected.IsEmpty() && !list->items.IsEmpty()) {
        list->items[0].flags |= ListComponent::kItemSelected;
        list->selected.PushBack(0);
    } else if (list->selected.Size() > limit) {
        // The oldest selections go first.
        const size_t drop = list->selected.Size() - limit;
        // For a selection of items 3, 7 and 9 and a new limit of 1, drop is 2: items 3 and 7 lose
        // their flag, 9 moves to the front and the array shrinks to one.
        for (size_t i = 0; i < drop; ++i) {
            const uint16_t index = list->selected[i];
            if (index < list->items.Size())
                list->items[index].flags &= uint8_t(~ListComponent::kItemSelected);
        }
        // Each index moves towards the front, to a place already read, so the shift can be done in
        // place. It has to run before the resize, which cuts off the tail where the kept indexes
        // started.
        for (size_t i = drop; i < list->selected.Size(); ++i)
            list->selected[i - drop] = list->selected[i];
        list->selected.Resize(limit);
    }
    list->selectionLimit = limit;
    return ScriptStatuses::Ok();
}

const ScriptStatus* FillFromKeyMap(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ListComponent* list = EntryList(component);
    const KeyMapDefinition* map = TypedMap(state, v[0], &kVarBaseTypeString);
    // Both the list and the map are checked before Clear, so a wrong map id raises an error and
    // leaves the old entries in place.
    if (list == nullptr || map == nullptr)
        return ScriptError::Raise();
    list->Clear();
    // The same choice between dense and sparse as in ForEachEntry, so that the reserved room
    // covers the entries about to be visited.
    const size_t count = map->denseEntries.IsEmpty() ? map->sparseOrder.Size() : map->denseEntries.Size();
    if (list->items.Capacity() < count)
        list->items.Reserve(count);
    // The map's key becomes the entry's value and its text the label. A dense element without a
    // text is still offered to AddItem, with the empty text.
    ForEachEntry(*map, [list](int32_t key, const TypedValue& value) { (void)list->AddItem(EntryTextOf(value), key); });
    return ScriptStatuses::Ok();
}

const ScriptStatus* GraphicsFromKeyMap(const ComponentPtr& component, const InterfacePtr&, KilnApp*,
                                       ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ListComponent* list = EntryList(component);
    const KeyMapDefinition* map = TypedMap(state, v[0], &kVarBaseTypeInt);
    if (list == nullptr || map == nullptr)
        return ScriptError::Raise();
    // The keys are matched as entry values, the same ones FillFromKeyMap assigns. The list is not
    // cleared, so this adds graphics to the entries already there.
    ForEachEntry(*map, [list](int32_t key, const TypedValue& value) {
        // Elements the record left unfilled carry no sprite.
        if (value.value.TypeId() == AnyValue::TypeIdU32())
            (void)list->SetItemIcon(key, int32_t(value.value.AsU32()));
    });
    return ScriptStatuses::Ok();
}

const ScriptStatus* AddEntry(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    String text;
    // The int is popped before the text, and a failure on the int leaves the object stack
    // untouched.
    if (!PopInts(state, v) || !PopEntryText(state, text))
        return ScriptError::Raise();
    ListComponent* list = EntryList(component);
    if (list == nullptr)
        return ScriptError::Raise();
    return PushIntResult(state, list->AddItem(text, v[0]) ? 1 : 0);
}

const ScriptStatus* AddEntryWithGraphic(KilnApp*, ScriptVMState& state)
{
    // Deepest first: value, sprite id.
    int32_t v[2];
    String text;
    if (!PopInts(state, v) || !PopEntryText(state, text))
        return ScriptError::Raise();
    // No component is passed in; the list is the state's chosen active component. It is looked up
    // after the arguments are popped.
    ListComponent* list = EntryList(state.ChosenActive().component);
    if (list == nullptr)
        return ScriptError::Raise();
    const bool added = list->AddItem(text, v[0]);
    // The sprite is attached by value, so the entry has to be added first. A sprite id of -1 means
    // no graphic, and a refused entry leaves the icons alone.
    if (added && v[1] != -1)
        (void)list->SetItemIcon(v[0], v[1]);
    return PushIntResult(state, added ? 1 : 0);
}

} // namespace hvn::ComponentWidgetOps
