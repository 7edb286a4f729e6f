/*
 * Checks how recorded render commands own their captures and how a command list manages one
 * frame's memory and references. A CommandPayload wraps a callable, and CommandVector stores
 * payloads together with a generation number and copies them when it grows. CommandList hands out
 * aligned frame blocks and keeps held objects alive until they are released after execution or at
 * the reset. Counters of live captures and shared use counts show whether a copy or a reference is
 * lost or left behind.
 */
#include "gl/CommandList.h"

#include "gl/CommandPayload.h"
#include "gl/CommandVector.h"
#include "core/HeapShared.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace hvn {
namespace {

// A capture that counts its live copies, so a test sees every copy and destruction.
struct Counted {
    explicit Counted(int* liveCount, std::vector<int>* ran, int id)
        : live(liveCount)
        , log(ran)
        , value(id)
    {
        ++*live;
    }
    // Copies share the counter and the log, so the count covers the original and its copies.
    // Declaring this constructor also means there is no implicit move, so a move request makes a
    // counted copy as well.
    Counted(const Counted& other)
        : live(other.live)
        , log(other.log)
        , value(other.value)
    {
        ++*live;
    }
    ~Counted() { --*live; }
    void operator()(RenderContext&) const { log->push_back(value); }

    int* live;
    std::vector<int>* log;
    int value;
};

void RunAll(CommandVector& commands)
{
    // The captures here never touch the context.
    alignas(16) unsigned char storage[8] = {};
    auto& context = *reinterpret_cast<RenderContext*>(storage);
    for (RenderCommand& command : commands)
        command.payload.Invoke(context);
}

TEST(CommandVector, GrowsOneTwoFourAndKeepsEveryCaptureOnceThroughGrowth)
{
    int live = 0;
    std::vector<int> ran;
    CommandVector commands;
    // The capacity doubles when the vector is full: the fourth record fits into 4 and the fifth
    // needs 8. The captures are copied to new storage at records 2, 3 and 5.
    const size_t expectedCapacity[] = {1, 2, 4, 4, 8};
    for (int i = 0; i < 5; ++i) {
        CommandPayload payload(Counted(&live, &ran, i));
        // Push leaves the caller's payload intact; it is destroyed at the end of the pass, so one
        // capture per record remains.
        commands.Push(7, payload);
        EXPECT_EQ(commands.Capacity(), expectedCapacity[i]) << "after record " << i;
    }
    // Five in the vector; the callers' payloads are gone.
    EXPECT_EQ(live, 5);
    RunAll(commands);
    EXPECT_EQ(ran, (std::vector<int> {0, 1, 2, 3, 4}));
    EXPECT_EQ(commands[3].generation, 7u);
    commands.Clear();
    EXPECT_EQ(live, 0);
    // Clear destroys the captures but keeps the storage, so the next recording need not grow
    // again.
    EXPECT_EQ(commands.Capacity(), 8u);
}

// A shared object held by a capture: growth copies the capture (one more reference) and then
// destroys the old one, so the count ends where it started.
TEST(CommandVector, GrowthKeepsReferenceCounts)
{
    struct Resource {
        int value = 0;
    };
    SharedPtr<Resource> resource = MakeHeapShared<Resource>();
    CommandVector commands;
    // Three records pass through two growths, from 1 to 2 and from 2 to 4.
    for (int i = 0; i < 3; ++i) {
        CommandPayload payload([resource](RenderContext&) { ++resource->value; });
        commands.Push(1, payload);
    }
    // One reference is the local pointer and three belong to the stored captures; a leak during
    // growth would make it more.
    EXPECT_EQ(resource.UseCount(), 4);
    commands.Clear();
    EXPECT_EQ(resource.UseCount(), 1);
}

TEST(CommandPayload, CopiesAndClearsItsCapture)
{
    int live = 0;
    std::vector<int> ran;
    CommandPayload empty;
    EXPECT_TRUE(empty.IsEmpty());
    {
        CommandPayload first(Counted(&live, &ran, 1));
        CommandPayload second = first;
        EXPECT_EQ(live, 2);
        // Assigning an empty payload destroys the capture that was held, which leaves only the one
        // in first.
        second = empty;
        EXPECT_TRUE(second.IsEmpty());
        EXPECT_EQ(live, 1);
    }
    EXPECT_EQ(live, 0);
}

TEST(CommandList, FrameBlocksAre16AlignedFromTheArenaAndFromTheHeapWhenItIsFull)
{
    CommandList list;
    const uint8_t* base = list.ArenaBegin();
    // A zero-size request returns the current cursor without moving it, so the next block starts
    // at the same address. It still counts as an allocation below.
    FrameAllocation empty = list.AllocateFrameBlock(0);
    EXPECT_EQ(empty.block, base);
    EXPECT_EQ(list.ArenaCursor(), base);
    FrameAllocation one = list.AllocateFrameBlock(1);
    FrameAllocation seventeen = list.AllocateFrameBlock(17);
    EXPECT_EQ(static_cast<uint8_t*>(one.block), base);
    EXPECT_EQ(static_cast<uint8_t*>(seventeen.block), base + 16);
    // Sizes are rounded up to multiples of 16: 1 takes 16 and 17 takes 32, so the cursor stands at
    // 48.
    EXPECT_EQ(list.ArenaCursor(), base + 48);
    EXPECT_EQ(seventeen.source, FrameBlockSource::Arena);

    // 48 bytes are already used, so a block as large as the whole arena cannot fit and comes from
    // the heap. The cursor stays where it was.
    FrameAllocation large = list.AllocateFrameBlock(CommandList::kArenaCapacity);
    EXPECT_EQ(large.source, FrameBlockSource::Heap);
    ASSERT_NE(large.block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(large.block) % 16, 0u);
    // Touches the last byte to show that the heap block has the full requested length.
    static_cast<uint8_t*>(large.block)[CommandList::kArenaCapacity - 1] = 1;
    // Later small blocks still come from the arena.
    FrameAllocation small = list.AllocateFrameBlock(8);
    EXPECT_EQ(small.source, FrameBlockSource::Arena);
    EXPECT_EQ(static_cast<uint8_t*>(small.block), base + 48);
    EXPECT_EQ(list.FrameAllocationCount(), 5u);

    std::vector<KeepAliveEntry> holding;
    // Resetting rewinds the cursor to the start of the arena and forgets the frame's allocations,
    // so its blocks must not be used afterwards.
    list.Reset(holding);
    EXPECT_EQ(list.ArenaCursor(), base);
    EXPECT_EQ(list.FrameAllocationCount(), 0u);
}

TEST(CommandList, AnObjectIsHeldOncePerFrameWithItsFirstReleaseMode)
{
    SharedPtr<int> object = MakeHeapShared<int>(5);
    CommandList list;
    EXPECT_TRUE(list.Hold(object.Block(), object.Get(), KeepAliveRelease::AtReset));
    // The second call returns false, adds no reference and does not change the stored mode, so the
    // AtReset from the first call stays.
    EXPECT_FALSE(list.Hold(object.Block(), object.Get(), KeepAliveRelease::AfterExecution));
    ASSERT_EQ(list.KeepAlive().size(), 1u);
    EXPECT_EQ(list.KeepAlive()[0].release, KeepAliveRelease::AtReset);
    EXPECT_EQ(object.UseCount(), 2);
    list.SortHeldObjects();
    EXPECT_TRUE(list.Holds(object.Get()));
    // Released after execution only in mode 0; mode 1 waits for the reset.
    list.ReleaseAfterExecution();
    EXPECT_EQ(object.UseCount(), 2);
    std::vector<KeepAliveEntry> holding;
    list.Reset(holding);
    EXPECT_EQ(object.UseCount(), 1);
    // An AtReset reference is dropped by the reset itself and is not passed to the holding list.
    EXPECT_TRUE(holding.empty());
    EXPECT_FALSE(list.Holds(object.Get()));
}

TEST(CommandList, AFrameThatNeverRanHandsItsReferencesToTheHoldingList)
{
    SharedPtr<int> kept = MakeHeapShared<int>(1);
    SharedPtr<int> executed = MakeHeapShared<int>(2);
    CommandList never;
    ASSERT_TRUE(never.Hold(kept.Block(), kept.Get(), KeepAliveRelease::AfterExecution));
    std::vector<KeepAliveEntry> holding;
    // ReleaseAfterExecution was not called, so the reset moves the reference out instead of
    // dropping it. The count stays at 2 and the object remains alive.
    never.Reset(holding);
    ASSERT_EQ(holding.size(), 1u);
    EXPECT_EQ(holding[0].object, kept.Get());
    EXPECT_EQ(kept.UseCount(), 2);

    // A frame that ran released its mode-0 references already: nothing moves.
    CommandList ran;
    ASSERT_TRUE(ran.Hold(executed.Block(), executed.Get(), KeepAliveRelease::AfterExecution));
    ran.ReleaseAfterExecution();
    EXPECT_EQ(executed.UseCount(), 1);
    ran.Reset(holding);
    EXPECT_EQ(holding.size(), 1u);
    // The holding list now owns the reference, so whoever keeps that list has to release it; only
    // then does the count fall to 1.
    holding[0].Release();
    EXPECT_EQ(kept.UseCount(), 1);
}

}
}
