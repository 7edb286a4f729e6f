// List components: clearing the items: everything owned is given back, every buffer is kept.

#include "core/HeapShared.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "textures/sprites/SpriteRef.h"
#include "ui/ListComponent.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace hvn;

namespace {

// Pushes straight into the lists rather than through AddItem, so nothing gets selected and each
// value i is indexed to position i.
void Fill(ListComponent& list, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        // Texts long enough to live on the heap, and one empty text on the shared sentinel.
        list.items.PushBack({ i == 0 ? String() : String("entry text long enough for the heap"), i, 0 });
        list.valueIndex.PushBack({ i, uint16_t(i) });
    }
}

TEST(ListComponent, ClearingEmptyListsChangesNothing)
{
    ListComponent list(nullptr, 0);
    list.ClearEntries();
    EXPECT_TRUE(list.items.IsEmpty());
    EXPECT_EQ(list.items.Capacity(), 0u);
    // One selected index fits inside the object, so a capacity of 1 held inline shows that the
    // clear allocated nothing.
    EXPECT_EQ(list.selected.Capacity(), 1u);
    EXPECT_TRUE(list.selected.IsInline());
}

TEST(ListComponent, ImagesAreReleasedOnce)
{
    SpriteRefPtr shared = SpriteRef::MakeShared(10, SharedPtr<SpriteAtlasPage>(), -1);
    SpriteRefPtr onlyHere = SpriteRef::MakeShared(11, SharedPtr<SpriteAtlasPage>(), -1);
    // The weak pointer has to be taken before onlyHere is moved into the list below, because the
    // moved-from pointer no longer refers to the image.
    WeakPtr<SpriteRef> watch(onlyHere);
    ListComponent list(nullptr, 0);
    list.icons.PushBack({ 1, 10, shared });
    list.icons.PushBack({ 2, 11, std::move(onlyHere) });
    list.icons.PushBack({ 3, -1, SpriteRefPtr() });  // no entry: skipped
    // One count is the local pointer, the other the copy in the icon list.
    ASSERT_EQ(shared.UseCount(), 2);
    list.ClearEntries();
    EXPECT_TRUE(list.icons.IsEmpty());
    EXPECT_EQ(shared.UseCount(), 1);  // held elsewhere: alive with one count less
    EXPECT_FALSE(watch.Lock());       // held only by the list: disposed by the clear
    list.ClearEntries();              // a second call does nothing more
    EXPECT_EQ(shared.UseCount(), 1);
}

TEST(ListComponent, RefillingAfterAClearAllocatesNothing)
{
    ListComponent list(nullptr, 0);
    Fill(list, 10);
    // Three entries exceed the single inline place of the selection, which forces it onto the
    // heap. While it was inline, its address would stay the same whatever the clear did, and the
    // buffer comparison would prove nothing.
    for (uint16_t i = 0; i < 3; ++i) {
        list.selected.PushBack(i);
        list.events.PushBack({ i, 1 });
    }
    ASSERT_FALSE(list.selected.IsInline());
    const void* itemsBuffer = list.items.Data();
    const size_t itemsCapacity = list.items.Capacity();
    const void* selectionBuffer = list.selected.Data();
    const void* changesBuffer = list.events.Data();
    list.ClearEntries();
    EXPECT_TRUE(list.items.IsEmpty());
    EXPECT_TRUE(list.valueIndex.IsEmpty());
    EXPECT_TRUE(list.selected.IsEmpty());
    EXPECT_TRUE(list.events.IsEmpty());
    // The heap blocks the small lists had moved to stay theirs.
    EXPECT_EQ(list.selected.Data(), selectionBuffer);
    EXPECT_EQ(list.events.Data(), changesBuffer);
    // The same count as before, so the kept capacity is enough and the buffer must not move.
    Fill(list, 10);
    EXPECT_EQ(list.items.Data(), itemsBuffer);
    EXPECT_EQ(list.items.Capacity(), itemsCapacity);
    EXPECT_STREQ(list.items[9].text.CStr(), "entry text long enough for the heap");
}

} // namespace

namespace {

// Copies the queued events as (value, kind) pairs in queue order, without emptying the queue. In
// these tests kind 0 is a deselection, 1 a selection, 2 a refusal at the limit and 3 a refusal of
// a disabled item.
std::vector<std::pair<int32_t, int32_t>> Events(const ListComponent& list)
{
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const auto& e : list.events)
        out.emplace_back(e.value, e.kind);
    return out;
}

