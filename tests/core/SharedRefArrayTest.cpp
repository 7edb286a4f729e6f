#include "core/HeapShared.h"
#include "core/SharedRefArray.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

TEST(SharedRefArrayTest, ResizeRules)
{
    SharedPtr<int> a = MakeHeapShared<int>(1);
    SharedPtr<int> b = MakeHeapShared<int>(2);
    SharedRefArray<int> array;
    array.Resize(3, 0); // nothing allocated yet: flags do not matter
    ASSERT_EQ(array.Count(), 3u);
    array[0] = a;
    array[2] = b;
    EXPECT_EQ(a.UseCount(), 2);

    array.Resize(5, 0); // allocated, may not reallocate: unchanged
    EXPECT_EQ(array.Count(), 3u);
    EXPECT_EQ(array[0].Get(), a.Get());

    array.Resize(2, SharedRefArray<int>::kMayReallocate | SharedRefArray<int>::kKeepReferences);
    ASSERT_EQ(array.Count(), 2u);
    EXPECT_EQ(array[0].Get(), a.Get());
    EXPECT_FALSE(array[1]);
    EXPECT_EQ(b.UseCount(), 1) << "the reference that no longer fits is released";

    array.Resize(4, SharedRefArray<int>::kMayReallocate); // without keeping: all released
    ASSERT_EQ(array.Count(), 4u);
    EXPECT_EQ(a.UseCount(), 1);
    for (const auto& entry : array.Items())
        EXPECT_FALSE(entry);

    array[3] = b;
    array.Resize(4, 0); // same count: every entry emptied
    EXPECT_EQ(array.Count(), 4u);
    EXPECT_EQ(b.UseCount(), 1);

    array[1] = a;
    array.Resize(0, 0);
    EXPECT_EQ(array.Count(), 0u);
    EXPECT_EQ(a.UseCount(), 1);
}

TEST(SharedRefArrayTest, FailedResizeKeepsTheOldReferences)
{
    SharedPtr<int> a = MakeHeapShared<int>(1);
    SharedRefArray<int> array;
    array.Resize(2, 0);
    array[1] = a;
    const uint32_t both = SharedRefArray<int>::kMayReallocate | SharedRefArray<int>::kKeepReferences;
    // The first size cannot be allocated; the second would overflow the byte count.
    for (uint64_t count : {uint64_t(1) << 58, UINT64_MAX / 2}) {
        EXPECT_FALSE(array.TryResize(count, both));
        ASSERT_EQ(array.Count(), 2u);
        EXPECT_EQ(array[1].Get(), a.Get());
        EXPECT_EQ(a.UseCount(), 2);
    }
    array.Clear();
    EXPECT_EQ(array.Count(), 0u);
    EXPECT_EQ(a.UseCount(), 1);
}

} // namespace
} // namespace hvn
