#include "textures/SelfReleasingPool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace hvn::test {
namespace {

int g_live = 0;

// A render item that releases itself into its pool, as the render-item lists expect.
struct TestItem {
    explicit TestItem(int value) : value(value) { ++g_live; }
    virtual ~TestItem() { --g_live; }
    virtual void Release();
    int value;
};

struct SmallPoolTag;
using TestPool = SelfReleasingPool<TestItem, 2, SmallPoolTag>;

void TestItem::Release()
{
    TestPool::Release(this);
}

// Two items come from the slab, the third from the heap; each goes back where it came from.
TEST(SelfReleasingPoolTest, ItemsOutsideTheSlabAreFreedToTheHeap)
{
    std::vector<TestItem*> items;
    for (int i = 0; i < 3; ++i)
        items.push_back(TestPool::Take(i));
    EXPECT_EQ(g_live, 3);
    EXPECT_EQ(TestPool::Count(), 2);
    EXPECT_TRUE(TestPool::Owns(items[0]));
    EXPECT_FALSE(TestPool::Owns(items[2]));
    EXPECT_EQ(items[2]->value, 2);
    items[2]->Release();
    EXPECT_EQ(TestPool::Count(), 2);
    items[0]->Release();
    EXPECT_EQ(TestPool::Count(), 1);
    // The freed slot is handed out again.
    TestItem* again = TestPool::Take(7);
    EXPECT_EQ(again, items[0]);
    again->Release();
    items[1]->Release();
    EXPECT_EQ(TestPool::Count(), 0);
    EXPECT_EQ(g_live, 0);
}

struct LoudItem {
    ~LoudItem() { std::fputs("live item destroyed\n", stderr); }
};

[[noreturn]] void TakeOneAndExit()
{
    (void)SelfReleasingPool<LoudItem, 4>::Take();
    std::exit(0);
}

// At process exit the live items of the slab are destroyed.
TEST(SelfReleasingPoolDeathTest, ExitDestroysLiveItems)
{
    EXPECT_EXIT(TakeOneAndExit(), testing::ExitedWithCode(0), "live item destroyed");
}

} // namespace
} // namespace hvn::test
