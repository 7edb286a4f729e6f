#pragma once

#include "core/SharedPtr.h"

#include <new>
#include <utility>

namespace hvn {

namespace shared_detail {
[[nodiscard]] void* AllocateElement(size_t size);
void FreeElement(void* element);
} // namespace shared_detail

// A control block and its object in one heap element {block, owner word (the object count,
// always 1), object pointer, object}: the layout pooled types fall back to when their pool is full.
template <typename T>
class HeapControlBlock final : public SharedControlBlock {
public:
    template <typename... Args>
    explicit HeapControlBlock(Args&&... args)
    {
        object_ = new (storage_) T(std::forward<Args>(args)...);
    }

    [[nodiscard]] T* Object() const { return object_; }

    void Dispose() override
    {
        if (object_ != nullptr) {
            for (uint64_t i = 0; i < ownerWord_; ++i)
                object_[i].~T();
            object_ = nullptr;
        }
    }

    void Destroy() override
    {
        this->~HeapControlBlock();
        shared_detail::FreeElement(this);
    }

private:
    ~HeapControlBlock() override = default;

    uint64_t ownerWord_ = 1;
    T* object_ = nullptr;
    alignas(T) unsigned char storage_[sizeof(T)];
};

// Makes one shared object in a single heap element; an empty reference when memory runs out.
template <typename T, typename... Args>
[[nodiscard]] SharedPtr<T> MakeHeapShared(Args&&... args)
{
    void* memory = shared_detail::AllocateElement(sizeof(HeapControlBlock<T>));
    if (memory == nullptr)
        return SharedPtr<T>();
    auto* block = new (memory) HeapControlBlock<T>(std::forward<Args>(args)...);
    SharedPtr<T> result = SharedPtr<T>::Adopt(block, block->Object());
    FillWeakSelf(result);
    return result;
}

} // namespace hvn
