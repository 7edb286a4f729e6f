#pragma once

#include "core/ContainerAlloc.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace hvn {

// An owned array of plain elements with its count: {leading word, count, data}. A count of 0
// has no data. Not synchronised.
template <typename T>
class CountedArray {
    static_assert(std::is_trivially_copyable_v<T>, "counted arrays hold plain elements");

public:
    CountedArray() noexcept = default;
    CountedArray(const CountedArray& other) { CopyFrom(other); }
    CountedArray& operator=(const CountedArray& other)
    {
        if (this != &other)
            CopyFrom(other);
        return *this;
    }
    CountedArray(CountedArray&& other) noexcept : count_(other.count_), data_(other.data_)
    {
        other.count_ = 0;
        other.data_ = nullptr;
    }
    CountedArray& operator=(CountedArray&& other) noexcept
    {
        if (this != &other) {
            Free();
            count_ = other.count_;
            data_ = other.data_;
            other.count_ = 0;
            other.data_ = nullptr;
        }
        return *this;
    }
    ~CountedArray() { Free(); }

    [[nodiscard]] size_t Count() const { return size_t(count_); }
    [[nodiscard]] T* Data() { return data_; }
    [[nodiscard]] const T* Data() const { return data_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + count_; }

    // n equal to the count zeroes every element; 0 frees; otherwise n zeroed elements keeping
    // the first min(count, n) old ones.
    void Resize(size_t n)
    {
        if (n == count_) {
            ZeroAll();
            return;
        }
        if (n == 0) {
            Free();
            return;
        }
        T* fresh = AllocateZeroed(n);
        if (data_ != nullptr)
            std::memcpy(static_cast<void*>(fresh), data_, (n < count_ ? n : count_) * sizeof(T));
        container_detail::Free(data_);
        data_ = fresh;
        count_ = n;
    }

    // n zeroed elements, the old contents dropped: the same count only zeroes; 0 frees.
    void ResetZeroed(size_t n)
    {
        if (n == count_) {
            ZeroAll();
            return;
        }
        Free();
        if (n != 0) {
            data_ = AllocateZeroed(n);
            count_ = n;
        }
    }

    void CopyFrom(const CountedArray& other)
    {
        if (this == &other)
            return;
        ResetZeroed(other.count_);
        if (other.count_ != 0)
            std::memcpy(static_cast<void*>(data_), other.data_, other.count_ * sizeof(T));
    }
    void Assign(const CountedArray& other) { CopyFrom(other); }

    void Free()
    {
        if (data_ != nullptr)
            container_detail::Free(data_);
        data_ = nullptr;
        count_ = 0;
    }

private:
    static T* AllocateZeroed(size_t n)
    {
        T* block = static_cast<T*>(container_detail::Allocate(n * sizeof(T)));
        std::memset(static_cast<void*>(block), 0, n * sizeof(T));
        return block;
    }
    void ZeroAll()
    {
        if (count_ != 0)
            std::memset(static_cast<void*>(data_), 0, count_ * sizeof(T));
    }

    uint64_t leading_ = 0;
    uint64_t count_ = 0;
    T* data_ = nullptr;
};

using IntArray = CountedArray<int32_t>;
using U32Array = CountedArray<uint32_t>;
using ShortArray = CountedArray<int16_t>;
using CharArray = CountedArray<uint8_t>;
using Int64Array = CountedArray<int64_t>;

// Sorts two parallel int arrays by key over [first, last], in place. Keys equal to the pivot go
// left at odd positions, which splits runs of equal keys evenly.
void IntArrayPairQuickSort(int32_t* keys, int32_t* values, int64_t first, int64_t last);

} // namespace hvn
