#include "core/HeapShared.h"

#include "core/TypesAlloc.h"

namespace hvn::shared_detail {

void* AllocateElement(size_t size)
{
    return types_alloc::HeapAlloc(size);
}

void FreeElement(void* element)
{
    types_alloc::HeapFree(element);
}

} // namespace hvn::shared_detail
