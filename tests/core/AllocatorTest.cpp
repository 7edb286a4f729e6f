/*
 * Checks that the program's allocation functions and the C++ new and delete operators reach the
 * current allocator of the AllocatorStack, which is the SystemAllocator until another is pushed.
 * The SystemAllocator keeps program-wide counts, so the tests compare them before and after, and
 * nothing else may allocate or free in between. Failures that end the process, and the teardown at
 * exit, are run in child processes as death tests, because they would take the test program down
 * with them.
 */
#include "core/Allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <new>

namespace hvn {
namespace {

// Sizes from here up are refused as impossible; one 4096 bytes lower is tried and runs out of
// memory.
constexpr uint64_t kTopBit = uint64_t(1) << 63;

// An ordinary static initialiser runs after the allocator exists, so its allocations are counted.
struct StaticInitialiserProbe {
    // Runs before the tests do, where no check can be reported, so the results are kept in two
    // flags for a test to read later.
    StaticInitialiserProbe()
    {
        existed = GetAllocatorStack() != nullptr;
        uint64_t before = SystemAllocator::AllocationCount();
        void* block = MemAlloc(8);
        counted = SystemAllocator::AllocationCount() == before + 1;
        MemFree(block);
    }
    bool existed = false;
    bool counted = false;
};
StaticInitialiserProbe g_staticProbe;

TEST(Allocator, StaticInitialisersAllocateThroughTheInterface)
{
    EXPECT_TRUE(g_staticProbe.existed);
    EXPECT_TRUE(g_staticProbe.counted);
}

TEST(Allocator, EachMemAllocAndMemFreeCountsOnce)
{
    uint64_t allocations = SystemAllocator::AllocationCount();
    uint64_t frees = SystemAllocator::FreeCount();
    void* a = MemAlloc(24);
    void* b = MemAllocAligned(100, 64);
    EXPECT_EQ(SystemAllocator::AllocationCount(), allocations + 2);
    MemFree(a);
    MemFree(b);
    MemFree(nullptr);
    EXPECT_EQ(SystemAllocator::FreeCount(), frees + 2);
}

TEST(Allocator, NullReleasesDoNothing)
{
    uint64_t frees = SystemAllocator::FreeCount();
    MemFree(nullptr);
    ::operator delete(nullptr);
    ::operator delete[](nullptr);
    EXPECT_EQ(SystemAllocator::FreeCount(), frees);
}

TEST(Allocator, BlocksHaveTheAlignmentAsked)
{
    // Lambdas without captures convert to the plain function pointer, which lets them fix the
    // alignment argument. MemFree is told no alignment, so it must cope with blocks from all four
    // allocation calls.
    struct Case {
        void* (*allocate)(uint64_t);
        uint64_t alignment;
    } cases[] = {
        { &MemAlloc, 16 },
        { &MemAllocAlign8, 8 },
        { [](uint64_t size) { return MemAllocAligned(size, 64); }, 64 },
        { [](uint64_t size) { return MemAllocAligned(size, 4096); }, 4096 },
    };
    for (const Case& c : cases) {
        for (uint64_t size : { 1u, 7u, 24u, 1000u }) {
            void* block = c.allocate(size);
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % c.alignment, 0u) << size;
            MemFree(block);
        }
    }
}

TEST(Allocator, NewOfZeroBytesGivesAReleasableBlock)
{
    void* volatile block = ::operator new(0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    ::operator delete(block);
}

TEST(Allocator, NewAndDeleteGoThroughTheProgramAllocator)
{
    uint64_t allocations = SystemAllocator::AllocationCount();
    uint64_t frees = SystemAllocator::FreeCount();
    // Volatile pointers keep the compiler from eliding the new/delete pairs.
    int* volatile value = new int(5);
    char* volatile array = new char[300];
    // A char array needs no special alignment by its type, so a plain delete[] would pick the
    // ordinary operator; that is why the matching aligned form is called by name below.
    char* volatile aligned = new (std::align_val_t(128)) char[10];
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 128, 0u);
    EXPECT_EQ(SystemAllocator::AllocationCount(), allocations + 3);
    delete value;
    delete[] array;
    ::operator delete[](aligned, std::align_val_t(128));
    EXPECT_EQ(SystemAllocator::FreeCount(), frees + 3);
}

TEST(Allocator, NothrowNewAnswersNullForImpossibleSizes)
{
    // The sizes cover both ways to fail: refused at or above the top bit, and tried just below it.
    // Neither may end the process here.
    for (uint64_t size : { kTopBit, kTopBit - 4096, ~uint64_t(0) }) {
        EXPECT_EQ(::operator new(size, std::nothrow), nullptr) << size;
        EXPECT_EQ(::operator new[](size, std::nothrow), nullptr) << size;
    }
}

// A throwing new must never hand null to a caller that cannot check for it.
TEST(AllocatorDeathTest, FailedThrowingNewEndsTheProcessWithAMessage)
{
    // The threadsafe style starts the test program afresh for each check instead of only forking,
    // so static initialisers run again in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        uint64_t size;
        const char* message;
    } cases[] = {
        { kTopBit, "impossible allocation size" },
        { kTopBit + 1, "impossible allocation size" },
        { ~uint64_t(0), "impossible allocation size" },
        { kTopBit - 4096, "out of memory" },
    };
    for (const Case& c : cases) {
        EXPECT_DEATH({ void* volatile p = ::operator new(c.size); (void)p; }, c.message) << c.size;
        EXPECT_DEATH({ void* volatile p = ::operator new[](c.size); (void)p; }, c.message) << c.size;
    }
}

