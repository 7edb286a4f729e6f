#pragma once

#include "core/IndexPool.h"

#include <cstdint>
#include <new>
#include <utility>

namespace hvn {

// The pool of objects that give themselves back: render items made for every pass of every
// frame. An item is taken from a slab of Capacity slots (the heap once the slab is full) and
// returned through Release, which tells the two apart by address. The slab is made on first use;
// at process exit every item still live is destroyed with it.
//
// Main thread only: no lock is taken (the render-item lists that take and drop the items run
// there).
template <typename T, int32_t Capacity, typename Tag = void>
class SelfReleasingPool {
public:
    static_assert(Capacity > 0);

    template <typename... Args>
    [[nodiscard]] static T* Take(Args&&... args)
    {
        IndexPool<T>& pool = Instance();
        if (pool.Count() < pool.Capacity())
            return new (pool.Acquire()) T(std::forward<Args>(args)...);
        return new (std::nothrow) T(std::forward<Args>(args)...);
    }

    // Destroys the item and gives its slot back, or frees it when it came from the heap.
    static void Release(T* item)
    {
        if (item == nullptr)
            return;
        IndexPool<T>& pool = Instance();
        if (pool.Owns(item)) {
            item->~T();
            pool.ReleaseAddress(item);
        } else {
            delete item;
        }
    }

    [[nodiscard]] static int32_t Count() { return Instance().Count(); }
    [[nodiscard]] static bool Owns(const T* item) { return Instance().Owns(item); }

private:
    struct Holder {
        Holder()
        {
            if (!pool.Resize(Capacity))
                AllocationFailure("SelfReleasingPool: cannot reserve the pool", uint64_t(Capacity) * sizeof(T));
        }
        // The pool's destructor destroys every live item: the exit hook.
        IndexPool<T> pool;
    };

    static IndexPool<T>& Instance()
    {
        static Holder holder;
        return holder.pool;
    }
};

} // namespace hvn
