// Clearing a list component's entries: everything owned is given back, every buffer is kept.

#include "core/HeapShared.h"
#include "textures/images/DecodedImage.h"
#include "ui/ListComponentBase.h"

#include <gtest/gtest.h>

using namespace hvn;

namespace {

void Fill(ListComponentBase& list, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        // Texts long enough to live on the heap, and one empty text on the shared sentinel.
        list.entries.PushBack({ i == 0 ? String() : String("entry text long enough for the heap"), i, 0 });
        list.valueIndex.PushBack({ i, uint16_t(i) });
    }
}

TEST(ListComponentBase, ClearingEmptyListsChangesNothing)
{
    ListComponentBase list;
    list.ClearEntries();
    EXPECT_TRUE(list.entries.IsEmpty());
    EXPECT_EQ(list.entries.Capacity(), 0u);
    EXPECT_EQ(list.selection.Capacity(), 1u);
    EXPECT_TRUE(list.selection.IsInline());
}

TEST(ListComponentBase, ImagesAreReleasedOnce)
{
    SharedRef<DecodedImage> shared = MakeHeapShared<DecodedImage>();
    SharedRef<DecodedImage> onlyHere = MakeHeapShared<DecodedImage>();
    WeakPtr<DecodedImage> watch(onlyHere);
    ListComponentBase list;
    list.entryGraphics.PushBack({ 1, 10, shared });
    list.entryGraphics.PushBack({ 2, 11, std::move(onlyHere) });
    list.entryGraphics.PushBack({ 3, -1, SharedRef<DecodedImage>() });  // no image: skipped
    ASSERT_EQ(shared.UseCount(), 2);
    list.ClearEntries();
    EXPECT_TRUE(list.entryGraphics.IsEmpty());
    EXPECT_EQ(shared.UseCount(), 1);  // held elsewhere: alive with one count less
    EXPECT_FALSE(watch.Lock());       // held only by the list: disposed by the clear
    list.ClearEntries();              // a second call does nothing more
    EXPECT_EQ(shared.UseCount(), 1);
}

TEST(ListComponentBase, RefillingAfterAClearAllocatesNothing)
{
    ListComponentBase list;
    Fill(list, 10);
    for (uint16_t i = 0; i < 3; ++i) {
        list.selection.PushBack(i);
        list.pendingChanges.PushBack({ i, 1 });
    }
    ASSERT_FALSE(list.selection.IsInline());
    const void* entriesBuffer = list.entries.Data();
    const size_t entriesCapacity = list.entries.Capacity();
    const void* selectionBuffer = list.selection.Data();
    const void* changesBuffer = list.pendingChanges.Data();
    list.ClearEntries();
    EXPECT_TRUE(list.entries.IsEmpty());
    EXPECT_TRUE(list.valueIndex.IsEmpty());
    EXPECT_TRUE(list.selection.IsEmpty());
    EXPECT_TRUE(list.pendingChanges.IsEmpty());
    // The heap blocks the small lists had moved to stay theirs.
    EXPECT_EQ(list.selection.Data(), selectionBuffer);
    EXPECT_EQ(list.pendingChanges.Data(), changesBuffer);
    Fill(list, 10);
    EXPECT_EQ(list.entries.Data(), entriesBuffer);
    EXPECT_EQ(list.entries.Capacity(), entriesCapacity);
    EXPECT_STREQ(list.entries[9].text.CStr(), "entry text long enough for the heap");
}

} // namespace