TEST(Allocator, SystemAllocatorCaptureWithNullArrayTouchesNothing)
{
    ASSERT_NE(GetSystemAllocator(), nullptr);
    EXPECT_EQ(GetSystemAllocator()->CaptureStackTrace(nullptr, 0), 0u);
}

TEST(Allocator, SystemAllocatorCaptureHonoursTheFlag)
{
    SystemAllocator* system = GetSystemAllocator();
    // The extra slot past the default depth holds a marker that must survive the capture.
    uint64_t frames[SystemAllocator::kDefaultCaptureDepth + 1];
    for (uint64_t& frame : frames)
        frame = 0xAAAA;
    uint32_t count = system->CaptureStackTrace(frames, 0);
    EXPECT_GT(count, 2u);
    EXPECT_LE(count, SystemAllocator::kDefaultCaptureDepth);
    EXPECT_NE(frames[0], 0u);
    EXPECT_EQ(frames[SystemAllocator::kDefaultCaptureDepth], 0xAAAAu) << "wrote past the depth";

    system->capture = false;
    count = system->CaptureStackTrace(frames, 0);
    // The flag belongs to the shared system allocator, so it is put back before the checks. With
    // it off the count is 0, and the slots up to the default depth are cleared instead of keeping
    // the earlier addresses.
    system->capture = true;
    EXPECT_EQ(count, 0u);
    for (uint32_t i = 0; i < SystemAllocator::kDefaultCaptureDepth; ++i)
        EXPECT_EQ(frames[i], 0u) << i;
}

// Records what reaches it and forwards to the C library.
class RecordingAllocator final : public Allocator {
public:
    void* Allocate(uint64_t size, uint32_t, uint32_t) override
    {
        ++plainAllocations;
        return malloc(size);
    }
    void* AllocateAligned(uint64_t size, uint32_t category, uint64_t alignment, uint32_t tag) override
    {
        ++alignedAllocations;
        lastCategory = category;
        lastAlignment = alignment;
        lastTag = tag;
        // aligned_alloc may refuse a size that is no multiple of the alignment, so the size is
        // rounded up: 40 bytes at 32 give 71 / 32 = 2 units, 64 bytes.
        return aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    }
    void Free(void* pointer, uint32_t) override
    {
        ++plainFrees;
        free(pointer);
    }
    void FreeAligned(void* pointer, uint32_t) override
    {
        ++alignedFrees;
        free(pointer);
    }
    uint32_t CaptureStackTrace(uint64_t*, uint32_t) override { return 0; }
    bool OnExitQuery() override { return true; }
    // The hooks and the destructor print to stderr, where a death test can match their order after
    // the child process has gone.
    void OnExit() override { std::fprintf(stderr, "exit-hook "); }
    void OnPop() override { std::fprintf(stderr, "pop-hook "); }
    ~RecordingAllocator() override { std::fprintf(stderr, "destroyed "); }

