#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace hvn {

// The one interface every heap block of the process goes through. The global allocation functions,
// the bucket pools' storage and heap fallbacks, strings and containers all reach the current
// allocator of the `AllocatorStack`. Implementations must be safe to call from every thread at once.
//
// A substitute allocator (a tracking or arena allocator for diagnostics) can be dropped in
// without touching callers.
class Allocator {
public:
    virtual ~Allocator();

    virtual void* Allocate(uint64_t size, uint32_t category, uint32_t tag) = 0;
    virtual void* AllocateAligned(uint64_t size, uint32_t category, uint64_t alignment, uint32_t tag) = 0;
    // Free is the partner of Allocate, FreeAligned the partner of AllocateAligned.
    virtual void Free(void* pointer, uint32_t tag) = 0;
    virtual void FreeAligned(void* pointer, uint32_t tag) = 0;

    // Called when the allocator is popped from the allocator stack, before it is destroyed.
    virtual void OnPop() { }
    // Asked at process exit; when it answers true, OnExit runs before the allocator is torn down.
    virtual bool OnExitQuery() { return false; }
    virtual void OnExit() { }

    // Stores return addresses of the calling thread into frames (see SystemAllocator) and answers
    // how many it stored.
    virtual uint32_t CaptureStackTrace(uint64_t* frames, uint32_t skip) = 0;
};

// The allocator on the C library's malloc, memalign and free. It counts what it serves; the
// counters are statistics read by tests and diagnostics, kept as relaxed atomics so that
// concurrent threads neither lose counts nor race.
class SystemAllocator final : public Allocator {
public:
    static constexpr uint32_t kDefaultCaptureDepth = 24;

    ~SystemAllocator() override;

    void* Allocate(uint64_t size, uint32_t category, uint32_t tag) override;
    void* AllocateAligned(uint64_t size, uint32_t category, uint64_t alignment, uint32_t tag) override;
    void Free(void* pointer, uint32_t tag) override;
    void FreeAligned(void* pointer, uint32_t tag) override;
    // With a null array answers 0 and touches nothing. With capture on, stores up to the capture
    // depth of return addresses (without the first skip frames of the caller) and answers the
    // count; with capture off, zeroes depth entries and answers 0.
    uint32_t CaptureStackTrace(uint64_t* frames, uint32_t skip) override;

    // The same work as the virtual operations, callable without a virtual dispatch; the dispatch
    // helpers below use them when the current allocator is this one.
    static void* AllocateDirect(uint64_t size);
    static void* AllocateAlignedDirect(uint64_t size, uint64_t alignment);
    static void FreeDirect(void* pointer);

    static uint64_t AllocationCount() { return s_allocations.load(std::memory_order_relaxed); }
    static uint64_t FreeCount() { return s_frees.load(std::memory_order_relaxed); }
    // The blocks served to the calling thread alone, so that one thread's share of a pipeline can
    // be measured while its other threads keep allocating.
    static uint64_t ThreadAllocationCount() { return t_allocations; }

    bool capture = true;
    uint32_t captureDepth = kDefaultCaptureDepth;

private:
    static std::atomic<uint64_t> s_allocations;
    static std::atomic<uint64_t> s_frees;
    static thread_local uint64_t t_allocations;
};

// The process-wide allocation context: which allocator is current and which category and tag
// each call passes on. Each stack has inline room for 16 entries and a value that counts while
// it is empty. It is created before any other static initialiser and only read afterwards, so
// readers need no lock. Push and Pop must not run while other threads allocate.
class AllocatorStack {
public:
    static constexpr uint32_t kInlineEntries = 16;

    template<typename T>
    struct Stack {
        T entries[kInlineEntries] {};
        uint32_t count = 0;
        T emptyValue {};

        T Top() const { return count == 0 ? emptyValue : entries[count - 1]; }
        [[nodiscard]] bool Push(T value)
        {
            if (count == kInlineEntries)
                return false;
            entries[count++] = value;
            return true;
        }
        void Pop()
        {
            if (count > 0)
                --count;
        }
    };

    explicit AllocatorStack(Allocator* systemAllocator);

    uint32_t CurrentCategory() const { return categories.Top(); }
    Allocator* CurrentAllocator() const { return allocators.Top(); }
    uint32_t CurrentTag() const { return tags.Top(); }

    void* Allocate(uint64_t size, uint64_t alignment);
    void Free(void* pointer);

    Stack<uint32_t> categories;
    Stack<uint64_t> alignments;
    Stack<Allocator*> allocators;
    Stack<uint32_t> tags;
};

// The process-wide instances; null before the first static initialiser and after the exit
// teardown. Any thread may read them.
SystemAllocator* GetSystemAllocator();
AllocatorStack* GetAllocatorStack();

// Creates the system allocator and the allocator stack (the very first static initialiser does
// this), fixes the C library heap's limits (see ReturnFreeHeapMemory) and registers the exit
// teardown. Calling it again does nothing.
void InitProgramAllocator();
// Hands the C library heap's free pages back to the system, in every thread's heap, and answers
// whether any went back. For the end of a burst (a whole-archive fetch, a map square load): it
// walks every heap under its lock, a few milliseconds after a large burst, so it never runs per
// frame. The C library by default raises its limits after the first large block is freed, after
// which a heap's free top is never returned and large blocks stop going straight to the system;
// the program allocator fixes both limits at start so that what a burst freed can go back.
bool ReturnFreeHeapMemory();
// Tears the allocator down in the exit order: the current allocator's exit hook, pop and destroy
// of a substitute allocator, then the system allocator and the stack. Afterwards every
// allocation function falls back to the C library (malloc or memalign) and free, so destructors that run later still work.
// Runs at process exit; callable once more without harm.
void TearDownProgramAllocator();

// A block of size bytes aligned to 16 (MemAllocAlign8: to 8; MemAllocAligned: to alignment, a
// power of two). Null when memory is exhausted. Released with MemFree.
void* MemAlloc(uint64_t size);
void* MemAllocAlign8(uint64_t size);
void* MemAllocAligned(uint64_t size, uint64_t alignment);
// Releases a block of the MemAlloc functions or of operator new; null does nothing.
void MemFree(void* pointer);

// The unaligned pair of the current allocator, for callers that must match Allocate with Free
// (the bucket pools' heap fallbacks).
void* HeapAllocate(uint64_t size);
void HeapFree(void* pointer);

// Writes the message and the size to standard error without allocating, then ends the process
// with abort. Used when an allocation that may not fail has failed.
[[noreturn]] void AllocationFailure(const char* what, uint64_t size);

}
