// The program's replacements of the global allocation functions. Every `new` expression,
// container and string of the process (libraries included, since the executable exports these
// symbols) reaches the program allocator through them.
//
// Under AddressSanitizer and ThreadSanitizer these definitions win over the sanitizer's own
// operator new. The sanitizers still see every block, because the system allocator calls the
// intercepted malloc, memalign and free; what is lost is only the new/delete versus malloc/free
// mismatch report, which cannot happen here since both sides end in the same functions. Keeping
// the replacement in sanitizer builds means the tests exercise the code the client runs.

#include "core/Allocator.h"

#include <cstdint>
#include <new>

// Named on the link line of every program that links the core library (see its CMakeLists.txt):
// without it, a sanitizer runtime that defines operator new would satisfy the references first
// and this file would never be taken from the static library.
extern "C" {
int kiln_global_allocation_anchor = 0;
}

namespace {

// Sizes with the top bit set cannot be real requests: they come from a negative length or an
// overflowed multiplication.
constexpr std::size_t kImpossibleSize = std::size_t(1) << 63;

// The very first static initialiser of the program: the allocator exists before any other
// constructor of ours runs. Shared libraries initialise earlier; their allocations take the
// plain C library path and are released with free, which stays correct after the allocator exists.
__attribute__((constructor(101))) void CreateProgramAllocatorFirst()
{
    hvn::InitProgramAllocator();
}

void* AllocateOrDie(std::size_t size)
{
    if (size >= kImpossibleSize)
        hvn::AllocationFailure("operator new: impossible allocation size", size);
    void* pointer = hvn::MemAlloc(size);
    if (pointer == nullptr)
        hvn::AllocationFailure("operator new: out of memory", size);
    return pointer;
}

void* AllocateOrNull(std::size_t size) noexcept
{
    if (size >= kImpossibleSize)
        return nullptr;
    return hvn::MemAlloc(size);
}

void* AllocateAlignedOrDie(std::size_t size, std::align_val_t alignment)
{
    if (size >= kImpossibleSize)
        hvn::AllocationFailure("operator new: impossible allocation size", size);
    void* pointer = hvn::MemAllocAligned(size, static_cast<std::size_t>(alignment));
    if (pointer == nullptr)
        hvn::AllocationFailure("operator new: out of memory", size);
    return pointer;
}

void* AllocateAlignedOrNull(std::size_t size, std::align_val_t alignment) noexcept
{
    if (size >= kImpossibleSize)
        return nullptr;
    return hvn::MemAllocAligned(size, static_cast<std::size_t>(alignment));
}

}

// The throwing forms never return null and never throw: a failed request ends the process with
// a message, since no caller of a throwing new is prepared for a null result.
void* operator new(std::size_t size) { return AllocateOrDie(size); }
void* operator new[](std::size_t size) { return AllocateOrDie(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return AllocateAlignedOrDie(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return AllocateAlignedOrDie(size, alignment); }

// The nothrow forms answer null on failure, as their callers expect.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return AllocateAlignedOrNull(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return AllocateAlignedOrNull(size, alignment);
}

// Every release form ends in MemFree; sizes and alignments are not needed to release a block.
void operator delete(void* pointer) noexcept { hvn::MemFree(pointer); }
void operator delete[](void* pointer) noexcept { hvn::MemFree(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { hvn::MemFree(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { hvn::MemFree(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { hvn::MemFree(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { hvn::MemFree(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { hvn::MemFree(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { hvn::MemFree(pointer); }
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept { hvn::MemFree(pointer); }
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept { hvn::MemFree(pointer); }
void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { hvn::MemFree(pointer); }
void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { hvn::MemFree(pointer); }
