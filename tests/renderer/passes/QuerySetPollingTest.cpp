// The occlusion query sets the render-item lists keep, and their end-of-frame poll recorded for
// the render thread.

#include "renderer/passes/QuerySetPolling.h"

#include "gl/GpuQuery.h"
#include "gl/GpuQuerySet.h"
#include "gl/MainContextFixture.h"
#include "renderer/passes/RenderItemLists.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

TEST(RenderItemListsQuerySets, SetsAreKeptOnceEachAndRemovedByIdentity)
{
    RenderItemLists lists;
    // The room is reserved at construction, before a set has been added.
    EXPECT_GE(lists.QuerySets().capacity(), RenderItemLists::kQuerySetRoom);
    SharedPtr<GpuQuerySet> first = GpuQuerySet::CreateShared();
    SharedPtr<GpuQuerySet> second = GpuQuerySet::CreateShared();
    lists.AddQuerySet(first);
    lists.AddQuerySet(second);
    lists.AddQuerySet(first);
    lists.AddQuerySet(SharedPtr<GpuQuerySet>());
    ASSERT_EQ(lists.QuerySets().size(), 2u);
    // Two owners are the local pointer and the single list entry, so the repeated add took no
    // further reference.
    EXPECT_EQ(first.UseCount(), 2);
    lists.RemoveQuerySet(first.Get());
    // The second removal finds nothing to match and must leave the other set in place.
    lists.RemoveQuerySet(first.Get());
    ASSERT_EQ(lists.QuerySets().size(), 1u);
    EXPECT_EQ(lists.QuerySets()[0].Get(), second.Get());
    EXPECT_EQ(first.UseCount(), 1);
}

using QuerySetPollingTest = test::RecordedContextFixture;

TEST_F(QuerySetPollingTest, QueriesOfSetsHeldElsewhereAreReadOnTheRenderThreadAndKeptAliveUntilThen)
{
    RenderItemLists lists;
    SharedPtr<GpuQuerySet> shared = GpuQuerySet::CreateShared();
    SharedPtr<GpuQuery> polled = GpuQuery::CreateShared();
    shared->Queries().PushBack(polled);
    lists.AddQuerySet(shared);
    // A set only the lists hold: its owner is gone, nobody waits for its results.
    SharedPtr<GpuQuery> orphanQuery = GpuQuery::CreateShared();
    {
        // The inner scope drops this pointer, which leaves the lists as the set's one holder. The
        // query itself lives on through orphanQuery, so its use count can still be read.
        SharedPtr<GpuQuerySet> orphan = GpuQuerySet::CreateShared();
        orphan->Queries().PushBack(orphanQuery);
        lists.AddQuerySet(orphan);
    }
    QuerySetPolling polling(lists);

    ASSERT_TRUE(main->BeginFrame());
    // Both counts are taken right before the poll, so that a later difference comes from the
    // recorded read and not from the setup.
    const int32_t polledBefore = polled.UseCount();
    const int32_t orphanBefore = orphanQuery.UseCount();
    polling.EndFrame();
    EXPECT_EQ(polled.UseCount(), polledBefore + 1) << "the recorded read holds the query";
    // An unchanged count shows that no read was recorded for the set held by the lists alone.
    EXPECT_EQ(orphanQuery.UseCount(), orphanBefore);
    main->EndFrame({});
    main->FlushFrames();
    RunOneFrame();
    // Once the recorded frame has run, the read must have let go of its reference.
    EXPECT_EQ(polled.UseCount(), polledBefore);
}

}
}