    int plainAllocations = 0;
    int alignedAllocations = 0;
    int plainFrees = 0;
    int alignedFrees = 0;
    uint32_t lastCategory = 0;
    uint64_t lastAlignment = 0;
    uint32_t lastTag = 0;
};

TEST(Allocator, CurrentAllocatorReceivesTheStackContext)
{
    AllocatorStack* stack = GetAllocatorStack();
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->CurrentCategory(), 1u);
    EXPECT_EQ(stack->CurrentTag(), 0u);
    EXPECT_EQ(stack->CurrentAllocator(), GetSystemAllocator());

    // Built in malloc memory so that the object itself does not pass through the allocators under
    // test. The test still owns it after the pop, and destroys and frees it by hand.
    auto* recording = static_cast<RecordingAllocator*>(malloc(sizeof(RecordingAllocator)));
    new (recording) RecordingAllocator();
    ASSERT_TRUE(stack->allocators.Push(recording));
    ASSERT_TRUE(stack->tags.Push(7));
    void* block = MemAllocAligned(40, 32);
    void* plain = HeapAllocate(40);
    // Both blocks go back while the recording allocator is still current; after the pop they would
    // reach the system allocator, which did not make them. The aligned block returns through
    // FreeAligned and the plain one through Free.
    MemFree(block);
    HeapFree(plain);
    stack->tags.Pop();
    stack->allocators.Pop();

    EXPECT_EQ(recording->alignedAllocations, 1);
    EXPECT_EQ(recording->lastCategory, 1u);
    EXPECT_EQ(recording->lastAlignment, 32u);
    EXPECT_EQ(recording->lastTag, 7u);
    EXPECT_EQ(recording->alignedFrees, 1);
    EXPECT_EQ(recording->plainAllocations, 1);
    EXPECT_EQ(recording->plainFrees, 1);
    recording->~RecordingAllocator();
    free(recording);
}

// The exit teardown runs a substitute allocator's hooks, and afterwards allocation still works
// through the C library without touching the counters.
TEST(AllocatorDeathTest, TeardownRunsHooksAndLeavesAllocationWorking)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The teardown destroys the pushed allocator, so the child does not delete it. The second
    // teardown runs before the "aligned" line is printed, and the expected text has nothing
    // between "destroyed" and "aligned", so it must not run the hooks again. _Exit skips exit
    // handlers and static destructors, so no other output follows.
    EXPECT_EXIT(
        {
            if (!GetAllocatorStack()->allocators.Push(new RecordingAllocator()))
                std::_Exit(1);
            TearDownProgramAllocator();
            uint64_t allocations = SystemAllocator::AllocationCount();
            void* block = MemAlloc(64);
            auto* object = new int(3);
            bool aligned = reinterpret_cast<uintptr_t>(block) % 16 == 0;
            MemFree(block);
            delete object;
            bool quiet = SystemAllocator::AllocationCount() == allocations;
            bool gone = GetAllocatorStack() == nullptr && GetSystemAllocator() == nullptr;
            TearDownProgramAllocator();
            std::fprintf(stderr, "aligned=%d quiet=%d gone=%d\n", aligned, quiet, gone);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "exit-hook pop-hook destroyed aligned=1 quiet=1 gone=1");
}

}
}
