#include "core/Allocator.h"

#include "core/StackTrace.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <malloc.h>
#include <new>
#include <unistd.h>

namespace hvn {

std::atomic<uint64_t> SystemAllocator::s_allocations { 0 };
std::atomic<uint64_t> SystemAllocator::s_frees { 0 };
thread_local uint64_t SystemAllocator::t_allocations = 0;

namespace {

// The two singletons live in static storage rather than on the heap: the exit teardown only
// clears the pointers and runs the destructors, so a thread that is still allocating while the
// process exits reads valid memory and then takes the plain C library path, and the leak checker
// sees nothing left behind.
alignas(SystemAllocator) unsigned char g_systemStorage[sizeof(SystemAllocator)];
alignas(AllocatorStack) unsigned char g_stackStorage[sizeof(AllocatorStack)];

std::atomic<SystemAllocator*> g_systemAllocator { nullptr };
std::atomic<AllocatorStack*> g_allocatorStack { nullptr };
std::atomic<bool> g_exitHandlerRegistered { false };

// malloc already aligns to 16 on this platform, so alignments up to that take it rather than
// memalign: the same block, the C library's fastest path, and the one every sanitizer's allocation
// hooks observe (ThreadSanitizer does not run them for memalign).
static_assert(alignof(std::max_align_t) >= 16);
inline void* SystemAligned(uint64_t size, uint64_t alignment)
{
    if (alignment <= alignof(std::max_align_t))
        return malloc(size);
    return memalign(alignment, size);
}

// Blocks from this size up are mapped on their own and unmapped when freed. Group buffers (a few
// hundred KiB) stay below it, so streaming reuses heap memory instead of mapping and faulting in
// each buffer afresh; the rare larger block (a socket's receive buffer, a big texture) leaves no
// hole when it goes.
constexpr int kMapThresholdBytes = 4 << 20;
// A heap's free top above this goes back to the system when a block next to it is freed. The C
// library's own starting value; fixed here because its automatic raise (to 64 MiB per heap)
// leaves a burst's memory resident in every thread's heap for good.
constexpr int kTrimThresholdBytes = 128 << 10;

void FixSystemHeapLimits()
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, kMapThresholdBytes);
    mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
#endif
}

inline void* AlignedDirect(uint64_t size, uint64_t alignment)
{
    AllocatorStack* stack = g_allocatorStack.load(std::memory_order_acquire);
    if (stack == nullptr)
        return SystemAligned(size, alignment);
    return stack->Allocate(size, alignment);
}

}

Allocator::~Allocator() = default;

SystemAllocator::~SystemAllocator() = default;

void* SystemAllocator::AllocateDirect(uint64_t size)
{
    void* pointer = malloc(size);
    s_allocations.fetch_add(1, std::memory_order_relaxed);
    ++t_allocations;
    return pointer;
}

void* SystemAllocator::AllocateAlignedDirect(uint64_t size, uint64_t alignment)
{
    void* pointer = SystemAligned(size, alignment);
    s_allocations.fetch_add(1, std::memory_order_relaxed);
    ++t_allocations;
    return pointer;
}

void SystemAllocator::FreeDirect(void* pointer)
{
    s_frees.fetch_add(1, std::memory_order_relaxed);
    free(pointer);
}

void* SystemAllocator::Allocate(uint64_t size, uint32_t, uint32_t)
{
    return AllocateDirect(size);
}

void* SystemAllocator::AllocateAligned(uint64_t size, uint32_t, uint64_t alignment, uint32_t)
{
    return AllocateAlignedDirect(size, alignment);
}

void SystemAllocator::Free(void* pointer, uint32_t)
{
    FreeDirect(pointer);
}

void SystemAllocator::FreeAligned(void* pointer, uint32_t)
{
    FreeDirect(pointer);
}

uint32_t SystemAllocator::CaptureStackTrace(uint64_t* frames, uint32_t skip)
{
    if (frames == nullptr)
        return 0;
    if (!capture) {
        memset(frames, 0, sizeof(uint64_t) * captureDepth);
        return 0;
    }
    // One more frame to skip: this operation's own.
    int32_t count = hvn::CaptureStackTrace(static_cast<int32_t>(skip) + 1,
                                           static_cast<int32_t>(captureDepth), frames);
    return count > 0 ? static_cast<uint32_t>(count) : 0;
}

AllocatorStack::AllocatorStack(Allocator* systemAllocator)
{
    categories.emptyValue = 1;
    alignments.emptyValue = 16;
    allocators.emptyValue = systemAllocator;
    tags.emptyValue = 0;
}

