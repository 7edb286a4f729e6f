// Lists: drop-down placement and opening, clicks on rows of plain and drop-down lists, the
// selection limit, wheel scrolling with momentum, hidden items and a row height of 0.

#include "TextInputTestSupport.h"

#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "ui/InterfaceRecordTable.h"
#include "ui/InterfaceStore.h"
#include "ui/ListComponent.h"
#include "ui/Skin.h"
#include "ui/TextInputComponent.h"

#include <gtest/gtest.h>

#include <vector>

using namespace hvn;
using namespace kiln_test;

namespace {

struct ListFixture {
    ListFixture() : store(&records, MakeRecordComponent) { store.SetServices(&services); }

    SharedPtr<ListComponent> Make(int32_t itemCount, uint8_t dropDownRows, uint8_t rowHeight, uint8_t limit = 1)
    {
        SharedPtr<ListComponent> list = MakeHeapShared<ListComponent>(&store, 0);
        list->dropDownEntryCount = dropDownRows;
        list->entryHeight = rowHeight;
        list->selectionLimit = limit;
        list->computedWidth = 100;
        list->computedHeight = 40;
        for (int32_t i = 0; i < itemCount; ++i)
            (void)list->AddItem(String("item"), 100 + i);
        return list;
    }
    // A press and release over a plain list at (0, 0), on the pointer's row.
    void Click(ListComponent& list, int32_t y)
    {
        services.pointerX = 50;
        services.pointerY = y;
        list.Update(0, 0, true, true, true, 0);
        list.Update(0, 0, false, false, true, 0);
    }

