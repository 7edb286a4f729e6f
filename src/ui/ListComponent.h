#pragma once

#include "core/SharedPtr.h"
#include "core/String.h"
#include "core/Vector.h"
#include "textures/sprites/SpriteRef.h"
#include "ui/Component.h"
#include "ui/FocusTarget.h"
#include "ui/GraphicProperties.h"
#include "ui/Scrollbar.h"
#include "ui/TextProperties.h"

#include <cstdint>

namespace hvn {

class ComponentServices;
class SpriteAtlas;

// Type 16: a list of text items shown open or as a drop-down, with single or multiple selection,
// a value per item, optional item icons and a scrollbar. Not a container. A drop-down list holds
// the keyboard focus while it is open, so the interface manager routes the pointer to the open
// rows, which may lie outside the list's interface.
//
// Invariants: with a selection limit of 1 and at least one item exactly one index is selected;
// an item's selected flag is set exactly when its index is in `selected`.
//
// Main thread only.
class ListComponent : public Component, public WeakSelf<ListComponent>, public FocusTarget {
public:
    static constexpr uint16_t kNoRow = 0xffff;
    // Seconds a drop-down takes to open fully.
    static constexpr float kOpenSeconds = 0.15f;
    // The interface tick the opening advances by.
    static constexpr float kTickSeconds = 0.02f;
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
        // Looked up once per key and kept until the icon changes.
        SpriteRefPtr atlasEntry;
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
    // Closes an open drop-down first.
    ~ListComponent() override;

    // A record whose second item count differs from the first is malformed: the rest of the
    // record would be read from the wrong bytes, so the buffer's error flag is set.
    void Decode(PacketBuffer& buffer, int32_t version) override;
    // Lists are dragged by their scrollbar, never through drag hooks.
    [[nodiscard]] bool HasDragHooks() const override { return false; }
    // Reads the skin keys of its kind ("input." or "list."); absent keys keep their values.
    void ApplySkin() override;

    // With an empty value index a value is taken as an item index.
    [[nodiscard]] int32_t IndexOfValue(int32_t value) const;
    // False when the value is already present.
    bool AddItem(const String& text, int32_t value);
    bool SelectItem(uint32_t index, bool select, bool notify);
    // Turns an ordinal among the visible items into an item index; false when there is none.
    bool VisibleToIndex(uint16_t& ordinal) const;
    [[nodiscard]] bool IsItemSelected(uint16_t index) const
    {
        return index < items.Size() && (items[index].flags & kItemSelected) != 0;
    }
    bool SetItemIcon(int32_t value, int32_t spriteId);
    // Brings every icon's atlas entry in line with its sprite id: a removed icon gives its entry
    // back, a changed one drops the old entry, and a missing entry is asked of the atlas.
    void ResolveIcons(SpriteAtlas& atlas);
    // The item's icon when its image is in the atlas, else null.
    [[nodiscard]] const SpriteRef* LoadedIcon(size_t index) const;
    // Empties the item lists and keeps their storage, so the list can be filled again without
    // allocating; icon images are released.
    virtual void ClearEntries();
    // Empties the list: the entries, then the hidden count, an open drop-down and the scrolling.
    void Clear();

    void SetInteractive(bool on) override;
    // Scrolling, hovering and selecting rows of a plain list; opening and closing a drop-down.
    void Update(int32_t absoluteX, int32_t absoluteY, bool pressInside, bool pressed, bool inside,
                uint8_t frameFlag) override;
    // A plain list draws its body and rows; a drop-down its closed box, and places the open list
    // below the box, or above it when it would pass the canvas bottom.
    void Draw(const DrawPass& pass, int32_t x, int32_t y, float opacity) override;
    // The body and the rows from the first visible one, clipped to the body's inner box, with the
    // scrollbar while it is in use; an open drop-down's body grows with its progress.
    void DrawRows(const DrawPass& pass, int32_t x, int32_t y);
    // The open rows where Draw placed them, wherever they lie on the canvas.
    void DrawDropDown(const DrawPass& pass)
    {
        if (open != 0)
            DrawRows(pass, dropDownX, dropDownY);
    }
    // The header and arrow button in their state row, and the first selected item's text.
    void DrawClosedBox(const DrawPass& pass, int32_t x, int32_t y);
    // The bar is left out only while it hides when everything fits, nothing is scrolled and the
    // rows fit.
    [[nodiscard]] bool ScrollbarInUse() const;
    [[nodiscard]] FocusTarget* AsFocusTarget() override { return this; }

