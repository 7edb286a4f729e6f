#pragma once

#include "core/Allocator.h"
#include "core/IndexPool.h"
#include "core/PoolLock.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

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
//
// With the default lock each thread keeps up to kThreadKept of the free slots it gave back (pools
// of 256 slots or more): it takes them again without the pool's lock, so threads that make and
// drop elements at once do not queue on it. Kept slots count as free in Count, and a thread finding
// the pool otherwise full takes one that another thread keeps; a thread's kept slots go back to
// the pool when the thread ends.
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

    // Free slots a thread keeps for itself: a 64th of the pool, at most 64 (none below 4), so
    // that a few threads cannot hold a small pool's slots away from the others.
    static constexpr int32_t kThreadKept = std::is_same_v<Lock, PoolLock> && sizeof(T) >= sizeof(uint64_t)
            && Capacity / 64 >= 4
        ? (Capacity / 64 < 64 ? Capacity / 64 : 64)
        : 0;

    // A free slot (unconstructed), or null when the pool is full and the caller must use the heap.
    static T* TryAcquire()
    {
        if constexpr (kThreadKept > 0) {
            IndexPool<T>& pool = Instance();
            if (T* kept = t_keptClosed ? nullptr : ThreadKept().Take())
                return kept;
            typename Lock::Guard guard(s_mutex);
            if (pool.Count() < pool.Capacity())
                return pool.Acquire();
            // Every slot is taken or kept: one kept by another thread is still free.
            for (KeptSlots* kept = s_keptList; kept != nullptr; kept = kept->next) {
                if (T* slot = kept->Take())
                    return slot;
            }
            return nullptr;
        } else {
            typename Lock::Guard guard(s_mutex);
            IndexPool<T>& pool = Instance();
            if (pool.Count() == pool.Capacity())
                return nullptr;
            return pool.Acquire();
        }
    }

    // Takes back a slot whose object the caller has already destroyed.
    static void Release(T* pointer)
    {
        if constexpr (kThreadKept > 0) {
            if (!t_keptClosed && ThreadKept().Keep(pointer))
                return;
        }
        typename Lock::Guard guard(s_mutex);
        Instance().ReleaseAddress(pointer);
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

    // Live elements: slots taken and not given back, less the free slots threads keep.
    static int32_t Count()
    {
        typename Lock::Guard guard(s_mutex);
        int32_t count = Instance().Count();
        if constexpr (kThreadKept > 0) {
            for (KeptSlots* kept = s_keptList; kept != nullptr; kept = kept->next)
                count -= kept->count.load(std::memory_order_relaxed);
        }
        return count;
    }

private:
    // The free slots one thread gave back and takes again first, newest last. Listed in the pool
    // (under its lock) from the thread's first release until the thread ends, when they go back.
    // Their own lock is the owner's almost always, so taking it costs no wait; another thread
    // takes it only to use a kept slot when the pool has no other free one. Lock order: the
    // pool's, then a thread's.
    struct KeptSlots {
        T* slots[kThreadKept > 0 ? kThreadKept : 1] {};
        // Changed under `lock`; read by Count on any thread.
        std::atomic<int32_t> count {0};
        PoolLock lock;
        KeptSlots* next = nullptr;
        bool listed = false;

        KeptSlots() = default;
        KeptSlots(const KeptSlots&) = delete;
        KeptSlots& operator=(const KeptSlots&) = delete;
        ~KeptSlots()
        {
            // A thread-local object ended after this one may still release elements: they go
            // straight back to the pool.
            t_keptClosed = true;
            if (!listed)
                return;
            typename Lock::Guard guard(s_mutex);
            PoolLock::Guard own(lock);
            const int32_t n = count.load(std::memory_order_relaxed);
            for (int32_t i = 0; i < n; ++i) {
                ClearKeptMark(slots[i]);
                Instance().ReleaseAddress(slots[i]);
            }
            count.store(0, std::memory_order_relaxed);
            for (KeptSlots** link = &s_keptList; *link != nullptr; link = &(*link)->next) {
                if (*link == this) {
                    *link = next;
                    break;
                }
            }
        }

        T* Take()
        {
            PoolLock::Guard own(lock);
            const int32_t n = count.load(std::memory_order_relaxed);
            if (n == 0)
                return nullptr;
            count.store(n - 1, std::memory_order_relaxed);
            ClearKeptMark(slots[n - 1]);
            return slots[n - 1];
        }

        // False when full, or when the address is not a slot of the pool: the caller then
        // releases it under the lock, which refuses what is not a live slot. A slot that is
        // already kept (released twice) ends the process, as the pool does.
        bool Keep(T* pointer)
        {
            if (!IsSlotAddress(pointer))
                return false;
            if (HasKeptMark(pointer))
                AllocationFailure("TypePool: released address is not a live element", sizeof(T));
            if (!listed) {
                typename Lock::Guard guard(s_mutex);
                next = s_keptList;
                s_keptList = this;
                listed = true;
            }
            PoolLock::Guard own(lock);
            const int32_t n = count.load(std::memory_order_relaxed);
            if (n == kThreadKept)
                return false;
            SetKeptMark(pointer);
            slots[n] = pointer;
            count.store(n + 1, std::memory_order_relaxed);
            return true;
        }
    };

    static KeptSlots& ThreadKept()
    {
        thread_local KeptSlots kept;
        return kept;
    }

    // A kept slot's first word holds this mark (its object is gone, the memory is the pool's), so
    // that releasing it again is caught without searching the kept slots.
    static constexpr uint64_t kKeptMark = 0x4B6570745F736C74ull;
    static bool HasKeptMark(const T* slot)
    {
        uint64_t word = 0;
        std::memcpy(&word, static_cast<const void*>(slot), sizeof(word));
        return word == kKeptMark;
    }
    static void SetKeptMark(T* slot) { std::memcpy(static_cast<void*>(slot), &kKeptMark, sizeof(kKeptMark)); }
    static void ClearKeptMark(T* slot)
    {
        const uint64_t zero = 0;
        std::memcpy(static_cast<void*>(slot), &zero, sizeof(zero));
    }

    // The slab never moves once the pool exists, so its bounds are read without the lock.
    static bool IsSlotAddress(const T* pointer)
    {
        IndexPool<T>& pool = Instance();
        if (!pool.Owns(pointer))
            return false;
        auto offset = reinterpret_cast<uintptr_t>(pointer) - reinterpret_cast<uintptr_t>(pool.SlotAddress(0));
        return offset % sizeof(T) == 0;
    }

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
    // Every thread's kept slots, under the lock.
    static inline KeptSlots* s_keptList = nullptr;
    // Set when the calling thread's kept slots have ended (the thread is ending).
    static inline thread_local bool t_keptClosed = false;
};

}