// The current allocator is nearly always the system allocator; comparing the pointer (the class
// is final) lets the hot path skip the virtual call with the same result.
void* AllocatorStack::Allocate(uint64_t size, uint64_t alignment)
{
    Allocator* current = CurrentAllocator();
    if (current == g_systemAllocator.load(std::memory_order_relaxed))
        return SystemAllocator::AllocateAlignedDirect(size, alignment);
    return current->AllocateAligned(size, CurrentCategory(), alignment, CurrentTag());
}

void AllocatorStack::Free(void* pointer)
{
    Allocator* current = CurrentAllocator();
    if (current == g_systemAllocator.load(std::memory_order_relaxed)) {
        SystemAllocator::FreeDirect(pointer);
        return;
    }
    current->FreeAligned(pointer, CurrentTag());
}

SystemAllocator* GetSystemAllocator()
{
    return g_systemAllocator.load(std::memory_order_acquire);
}

AllocatorStack* GetAllocatorStack()
{
    return g_allocatorStack.load(std::memory_order_acquire);
}

void InitProgramAllocator()
{
    if (g_allocatorStack.load(std::memory_order_acquire) != nullptr)
        return;
    FixSystemHeapLimits();
    auto* system = new (g_systemStorage) SystemAllocator();
    auto* stack = new (g_stackStorage) AllocatorStack(system);
    g_systemAllocator.store(system, std::memory_order_release);
    g_allocatorStack.store(stack, std::memory_order_release);
    if (!g_exitHandlerRegistered.exchange(true, std::memory_order_acq_rel))
        atexit(&TearDownProgramAllocator);
}

void TearDownProgramAllocator()
{
    AllocatorStack* stack = g_allocatorStack.load(std::memory_order_acquire);
    SystemAllocator* system = g_systemAllocator.load(std::memory_order_acquire);
    if (stack == nullptr || system == nullptr)
        return;

    Allocator* current = stack->CurrentAllocator();
    if (current->OnExitQuery())
        current->OnExit();
    if (current != system) {
        current->OnPop();
        stack->allocators.Pop();
        delete current;
    }
    // Clear the pointers first so that anything allocating from here on takes the C library path.
    g_allocatorStack.store(nullptr, std::memory_order_release);
    g_systemAllocator.store(nullptr, std::memory_order_release);
    stack->~AllocatorStack();
    system->~SystemAllocator();
}

bool ReturnFreeHeapMemory()
{
#if defined(__GLIBC__)
    return malloc_trim(0) != 0;
#else
    return false;
#endif
}

void* MemAlloc(uint64_t size)
{
    return AlignedDirect(size, 16);
}

void* MemAllocAlign8(uint64_t size)
{
    return AlignedDirect(size, 8);
}

void* MemAllocAligned(uint64_t size, uint64_t alignment)
{
    return AlignedDirect(size, alignment);
}

void MemFree(void* pointer)
{
    if (pointer == nullptr)
        return;
    AllocatorStack* stack = g_allocatorStack.load(std::memory_order_acquire);
    if (stack == nullptr) {
        free(pointer);
        return;
    }
    stack->Free(pointer);
}

void* HeapAllocate(uint64_t size)
{
    AllocatorStack* stack = g_allocatorStack.load(std::memory_order_acquire);
    if (stack == nullptr)
        return malloc(size);
    Allocator* current = stack->CurrentAllocator();
    if (current == g_systemAllocator.load(std::memory_order_relaxed))
        return SystemAllocator::AllocateDirect(size);
    return current->Allocate(size, stack->CurrentCategory(), stack->CurrentTag());
}

void HeapFree(void* pointer)
{
    AllocatorStack* stack = g_allocatorStack.load(std::memory_order_acquire);
    if (stack == nullptr) {
        free(pointer);
        return;
    }
    Allocator* current = stack->CurrentAllocator();
    if (current == g_systemAllocator.load(std::memory_order_relaxed)) {
        SystemAllocator::FreeDirect(pointer);
        return;
    }
    current->Free(pointer, stack->CurrentTag());
}

void AllocationFailure(const char* what, uint64_t size)
{
    // snprintf into a stack buffer and write(2): nothing here may allocate, memory is what failed.
    char message[256];
    int length = snprintf(message, sizeof(message), "Fatal: %s (%" PRIu64 " bytes requested)\n", what, size);
    if (length > 0) {
        size_t remaining = static_cast<size_t>(length) < sizeof(message) ? static_cast<size_t>(length) : sizeof(message) - 1;
        const char* cursor = message;
        while (remaining > 0) {
            ssize_t written = write(STDERR_FILENO, cursor, remaining);
            if (written <= 0)
                break;
            cursor += written;
            remaining -= static_cast<size_t>(written);
        }
    }
    abort();
}

}
