#include "core/HeapShared.h"

#include "core/Allocator.h"

namespace hvn::shared_detail {

void* AllocateElement(size_t size)
{
    // Null when memory is exhausted: the caller answers an empty reference.
    return MemAllocAlign8(size);
}

void FreeElement(void* element)
{
    MemFree(element);
}

} // namespace hvn::shared_detail
