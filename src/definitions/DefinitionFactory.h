#pragma once

#include "core/PooledShared.h"
#include "core/SharedPtr.h"
#include "definitions/Definition.h"

#include <cstdint>
#include <type_traits>

namespace hvn {

// Where a definition class's objects live: a class declares
//     static constexpr int32_t kPoolCapacity = n;
// n > 0 takes them from a fixed pool of n slots of its own (control block and object in one
// slot), falling back to one heap block each while the pool is full; 0 takes each from the
// calling thread's bucket pools.
//
// Releasing the last reference on another thread gives the block back to where it came from: a
// pool slot under the pool's mutex, a heap block to the heap, a bucket block to its owning
// thread's pool (BucketFree routes it back). At process exit a pool destroys only the objects of
// its slots that were not disposed already.
template <typename T>
concept DefinitionClass = std::is_base_of_v<Definition, T> && requires {
    { T::kPoolCapacity } -> std::convertible_to<int32_t>;
};

// The pool a class's definitions take their slots from; exposed for tests and diagnostics.
template <DefinitionClass T>
    requires(T::kPoolCapacity > 0)
using DefinitionPool = typename PoolControlBlock<T, T::kPoolCapacity, T>::Pool;

// A new definition of the class for the manager and id, in its default state, held by the only
// reference (use count 1, weak count 2: the object's self reference is bound). Empty only when no
// memory could be had. Any thread may call it; the caches call it on the main thread.
template <DefinitionClass T>
[[nodiscard]] SharedRef<T> MakeDefinition(DefinitionTypeManager* manager, int32_t id)
{
    SharedRef<T> created;
    if constexpr (T::kPoolCapacity > 0)
        created = MakePooledShared<T, T::kPoolCapacity, T>(manager, id);
    else
        created = MakeBucketShared<T>(manager, id);
    if (created)
        created->AttachSelfReference(WeakPtr<Definition>(created));
    return created;
}

// The class's static empty reference: what the caches answer when they have nothing to give.
template <typename T>
[[nodiscard]] const SharedRef<T>& EmptyDefinitionRef()
{
    static const SharedRef<T> empty;
    return empty;
}

} // namespace hvn
