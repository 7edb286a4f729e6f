/*
 * Builds the bundle record in bucket memory and tears it down again, releasing its buffers through
 * MemFree before the record's own memory goes back through BucketFree.
 */
#include "core/ArrayBundle.h"

#include "core/Allocator.h"
#include "core/BucketAllocator.h"

#include <new>

namespace hvn {

void ArrayBundle::FreeArrays()
{
    for (auto counted = countedBuffers.rbegin(); counted != countedBuffers.rend(); ++counted) {
        if (counted->count != 0 && counted->buffer != nullptr)
            MemFree(counted->buffer);
        *counted = {};
    }
    for (auto list = elementLists.rbegin(); list != elementLists.rend(); ++list) {
        for (OwnedElement& element : *list)
            MemFree(element.buffer);
        // Swapping with a temporary also gives back the vector's capacity, which clear() would
        // keep.
        std::vector<OwnedElement>().swap(*list);
    }
    for (auto array = arrays.rbegin(); array != arrays.rend(); ++array) {
        MemFree(*array);
        *array = nullptr;
    }
}

void ArrayBundleRelease::operator()(ArrayBundle* bundle) const
{
    if (bundle == nullptr)
        return;
    bundle->FreeArrays();
    // Placement new built the record, so its destructor is called by hand; the FreeArrays inside
    // it finds everything already empty.
    bundle->~ArrayBundle();
    BucketFree(bundle);
}

OwnedArrayBundle MakeArrayBundle()
{
    void* memory = BucketAlloc(sizeof(ArrayBundle));
    if (memory == nullptr)
        AllocationFailure("ArrayBundle: out of memory", sizeof(ArrayBundle));
    return OwnedArrayBundle(new (memory) ArrayBundle());
}

} // namespace hvn
