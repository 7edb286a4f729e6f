#pragma once

#include "core/ContainerAlloc.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace hvn {

// A growable array {begin, end, capacity end}, optionally starting on an inline buffer owned by
// a SmallVector; storage other than the inline buffer comes from the program allocator.
//
// Growth: a full push doubles the capacity (one element when empty); appending n elements takes
// max(2 x size, size + n) (n when empty). Reserve, Reallocate and AssignRange allocate exactly.
// Elements move on growth (a String is moved by taking its buffer, so nothing is copied).
// Not synchronised.
template <typename T>
class Vector {
public:
    Vector() noexcept = default;
    Vector(const Vector& other) { AssignRange(other.begin_, other.end_); }
    Vector(Vector&& other) noexcept { TakeFrom(other); }
    Vector& operator=(const Vector& other)
    {
        if (this != &other)
            AssignRange(other.begin_, other.end_);
        return *this;
    }
    Vector& operator=(Vector&& other) noexcept
    {
        if (this != &other) {
            DestroyAll();
            FreeStorage();
            ResetToInline();
            TakeFrom(other);
        }
        return *this;
    }
    ~Vector()
    {
        // A vector that never had storage (no buffer of its own and no inline one) holds nothing:
        // one test instead of the element loop's and the storage's.
        if (begin_ == nullptr)
            return;
        DestroyAll();
        FreeStorage();
    }

    [[nodiscard]] size_t Size() const { return size_t(end_ - begin_); }
    [[nodiscard]] size_t Capacity() const { return size_t(capEnd_ - begin_); }
    [[nodiscard]] bool IsEmpty() const { return end_ == begin_; }
    [[nodiscard]] T* Data() { return begin_; }
    [[nodiscard]] const T* Data() const { return begin_; }
    T& operator[](size_t i) { return begin_[i]; }
    const T& operator[](size_t i) const { return begin_[i]; }
    T& Back() { return end_[-1]; }
    T* begin() { return begin_; }
    T* end() { return end_; }
    const T* begin() const { return begin_; }
    const T* end() const { return end_; }

    template <typename... Args>
    T& EmplaceBack(Args&&... args)
    {
        if (end_ == capEnd_) {
            size_t size = Size();
            // The new element is built before the old storage goes, so an argument that refers
            // to an element of this vector stays valid.
            T* fresh = AllocateElements(size == 0 ? 1 : 2 * size);
            new (fresh + size) T(std::forward<Args>(args)...);
            MoveInto(fresh, size == 0 ? 1 : 2 * size);
            ++end_;
            return end_[-1];
        }
        new (end_) T(std::forward<Args>(args)...);
        return *end_++;
    }
    void PushBack(const T& value) { EmplaceBack(value); }
    void PushBack(T&& value) { EmplaceBack(std::move(value)); }
    // The slow path's name where the callers use it.
    void PushBackGrow(const T& value) { EmplaceBack(value); }

    void PopBack()
    {
        --end_;
        end_->~T();
    }

    // Appends n value-initialised (zeroed) elements.
    void AppendZeros(size_t n)
    {
        if (n == 0)
            return;
        if (size_t(capEnd_ - end_) < n) {
            size_t size = Size();
            size_t capacity = size == 0 ? n : (2 * size > size + n ? 2 * size : size + n);
            MoveInto(AllocateElements(capacity), capacity);
        }
        for (size_t i = 0; i < n; ++i)
            new (end_ + i) T();
        end_ += n;
    }

    // Shrinks by dropping the tail, grows through AppendZeros.
    void Resize(size_t n)
    {
        size_t size = Size();
        if (n <= size) {
            while (Size() > n)
                PopBack();
            return;
        }
        AppendZeros(n - size);
    }

    // Capacity becomes exactly n (n is not below the size); 0 frees the storage.
    void Reallocate(size_t n)
    {
        if (n < Size())
            n = Size();
        if (n == 0) {
            FreeStorage();
            ResetToInline();
            return;
        }
        MoveInto(AllocateElements(n), n);
    }

    // A new array of exactly n elements when n exceeds the capacity.
    void Reserve(size_t n)
    {
        if (n > Capacity())
            MoveInto(AllocateElements(n), n);
    }

