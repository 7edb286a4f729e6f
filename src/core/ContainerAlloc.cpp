/*
 * Forwards the containers' storage requests to the program's heap allocator, in matching pairs.
 */
#include "core/ContainerAlloc.h"

#include "core/TypesAlloc.h"

namespace hvn::container_detail {

void* Allocate(size_t size)
{
    return types_alloc::HeapAlloc(size);
}

void Free(void* block)
{
    types_alloc::HeapFree(block);
}

} // namespace hvn::container_detail