TEST(ListComponent, ItemsOfAListCreatedEmptyAreIndexedByPosition)
{
    ListComponent list(nullptr, 0);
    list.selectionLimit = 2;
    // With valueIndex empty, the values 5 and 9 are accepted but lookups go by position: 5 finds
    // nothing, while 1 finds the second item. That is why adding value 1 next is refused as taken,
    // and 2, the next free position, is accepted.
    EXPECT_TRUE(list.AddItem(String("a"), 5));
    EXPECT_TRUE(list.AddItem(String("b"), 9));
    // Values 0 to n - 1 name items by index.
    EXPECT_FALSE(list.AddItem(String("c"), 1));
    EXPECT_TRUE(list.AddItem(String("c"), 2));
    EXPECT_TRUE(list.valueIndex.IsEmpty());
    EXPECT_EQ(list.IndexOfValue(1), 1);
    EXPECT_EQ(list.IndexOfValue(5), -1);
    EXPECT_TRUE(list.SetItemIcon(2, 44));
    // The icon list grew from empty to reach index 2, so that icons line up with items by
    // position.
    EXPECT_EQ(list.icons.Size(), 3u);
    EXPECT_EQ(list.icons[2].spriteId, 44);
    EXPECT_FALSE(list.SetItemIcon(7, 44));
}

TEST(ListComponent, SingleSelectionQueuesDeselectionFirst)
{
    ListComponent list(nullptr, 0);
    // A non-empty valueIndex before the first AddItem makes the list look items up by value
    // instead of by position.
    list.valueIndex.PushBack({ 100, 0 });  // a list that keeps values
    list.items.PushBack({ String("a"), 100, 0 });
    ASSERT_TRUE(list.AddItem(String("b"), 200));
    ASSERT_TRUE(list.AddItem(String("c"), 300));
    ASSERT_EQ(list.selected.Size(), 1u);  // item 0 selected on the first addition
    list.items[2].flags |= ListComponent::kItemDisabled;
    EXPECT_TRUE(list.SelectItem(1, true, true));
    // Only the two events of this call are queued; the automatic selection of item 0 left none.
    EXPECT_EQ(Events(list), (std::vector<std::pair<int32_t, int32_t>> { { 100, 0 }, { 200, 1 } }));
    EXPECT_EQ(list.items[0].flags & ListComponent::kItemSelected, 0);
    // Refusing the disabled item queues its value with kind 3 and leaves item 1 selected. Index 3
    // further down is past the last item and just fails.
    EXPECT_FALSE(list.SelectItem(2, true, true));
    EXPECT_EQ(Events(list).back(), std::make_pair(300, 3));
    EXPECT_EQ(list.selected[0], 1);
    EXPECT_FALSE(list.SelectItem(3, true, true));
}

TEST(ListComponent, MultipleSelectionStopsAtTheLimit)
{
    ListComponent list(nullptr, 0);
    list.selectionLimit = 3;
    for (int32_t v = 10; v < 14; ++v)
        ASSERT_TRUE(list.AddItem(String("x"), v));
    // The fourth call also returns true although item 3 is not selected: the refusal shows only in
    // the event {13, 2} and the clear flag. A true result is therefore no proof of a selection.
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_TRUE(list.SelectItem(i, true, true));
    EXPECT_EQ(list.selected.Size(), 3u);
    EXPECT_EQ(Events(list).back(), std::make_pair(13, 2));
    EXPECT_EQ(list.items[3].flags & ListComponent::kItemSelected, 0);
    EXPECT_TRUE(list.SelectItem(0, false, true));
    EXPECT_EQ(Events(list).back(), std::make_pair(10, 0));
    // Removing item 0 turns {0, 1, 2} into {2, 1}, so the order of selected is not the order of
    // selection.
    EXPECT_EQ(list.selected[0], 2);  // the last entry moved into the hole
}

TEST(ListComponent, VisibleOrdinalSkipsHiddenItems)
{
    ListComponent list(nullptr, 0);
    for (int32_t v = 10; v < 14; ++v)
        ASSERT_TRUE(list.AddItem(String("x"), v));
    list.items[0].flags |= ListComponent::kItemHidden;
    list.items[2].flags |= ListComponent::kItemHidden;
    // The flags above are written directly, so the count has to be set by hand to agree with them.
    list.hiddenCount = 2;
    // The argument goes in as a row among the shown items and comes out as an item index. Items 1
    // and 3 are shown, so row 1 becomes index 3, and row 2 does not exist.
    uint16_t ordinal = 1;
    EXPECT_TRUE(list.VisibleToIndex(ordinal));
    EXPECT_EQ(ordinal, 3);
    ordinal = 2;
    EXPECT_FALSE(list.VisibleToIndex(ordinal));
}

} // namespace