    // The contents become a copy of [first, last); exactly that many elements are allocated
    // when the capacity is too small.
    void AssignRange(const T* first, const T* last)
    {
        size_t length = size_t(last - first);
        if (Capacity() < length) {
            T* fresh = AllocateElements(length);
            for (size_t i = 0; i < length; ++i)
                new (fresh + i) T(first[i]);
            DestroyAll();
            FreeStorage();
            begin_ = fresh;
            end_ = capEnd_ = fresh + length;
            return;
        }
        size_t size = Size();
        size_t common = size < length ? size : length;
        for (size_t i = 0; i < common; ++i)
            begin_[i] = first[i];
        for (size_t i = common; i < length; ++i)
            new (begin_ + i) T(first[i]);
        for (size_t i = length; i < size; ++i)
            begin_[i].~T();
        end_ = begin_ + length;
    }
    void Assign(const Vector& other) { AssignRange(other.begin_, other.end_); }

    void Clear()
    {
        DestroyAll();
        end_ = begin_;
    }

    // Destroys every element (a shared reference releases its object) and frees the storage
    // unless it is the inline buffer.
    void ClearAndFree()
    {
        DestroyAll();
        FreeStorage();
        ResetToInline();
    }

protected:
    Vector(T* inlineBuffer, size_t inlineCapacity) noexcept
        : begin_(inlineBuffer),
          end_(inlineBuffer),
          capEnd_(inlineBuffer + inlineCapacity),
          inline_(inlineBuffer),
          inlineCapacity_(inlineCapacity)
    {
    }

private:
    static T* AllocateElements(size_t n) { return static_cast<T*>(container_detail::Allocate(n * sizeof(T))); }

    // Moves the elements into fresh storage of the given capacity and frees the old storage.
    void MoveInto(T* fresh, size_t capacity)
    {
        size_t size = Size();
        if constexpr (std::is_trivially_copyable_v<T>) {
            if (size != 0)
                std::memcpy(static_cast<void*>(fresh), begin_, size * sizeof(T));
        } else {
            for (size_t i = 0; i < size; ++i) {
                new (fresh + i) T(std::move(begin_[i]));
                begin_[i].~T();
            }
        }
        FreeStorage();
        begin_ = fresh;
        end_ = fresh + size;
        capEnd_ = fresh + capacity;
    }

    void DestroyAll()
    {
        if constexpr (!std::is_trivially_destructible_v<T>) {
            for (T* p = begin_; p != end_; ++p)
                p->~T();
        }
    }

    void FreeStorage()
    {
        if (begin_ != nullptr && begin_ != inline_)
            container_detail::Free(begin_);
    }

    void TakeFrom(Vector& other)
    {
        if (other.begin_ != nullptr && other.begin_ == other.inline_) {
            // Inline elements cannot change hands: move them one by one.
            Reserve(other.Size());
            for (T& element : other)
                EmplaceBack(std::move(element));
            other.Clear();
            return;
        }
        begin_ = other.begin_;
        end_ = other.end_;
        capEnd_ = other.capEnd_;
        other.ResetToInline();
    }

    void ResetToInline()
    {
        begin_ = end_ = inline_;
        capEnd_ = inline_ ? inline_ + inlineCapacity_ : nullptr;
    }

    T* begin_ = nullptr;
    T* end_ = nullptr;
    T* capEnd_ = nullptr;
    T* inline_ = nullptr;
    size_t inlineCapacity_ = 0;
};

// A vector whose first N elements live inside the object; the storage moves to the heap when it
// grows past them and is freed only when it is not the inline buffer.
template <typename T, size_t N>
class SmallVector : public Vector<T> {
public:
    SmallVector() noexcept : Vector<T>(reinterpret_cast<T*>(buffer_), N) {}
    SmallVector(const SmallVector& other) : SmallVector() { this->Assign(other); }
    SmallVector& operator=(const SmallVector& other)
    {
        this->Assign(other);
        return *this;
    }
    [[nodiscard]] bool IsInline() const { return this->Data() == reinterpret_cast<const T*>(buffer_); }

    // Grows to 8 elements through AppendZeros or cuts to 8.
    void ResizeTo8() { this->Resize(8); }

private:
    alignas(T) unsigned char buffer_[N * sizeof(T)];
};

// The instances other code names.
using U32Vector = Vector<uint32_t>;
using IntVector = Vector<int32_t>;
template <size_t N>
using U32SmallVector = SmallVector<uint32_t, N>;
template <size_t N>
using IntSmallVector = SmallVector<int32_t, N>;
template <size_t N>
using ByteSmallVector = SmallVector<uint8_t, N>;

} // namespace hvn
