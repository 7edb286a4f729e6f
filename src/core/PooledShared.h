#pragma once

#include "core/Allocator.h"
#include "core/BucketAllocator.h"
#include "core/HeapShared.h"
#include "core/SharedPtr.h"
#include "core/TypePool.h"

#include <cstdint>
#include <new>
#include <utility>

namespace hvn {

// One element of a type's pool holding a shared object: {control block, owner word (this
// element's address), object pointer, object}. Dispose ends the object in place; Destroy gives
// the element back to its pool by the address in the owner word (the object pointer is null by
// then). At process exit the pool destroys every element still live, which ends its object.
template <typename T, int32_t Capacity, typename Tag>
class PoolControlBlock final : public SharedControlBlock {
public:
    using Pool = TypePool<PoolControlBlock, Capacity, Tag>;

    template <typename... Args>
    explicit PoolControlBlock(Args&&... args) : ownerWord_(reinterpret_cast<uintptr_t>(this))
    {
        object_ = new (storage_) T(std::forward<Args>(args)...);
    }
    ~PoolControlBlock() override { Dispose(); }

    [[nodiscard]] T* Object() const { return object_; }

    void Dispose() override
    {
        if (object_ != nullptr) {
            object_->~T();
            object_ = nullptr;
        }
    }

    void Destroy() override
    {
        auto* element = reinterpret_cast<PoolControlBlock*>(ownerWord_);
        this->~PoolControlBlock();
        Pool::Release(element);
    }

private:
    uintptr_t ownerWord_;
    T* object_ = nullptr;
    alignas(T) unsigned char storage_[sizeof(T)];
};

// The same layout taken from the calling thread's bucket pools instead of a per-type pool; freed
// with BucketFree at the address in the owner word.
template <typename T>
class BucketControlBlock final : public SharedControlBlock {
public:
    template <typename... Args>
    explicit BucketControlBlock(Args&&... args) : ownerWord_(reinterpret_cast<uintptr_t>(this))
    {
        object_ = new (storage_) T(std::forward<Args>(args)...);
    }

    [[nodiscard]] T* Object() const { return object_; }

    void Dispose() override
    {
        if (object_ != nullptr) {
            object_->~T();
            object_ = nullptr;
        }
    }

    void Destroy() override
    {
        void* element = reinterpret_cast<void*>(ownerWord_);
        this->~BucketControlBlock();
        BucketFree(element);
    }

private:
    ~BucketControlBlock() override = default;

    uintptr_t ownerWord_;
    T* object_ = nullptr;
    alignas(T) unsigned char storage_[sizeof(T)];
};

// Makes one shared object of a pooled type: in a slot of the type's pool (Capacity slots, told
// apart from other pools of T by Tag) or, when the pool is full, in a heap element of the same
// layout; an empty reference when even the heap has no memory. The pool's lock is held only
// while a slot is taken; the constructor runs unlocked. A class deriving from WeakSelf<T> gets
// its weak self-reference filled (use count 1, weak count 2). Any thread may call it.
template <typename T, int32_t Capacity, typename Tag = void, typename... Args>
[[nodiscard]] SharedPtr<T> MakePooledShared(Args&&... args)
{
    using Block = PoolControlBlock<T, Capacity, Tag>;
    void* slot = Block::Pool::TryAcquire();
    if (slot == nullptr)
        return MakeHeapShared<T>(std::forward<Args>(args)...);
    auto* block = new (slot) Block(std::forward<Args>(args)...);
    SharedPtr<T> result = SharedPtr<T>::Adopt(block, block->Object());
    FillWeakSelf(result);
    return result;
}

// Makes one shared object in a block of the calling thread's bucket pools; no lock is taken.
template <typename T, typename... Args>
[[nodiscard]] SharedPtr<T> MakeBucketShared(Args&&... args)
{
    using Block = BucketControlBlock<T>;
    void* memory = BucketAlloc(sizeof(Block));
    if (memory == nullptr)
        return SharedPtr<T>();
    auto* block = new (memory) Block(std::forward<Args>(args)...);
    SharedPtr<T> result = SharedPtr<T>::Adopt(block, block->Object());
    FillWeakSelf(result);
    return result;
}

} // namespace hvn