    InterfaceRecordTable records;
    TestServices services;
    InterfaceStore store;
};

std::vector<uint16_t> Selected(const ListComponent& list)
{
    return std::vector<uint16_t>(list.selected.begin(), list.selected.end());
}

TEST(ListComponentInput, DropDownOpensBelowTheBoxOrAboveNearTheBottom)
{
    struct Case {
        int32_t boxY;
        int32_t canvasHeight;
        int32_t expectedY;
    };
    // Five rows of 20 with three items: 60 pixels plus the body's top and bottom edges (4 + 6).
    const std::vector<Case> cases = {
        { 100, 600, 142 }, // below: box bottom + 2
        { 488, 600, 530 }, // ends exactly at the canvas bottom: still below
        { 489, 600, 417 }, // one pixel more opens it above: 489 - 70 - 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.boxY);
        ListFixture f;
        SharedPtr<ListComponent> list = f.Make(3, 5, 20);
        list->bodyGraphic.edgeTop = 4;
        list->bodyGraphic.edgeBottom = 6;
        f.services.canvasHeight = c.canvasHeight;
        list->PlaceDropDown(10, c.boxY);
        EXPECT_EQ(list->dropDownX, 10);
        EXPECT_EQ(list->dropDownY, c.expectedY);
        EXPECT_EQ(list->VisibleHeight(), 60);
    }
}

TEST(ListComponentInput, DropDownTakesTheFocusAndAClickOnARowChoosesIt)
{
    ListFixture f;
    SharedPtr<ListComponent> list = f.Make(3, 5, 20);
    list->Update(0, 0, true, true, true, 0);
    EXPECT_EQ(list->open, 1);
    EXPECT_EQ(f.services.Holder(), static_cast<FocusTarget*>(list.Get()));
    list->PlaceDropDown(0, 0);
    EXPECT_EQ(list->dropDownY, 42);

    // It grows open over 0.15 s of ticks; until then only part of it takes the pointer.
    EXPECT_FALSE(list->DropDownContainsPoint(50, 42 + 50));
    for (int i = 0; i < 8; ++i)
        list->Tick();
    EXPECT_FLOAT_EQ(list->openProgress, 1.0f);
    EXPECT_TRUE(list->DropDownContainsPoint(50, 42 + 50));

    // A click on the second row selects its item and closes the list.
    f.services.pointerX = 50;
    f.services.pointerY = 42 + 25;
    f.services.pressPending = true;
    list->Tick();
    EXPECT_EQ(Selected(*list), std::vector<uint16_t>({ 1 }));
    EXPECT_EQ(list->open, 0);
    EXPECT_EQ(f.services.Holder(), nullptr);
    ASSERT_EQ(list->events.Size(), 2u);
    EXPECT_EQ(list->events[0].value, 100);
    EXPECT_EQ(list->events[0].kind, 0);
    EXPECT_EQ(list->events[1].value, 101);
    EXPECT_EQ(list->events[1].kind, 1);

    // A click on the box of an open list closes it; an empty list does not open.
    list->Update(0, 0, true, true, true, 0);
    list->Update(0, 0, true, true, true, 0);
    EXPECT_EQ(list->open, 0);
    list->Clear();
    list->Update(0, 0, true, true, true, 0);
    EXPECT_EQ(list->open, 0);
}

TEST(ListComponentInput, ClicksOnPlainListRows)
{
    ListFixture f;
    // Single selection: item 0 starts selected and cannot be deselected by clicking it.
    SharedPtr<ListComponent> single = f.Make(4, 0, 10);
    EXPECT_EQ(Selected(*single), std::vector<uint16_t>({ 0 }));
    f.Click(*single, 5);
    EXPECT_EQ(Selected(*single), std::vector<uint16_t>({ 0 }));
    f.Click(*single, 25);
    EXPECT_EQ(Selected(*single), std::vector<uint16_t>({ 2 }));

    // Two at most: a third click is refused and queued as {value, 2}; a disabled row is never hovered.
    SharedPtr<ListComponent> multiple = f.Make(4, 0, 10, 2);
    f.Click(*multiple, 5);
    f.Click(*multiple, 15);
    multiple->events.Clear();
    f.Click(*multiple, 25);
    EXPECT_EQ(Selected(*multiple), std::vector<uint16_t>({ 0, 1 }));
    ASSERT_EQ(multiple->events.Size(), 1u);
    EXPECT_EQ(multiple->events[0].value, 102);
    EXPECT_EQ(multiple->events[0].kind, 2);
    multiple->items[3].flags |= ListComponent::kItemDisabled;
    f.services.pointerY = 35;
    multiple->Update(0, 0, false, false, true, 0);
    EXPECT_EQ(multiple->hoveredRow, ListComponent::kNoRow);
}

TEST(ListComponentInput, HiddenItemsTakeNoRow)
{
    ListFixture f;
    SharedPtr<ListComponent> list = f.Make(4, 0, 10, 4);
    list->items[1].flags |= ListComponent::kItemHidden;
    list->hiddenCount = 1;
    f.Click(*list, 15);
    EXPECT_EQ(Selected(*list), std::vector<uint16_t>({ 2 }));
    // Below the last shown row there is nothing to choose.
    f.services.pointerY = 35;
    list->Update(0, 0, false, false, true, 0);
    EXPECT_EQ(list->hoveredRow, ListComponent::kNoRow);
}

TEST(ListComponentInput, OneWheelStepScrollsTwoThenTwo)
{
    ListFixture f;
    SharedPtr<ListComponent> list = f.Make(10, 0, 10, 10);
    f.services.pointerX = 50;
    f.services.pointerY = 5;
    f.services.wheel = 1;
    list->Update(0, 0, false, false, true, 0);
    EXPECT_EQ(list->scroll, 2);
    f.services.wheel = 0;
    list->Update(0, 0, false, false, true, 0);
    EXPECT_EQ(list->scroll, 4);
    list->Update(0, 0, false, false, true, 0);
    EXPECT_EQ(list->scroll, 4);
    EXPECT_EQ(list->scrollMomentum, 0);
    // Scrolling stops at the last row; the first visible row follows.
    EXPECT_EQ(list->ScrollBy(500), 500);
    EXPECT_EQ(list->scroll, 100 - 40);
    EXPECT_EQ(list->firstVisible, 6);
}

TEST(ListComponentInput, ListsThatFitDoNotScroll)
{
    ListFixture f;
    SharedPtr<ListComponent> list = f.Make(3, 0, 10);
    list->scrollbar.flags = Scrollbar::kFlagShown | Scrollbar::kFlagHiddenWhileFits;
    EXPECT_EQ(list->ScrollBy(5), 0);
    EXPECT_EQ(list->scroll, 0);
}

TEST(ListComponentInput, RowHeightZeroShowsAndHitsNoRows)
{
    ListFixture f;
    SharedPtr<ListComponent> list = f.Make(10, 0, 0, 10);
    f.services.wheel = 3;
    f.Click(*list, 5);
    EXPECT_EQ(list->scroll, 0);
    EXPECT_EQ(list->VisibleHeight(), 0);
    EXPECT_TRUE(Selected(*list).empty());
    SharedPtr<ListComponent> dropDown = f.Make(3, 5, 0);
    dropDown->Update(0, 0, true, true, true, 0);
    f.services.pressPending = true;
    dropDown->Tick();
    EXPECT_EQ(dropDown->open, 1);
}

TEST(ListComponentInput, ClearEmptiesTheListAndClosesTheDropDown)
{
    ListFixture f;
    SharedPtr<ListComponent> list = f.Make(12, 3, 10);
    list->Update(0, 0, true, true, true, 0);
    (void)list->ScrollBy(20);
    ASSERT_EQ(list->open, 1);
    list->items[2].flags |= ListComponent::kItemHidden;
    list->hiddenCount = 1;
    list->Clear();
    EXPECT_TRUE(list->items.IsEmpty());
    EXPECT_TRUE(list->selected.IsEmpty());
    EXPECT_EQ(list->hiddenCount, 0);
    EXPECT_EQ(list->open, 0);
    EXPECT_EQ(list->scroll, 0);
    EXPECT_EQ(f.services.Holder(), nullptr);
}

} // namespace

