#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace hvn {

// The counts of a shared object: a use count for strong references and a weak count holding one
// unit for all strong references together plus one per weak reference. Both start at 1. Counts
// change only by atomic read-modify-write operations (sequentially consistent), so references
// may be copied and dropped on any thread. Dropping the last strong reference ends the object at
// once (Dispose); the block itself goes when the weak count reaches 0 (Destroy), so a weak
// reference never sees recycled memory.
class SharedControlBlock {
public:
    SharedControlBlock() = default;
    SharedControlBlock(const SharedControlBlock&) = delete;
    SharedControlBlock& operator=(const SharedControlBlock&) = delete;

    // Ends the managed object.
    virtual void Dispose() = 0;
    // Frees the block.
    virtual void Destroy() = 0;

    void AddRef() { useCount_.fetch_add(1, std::memory_order_seq_cst); }
    void Release()
    {
        if (useCount_.fetch_sub(1, std::memory_order_seq_cst) == 1) {
            Dispose();
            WeakRelease();
        }
    }
    void WeakAddRef() { weakCount_.fetch_add(1, std::memory_order_seq_cst); }
    void WeakRelease()
    {
        // A count of 1 is the caller's own unit: no other reference exists that could add one,
        // so the block goes without the read-modify-write.
        if (weakCount_.load(std::memory_order_acquire) == 1 || weakCount_.fetch_sub(1, std::memory_order_seq_cst) == 1)
            Destroy();
    }
    // Adds a strong reference unless the use count is already 0.
    [[nodiscard]] bool TryAddRef()
    {
        int32_t count = useCount_.load(std::memory_order_seq_cst);
        while (count != 0) {
            if (useCount_.compare_exchange_weak(count, count + 1, std::memory_order_seq_cst))
                return true;
        }
        return false;
    }

    [[nodiscard]] int32_t UseCount() const { return useCount_.load(std::memory_order_seq_cst); }
    [[nodiscard]] int32_t WeakCount() const { return weakCount_.load(std::memory_order_seq_cst); }

protected:
    virtual ~SharedControlBlock() = default;

private:
    std::atomic<int32_t> useCount_{1};
    std::atomic<int32_t> weakCount_{1};
};

template <typename T>
class WeakPtr;

// A shared reference {control block, object}; empty when both are null. Copying counts the new
// reference before the old one is released, so self-assignment is safe.
template <typename T>
class SharedPtr {
public:
    SharedPtr() noexcept = default;
    SharedPtr(std::nullptr_t) noexcept {}  // NOLINT: an empty reference converts implicitly
    // Adopts one strong reference that the caller already counted in block.
    static SharedPtr Adopt(SharedControlBlock* block, T* object)
    {
        SharedPtr result;
        result.block_ = block;
        result.object_ = object;
        return result;
    }

    SharedPtr(const SharedPtr& other) noexcept : block_(other.block_), object_(other.object_)
    {
        if (block_ != nullptr)
            block_->AddRef();
    }
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    SharedPtr(const SharedPtr<U>& other) noexcept : block_(other.Block()), object_(other.Get())  // NOLINT
    {
        if (block_ != nullptr)
            block_->AddRef();
    }
    SharedPtr(SharedPtr&& other) noexcept : block_(other.block_), object_(other.object_)
    {
        other.block_ = nullptr;
        other.object_ = nullptr;
    }
    // Takes over the one strong reference `other` held, seen as a T: a static cast, so the
    // caller vouches that the object is a T. No count changes and `other` is left empty.
    template <typename U>
    [[nodiscard]] static SharedPtr StaticFrom(SharedPtr<U>&& other) noexcept
    {
        SharedPtr result;
        result.object_ = static_cast<T*>(other.object_);
        result.block_ = other.block_;
        other.block_ = nullptr;
        other.object_ = nullptr;
        return result;
    }
    SharedPtr& operator=(const SharedPtr& other) noexcept
    {
        Assign(other);
        return *this;
    }
    SharedPtr& operator=(SharedPtr&& other) noexcept
    {
        if (this != &other) {
            SharedControlBlock* old = block_;
            block_ = other.block_;
            object_ = other.object_;
            other.block_ = nullptr;
            other.object_ = nullptr;
            if (old != nullptr)
                old->Release();
        }
        return *this;
    }
    ~SharedPtr()
    {
        if (block_ != nullptr)
            block_->Release();
    }

    // Counts the source, copies both words, then releases the previous block.
    void Assign(const SharedPtr& source) noexcept
    {
        SharedControlBlock* old = block_;
        if (source.block_ != nullptr)
            source.block_->AddRef();
        block_ = source.block_;
        object_ = source.object_;
        if (old != nullptr)
            old->Release();
    }
    void AssignFrom(const SharedPtr& source) noexcept { Assign(source); }
    void AssignCopy(const SharedPtr& source) noexcept { Assign(source); }

