#pragma once

#include "core/SharedPtr.h"
#include "core/String.h"
#include "core/Vector.h"
#include "ui/Component.h"
#include "ui/GraphicProperties.h"
#include "ui/Scrollbar.h"
#include "ui/TextProperties.h"

#include <cstdint>

namespace hvn {

class DecodedImage;

// Type 16: a list of text items shown open or as a drop-down, with single or multiple selection,
// a value per item, optional item icons and a scrollbar. Not a container.
//
// Invariants: with a selection limit of 1 and at least one item exactly one index is selected;
// an item's selected flag is set exactly when its index is in `selected`.
//
// Main thread only.
class ListComponent : public Component {
public:
    static constexpr uint8_t kItemHidden = 1 << 0;
    static constexpr uint8_t kItemDisabled = 1 << 1;
    static constexpr uint8_t kItemSelected = 1 << 2;

    enum class EventKind : int32_t { Deselected = 0, Selected = 1, LimitReached = 2, DisabledChosen = 3 };

    struct ListItem {
        String text;
        // -1 for an item created empty.
        int32_t value = -1;
        uint8_t flags = 0;
    };
    struct ListItemIcon {
        int32_t spriteId = -1;
        // -1 until the atlas key is computed.
        int64_t cachedAtlasKey = -1;
        SharedRef<DecodedImage> atlasEntry;
    };
    struct ValueIndexEntry {
        int32_t value = 0;
        uint16_t itemIndex = 0;
    };
    struct Event {
        int32_t value = 0;
        int32_t kind = 0;
    };

    ListComponent(InterfaceStore* store, uint16_t contentKind);
    ~ListComponent() override;

    // A record whose second item count differs from the first is malformed: the rest of the
    // record would be read from the wrong bytes, so the buffer's error flag is set.
    void Decode(PacketBuffer& buffer, int32_t version) override;
    // Lists are dragged by their scrollbar, never through drag hooks.
    [[nodiscard]] bool HasDragHooks() const override { return false; }

    // With an empty value index a value is taken as an item index.
    [[nodiscard]] int32_t IndexOfValue(int32_t value) const;
    // False when the value is already present.
    bool AddItem(const String& text, int32_t value);
    bool SelectItem(uint32_t index, bool select, bool notify);
    // Turns an ordinal among the visible items into an item index; false when there is none.
    bool VisibleToIndex(uint16_t& ordinal) const;
    bool SetItemIcon(int32_t value, int32_t spriteId);
    // Empties the item lists and keeps their storage, so the list can be filled again without
    // allocating; icon images are released.
    virtual void ClearEntries();

    GraphicProperties buttonGraphic;
    GraphicProperties headerGraphic;
    GraphicProperties bodyGraphic;
    TextProperties textProperties;
    // 0 for a plain list.
    uint8_t dropDownEntryCount = 0;
    // 1: single selection.
    uint8_t selectionLimit = 1;
    uint8_t entryHeight = 0;
    uint8_t dropDownButtonSize = 0;
    uint8_t dropDownButtonOffset = 0;
    Vector<ListItem> items;
    // Empty, or one per item.
    Vector<ListItemIcon> icons;
    // Sorted by value, values unique.
    Vector<ValueIndexEntry> valueIndex;
    // Room for two events inside the component.
    SmallVector<Event, 2> events;
    // Item indexes in selection order; room for one inside the component.
    SmallVector<uint16_t, 1> selected;
    uint16_t hiddenCount = 0;
    Scrollbar scrollbar;

private:
    void InsertValue(int32_t value, uint16_t itemIndex);
    void QueueEvent(int32_t value, EventKind kind) { events.PushBack({ value, int32_t(kind) }); }
};

} // namespace hvn
