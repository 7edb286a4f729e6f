/*
 * Checks how DrawStatePool hands out, takes back and copies state records, and that a CommandList
 * empties its two pools on Reset. The tests mostly follow addresses: a freed slot comes back as
 * the same pointer, and a cleared pool starts again with its first one. Block and used counts show
 * when storage grows. Each test makes its own pools and needs no GL context.
 */
#include "gl/DrawStatePool.h"

#include "gl/CommandList.h"
#include "gl/DrawStateRecords.h"

#include <gtest/gtest.h>

#include <vector>

namespace hvn {
namespace {

// The first block holds 512 records. Record 513 adds a block of 512, and record 1025 adds one of
// 512 + 512 = 1024, so capacity doubles with each new block.
TEST(DrawStatePool, EachNewBlockIsAsLargeAsAllBlocksBefore)
{
    DrawStatePool<TargetState> pool;
    std::vector<TargetState*> taken;
    for (int i = 0; i < 512; ++i)
        taken.push_back(pool.Take());
    EXPECT_EQ(pool.BlockCount(), 1u);
    taken.push_back(pool.Take());
    ASSERT_EQ(pool.BlockCount(), 2u);
    EXPECT_EQ(pool.BlockCapacity(1), 512u);
    for (int i = 0; i < 511; ++i)
        taken.push_back(pool.Take());
    EXPECT_EQ(pool.BlockCount(), 2u);
    taken.push_back(pool.Take());
    ASSERT_EQ(pool.BlockCount(), 3u);
    EXPECT_EQ(pool.BlockCapacity(2), 1024u);
    // Growth never moved a record.
    EXPECT_TRUE(pool.Owns(taken.front()));
    EXPECT_EQ(pool.UsedCount(), 1025u);
}

TEST(DrawStatePool, TheSlotFreedLastIsHandedOutNextAndTheFirstBlockIsFilledFirst)
{
    DrawStatePool<TargetState> pool(4);
    // With blocks of 4, records 0 to 3 fill the first block and 4 and 5 begin the second.
    std::vector<TargetState*> taken;
    for (int i = 0; i < 6; ++i)
        taken.push_back(pool.Take());
    ASSERT_EQ(pool.BlockCount(), 2u);
    // Freed 1 then 3, so they come back as 3 then 1.
    EXPECT_TRUE(pool.Free(taken[1]));
    EXPECT_TRUE(pool.Free(taken[3]));
    EXPECT_EQ(pool.Take(), taken[3]);
    EXPECT_EQ(pool.Take(), taken[1]);
    // A slot freed in the second block waits until the first is full again.
    EXPECT_TRUE(pool.Free(taken[4]));
    EXPECT_TRUE(pool.Free(taken[0]));
    EXPECT_EQ(pool.Take(), taken[0]);
    EXPECT_EQ(pool.Take(), taken[4]);
}

TEST(DrawStatePool, ARecordFromElsewhereIsNeitherOwnedNorFreed)
{
    DrawStatePool<TargetState> shared(4);
    DrawStatePool<TargetState> frame(4);
    TargetState* fromFrame = frame.Take();
    TargetState outside;
    EXPECT_FALSE(shared.Owns(fromFrame));
    // Free reports a foreign record by returning false and leaves the pool it came from untouched,
    // as the count below shows.
    EXPECT_FALSE(shared.Free(fromFrame));
    EXPECT_FALSE(shared.Free(&outside));
    EXPECT_EQ(frame.UsedCount(), 1u);
}

TEST(DrawStatePool, ClearingKeepsTheStorageAndStartsAgainAtSlotZero)
{
    DrawStatePool<PipelineState> pool(4);
    PipelineState* first = pool.Take();
    PipelineState* second = pool.Take();
    // Twenty entries exceed the inline room and force the list onto the heap, so the check after
    // Clear covers a list that had grown.
    for (uint32_t i = 0; i < 20; ++i)
        second->textures.PushBack(TextureBinding {nullptr, nullptr, int32_t(i), -1, 0});
    EXPECT_FALSE(second->textures.IsInline());
    pool.Clear();
    EXPECT_EQ(pool.UsedCount(), 0u);
    EXPECT_EQ(pool.Take(), first);
    PipelineState* again = pool.Take();
    EXPECT_EQ(again, second);
    EXPECT_TRUE(again->textures.IsEmpty());
}

TEST(DrawStatePool, CopiesKeepListsInlineWhileTheyFitElseExactlySizedOnTheHeap)
{
    struct Case {
        uint32_t entries;
        bool inlineAfterCopy;
        size_t capacityAfterCopy;
    };
    // Eight entries still fit inline. The ninth moves the copy to the heap with room for exactly
    // 9, whatever spare capacity the source had gained while growing.
    const Case cases[] = {{0, true, 8}, {8, true, 8}, {9, false, 9}, {17, false, 17}};
    DrawStatePool<PipelineState> pool;
    for (const Case& c : cases) {
        PipelineState source;
        for (uint32_t i = 0; i < c.entries; ++i)
            source.uniformBuffers.PushBack(UniformBufferBinding {i, nullptr});
        PipelineState* copy = pool.TakeCopy(source);
        EXPECT_EQ(copy->uniformBuffers.Size(), c.entries);
        EXPECT_EQ(copy->uniformBuffers.IsInline(), c.inlineAfterCopy) << c.entries;
        EXPECT_EQ(copy->uniformBuffers.Capacity(), c.capacityAfterCopy) << c.entries;
        for (uint32_t i = 0; i < c.entries; ++i)
            EXPECT_EQ(copy->uniformBuffers[i].index, i);
    }
}

TEST(DrawStatePool, AFreshTargetClearsNothingAndDrawsToTheDefaultFramebuffer)
{
    DrawStatePool<TargetState> pool;
    TargetState* target = pool.Take();
    EXPECT_EQ(target->clearDepth, 1.0f);
    EXPECT_EQ(target->clearStencil, 0);
    EXPECT_EQ(target->clearFlags, 0u);
    EXPECT_TRUE(target->viewports.IsEmpty());
    EXPECT_TRUE(target->scissors.IsEmpty());
    EXPECT_EQ(target->frameBuffer, nullptr);
}

TEST(DrawStatePool, AFrameSlotsPoolsAreEmptiedWhenTheSlotIsReset)
{
    CommandList list;
    TargetState* target = list.TargetPool().Take();
    (void)list.PipelinePool().Take();
    std::vector<KeepAliveEntry> holding;
    list.Reset(holding);
    EXPECT_EQ(list.TargetPool().UsedCount(), 0u);
    EXPECT_EQ(list.PipelinePool().UsedCount(), 0u);
    // Getting the same address back shows that Reset kept the storage.
    EXPECT_EQ(list.TargetPool().Take(), target);
}

}
}