    void Reset() noexcept
    {
        SharedControlBlock* old = block_;
        block_ = nullptr;
        object_ = nullptr;
        if (old != nullptr)
            old->Release();
    }

    [[nodiscard]] T* Get() const { return object_; }
    [[nodiscard]] SharedControlBlock* Block() const { return block_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }
    [[nodiscard]] int32_t UseCount() const { return block_ ? block_->UseCount() : 0; }

    friend bool operator==(const SharedPtr& a, const SharedPtr& b) { return a.object_ == b.object_; }

private:
    template <typename U>
    friend class SharedPtr;

    SharedControlBlock* block_ = nullptr;
    T* object_ = nullptr;
};

static_assert(sizeof(SharedPtr<int>) == 16);

// A weak reference {control block, object}: counts in the weak count only.
template <typename T>
class WeakPtr {
public:
    WeakPtr() noexcept = default;
    WeakPtr(const SharedPtr<T>& shared) noexcept : block_(shared.Block()), object_(shared.Get())  // NOLINT
    {
        if (block_ != nullptr)
            block_->WeakAddRef();
    }
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    WeakPtr(const SharedPtr<U>& shared) noexcept : block_(shared.Block()), object_(shared.Get())  // NOLINT
    {
        if (block_ != nullptr)
            block_->WeakAddRef();
    }
    WeakPtr(const WeakPtr& other) noexcept : block_(other.block_), object_(other.object_)
    {
        if (block_ != nullptr)
            block_->WeakAddRef();
    }
    WeakPtr(WeakPtr&& other) noexcept : block_(other.block_), object_(other.object_)
    {
        other.block_ = nullptr;
        other.object_ = nullptr;
    }
    WeakPtr& operator=(WeakPtr&& other) noexcept
    {
        if (this != &other) {
            SharedControlBlock* old = block_;
            block_ = other.block_;
            object_ = other.object_;
            other.block_ = nullptr;
            other.object_ = nullptr;
            if (old != nullptr)
                old->WeakRelease();
        }
        return *this;
    }
    WeakPtr& operator=(const WeakPtr& other) noexcept
    {
        SharedControlBlock* old = block_;
        if (other.block_ != nullptr)
            other.block_->WeakAddRef();
        block_ = other.block_;
        object_ = other.object_;
        if (old != nullptr)
            old->WeakRelease();
        return *this;
    }
    WeakPtr& operator=(const SharedPtr<T>& shared) noexcept { return *this = WeakPtr(shared); }
    ~WeakPtr() { Release(); }

    void Release() noexcept
    {
        SharedControlBlock* old = block_;
        block_ = nullptr;
        object_ = nullptr;
        if (old != nullptr)
            old->WeakRelease();
    }

    // A strong reference while the object lives, else an empty one (also when the block still
    // exists).
    [[nodiscard]] SharedPtr<T> Lock() const
    {
        if (block_ != nullptr && block_->TryAddRef())
            return SharedPtr<T>::Adopt(block_, object_);
        return SharedPtr<T>();
    }
    [[nodiscard]] SharedPtr<T> LockCopy() const { return Lock(); }
    [[nodiscard]] bool IsEmpty() const { return block_ == nullptr; }
    [[nodiscard]] SharedControlBlock* Block() const { return block_; }

private:
    SharedControlBlock* block_ = nullptr;
    T* object_ = nullptr;
};

// The names other subsystems use for the same references.
template <typename T>
using SharedRef = SharedPtr<T>;
template <typename T>
using SharedReference = SharedPtr<T>;
template <typename T>
using WeakRef = WeakPtr<T>;

// Base of a class that keeps a weak reference to itself; the factories fill it on creation, so
// such an object starts with use count 1 and weak count 2.
template <typename T>
class WeakSelf {
public:
    [[nodiscard]] SharedPtr<T> SharedFromThis() const { return weakSelf_.Lock(); }
    [[nodiscard]] const WeakPtr<T>& WeakSelfRef() const { return weakSelf_; }

    // Called once by the factory that made the object.
    void InitWeakSelf(const SharedPtr<T>& self) { weakSelf_ = self; }

private:
    WeakPtr<T> weakSelf_;
};

// Fills the weak self-reference of a freshly made object (a temporary strong reference counts it).
template <typename T>
void FillWeakSelf(const SharedPtr<T>& created)
{
    if constexpr (std::is_base_of_v<WeakSelf<T>, T>) {
        if (created)
            created->InitWeakSelf(created);
    }
}

// Releases every element of a counted array of references, then frees the array (when the count
// is not 0) with release, and nulls the array pointer.
template <typename T>
void SharedRefArrayClear(size_t count, SharedPtr<T>*& array, void (*release)(void*))
{
    for (size_t i = 0; i < count; ++i)
        array[i].~SharedPtr<T>();
    if (count != 0)
        release(array);
    array = nullptr;
}

} // namespace hvn