namespace {

// A record (cut after its selection, which the buffer's error flag then reports) whose selected
// indices name a missing item 7 and hold one index more than the limit of 2.
TEST(ListComponentInput, SelectedIndicesBeyondTheItemsAreSkipped)
{
    const uint8_t record[] = {
        1, 0, 2, 10, 0, 0,        // enabled, plain, two at most, rows of 10, button size and offset
        0, 2, 'a', 0, 'b', 0,     // two items
        0, 2, 0, 0, 0, 5, 0, 0, 0, 6, // the second count, then the values 5 and 6
        0, 3, 0, 7, 0, 1, 0, 0,   // selected: 7 (no such item), 1, 0
    };
    PacketBuffer buffer = PacketBuffer::FromBytes(record, sizeof(record));
    ListComponent list(nullptr, 0);
    list.Decode(buffer, 7);
    EXPECT_EQ(Selected(list), std::vector<uint16_t>({ 1, 0 }));
    EXPECT_TRUE(list.IsItemSelected(0));
    EXPECT_TRUE(list.IsItemSelected(1));
}

} // namespace

namespace {

TEST(ListComponentInput, SkinKeysSetTheirFieldsAndAbsentKeysKeepThem)
{
    auto key = [](const char* name) { return uint32_t(SkinKeyHash(name)); };
    ListFixture f;
    SkinRegistry skins;
    skins.Add(MakeHeapShared<Skin>(3, -1, std::vector<Skin::Entry> {
                                              { key("list.entryheight"), 24 },
                                              { key("list.dropdown.numentries"), 4 },
                                              { key("list.interaction.mouseover.bg"), 0x11223344 },
                                              { key("input.caret.rgb"), 0x00ff00 },
                                              { key("input.text.enableshadow"), 1 },
                                          }));
    f.store.SetSkins(&skins);
    SharedPtr<ListComponent> list = f.Make(2, 0, 10);
    list->skinId = 3;
    list->ApplySkin();
    EXPECT_EQ(list->entryHeight, 24);
    EXPECT_EQ(list->dropDownEntryCount, 4);
    EXPECT_EQ(list->hoverBackground, 0x11223344u);
    EXPECT_EQ(list->selectedBackground, 0xFFFFFF33u);

    SharedPtr<TextInputComponent> input = MakeHeapShared<TextInputComponent>(&f.store, 0);
    input->skinId = 3;
    input->ApplySkin();
    EXPECT_EQ(input->caretColour, 0x00ff00ffu);
    EXPECT_TRUE(input->text.shadow);
    EXPECT_EQ(input->errorCaretColour, 0xFF0000FFu);
    f.store.SetSkins(nullptr);
}

} // namespace

