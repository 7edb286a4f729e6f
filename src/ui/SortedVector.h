#pragma once

#include "core/Vector.h"

#include <cstddef>
#include <utility>

namespace hvn {

// Insertion and removal in the middle of a Vector, for the sorted lists of the interface model
// (child lists, hook entries, id buckets). Elements move by swaps, so shared references are
// neither copied nor counted.
template <typename T>
void VectorInsertAt(Vector<T>& vector, size_t at, T&& value)
{
    vector.EmplaceBack(std::move(value));
    T* data = vector.Data();
    for (size_t i = vector.Size() - 1; i > at; --i)
        std::swap(data[i], data[i - 1]);
}

template <typename T>
void VectorEraseAt(Vector<T>& vector, size_t at)
{
    T* data = vector.Data();
    for (size_t i = at + 1; i < vector.Size(); ++i)
        std::swap(data[i - 1], data[i]);
    vector.PopBack();
}

// The first position whose key (keyOf(element)) is not below key.
template <typename T, typename KeyOf>
size_t VectorLowerBound(const Vector<T>& vector, int32_t key, KeyOf keyOf)
{
    size_t low = 0;
    size_t high = vector.Size();
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        if (keyOf(vector[middle]) < key)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

} // namespace hvn
