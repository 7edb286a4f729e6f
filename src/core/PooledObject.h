#pragma once

#include "core/Allocator.h"
#include "core/TypePool.h"

#include <cstdint>
#include <new>
#include <utility>

namespace hvn {

// The owning handle of a pooled object that is not shared. The object lives in its type's pool,
// or on the heap when the pool was full; the handle remembers which, so that it is later released
// the right way. Any thread may create and destroy; a handle itself is used by one thread at a time.
template<typename T, int32_t Capacity, typename Tag = void>
class PooledObject {
public:
    using Pool = TypePool<T, Capacity, Tag>;

    PooledObject() = default;
    PooledObject(const PooledObject&) = delete;
    PooledObject& operator=(const PooledObject&) = delete;
    PooledObject(PooledObject&& other) noexcept
        : m_flags { other.m_flags[0], other.m_flags[1] }
        , m_pointer(std::exchange(other.m_pointer, nullptr))
    {
    }
    PooledObject& operator=(PooledObject&& other) noexcept
    {
        if (this != &other) {
            Destroy();
            m_flags[0] = other.m_flags[0];
            m_flags[1] = other.m_flags[1];
            m_pointer = std::exchange(other.m_pointer, nullptr);
        }
        return *this;
    }
    ~PooledObject() { Destroy(); }

    // Constructs the object in a pool slot, or on the heap (16-byte aligned) when the pool is full.
    template<typename... Args>
    static PooledObject Create(Args&&... args)
    {
        PooledObject handle;
        void* memory = Pool::TryAcquire();
        handle.m_flags[1] = kPoolFlag;
        if (memory == nullptr) {
            memory = MemAllocAligned(sizeof(T), 16);
            if (memory == nullptr)
                AllocationFailure("PooledObject: out of memory", sizeof(T));
            handle.m_flags[1] = kHeapFlag;
        }
        handle.m_pointer = new (memory) T(std::forward<Args>(args)...);
        return handle;
    }

    // Destroys the object and gives its memory back where it came from; an empty handle does nothing.
    void Destroy()
    {
        T* pointer = std::exchange(m_pointer, nullptr);
        if (pointer == nullptr)
            return;
        if (m_flags[1] == kHeapFlag) {
            pointer->~T();
            MemFree(pointer);
        } else {
            ReturnToPool(pointer);
        }
    }

    // For classes whose objects always come from their pool: destroy, then give the slot back.
    static void ReturnToPool(T* pointer)
    {
        pointer->~T();
        Pool::Release(pointer);
    }

    T* Get() const { return m_pointer; }
    T* operator->() const { return m_pointer; }
    T& operator*() const { return *m_pointer; }
    explicit operator bool() const { return m_pointer != nullptr; }
    bool IsFromHeap() const { return m_pointer != nullptr && m_flags[1] == kHeapFlag; }

private:
    static constexpr uint8_t kPoolFlag = 0;
    static constexpr uint8_t kHeapFlag = 1;

    uint8_t m_flags[2] { 0, 0 };
    T* m_pointer = nullptr;
};

}
