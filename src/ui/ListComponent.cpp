/*
 * Builds a text list from a record or item by item, and keeps its lookup and selection state in
 * step. Decode fills items first and then valueIndex and selected, whose entries are positions in
 * items, so removing or reordering items would invalidate both. AddItem and SetItemIcon find items
 * through IndexOfValue, while SelectItem takes a position and updates selected, the item's flag
 * and, on request, the event queue.
 */
#include "ui/ListComponent.h"

#include "core/PacketBuffer.h"
#include "ui/SortedVector.h"

namespace hvn {

namespace {

int32_t ValueOf(const ListComponent::ValueIndexEntry& entry) { return entry.value; }

} // namespace

ListComponent::ListComponent(InterfaceStore* owner, uint16_t kind) : Component(owner, 16, kind)
{
    // Row texts sit in the middle of their rows until a record or skin says otherwise.
    textProperties.verticalAlignment = 1;
}

ListComponent::~ListComponent()
{
    CloseDropDown();
}

// hiddenCount is left as it is, and ShownCount subtracts it from the item count: 0 items with 2
// still counted as hidden would wrap to 65534.
void ListComponent::ClearEntries()
{
    // Clear destroys the elements (a text gives its buffer back, an icon releases its atlas
    // entry) and keeps every buffer, the heap blocks of the small lists included.
    items.Clear();
    icons.Clear();
    valueIndex.Clear();
    selected.Clear();
    events.Clear();
}

void ListComponent::InsertValue(int32_t value, uint16_t itemIndex)
{
    size_t at = VectorLowerBound(valueIndex, value, ValueOf);
    // The first item with a value keeps it: if items 0 and 2 both hold 5, a lookup of 5 finds item
    // 0.
    if (at < valueIndex.Size() && valueIndex[at].value == value)
        return;
    VectorInsertAt(valueIndex, at, ValueIndexEntry { value, itemIndex });
}

void ListComponent::Decode(PacketBuffer& buffer, int32_t version)
{
    interactive = buffer.ReadU8() == 1 ? 1 : 0;
    dropDownEntryCount = buffer.ReadU8();
    selectionLimit = buffer.ReadU8();
    entryHeight = buffer.ReadU8();
    dropDownButtonSize = buffer.ReadU8();
    dropDownButtonOffset = buffer.ReadU8();
    const uint16_t count = buffer.ReadU16();
    // Every item text takes at least its terminator: a count beyond the bytes left is a cut or
    // damaged record, refused before the items are allocated.
    if (count > buffer.Remaining()) {
        buffer.SetError();
        return;
    }
    items.Resize(count);
    for (ListItem& item : items)
        buffer.ReadCString(item.text);
    if (buffer.ReadU16() != count) {
        buffer.SetError();
        return;
    }
    for (uint16_t i = 0; i < count; ++i) {
        items[i].value = buffer.ReadInt32BE();
        InsertValue(items[i].value, i);
    }
    const uint16_t selectedCount = buffer.ReadU16();
    for (uint16_t i = 0; i < selectedCount; ++i) {
        const uint16_t index = buffer.ReadU16();
        // An index beyond the selection limit or the item list is dropped, but only after it has
        // been read, so the fields that follow still start at the right byte.
        if (selected.Size() < selectionLimit && index < items.Size()) {
            selected.PushBack(index);
            items[index].flags |= kItemSelected;
        }
    }
    if (selected.IsEmpty() && !items.IsEmpty() && selectionLimit == 1) {
        selected.PushBack(0);
        items[0].flags |= kItemSelected;
    }
    // The record stores the inverse of alpha: byte 0 becomes 255 and byte 40 becomes 215.
    alpha = uint8_t(~buffer.ReadU8());
    colour = buffer.ReadU32();
    buttonGraphic.Decode(buffer, version);
    headerGraphic.Decode(buffer, version);
    bodyGraphic.Decode(buffer, version);
    textProperties.Decode(buffer, version);
    scrollbar.Decode(buffer, version);
}

int32_t ListComponent::IndexOfValue(int32_t value) const
{
    // With four items and no value index, value 2 answers 2 and value 4 answers -1.
    if (valueIndex.IsEmpty())
        return value >= 0 && size_t(value) < items.Size() ? value : -1;
    size_t at = VectorLowerBound(valueIndex, value, ValueOf);
    return at < valueIndex.Size() && valueIndex[at].value == value ? valueIndex[at].itemIndex : -1;
}

bool ListComponent::AddItem(const String& text, int32_t value)
{
    if (IndexOfValue(value) != -1)
        return false;
    items.PushBack(ListItem { text, value, 0 });
    const uint16_t index = uint16_t(items.Size() - 1);
    // An empty value index stays empty: a single entry would switch IndexOfValue to searching by
    // value and hide any older item.
    if (!valueIndex.IsEmpty())
        InsertValue(value, index);
    if (!icons.IsEmpty())
        icons.Resize(items.Size());
    if (selectionLimit == 1 && selected.IsEmpty()) {
        selected.PushBack(0);
        items[0].flags |= kItemSelected;
    }
    return true;
}

bool ListComponent::SelectItem(uint32_t index, bool select, bool notify)
{
    if (index >= items.Size())
        return false;
    ListItem& item = items[index];
    if (notify && (item.flags & kItemDisabled) != 0) {
        QueueEvent(item.value, EventKind::DisabledChosen);
        return false;
    }
    if (selectionLimit == 1) {
        // A single selection can be moved but not cleared, so a deselect request returns true
        // without effect.
        if (!select || (!selected.IsEmpty() && selected[0] == index))
            return true;
        if (!selected.IsEmpty()) {
            ListItem& old = items[selected[0]];
            // With notify, moving from item 2 to item 5 turns selected from {2} into {5} and
            // queues Deselected for item 2 before Selected for item 5.
            old.flags &= uint8_t(~kItemSelected);
            if (notify)
                QueueEvent(old.value, EventKind::Deselected);
            selected[0] = uint16_t(index);
        } else {
            selected.PushBack(uint16_t(index));
        }
        item.flags |= kItemSelected;
        if (notify)
            QueueEvent(item.value, EventKind::Selected);
        return true;
    }
    size_t at = 0;
    while (at < selected.Size() && selected[at] != index)
        ++at;
    if (select) {
        if (at < selected.Size())
            return true;
        // A full selection leaves the item unselected but still returns true; only the
        // LimitReached event tells the two outcomes apart.
        if (selected.Size() < selectionLimit) {
            item.flags |= kItemSelected;
            selected.PushBack(uint16_t(index));
            if (notify)
                QueueEvent(item.value, EventKind::Selected);
        } else if (notify) {
            QueueEvent(item.value, EventKind::LimitReached);
        }
        return true;
    }
    if (at == selected.Size())
        return true;
    item.flags &= uint8_t(~kItemSelected);
    // The last entry fills the gap, so removing 4 from {4, 7, 9} leaves {9, 7}.
    selected[at] = selected.Back();
    selected.PopBack();
    if (notify)
        QueueEvent(item.value, EventKind::Deselected);
    return true;
}

bool ListComponent::VisibleToIndex(uint16_t& ordinal) const
{
    // A row below the last item maps to nothing.
    if (hiddenCount == 0)
        return ordinal < items.Size();
    // With item 1 of four hidden, ordinal 1 passes over it and becomes index 2. The ordinal is
    // rewritten only on success.
    uint32_t visible = 0;
    for (size_t i = 0; i < items.Size(); ++i) {
        if ((items[i].flags & kItemHidden) != 0)
            continue;
        if (visible == ordinal) {
            ordinal = uint16_t(i);
            return true;
        }
        ++visible;
    }
    return false;
}

bool ListComponent::SetItemIcon(int32_t value, int32_t spriteId)
{
    // An unknown value's -1 turns into 65535 here, which the range test below rejects as long as
    // the list holds at most 65535 items.
    const uint16_t index = uint16_t(IndexOfValue(value));
    if (index >= items.Size())
        return false;
    icons.Resize(items.Size());
    ListItemIcon& icon = icons[index];
    // Setting the same sprite again keeps the computed atlas key; a different one resets it to -1
    // so that it is computed anew.
    if (icon.spriteId != spriteId) {
        icon.spriteId = spriteId;
        icon.cachedAtlasKey = -1;
    }
    return true;
}

} // namespace hvn