TEST(ListComponentInput, RowColoursFollowStateHoverAndTheSelectionLimit)
{
    ListFixture f;
    // Items: 0 plain, 1 selected, 2 disabled.
    auto make = [&](uint8_t limit) {
        SharedPtr<ListComponent> list = f.Make(3, 0, 10, limit);
        (void)list->SelectItem(1, true, false);
        list->items[2].flags |= ListComponent::kItemDisabled;
        list->textProperties.colour = 0x123456;
        list->textProperties.opacity = 0x80;
        return list;
    };
    SharedPtr<ListComponent> single = make(1);
    SharedPtr<ListComponent> multi = make(3);
    // Items 0 and 1 selected of at most 2; item 2 is enabled but cannot join them.
    SharedPtr<ListComponent> limited = make(2);
    limited->items[2].flags &= uint8_t(~ListComponent::kItemDisabled);
    (void)limited->SelectItem(0, true, false);
    ASSERT_EQ(limited->selected.Size(), 2u);
    ASSERT_FALSE(limited->MoreSelectable());

    const uint32_t plainText = 0x12345680;
    struct Case {
        const char* name;
        ListComponent* list;
        uint16_t item;
        bool hovered;
        bool filled;
        uint32_t fill;
        uint32_t text;
    };
    ListComponent& s = *single;
    ListComponent& m = *multi;
    ListComponent& l = *limited;
    const Case cases[] = {
        { "plain row", &s, 0, false, false, 0, plainText },
        { "hovered row", &s, 0, true, true, s.hoverBackground, s.hoverTextColour },
        { "selected, single", &s, 1, true, true, s.selectedBackground, s.selectedTextColour },
        { "selected, several, hovered", &m, 1, true, true, m.hoverBackground, m.selectedTextColour },
        { "selected, several", &m, 1, false, true, m.selectedBackground, m.selectedTextColour },
        { "disabled", &s, 2, true, true, s.disabledBackground, s.disabledTextColour },
        { "limit reached, unselected", &l, 2, true, false, 0, l.disabledTextColour },
        { "limit reached, selected", &l, 0, false, true, l.selectedBackground, l.selectedTextColour },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ListComponent::RowColours colours = c.list->ChooseRowColours(c.item, c.hovered);
        EXPECT_EQ(colours.filled, c.filled);
        if (c.filled) {
            EXPECT_EQ(colours.fill, c.fill);
        }
        EXPECT_EQ(colours.text, c.text);
    }
}

TEST(ListComponentInput, ClosedBoxStateRow)
{
    ListFixture f;
    SharedPtr<ListComponent> list = f.Make(3, 2, 10);
    EXPECT_EQ(list->HeaderStateRow(), 0);
    list->hovered = 1;
    EXPECT_EQ(list->HeaderStateRow(), 1);
    list->OpenDropDown();
    ASSERT_NE(list->open, 0);
    EXPECT_EQ(list->HeaderStateRow(), 2);
    list->SetInteractive(false);
    EXPECT_EQ(list->HeaderStateRow(), 3);
}
