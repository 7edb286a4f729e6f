#pragma once

#include "core/Allocator.h"
#include "core/IndexPool.h"
#include "core/PoolLock.h"

#include <cstdint>
#include <new>

namespace hvn {

// The one static pool of an element type, with its own lock. The pool is created on first use
// (reserving its whole slab at once) and freed at process exit, in the reverse order of creation.
// A pool that still holds live elements at exit (the process left through exit() with its objects
// alive, as Xlib does when the display goes away) is left to the operating system as it is: an
// element's destructor may release objects of pools created later, which are gone by then. Its
// memory stays reachable from the pool's static storage. Tag tells apart several pools of one type.
//
// With the default lock any thread may call it. Only the index arrays change under the lock;
// callers construct and destroy elements outside it, so a destructor may release pooled objects of
// other types. A pool whose elements are only ever taken and given back on one thread names
// OwnerThreadOnly as its lock and skips the atomic exchange a locked call costs.
template<typename T, int32_t Capacity, typename Tag = void, typename Lock = PoolLock>
class TypePool {
public:
    static_assert(Capacity > 0);

    static IndexPool<T>& Instance()
    {
        // A function-local static: its creation is guarded by the language, and its destructor is
        // registered for exit at the moment it is created.
        static Holder holder;
        return holder.Pool();
    }

    // A free slot (unconstructed), or null when the pool is full and the caller must use the heap.
    static T* TryAcquire()
    {
        typename Lock::Guard guard(s_mutex);
        IndexPool<T>& pool = Instance();
        if (pool.Count() == pool.Capacity())
            return nullptr;
        return pool.Acquire();
    }

    // Takes back a slot whose object the caller has already destroyed.
    static void Release(T* pointer)
    {
        typename Lock::Guard guard(s_mutex);
        Instance().ReleaseAddress(pointer);
    }

    // Release, and once the pool is empty its slots are handed out in ascending order again
    // (IndexPool::RestoreFreshOrderIfEmpty).
    static void ReleaseRestoringOrder(T* pointer)
    {
        typename Lock::Guard guard(s_mutex);
        IndexPool<T>& pool = Instance();
        pool.ReleaseAddress(pointer);
        pool.RestoreFreshOrderIfEmpty();
    }

    // Memory for one T, for a class whose own operator new draws on its pool: a free slot, else a
    // 16-byte aligned heap block (`what` names the class if even that fails).
    static void* AcquireOrAllocate(const char* what)
    {
        if (void* slot = TryAcquire())
            return slot;
        void* block = MemAllocAligned(sizeof(T), 16);
        if (block == nullptr)
            AllocationFailure(what, sizeof(T));
        return block;
    }

    // Gives memory from AcquireOrAllocate back where it came from; the object is already destroyed.
    static void ReleaseOrFree(void* pointer)
    {
        if (pointer == nullptr)
            return;
        {
            typename Lock::Guard guard(s_mutex);
            IndexPool<T>& pool = Instance();
            if (pool.Owns(static_cast<T*>(pointer))) {
                pool.ReleaseAddress(static_cast<T*>(pointer));
                return;
            }
        }
        MemFree(pointer);
    }

    static bool Owns(const T* pointer)
    {
        typename Lock::Guard guard(s_mutex);
        return Instance().Owns(pointer);
    }

    static int32_t Count()
    {
        typename Lock::Guard guard(s_mutex);
        return Instance().Count();
    }

private:
    struct Holder {
        Holder()
        {
            new (m_storage) IndexPool<T>();
            if (!Pool().Resize(Capacity))
                AllocationFailure("TypePool: cannot reserve the pool", uint64_t(Capacity) * sizeof(T));
        }
        ~Holder()
        {
            if (Pool().Count() == 0)
                Pool().~IndexPool<T>();
        }
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;
        IndexPool<T>& Pool() { return *std::launder(reinterpret_cast<IndexPool<T>*>(m_storage)); }

        alignas(IndexPool<T>) unsigned char m_storage[sizeof(IndexPool<T>)];
    };

    // Constant-initialised, so it is usable from process start, and never destroyed explicitly.
    static inline Lock s_mutex;
};

}