    // How a row is painted: its fill (none when not filled) and its text colour, both before the
    // component colour is laid over them.
    struct RowColours {
        bool filled = false;
        uint32_t fill = 0;
        uint32_t text = 0;
    };
    // Another item can still be selected: single selection always can (it moves), several only
    // below the limit.
    [[nodiscard]] bool MoreSelectable() const { return selectionLimit == 1 || selected.Size() < selectionLimit; }
    // The colours of item itemIndex's row; hovered is whether the pointer is over that row.
    [[nodiscard]] RowColours ChooseRowColours(uint16_t itemIndex, bool hovered) const;
    // The row of the closed box's four-row sprite: 3 disabled, 2 open, else the hovered flag.
    [[nodiscard]] uint8_t HeaderStateRow() const;

    // Items not hidden.
    [[nodiscard]] uint16_t ShownCount() const { return uint16_t(items.Size() - hiddenCount); }
    // The height of the row area: the open rows of a drop-down, the rows that fit a plain list.
    [[nodiscard]] int32_t VisibleHeight() const;
    [[nodiscard]] int32_t ContentHeight() const { return int32_t(ShownCount()) * entryHeight; }
    // Scrolls within the content; answers the request, or 0 when everything fits.
    int32_t ScrollBy(int32_t pixels);
    void OpenDropDown();
    void CloseDropDown();
    // Pointer handling of the open drop-down, once per interface tick.
    void UpdateDropDown();
    [[nodiscard]] bool DropDownContainsPoint(int32_t px, int32_t py) const;
    void PlaceDropDown(int32_t x, int32_t y);

    // FocusTarget: the open drop-down.
    [[nodiscard]] ComponentPtr GetOwner() override { return SharedFromThis(); }
    [[nodiscard]] bool IsOwner(const ComponentPtr& component) override { return component.Get() == this; }
    void Tick() override { UpdateDropDown(); }
    void DrawOverlay(const DrawPass& pass) override { DrawDropDown(pass); }
    void OnFocusLost() override { CloseDropDown(); }
    [[nodiscard]] bool ContainsPoint(int32_t x, int32_t y) override { return DropDownContainsPoint(x, y); }
    [[nodiscard]] bool HandleKeyEvent(const KeyEvent&) override { return false; }
    [[nodiscard]] bool WantsTextInput() override { return false; }
    void OnFocusGained() override { OpenDropDown(); }

    GraphicProperties buttonGraphic;
    GraphicProperties headerGraphic;
    GraphicProperties bodyGraphic;
    TextProperties textProperties;
    // 0 for a plain list.
    uint8_t dropDownEntryCount = 0;
    // 1: single selection.
    uint8_t selectionLimit = 1;
    // Pixels per row; 0 shows no rows.
    uint8_t entryHeight = 10;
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

    // Row colours, RGBA.
    uint32_t disabledTextColour = 0x333333FF;
    uint32_t disabledBackground = 0x00000000;
    uint32_t hoverTextColour = 0xCC7744FF;
    uint32_t hoverBackground = 0xFFFFFF66;
    uint32_t selectedTextColour = 0xFFEE88FF;
    uint32_t selectedBackground = 0xFFFFFF33;

    uint16_t hoveredRow = kNoRow;
    // The item index of the first row shown.
    uint16_t firstVisible = 0;
    int32_t scroll = 0;
    int32_t scrollMomentum = 0;
    uint8_t open = 0;
    // 0 to 1; the open list grows with it.
    float openProgress = 0.0f;
    int32_t dropDownX = 0;
    int32_t dropDownY = 0;
    // A press on a row of a plain list waits for its release.
    uint8_t pressed = 0;

private:
    [[nodiscard]] ComponentServices* Services() const;
    // The row under a point relative to the row area's top-left, when it maps to an item that
    // can be chosen.
    [[nodiscard]] uint16_t RowAt(int32_t px, int32_t py) const;
    // Scrollbar input over the rows; true when the bar took the pointer.
    bool UpdateScrollbar(int32_t barX, int32_t barY, int32_t barHeight, bool held, bool press);
    void WheelScroll();
    void InsertValue(int32_t value, uint16_t itemIndex);
    void QueueEvent(int32_t value, EventKind kind) { events.PushBack({ value, int32_t(kind) }); }
};

} // namespace hvn
